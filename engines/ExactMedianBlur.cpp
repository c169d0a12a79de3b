#include "engines/ExactMedianBlur.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

struct Stripe
{
    int channel;
    int begin; // output columns [begin, end)
    int end;
};

} // namespace

void exactMedianBlur(cv::Mat& region, int ksize)
{
    CV_Assert(region.depth() == CV_8U && ksize % 2 == 1 && ksize >= 1);
    // Small apertures use OpenCV's sorting networks, already fast.
    if (ksize <= 5 || region.empty()) {
        cv::medianBlur(region, region, ksize);
        return;
    }

    const int channels = region.channels();
    const int margin = ksize / 2;
    std::vector<cv::Mat> planes(channels);
    std::vector<cv::Mat> results(channels);
    std::vector<int> busy;
    for (int c = 0; c < channels; ++c) {
        cv::extractChannel(region, planes[c], c);
        double low = 0, high = 0;
        cv::minMaxLoc(planes[c], &low, &high);
        if (low == high)
            continue; // the median of one value is that value
        results[c].create(planes[c].size(), CV_8UC1);
        busy.push_back(c);
    }
    if (busy.empty())
        return;

    // About one stripe per thread, but wide enough that the margins each stripe
    // reads twice stay a small share of its work.
    const int threads = std::max(1, cv::getNumThreads());
    const int perChannel = std::max(1, (threads + static_cast<int>(busy.size()) - 1) / static_cast<int>(busy.size()));
    const int stripeWidth = std::max(8 * margin, (region.cols + perChannel - 1) / perChannel);
    std::vector<Stripe> stripes;
    for (int c : busy)
        for (int x = 0; x < region.cols; x += stripeWidth)
            stripes.push_back({c, x, std::min(region.cols, x + stripeWidth)});

    // medianBlur replicates the edges of the matrix it is given; a stripe takes
    // `margin` real columns on each inner side, so its output columns equal
    // those of the whole region.
    cv::parallel_for_(cv::Range(0, static_cast<int>(stripes.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const Stripe& s = stripes[i];
            const int from = std::max(0, s.begin - margin);
            const int to = std::min(region.cols, s.end + margin);
            cv::Mat out;
            cv::medianBlur(planes[s.channel].colRange(from, to), out, ksize);
            out.colRange(s.begin - from, s.end - from).copyTo(results[s.channel].colRange(s.begin, s.end));
        }
    });

    for (int c = 0; c < channels; ++c) {
        if (!results[c].empty())
            cv::insertChannel(results[c], region, c);
    }
}
