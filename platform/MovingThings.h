#pragma once

// Things moving in front of a still camera (a line, a shape, a car) pass
// under the letters, where no frame shows them at that place. Each thing seen
// beside the letters moves on at its own pace: some frames before it was,
// and some frames after it will be, where those frames show it. A pixel under
// the letters is taken from the nearest frame that shows, at the place a
// thing moved to (or came from), that thing.

#include <bitset>
#include <cstdlib>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

// Whether two colours are within `tolerance` of each other in every channel.
inline bool nearColour(const cv::Vec3b& a, const cv::Vec3b& b, int tolerance)
{
    return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance
        && std::abs(a[2] - b[2]) <= tolerance;
}

// What a still camera shows behind the things that move in front of it: over
// a run of frames between which it stands, the median of the frames that
// show a pixel, over the rectangle around a batch's masks.
struct StillPicture
{
    cv::Rect area;
    cv::Mat median; // BGR over area
    cv::Mat seen;   // 255 where enough frames show the pixel
    int begin = 0, end = 0; // the frames it holds for
    // Per frame from begin, over area: 255 where the frame shows the picture
    // clear of the masks and of their soft edge.
    std::shared_ptr<const std::vector<cv::Mat>> clear;

    bool holds(int i) const { return i >= begin && i < end; }
    bool clearAt(int i, cv::Point p) const { return (*clear)[i - begin].at<uchar>(p - area.tl()) != 0; }
};

// The things of one frame that stand off the still picture beside the letters.
struct FrameThings
{
    // Colours in steps of 8 levels, a bit each.
    using Colours = std::bitset<32 * 32 * 32>;
    struct Thing
    {
        int label = -1;                 // in `owner`
        bool paced = false;
        bool stays = false;             // its outline is found where it stands
        bool toldAcross = false;        // its outline tells its pace across (enough edges across columns)...
        bool toldDown = false;          // ...and down (across rows)
        cv::Point2d pace;               // pixels a frame
        Colours colours;                // its colours, grown by the tolerance
        cv::Vec3d core;                 // the mean colour of its largest part of like colour
        cv::Rect extent;                // of its pixels, frame coordinates
        bool touches = false;           // meets the letters (or their soft edge): may pass under them
        std::vector<cv::Point> outline; // its edge against the still picture, clear of the letters
    };
    cv::Mat owner; // over the still picture's area: the thing of each pixel, -1 for none
    std::vector<Thing> things;
};

class MovingThings
{
public:
    // A thing is followed up to kSearch pixels a frame, its outline looked for
    // up to kEdge pixels around the masks.
    static constexpr int kSearch = 12;
    static constexpr int kEdge = 24;
    // The things of this many frames on each side steady a thing's pace.
    static constexpr int kSteadyFrames = 6;

    // frames: all the frames `still` was made from, in time order; a pixel
    // off the still picture by more than `tolerance` in a channel is a thing's.
    MovingThings(const std::vector<cv::Mat>& frames, const StillPicture& still, int tolerance);

    // The things of frame t and their paces (none when the still picture does
    // not hold t, or shows too little around its masks).
    FrameThings find(int t) const;

    // Frame t's pixels where `mask` is set, in `result`: each thing followed
    // from there at its pace to the nearest frame that shows it, of two the
    // one in front; where none is and every thing that may stand there was
    // not there, the still picture. `others`: the things of the frames the
    // still picture holds (t's own among them), with their frame numbers:
    // those near t steady each thing's pace, the others tell it along a way
    // t's outline does not.
    void carry(int t, const cv::Mat& mask, const FrameThings& things,
               const std::vector<std::pair<int, const FrameThings*>>& others, cv::Mat& result) const;

private:
    struct Edges;
    bool shown(int i, cv::Point p) const;
    bool thing(int i, cv::Point p) const;
    bool bare(int i, cv::Point p) const;
    bool lands(int t, int s, cv::Point q, cv::Point d) const;
    double scoreOf(int t, const Edges& edges, int s, cv::Point d, int& matched, cv::Point2d* axes) const;
    int bestShift(int t, const Edges& edges, int s, const cv::Rect& shifts, cv::Point centre, cv::Point2d& best,
                  double& topScore, double* elsewhere, bool everyWay = false) const;
    bool paceOf(int t, const Edges& edges, cv::Point2d& pace, bool& still) const;
    cv::Point shiftTo(int t, const FrameThings::Thing& thing, const Edges& edges, int s) const;
    Edges edgesOf(int t, const std::vector<cv::Point>& outline) const;

    const std::vector<cv::Mat>& m_frames;
    const StillPicture& m_still;
    const int m_tolerance;
};
