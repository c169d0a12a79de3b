#pragma once

// Median blur of an 8-bit image region in place, equal to cv::medianBlur of the
// region on its own, but spread over threads by channel and column stripe and
// skipping channels that hold one value (an opaque alpha channel).

#include <opencv2/core.hpp>

void exactMedianBlur(cv::Mat& region, int ksize);
