#pragma once

// Median blur of an 8-bit image region in place, equal to cv::medianBlur of the
// region on its own, but spread over threads by channel and column stripe and
// skipping channels that hold one value (an opaque alpha channel).

#include <opencv2/core.hpp>
#include <vector>

void exactMedianBlur(cv::Mat& region, int ksize);

// One 8-bit single-channel plane and its aperture.
struct MedianPlane
{
    cv::Mat plane; // blurred in place
    int ksize;
};
// Each plane as cv::medianBlur of it on its own; the stripes of all planes
// share the threads.
void exactMedianBlur(std::vector<MedianPlane>& planes);

// cv::medianBlur of a small 8-bit single-channel plane (edges replicated), on
// the calling thread: sliding histograms shared by four output rows, for
// apertures 5 to 29 (others are OpenCV's). Several times quicker than OpenCV's
// on planes of some ten thousand samples, and it never wakes OpenCV's thread
// pool, whose idle spinning costs more CPU than such work when several frames
// are rendered at once.
void slidingMedianBlur(const cv::Mat& src, cv::Mat& dst, int ksize);
