#pragma once

// A translucent caption box on a still camera: no frame of the caption shows
// what the box hides, and undoing its blend leaves the picture's detail lost
// in the dark and the letters' place empty; the frames just before the
// caption appears and just after it goes show that picture itself, at the
// same place.

#include "platform/CaptionFootprint.h"
#include "platform/TemporalInpainter.h"

#include <opencv2/core.hpp>
#include <vector>

struct StillBoxFill
{
    std::vector<cv::Mat> frames; // a frame with its box (and all in it) replaced; empty: left as it was
    std::vector<cv::Mat> taken;  // where it was replaced (255)
};

// For the frames [first, end) of `frames` whose caption stands on a box:
// the box, its edge, the band beyond it that its soft edge tints and the
// letters on it taken from up to stillBoxFrames frames on each side of the
// box's run that show the same place without it (same shot, no motion
// between them and the frame) and agree with the picture around the box and
// with the box's inside once its blend is undone (another caption or a
// passing object there does not lend). Once the blend is known, pixel by
// pixel: a lender gives only what the frame shows there; a thing the frame
// shows where no lender does keeps its own pixels, the blend undone; what
// the letters or the edge hide with no lender agreeing beside it is
// completed from around it.
StillBoxFill fillStillBoxes(const std::vector<cv::Mat>& frames, const std::vector<CaptionFrame>& caption,
                            const PictureMotion& motion, int first, int end, const TemporalInpaintParams& params);
