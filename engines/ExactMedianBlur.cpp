#include "engines/ExactMedianBlur.h"

#include "platform/SingleThreadOpenCv.h"

#include <algorithm>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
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
    parallelLoop(cv::Range(0, int(stripes.size())), [&](const cv::Range& range) {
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

// Rows [first, first + count) of a column of kSpan samples, as lanes.
constexpr int kSpan = 32;
struct Lanes
{
    Lanes(int first, int count)
    {
        for (int i = 0; i < kSpan; ++i)
            in[i] = i >= first && i < first + count ? 0xff : 0;
    }
    alignas(16) uint8_t in[kSpan];
};

// How many more samples under `median` the window holds after column `gone`
// left it and column `come` joined it (both kSpan samples, `lanes` marking
// the window's rows).
int belowChange(const uint8_t* gone, const uint8_t* come, const Lanes& lanes, int median)
{
#if CV_SIMD128
    const cv::v_uint8x16 m = cv::v_setall_u8(uint8_t(median));
    int change = 0;
    for (int i = 0; i < kSpan; i += 16) {
        // Lanes under the median are all ones (-1): gone - come counts the change.
        const cv::v_int8x16 under = cv::v_reinterpret_as_s8(cv::v_load(gone + i) < m)
            - cv::v_reinterpret_as_s8(cv::v_load(come + i) < m);
        change += cv::v_reduce_sum(under & cv::v_reinterpret_as_s8(cv::v_load_aligned(lanes.in + i)));
    }
    return change;
#else
    int change = 0;
    for (int i = 0; i < kSpan; ++i)
        if (lanes.in[i])
            change += (come[i] < median) - (gone[i] < median);
    return change;
#endif
}

} // namespace

void slidingMedianBlur(const cv::Mat& src, cv::Mat& dst, int ksize)
{
    CV_Assert(src.type() == CV_8UC1 && ksize % 2 == 1 && ksize >= 1 && src.data != dst.data);
    // Output rows taken in one sweep, sharing all but kRows - 1 window rows.
    constexpr int kRows = 4;
    if (ksize < kRows || ksize + kRows - 1 > kSpan) {
        cv::medianBlur(src, dst, ksize);
        return;
    }
    dst.create(src.size(), CV_8UC1);
    if (src.empty())
        return;
    const int r = ksize / 2;
    const int w = src.cols;
    const int h = src.rows;

    // The plane with `r` replicated samples on every side, turned so that
    // each column lies in one row of memory (with room for a whole span).
    thread_local cv::Mat padded;
    thread_local std::vector<uint8_t> columns;
    cv::copyMakeBorder(src, padded, r, r, r, r, cv::BORDER_REPLICATE);
    const size_t stride = size_t(padded.rows + kSpan);
    columns.resize(stride * padded.cols);
    cv::Mat turned(padded.cols, padded.rows, CV_8UC1, columns.data(), stride);
    cv::transpose(padded, turned);

    // A sweep's span has ksize + kRows - 1 rows; output i's window is rows
    // i .. i + ksize - 1. Rows kRows - 1 .. ksize - 1 are in every window: one
    // histogram. The others have one each (`partial`, the top ones first, then
    // the bottom ones), and output i's window holds partials i .. i + kRows - 2.
    constexpr int kPartials = 2 * (kRows - 1);
    int partialRow[kPartials];
    for (int p = 0; p < kPartials; ++p)
        partialRow[p] = p < kRows - 1 ? p : ksize + p - (kRows - 1);
    std::vector<Lanes> lanes;
    for (int i = 0; i < kRows; ++i)
        lanes.emplace_back(i, ksize);
    uint32_t shared[256];
    uint32_t partial[kPartials][256];
    const int half = ksize * ksize / 2;

    // Samples of value v in output i's window.
    auto count = [&](int i, int v) {
        int n = int(shared[v]);
        for (int p = i; p < i + kRows - 1; ++p)
            n += int(partial[p][v]);
        return n;
    };
    for (int y = 0; y < h; y += kRows) {
        const int outputs = std::min(kRows, h - y);
        std::memset(shared, 0, sizeof shared);
        std::memset(partial, 0, sizeof partial);
        const uint8_t* span = columns.data() + y; // column x's span at span + x * stride
        for (int x = 0; x < ksize; ++x) {
            const uint8_t* column = span + x * stride;
            for (int j = kRows - 1; j < ksize; ++j)
                ++shared[column[j]];
            for (int p = 0; p < kPartials; ++p)
                ++partial[p][column[partialRow[p]]];
        }
        RunningMedian medians[kRows];
        for (int i = 0; i < outputs; ++i) {
            medians[i].settle(half, [&](int v) { return count(i, v); });
            dst.ptr<uint8_t>(y + i)[0] = uint8_t(medians[i].median);
        }
        for (int x = 1; x < w; ++x) {
            const uint8_t* gone = span + (x - 1) * stride;
            const uint8_t* come = span + (x - 1 + ksize) * stride;
            for (int j = kRows - 1; j < ksize; ++j) {
                --shared[gone[j]];
                ++shared[come[j]];
            }
            for (int p = 0; p < kPartials; ++p) {
                --partial[p][gone[partialRow[p]]];
                ++partial[p][come[partialRow[p]]];
            }
            for (int i = 0; i < outputs; ++i) {
                RunningMedian& m = medians[i];
                m.below += belowChange(gone, come, lanes[i], m.median);
                m.settle(half, [&](int v) { return count(i, v); });
                dst.ptr<uint8_t>(y + i)[x] = uint8_t(m.median);
            }
        }
    }
}
