#include "engines/ExactMedianBlur.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {

constexpr size_t kSerialSamples = 256 * 1024;

struct Stripe
{
    int plane;
    int begin; // output columns [begin, end)
    int end;
};

} // namespace

void exactMedianBlur(std::vector<MedianPlane>& planes)
{
    std::vector<int> busy;
    for (int i = 0; i < int(planes.size()); ++i) {
        MedianPlane& p = planes[i];
        CV_Assert(p.plane.type() == CV_8UC1 && p.ksize % 2 == 1 && p.ksize >= 1);
        if (p.plane.empty() || p.ksize == 1)
            continue;
        // Small apertures use OpenCV's sorting networks, already fast.
        if (p.ksize <= 5) {
            cv::medianBlur(p.plane, p.plane, p.ksize);
            continue;
        }
        double low = 0, high = 0;
        cv::minMaxLoc(p.plane, &low, &high);
        if (low != high) // the median of one value is that value
            busy.push_back(i);
    }
    if (busy.empty())
        return;
    // Little work stays on the calling thread: handing it out would cost more
    // than it saves, and the export renders several frames at once anyway.
    size_t samples = 0;
    for (int i : busy)
        samples += planes[i].plane.total();
    if (samples < kSerialSamples) {
        for (int i : busy)
            cv::medianBlur(planes[i].plane.clone(), planes[i].plane, planes[i].ksize);
        return;
    }

    // About one stripe per thread, but wide enough that the margins each stripe
    // reads twice stay a small share of its work.
    const int threads = std::max(1, cv::getNumThreads());
    const int perPlane = std::max(1, (threads + int(busy.size()) - 1) / int(busy.size()));
    std::vector<Stripe> stripes;
    std::vector<cv::Mat> results(planes.size());
    for (int i : busy) {
        const cv::Mat& plane = planes[i].plane;
        const int stripeWidth = std::max(8 * (planes[i].ksize / 2), (plane.cols + perPlane - 1) / perPlane);
        for (int x = 0; x < plane.cols; x += stripeWidth)
            stripes.push_back({i, x, std::min(plane.cols, x + stripeWidth)});
        results[i].create(plane.size(), CV_8UC1);
    }

    // medianBlur replicates the edges of the matrix it is given; a stripe takes
    // `margin` real columns on each inner side, so its output columns equal
    // those of the whole plane.
    cv::parallel_for_(cv::Range(0, int(stripes.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const Stripe& s = stripes[i];
            const cv::Mat& plane = planes[s.plane].plane;
            const int margin = planes[s.plane].ksize / 2;
            const int from = std::max(0, s.begin - margin);
            const int to = std::min(plane.cols, s.end + margin);
            cv::Mat out;
            cv::medianBlur(plane.colRange(from, to), out, planes[s.plane].ksize);
            out.colRange(s.begin - from, s.end - from).copyTo(results[s.plane].colRange(s.begin, s.end));
        }
    });
    for (int i : busy)
        results[i].copyTo(planes[i].plane);
}

void exactMedianBlur(cv::Mat& region, int ksize)
{
    CV_Assert(region.depth() == CV_8U && ksize % 2 == 1 && ksize >= 1);
    if (region.empty())
        return;
    if (ksize <= 5) {
        cv::medianBlur(region, region, ksize);
        return;
    }
    const int channels = region.channels();
    std::vector<MedianPlane> planes(channels);
    for (int c = 0; c < channels; ++c) {
        cv::extractChannel(region, planes[c].plane, c);
        planes[c].ksize = ksize;
    }
    exactMedianBlur(planes);
    for (int c = 0; c < channels; ++c)
        cv::insertChannel(planes[c].plane, region, c);
}
