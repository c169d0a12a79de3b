#include "engines/ExactMedianBlur.h"

#include <algorithm>
#include <cstring>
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

namespace {

// Histogram of a window and its median, kept up to date as samples come and
// go: `below` counts the samples under `median`, which moves a few levels at a
// time on a picture.
struct RunningMedian
{
    int median = 0;
    int below = 0;
    void add(int v) { below += v < median; }
    void remove(int v) { below -= v < median; }
    // `count(v)`: samples of value v in the window; `half`: the median's rank.
    template<typename Count>
    void settle(int half, Count count)
    {
        if (below > half) {
            do
                below -= count(--median);
            while (below > half);
        } else {
            while (below + count(median) <= half)
                below += count(median++);
        }
    }
};

} // namespace

void slidingMedianBlur(const cv::Mat& src, cv::Mat& dst, int ksize)
{
    CV_Assert(src.type() == CV_8UC1 && ksize % 2 == 1 && ksize >= 1 && src.data != dst.data);
    dst.create(src.size(), CV_8UC1);
    if (src.empty())
        return;
    const int r = ksize / 2;
    const int w = src.cols;
    const int h = src.rows;

    // The plane with `r` replicated samples on every side.
    const int pw = w + 2 * r;
    std::vector<uint8_t> padded(size_t(pw) * (h + 2 * r));
    for (int y = 0; y < h + 2 * r; ++y) {
        const uint8_t* from = src.ptr<uint8_t>(std::clamp(y - r, 0, h - 1));
        uint8_t* to = padded.data() + size_t(y) * pw;
        std::memset(to, from[0], r);
        std::memcpy(to + r, from, w);
        std::memset(to + r + w, from[w - 1], r);
    }

    // Output rows y and y + 1 share ksize - 1 window rows: one histogram for
    // those, one for the row each has alone.
    const int half = ksize * ksize / 2;
    std::vector<uint32_t> counts(3 * 256);
    uint32_t* shared = counts.data();
    uint32_t* upper = shared + 256;
    uint32_t* lower = upper + 256;
    for (int y = 0; y < h; y += 2) {
        const bool pair = y + 1 < h;
        std::fill(counts.begin(), counts.end(), 0);
        const uint8_t* first = padded.data() + size_t(y) * pw; // y's own top row
        const uint8_t* middle = first + pw;
        const uint8_t* last = pair ? first + size_t(ksize) * pw : first; // y + 1's own bottom row
        for (int dx = 0; dx < ksize; ++dx) {
            ++upper[first[dx]];
            if (pair)
                ++lower[last[dx]];
            for (int dy = 0; dy < ksize - 1; ++dy)
                ++shared[middle[size_t(dy) * pw + dx]];
        }
        auto upperCount = [&](int v) { return int(shared[v] + upper[v]); };
        auto lowerCount = [&](int v) { return int(shared[v] + lower[v]); };
        RunningMedian a, b;
        a.settle(half, upperCount);
        b.settle(half, lowerCount);
        uint8_t* outA = dst.ptr<uint8_t>(y);
        uint8_t* outB = pair ? dst.ptr<uint8_t>(y + 1) : nullptr;
        outA[0] = uint8_t(a.median);
        if (pair)
            outB[0] = uint8_t(b.median);
        for (int x = 1; x < w; ++x) {
            const int gone = x - 1;
            const int come = x - 1 + ksize;
            for (int dy = 0; dy < ksize - 1; ++dy) {
                const int out = middle[size_t(dy) * pw + gone];
                const int in = middle[size_t(dy) * pw + come];
                --shared[out];
                ++shared[in];
                a.remove(out);
                a.add(in);
                b.remove(out);
                b.add(in);
            }
            --upper[first[gone]];
            ++upper[first[come]];
            a.remove(first[gone]);
            a.add(first[come]);
            a.settle(half, upperCount);
            outA[x] = uint8_t(a.median);
            if (pair) {
                --lower[last[gone]];
                ++lower[last[come]];
                b.remove(last[gone]);
                b.add(last[come]);
                b.settle(half, lowerCount);
                outB[x] = uint8_t(b.median);
            }
        }
    }
}
