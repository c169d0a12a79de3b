#pragma once

// A translucent caption box over a picture that keeps moving (leaves in the
// wind): no single frame shows its edges all round, nor does any frame
// beside the caption show the picture it covers. Over the caption's time the
// moving picture averages out while the box and its letters stand, and the
// pixels on both sides of its edge tell its blend.

#include "platform/CaptionFootprint.h"

#include <initializer_list>
#include <opencv2/core.hpp>
#include <vector>

// The mean of frames [first, last] (8-bit BGR, of one size) over `area`,
// zero elsewhere.
cv::Mat meanPicture(const std::vector<cv::Mat>& frames, int first, int last, const cv::Rect& area);

// Quantiles of a sample (reordered in place).
std::vector<float> sampleQuantiles(std::vector<float>& v, std::initializer_list<double> qs);

// Gain and offset per channel of a blend that made the `observed` samples of
// a picture out of the `reference` ones: a line through the quantiles of
// both (they need not be the same pixels); a dark box (no offset) when the
// reference is too even to tell the two apart. False when it cannot be told.
bool blendFromQuantiles(std::vector<float> (&observed)[3], std::vector<float> (&reference)[3], CaptionBox& box);

// The blend of `box.rect` shown over frames [first, last], per channel, from
// the pixels just inside its edge against those just outside it, off the
// letters, over all those frames: a line through the quantiles of both sides
// gives gain and offset (a dark box, no offset, when the picture along the
// edge is too even to tell them apart). Sets `box` and returns true when
// enough pixels tell it.
bool estimateEdgeBlend(const std::vector<cv::Mat>& frames, const std::vector<CaptionFrame>& caption, int first,
                       int last, const TemporalInpaintParams& params, CaptionBox& box);
