#include "engines/YuvMedianBlur.h"

#include "engines/ExactMedianBlur.h"

#include <algorithm>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

// Everything here runs on the calling thread: the export renders several
// frames at once, and waking OpenCV's thread pool for work this small costs
// more CPU (its workers spin while they wait) than the work itself.

namespace {

// `ksize` / `divisor`, made odd.
int scaledAperture(int ksize, int divisor)
{
    return std::max(1, (ksize / divisor) | 1);
}

cv::Mat planeOf(const Yuv420Image& image, int index)
{
    const int shift = index == 0 ? 0 : 1;
    return cv::Mat(image.height >> shift, image.width >> shift, CV_8UC1, image.planes[index], image.strides[index]);
}

// Mean of each `s` x `s` block of `src` (those on the right and bottom edges
// may be cut short).
void shrink(const cv::Mat& src, cv::Mat& dst, int s, std::vector<uint16_t>& sums)
{
    dst.create((src.rows + s - 1) / s, (src.cols + s - 1) / s, CV_8UC1);
    sums.resize(src.cols);
    int bits = 0;
    while ((1 << bits) < s)
        ++bits;
    const bool powerOfTwo = (1 << bits) == s;
    for (int oy = 0; oy < dst.rows; ++oy) {
        const int y0 = oy * s;
        const int y1 = std::min(src.rows, y0 + s);
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = src.ptr<uint8_t>(y);
            int x = 0;
#if CV_SIMD128
            for (; x + 16 <= src.cols; x += 16) {
                cv::v_uint16x8 low, high;
                cv::v_expand(cv::v_load(row + x), low, high);
                cv::v_store(sums.data() + x, cv::v_load(sums.data() + x) + low);
                cv::v_store(sums.data() + x + 8, cv::v_load(sums.data() + x + 8) + high);
            }
#endif
            for (; x < src.cols; ++x)
                sums[x] += row[x];
        }
        uint8_t* out = dst.ptr<uint8_t>(oy);
        // Whole blocks (s a power of two) by a shift, the cut ones by a
        // division; halves rounded to even, without a bias, as OpenCV's area
        // resize does.
        const bool whole = y1 - y0 == s && powerOfTwo;
        const int shift = 2 * bits;
        const int full = whole ? src.cols / s : 0;
        int ox = 0;
#if CV_SIMD128
        const cv::v_uint16x8 round = cv::v_setall_u16(uint16_t((1 << (shift - 1)) - 1)), one = cv::v_setall_u16(1);
        auto toEven = [&](const cv::v_uint16x8& sum) { return (sum + round + ((sum >> shift) & one)) >> shift; };
        if (s == 2) {
            for (; ox + 8 <= full; ox += 8) {
                cv::v_uint16x8 a, b;
                cv::v_load_deinterleave(sums.data() + 2 * ox, a, b);
                cv::v_pack_store(out + ox, toEven(a + b));
            }
        } else if (s == 4) {
            for (; ox + 8 <= full; ox += 8) {
                cv::v_uint16x8 a, b, c, d;
                cv::v_load_deinterleave(sums.data() + 4 * ox, a, b, c, d);
                cv::v_pack_store(out + ox, toEven(a + b + c + d));
            }
        }
#endif
        for (; ox < full; ++ox) {
            const uint16_t* block = sums.data() + ox * s;
            int sum = 0;
            for (int i = 0; i < s; ++i)
                sum += block[i];
            out[ox] = uint8_t((sum + (1 << (shift - 1)) - 1 + ((sum >> shift) & 1)) >> shift);
        }
        for (int ox = full; ox < dst.cols; ++ox) {
            const int x0 = ox * s;
            const int x1 = std::min(src.cols, x0 + s);
            int sum = 0;
            for (int x = x0; x < x1; ++x)
                sum += sums[x];
            const int n = (x1 - x0) * (y1 - y0);
            out[ox] = uint8_t(cvRound(double(sum) / n));
        }
    }
}

// Where target sample t of a plane enlarged `s` times lies between the small
// plane's samples: at (t + 0.5) / s - 0.5, so that each block's samples
// surround the sample that stands for it. Weights in sixteenths (exact for s
// up to 8), edges replicated.
struct Tap
{
    int from;   // the sample on the left (above)
    int next;   // the one on the right (below)
    int weight; // of `next`, 0..16
};

Tap tapAt(int t, int s, int size)
{
    const int twice = 2 * t + 1 - s; // 2 s times the position
    const int from = twice >= 0 ? twice / (2 * s) : -1;
    const int weight = ((twice - from * 2 * s) * 16 + s) / (2 * s);
    return {std::clamp(from, 0, size - 1), std::clamp(from + 1, 0, size - 1), weight};
}

// Row `in` (`n` samples, with one replicated before and after) widened `s`
// times into `out` (s * n values, in sixteenths).
void widen(const uint8_t* in, int n, int s, uint16_t* out)
{
    // Phase j of every block: weights of the samples before, at and after.
    uint16_t before[8], at[8], after[8];
    for (int j = 0; j < s; ++j) {
        const int twice = 2 * j + 1 - s;
        before[j] = uint16_t(std::max(0, -twice) * 8 / s);
        after[j] = uint16_t(std::max(0, twice) * 8 / s);
        at[j] = uint16_t(16 - before[j] - after[j]);
    }
    int i = 0;
#if CV_SIMD128
    if (s == 2 || s == 4 || s == 8) {
        cv::v_uint16x8 wBefore[8], wAt[8], wAfter[8];
        for (int j = 0; j < s; ++j) {
            wBefore[j] = cv::v_setall_u16(before[j]);
            wAt[j] = cv::v_setall_u16(at[j]);
            wAfter[j] = cv::v_setall_u16(after[j]);
        }
        for (; i + 8 <= n; i += 8) {
            const cv::v_uint16x8 l = cv::v_load_expand(in + i - 1), c = cv::v_load_expand(in + i),
                                 r = cv::v_load_expand(in + i + 1);
            cv::v_uint16x8 phase[8];
            for (int j = 0; j < s; ++j)
                phase[j] = cv::v_mul_wrap(l, wBefore[j]) + cv::v_mul_wrap(c, wAt[j]) + cv::v_mul_wrap(r, wAfter[j]);
            if (s == 2) {
                cv::v_store_interleave(out + 2 * i, phase[0], phase[1]);
            } else if (s == 4) {
                cv::v_store_interleave(out + 4 * i, phase[0], phase[1], phase[2], phase[3]);
            } else {
                // Phases paired into 32-bit lanes, then four pairs interleaved.
                cv::v_uint16x8 low[4], high[4];
                for (int k = 0; k < 4; ++k)
                    cv::v_zip(phase[2 * k], phase[2 * k + 1], low[k], high[k]);
                auto* to = reinterpret_cast<unsigned*>(out + 8 * i);
                cv::v_store_interleave(to, cv::v_reinterpret_as_u32(low[0]), cv::v_reinterpret_as_u32(low[1]),
                                       cv::v_reinterpret_as_u32(low[2]), cv::v_reinterpret_as_u32(low[3]));
                cv::v_store_interleave(to + 16, cv::v_reinterpret_as_u32(high[0]), cv::v_reinterpret_as_u32(high[1]),
                                       cv::v_reinterpret_as_u32(high[2]), cv::v_reinterpret_as_u32(high[3]));
            }
        }
    }
#endif
    for (; i < n; ++i)
        for (int j = 0; j < s; ++j)
            out[s * i + j] = uint16_t(in[i - 1] * before[j] + in[i] * at[j] + in[i + 1] * after[j]);
}

// `src` enlarged `s` times (2, 4 or 8) over `dst` (bilinear), what lies beyond
// `dst`'s size left out.
void enlarge(const cv::Mat& src, cv::Mat& dst, int s, std::vector<uint16_t>& rows, std::vector<uint8_t>& line)
{
    CV_Assert(s == 2 || s == 4 || s == 8);
    const int width = s * src.cols;
    rows.resize(size_t(src.rows) * width);
    line.resize(src.cols + 2);
    for (int y = 0; y < src.rows; ++y) {
        const uint8_t* in = src.ptr<uint8_t>(y);
        std::copy(in, in + src.cols, line.begin() + 1);
        line.front() = in[0];
        line.back() = in[src.cols - 1];
        widen(line.data() + 1, src.cols, s, rows.data() + size_t(y) * width);
    }
    // Each target row from two widened ones: at most 255 * 256, in 16 bits.
    for (int y = 0; y < dst.rows; ++y) {
        const Tap t = tapAt(y, s, src.rows);
        const uint16_t* a = rows.data() + size_t(t.from) * width;
        const uint16_t* b = rows.data() + size_t(t.next) * width;
        const int n = dst.cols;
        uint8_t* out = dst.ptr<uint8_t>(y);
        const uint16_t wa = uint16_t(16 - t.weight);
        const uint16_t wb = uint16_t(t.weight);
        int x = 0;
#if CV_SIMD128
        const cv::v_uint16x8 va = cv::v_setall_u16(wa), vb = cv::v_setall_u16(wb), round = cv::v_setall_u16(128);
        for (; x + 8 <= n; x += 8) {
            const cv::v_uint16x8 sum = cv::v_mul_wrap(cv::v_load(a + x), va) + cv::v_mul_wrap(cv::v_load(b + x), vb);
            cv::v_pack_store(out + x, (sum + round) >> 8);
        }
#endif
        for (; x < n; ++x)
            out[x] = uint8_t((a[x] * wa + b[x] * wb + 128) >> 8);
    }
}

// Working memory of one rendering thread, kept from frame to frame.
struct Scratch
{
    cv::Mat small;
    cv::Mat blurred;
    std::vector<uint16_t> sums;
    std::vector<uint16_t> rows;
    std::vector<uint8_t> line;
};

} // namespace

int yuvMedianScale(int ksize)
{
    // Measured against the exact median of the colour pixels on textured
    // pictures with subtitles: a window of 81 still spans 11 samples shrunk by
    // 8 (mean difference under 1 level), one of 61 needs the finer grid.
    if (ksize >= 81)
        return 8;
    if (ksize >= 61)
        return 4;
    if (ksize >= 31)
        return 2;
    return 1;
}

void yuvMedianBlur(Yuv420Image& image, const cv::Rect& rect, int ksize)
{
    const cv::Rect luma = rect & image.bounds();
    if (luma.empty() || ksize <= 1)
        return;
    const cv::Rect chroma = Yuv420Region::innerChroma(luma);
    const int scale = yuvMedianScale(ksize);

    // Luma shrunk by `scale`, chroma (half size already) by `scale` / 2: both
    // on one grid, with one aperture.
    struct Work
    {
        cv::Mat target; // the frame's samples
        int shrink;
        int divisor;    // of the aperture: samples of the full-size luma per working sample
    };
    std::vector<Work> work{{planeOf(image, 0)(luma), scale, scale}};
    if (!chroma.empty()) {
        const int shrink = std::max(1, scale / 2);
        work.push_back({planeOf(image, 1)(chroma), shrink, 2 * shrink});
        work.push_back({planeOf(image, 2)(chroma), shrink, 2 * shrink});
    }
    thread_local Scratch scratch;
    for (const Work& w : work) {
        const int aperture = scaledAperture(ksize, w.divisor);
        if (w.shrink > 1)
            shrink(w.target, scratch.small, w.shrink, scratch.sums);
        else
            w.target.copyTo(scratch.small);
        slidingMedianBlur(scratch.small, scratch.blurred, aperture);
        cv::Mat target = w.target;
        if (w.shrink > 1)
            enlarge(scratch.blurred, target, w.shrink, scratch.rows, scratch.line);
        else
            scratch.blurred.copyTo(target);
    }
}
