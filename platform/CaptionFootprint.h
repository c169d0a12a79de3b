#pragma once

// The whole footprint of a subtitle inside a removal rectangle: its letters
// (steady bright or coloured strokes), their outline, their drop shadow and
// the box behind them. The rest of the rectangle is picture, dark objects
// beside the letters included.
//
// A translucent box darkens or tints what lies under it by a steady blend,
// observed = gain * picture + offset in each channel: where no letter covers
// it, the picture is had back by undoing that blend.

#include "platform/TemporalInpainter.h"

#include <opencv2/core.hpp>
#include <vector>

struct CaptionBox
{
    cv::Rect rect;                 // empty: no box
    cv::Vec3f gain{1, 1, 1};       // per channel, BGR
    cv::Vec3f offset{0, 0, 0};
    bool undoable = false;         // the blend is known and leaves enough of the picture to undo it
};

struct CaptionFrame
{
    cv::Mat ink;     // letters, outline, shadow, the box's edge (and its inside when it cannot be undone)
    cv::Mat inside;  // the box's inside off the letters, where the blend is undone
    CaptionBox box;
};

// How the picture moves: each frame's shot, and the map from its pixel
// coordinates to those of its shot's first frame.
struct PictureMotion
{
    std::vector<int> shot;
    std::vector<cv::Matx33d> toShot;

    // Whether frames a and b show the picture at the same place (a still camera between them).
    bool sameView(int a, int b) const
    {
        return shot[a] == shot[b] && cv::norm(toShot[a] - toShot[b], cv::NORM_INF) < 1e-9;
    }
};

class CaptionFootprint
{
public:
    explicit CaptionFootprint(const TemporalInpaintParams& params);

    // frames: 8-bit BGR of one size, in time order; masks: the removal
    // rectangles (non-zero inside). Whatever it finds stays inside them.
    // With the picture's motion, strokes that move with the picture are
    // picture, however slowly it moves.
    // `bare` marks the frames that the analysis found no caption on (no
    // removal region): grainy strokes that stand in them too are picture.
    std::vector<CaptionFrame> classify(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                                       const PictureMotion& motion = {}, const std::vector<char>& bare = {}) const;

    // A box around the text rectangle `text` of one frame (any 3-channel
    // order), its edges looked for up to `reach` pixels beyond it; an empty
    // rectangle when there is none.
    cv::Rect findBox(const cv::Mat& frame, const cv::Rect& text, int reach) const;

    // The picture under the box where `where` is set, the blend undone.
    static void undoBlend(cv::Mat& frame, const cv::Mat& where, const CaptionBox& box);

private:
    void strokes(const cv::Mat& frame, const cv::Mat& mask, cv::Mat& out) const;
    std::vector<cv::Mat> steady(const std::vector<cv::Mat>& maps) const;
    void dropStanding(std::vector<cv::Mat>& letters, const std::vector<cv::Mat>& frames,
                      const std::vector<cv::Mat>& strokes, const std::vector<char>& bare) const;
    void dropMoving(std::vector<cv::Mat>& letters, const std::vector<cv::Mat>& strokes,
                    const PictureMotion& motion) const;
    void dropStaying(std::vector<cv::Mat>& letters, const std::vector<cv::Mat>& strokes,
                     const PictureMotion& motion, const std::vector<char>& bare) const;
    cv::Rect boxAround(const cv::Mat& level, const cv::Rect& letters, const cv::Rect& limit) const;
    void measureStyle(const cv::Mat& frame, const cv::Mat& letters, const cv::Rect& area, cv::Point& shadowOffset,
                      int& outline) const;
    static cv::Mat shadowRegion(const cv::Mat& letters, cv::Point offset);
    void estimateBlend(const std::vector<cv::Mat>& frames, const std::vector<CaptionFrame>& caption, int first,
                       int last, CaptionBox& box) const;

    TemporalInpaintParams m_params;
};
