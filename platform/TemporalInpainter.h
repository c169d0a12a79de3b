#pragma once

// Video inpainting by borrowing: each pixel to fill takes the background that
// other frames of the same shot show at that place, once those frames are
// aligned to the frame being filled; what no frame shows is inpainted from
// its surroundings.

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct TemporalInpaintParams
{
    // Motion between neighbouring frames, measured on a copy of this width.
    int analysisWidth = 432;
    int maxFeatures = 300;
    double featureQuality = 0.01;
    double featureMinDistance = 7.0;
    int minInliers = 12;
    double ransacThreshold = 1.0;   // analysis pixels
    double stillMotion = 0.2;       // below this median shift (pixels) the camera is still
    // Motion chained from frame to frame drifts (a slow zoom): every
    // anchorFrames-th frame of a shot is also measured directly against the
    // one before, and each frame against its anchor. A source that the
    // chained alignment does not fit is tried with that one (0: chained only).
    int anchorFrames = 0;
    // A cut lies between two frames whose colour histograms are further apart.
    double cutDistance = 0.45;      // Bhattacharyya distance, 0 to 1
    // Pixels this close to another frame's mask are not borrowed from it.
    int maskGrow = 2;
    // The ring of kept pixels around the region that a borrowed frame must match.
    int ringGap = 2;
    int ringWidth = 4;
    int ringPixelTolerance = 12;        // a ring pixel disagrees above this difference
    double ringMaxDisagreement = 0.1;   // fraction of disagreeing ring pixels allowed
    double ringMinCoverage = 0.3;       // fraction of the ring the frame must show
    // With exposureRadius above 0: a frame lends no pixel whose ring around
    // it (over that radius) disagrees in more than this fraction (a passing
    // object, a hand).
    double ringLocalDisagreement = 0.3;
    int maxSources = 89;                // frames tried per frame, nearest first
    // 1: the nearest frame's pixel; 3: the median of the three nearest; more:
    // the mean of those that agree with that median (noise averages out).
    int samplesPerPixel = 3;
    // Light differs across the picture and drifts while the camera moves: a
    // borrowed frame takes the brightness of the kept pixels around the
    // region, measured over this distance (pixels; 0: one shift for all).
    double exposureRadius = 10.0;
    double inpaintRadius = 3.0;         // spatial fill of what no frame shows
    // Keeping the picture inside a masked rectangle: the subtitle's pixels are
    // bright strokes narrower than strokeWidth that stand out from their
    // surroundings by inkContrast and are brighter than inkBrightness...
    int strokeWidth = 11;
    int inkContrast = 40;
    int inkBrightness = 150;
    // ...or, for coloured letters on a light picture (yellow on a white
    // wall), whose brightest channel hardly stands out: bright strokes whose
    // weakest channel is darker than around them, and than their own
    // brightest, by inkColourContrast (0: not looked for)...
    int inkColourContrast = 0;
    // ...that stand at the same place in frames up to inkFrames away...
    int inkFrames = 2;
    // ...with their outline: the pixels darker than outlineDarkness up to the
    // distance (at most outlineWidth) at which most pixels around the letters
    // are that dark; a dark object beside letters without an outline stays...
    int outlineDarkness = 90;
    int outlineWidth = 5;
    double outlineShare = 0.6;
    // ...their drop shadow: the letters' shape shifted by up to shadowReach
    // pixels (0: not looked for) to where at least shadowShare of it is dark,
    // and less so the other way...
    int shadowReach = 0;
    double shadowShare = 0.6;
    // ...and the box behind them (boxContrast 0: not looked for): a rectangle
    // around the letters whose inside differs from the outside by boxContrast
    // along boxShare of each edge, standing as long as the letters do. Its
    // blend is undone where the picture keeps at least boxMinGain of its
    // contrast; its edge, boxEdge pixels each way, is filled like the letters.
    int boxContrast = 18;
    double boxShare = 0.75;
    int boxEdge = 2;
    double boxMinGain = 0.2;
    // On a still camera the box, its edge and its letters are taken whole
    // from up to this many frames on each side of the caption that show the
    // same place without the box (0: not done).
    int stillBoxFrames = 0;
    // The footprint is grown by this many pixels (soft edges)...
    int inkGrow = 3;
    // ...and blended into the kept picture over this many pixels.
    int seamWidth = 2;

    // Reads a JSON object; keys it lacks keep their defaults.
    static bool load(const std::string& path, TemporalInpaintParams& out, std::string& error);
};

// Frames next to a run's batch that the run may borrow from but does not
// fill: those just before its first frame and just after its last, in time
// order, 8-bit BGR of the batch's size, with masks (non-zero: not to be
// borrowed, such as other subtitles).
struct TemporalContext
{
    std::vector<cv::Mat> before, beforeMasks, after, afterMasks;
    // The masks are rectangles around the subtitle: inside them only the
    // subtitle's own pixels are replaced, the rest of the picture is kept.
    bool keepPicture = false;
    // Frame pixels per pixel of these pictures: above 1 when the frames were
    // scaled down to them.
    double frameScale = 1.0;
};

struct PictureMotion;
struct StillPicture;

class TemporalInpainter
{
public:
    explicit TemporalInpainter(const TemporalInpaintParams& params);

    const TemporalInpaintParams& params() const { return m_params; }

    // frames: 8-bit BGR of one size; masks: 8-bit of that size, non-zero to
    // fill. results receives one BGR image per frame. stop and progress (0 to
    // 1) are called on the calling thread only, between frames;
    // either may be empty. Returns false when stopped, results then partial.
    bool run(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks, std::vector<cv::Mat>& results,
             const std::function<bool()>& stop, const std::function<void(float)>& progress,
             const TemporalContext& context = {}) const;

private:
    struct Analysis;
    void analyseFrame(const cv::Mat& frame, const cv::Mat& mask, int width, Analysis& a) const;
    void lendable(const cv::Mat& mask, Analysis& a) const;
    void measureStep(const Analysis& previous, const Analysis& current, bool& cut, cv::Matx33d& motion) const;
    cv::Matx33d measureDirect(const Analysis& target, const Analysis& source, const cv::Matx33d& chained) const;
    cv::Mat fillFrame(int t, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                      const std::vector<Analysis>& analyses, const std::vector<int>& shot, const std::vector<cv::Matx33d>& toShot,
                      const std::vector<cv::Matx33d>& toShotAnchored, bool keepPicture) const;
    std::vector<StillPicture> stillPictures(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                                            const std::vector<Analysis>& analyses, const PictureMotion& motion,
                                            int first, int count) const;
    cv::Mat blendSeam(const cv::Mat& frame, const cv::Mat& need, const cv::Mat& filled) const;

    TemporalInpaintParams m_params;
};
