#include "platform/TemporalInpainter.h"

#include "platform/AffineSampler.h"
#include "platform/CaptionFootprint.h"
#include "platform/Inpainting.h"
#include "platform/MovingThings.h"
#include "platform/PatchDistanceMetric.h"
#include "platform/SingleThreadOpenCv.h"
#include "platform/StillBoxFill.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/video/tracking.hpp>
#include <thread>

struct TemporalInpainter::Analysis
{
    bool hasMask = false;
    double scale = 1.0;                  // analysis size / frame size
    cv::Mat gray;                        // analysis size
    cv::Mat blocked;                     // analysis size: near the mask, not trusted for motion
    cv::Mat histogram;
    std::vector<cv::Point2f> corners;
    cv::Mat borrowable;                  // frame size: 255 where the frame may lend its pixels
    cv::Mat coarseBorrowable;            // kCoarse times smaller: 255 where a block may lend any
};

namespace {

// Width in pixels of the parts a wide window is judged in when the source
// does not fit it whole.
constexpr int kPartWidth = 52;

// Block size of the quick test of whether a frame can lend anything at all.
constexpr int kCoarse = 4;
// PatchMatch compares patches of (2 kPatchRadius + 1) pixels square, found
// within kPatchReach pixels of the hole (further ones do no better). Its
// random search starts from a fixed seed: a frame's fill does not depend on
// the thread or the order it is made in. Its work on a frame, counted as hole
// pixels plus a fifth of the pixels around them, stays under kPatchBudget
// (some 80 ms of one core).
constexpr int kPatchRadius = 2;
constexpr int kPatchReach = 32;
constexpr double kPatchBudget = 24000;
constexpr unsigned kPatchSeed = 1212;
// A mask's soft edge reaches this many pixels past it.
constexpr int kSoftEdge = 2;

cv::Mat squareKernel(int half)
{
    return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * half + 1, 2 * half + 1));
}

bool isIdentity(const cv::Matx33d& m)
{
    return cv::norm(m - cv::Matx33d::eye(), cv::NORM_INF) < 1e-9;
}

// Whether the picture stood still between two frames although its corners
// moved by `motion` (analysis pixels, from's to to's): most sharp edges that
// this motion would shift across themselves by half a pixel or more, where
// neither frame hides them, stay exactly as they were. A still camera over
// moving things (a passing car, a test pattern's moving shapes) lends their
// motion to the corners that lie on them; taken for the camera's, it shifts
// every edge that stood still. Edges along the motion tell nothing.
bool edgesStayed(const cv::Mat& fromGray, const cv::Mat& fromBlocked, const cv::Mat& toGray,
                 const cv::Mat& toBlocked, const cv::Mat& motion)
{
    constexpr int kFewest = 50;
    cv::Mat dx, dy;
    cv::Sobel(toGray, dx, CV_16S, 1, 0);
    cv::Sobel(toGray, dy, CV_16S, 0, 1);
    const cv::Matx23d m = motion;
    int shifted = 0, kept = 0;
    for (int y = 0; y < toGray.rows; ++y) {
        const short* gx = dx.ptr<short>(y);
        const short* gy = dy.ptr<short>(y);
        const uchar* a = fromGray.ptr<uchar>(y);
        const uchar* b = toGray.ptr<uchar>(y);
        const uchar* ha = fromBlocked.ptr<uchar>(y);
        const uchar* hb = toBlocked.ptr<uchar>(y);
        for (int x = 0; x < toGray.cols; ++x) {
            // Squared: the gradient's length above 400, the shift along it half a pixel.
            const int g2 = gx[x] * gx[x] + gy[x] * gy[x];
            if (g2 <= 400 * 400 || ha[x] || hb[x])
                continue;
            const double mx = m(0, 0) * x + m(0, 1) * y + m(0, 2) - x;
            const double my = m(1, 0) * x + m(1, 1) * y + m(1, 2) - y;
            const double along = mx * gx[x] + my * gy[x];
            if (along * along < 0.25 * g2)
                continue;
            ++shifted;
            kept += std::abs(a[x] - b[x]) <= 6;
        }
    }
    return shifted >= kFewest && kept >= 0.7 * shifted;
}

// Largest channel difference of two BGR images.
cv::Mat channelMaxDifference(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat c[3];
    cv::split(diff, c);
    cv::max(c[0], c[1], c[0]);
    cv::max(c[0], c[2], c[0]);
    return c[0];
}

// `seeds` grown, through the pixels where `open` is set, to the neighbours
// whose colour in `image` is within `tolerance` of the pixel they are reached
// from: the rest of a flat thing that the seeds are part of.
cv::Mat growOverFlat(const cv::Mat& image, const cv::Mat& seeds, const cv::Mat& open, int tolerance)
{
    cv::Mat grown = seeds.clone();
    std::vector<cv::Point> pending;
    for (int y = 0; y < seeds.rows; ++y) {
        const uchar* s = seeds.ptr<uchar>(y);
        for (int x = 0; x < seeds.cols; ++x)
            if (s[x])
                pending.emplace_back(x, y);
    }
    const cv::Point sides[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    const cv::Rect all(0, 0, image.cols, image.rows);
    while (!pending.empty()) {
        const cv::Point p = pending.back();
        pending.pop_back();
        const cv::Vec3b& from = image.at<cv::Vec3b>(p);
        for (const cv::Point& d : sides) {
            const cv::Point q = p + d;
            if (!all.contains(q) || grown.at<uchar>(q) || !open.at<uchar>(q))
                continue;
            const cv::Vec3b& to = image.at<cv::Vec3b>(q);
            if (!nearColour(from, to, tolerance))
                continue;
            grown.at<uchar>(q) = 255;
            pending.push_back(q);
        }
    }
    return grown;
}

// The parts of `rest` that hold `inside` pixels (thick parts), each with the
// picture within kPatchReach around it, merged where those areas meet.
std::vector<cv::Rect> thickAreas(const cv::Mat& rest, const cv::Mat& inside)
{
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(rest, labels, stats, centroids, 8, CV_32S);
    std::vector<char> thick(n, 0);
    for (int y = 0; y < inside.rows; ++y) {
        const uchar* in = inside.ptr<uchar>(y);
        const int* label = labels.ptr<int>(y);
        for (int x = 0; x < inside.cols; ++x)
            if (in[x])
                thick[label[x]] = 1;
    }
    const cv::Rect all(0, 0, rest.cols, rest.rows);
    std::vector<cv::Rect> areas;
    for (int k = 1; k < n; ++k)
        if (thick[k])
            areas.push_back(cv::Rect(stats.at<int>(k, cv::CC_STAT_LEFT) - kPatchReach,
                                     stats.at<int>(k, cv::CC_STAT_TOP) - kPatchReach,
                                     stats.at<int>(k, cv::CC_STAT_WIDTH) + 2 * kPatchReach,
                                     stats.at<int>(k, cv::CC_STAT_HEIGHT) + 2 * kPatchReach)
                            & all);
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < areas.size() && !merged; ++i)
            for (size_t j = i + 1; j < areas.size() && !merged; ++j)
                if ((areas[i] & areas[j]).area() > 0) {
                    areas[i] |= areas[j];
                    areas.erase(areas.begin() + long(j));
                    merged = true;
                }
    }
    return areas;
}

// What no frame shows, inpainted from its surroundings. Thin holes, and the
// edge of thick ones against the kept pixels, by Telea at full size. The
// inside of a thick hole by PatchMatch, which carries texture and edges into
// it where Telea smears, taken through a half-size copy that smooths the
// seams between the patches it pieced together. A frame's PatchMatch work is
// bounded by kPatchBudget: the thick parts beyond it are filled inside by
// Telea on a half-size copy, as a smaller PatchMatch does worse than that.
// PatchMatch right up to the kept pixels, or from the picture beyond the
// window, comes out further from the true picture.
cv::Mat spatialFill(const cv::Mat& image, const cv::Mat& rest, double radius)
{
    const int edge = int(std::ceil(radius)) + 1;
    cv::Mat inside;
    cv::erode(rest, inside, squareKernel(edge), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, 0);
    cv::Mat filled;
    if (cv::countNonZero(inside) == 0) {
        cv::inpaint(image, rest, filled, radius, cv::INPAINT_TELEA);
        return filled;
    }

    const PatchSSDDistanceMetric metric(kPatchRadius);
    cv::Mat completed = image.clone();
    cv::Mat patched = cv::Mat::zeros(rest.size(), CV_8U);
    double budget = kPatchBudget;
    for (const cv::Rect& area : thickAreas(rest, inside)) {
        const cv::Mat hole = rest(area);
        const double work = cv::countNonZero(hole) + area.area() / 5.0;
        if (work > budget)
            continue;
        budget -= work;
        Inpainting(image(area), hole, &metric).run(false, false, kPatchSeed).copyTo(completed(area), hole);
        hole.copyTo(patched(area), hole);
    }

    const cv::Size half((image.cols + 1) / 2, (image.rows + 1) / 2);
    cv::Mat small, base;
    cv::Mat withInside = image.clone();
    if (cv::countNonZero(inside & ~patched) > 0) {
        cv::Mat smallRest, smallFilled;
        cv::resize(image, small, half, 0, 0, cv::INTER_AREA);
        cv::resize(rest, smallRest, half, 0, 0, cv::INTER_AREA);
        cv::inpaint(small, smallRest > 0, smallFilled, radius, cv::INPAINT_TELEA);
        cv::resize(smallFilled, base, image.size(), 0, 0, cv::INTER_LINEAR);
        base.copyTo(withInside, rest);
    }
    if (cv::countNonZero(patched) > 0) {
        cv::resize(completed, small, half, 0, 0, cv::INTER_AREA);
        cv::resize(small, base, image.size(), 0, 0, cv::INTER_LINEAR);
        base.copyTo(withInside, patched);
    }
    cv::inpaint(withInside, rest & ~inside, filled, radius, cv::INPAINT_TELEA);
    return filled;
}

// A thing that stands above and below a hole across the letters' band (a
// figure walking under them) goes on through it: where the kept pixels just
// above and just below a column of the hole are of one colour, and so are
// those of the columns beside it, the column takes that colour (from one end
// to the other), not the picture that patches from around it would bring.
void throughThings(cv::Mat& image, const cv::Mat& hole, int tolerance)
{
    constexpr int kTallest = 64; // a hole taller than this is no band of letters
    constexpr int kBeside = 3;   // columns each side that must agree too
    constexpr int kFlat = 4;     // rows beyond each end that must be of its colour
    const int rows = image.rows, cols = image.cols;
    // Per column, the runs of the hole with the colours at their two ends.
    struct Run
    {
        int top, bottom; // inclusive
        cv::Vec3b above, below;
        bool same;
    };
    std::vector<std::vector<Run>> runs(cols);
    for (int x = 0; x < cols; ++x)
        for (int y = 0; y < rows;) {
            if (!hole.at<uchar>(y, x)) {
                ++y;
                continue;
            }
            int end = y;
            while (end + 1 < rows && hole.at<uchar>(end + 1, x))
                ++end;
            if (y >= kFlat && end + kFlat < rows && end - y + 1 <= kTallest) {
                const cv::Vec3b a = image.at<cv::Vec3b>(y - 1, x), b = image.at<cv::Vec3b>(end + 1, x);
                // A flat thing on both sides, not a picture's texture.
                bool flat = nearColour(a, b, tolerance);
                for (int k = 2; k <= kFlat && flat; ++k)
                    flat = nearColour(image.at<cv::Vec3b>(y - k, x), a, tolerance)
                        && nearColour(image.at<cv::Vec3b>(end + k, x), b, tolerance);
                runs[x].push_back({y, end, a, b, flat});
            }
            y = end + 1;
        }
    // Whether column x has a run over rows [top, bottom] whose ends are of one colour near `colour`.
    auto agrees = [&](int x, int top, int bottom, const cv::Vec3b& colour) {
        for (const Run& r : runs[x])
            if (r.top <= bottom && r.bottom >= top)
                return r.same && nearColour(r.above, colour, tolerance);
        // No hole there: the kept pixels across the band tell.
        return nearColour(image.at<cv::Vec3b>(top, x), colour, tolerance)
            && nearColour(image.at<cv::Vec3b>(bottom, x), colour, tolerance);
    };
    cv::Mat out = image.clone();
    for (int x = kBeside; x + kBeside < cols; ++x)
        for (const Run& r : runs[x]) {
            if (!r.same)
                continue;
            bool all = true;
            for (int dx = -kBeside; dx <= kBeside && all; ++dx)
                all = dx == 0 || agrees(x + dx, r.top, r.bottom, r.above);
            if (!all)
                continue;
            const int n = r.bottom - r.top + 2;
            for (int y = r.top; y <= r.bottom; ++y) {
                const double a = double(y - r.top + 1) / n;
                cv::Vec3b& v = out.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c)
                    v[c] = cv::saturate_cast<uchar>(r.above[c] * (1 - a) + r.below[c] * a);
            }
        }
    image = out;
}

// How a source frame, aligned to a window of the frame being filled, matches
// the ring of kept pixels there. Exposure drifts while the camera moves: the
// source takes the mean brightness of the ring it sees and must then agree
// with it; with exposureRadius, what is left of the difference is spread
// over the window from the ring (light changes slowly across the picture),
// and so is the share of disagreeing ring pixels (a passing object).
class RingMatch
{
public:
    // The ring pixels of a window of the given size that the source shows:
    // their places in the window (in rows from the top), the source's values
    // there and the target's; ringCount counts all the window's ring pixels.
    // False when the source is not to be used there.
    bool judge(const cv::Point* at, const cv::Vec3b* source, const cv::Vec3b* target, int seen, int ringCount,
               cv::Size window, const TemporalInpaintParams& p)
    {
        if (seen == 0 || seen < p.ringMinCoverage * ringCount)
            return false;
        m_apart = false;
        takeLight(source, target, seen, [](int) { return true; });
        m_local = p.exposureRadius > 0;
        m_limit = float(p.ringLocalDisagreement);
        m_blocks = cv::Size((window.width + kCoarse - 1) / kCoarse, (window.height + kCoarse - 1) / kCoarse);
        int disagree = tally(at, source, target, seen, p);
        if (disagree > p.ringMaxDisagreement * seen) {
            // A thing that stands in one part of the ring in only one of the
            // two frames (passing, or not there yet) rules the source out
            // there alone: the rest of the ring is judged on its own, in the
            // light of the rest alone, and what disagrees no longer lends
            // its difference to the pixels around it.
            if (!m_local)
                return false;
            markNear(p);
            spread(p);
            m_apart = true;
            auto kept = [&](int i) { return allows(at[i].x, at[i].y); };
            int rest = 0;
            for (int i = 0; i < seen; ++i)
                rest += kept(i);
            if (rest < p.ringMinCoverage * ringCount)
                return false;
            takeLight(source, target, seen, kept);
            tally(at, source, target, seen, p);
            markNear(p);
            spread(p);
            int restDisagree = 0;
            rest = 0;
            for (int i = 0; i < seen; ++i)
                if (kept(i)) {
                    ++rest;
                    restDisagree += differs(source[i], target[i], p);
                }
            if (rest < p.ringMinCoverage * ringCount || restDisagree > p.ringMaxDisagreement * rest)
                return false;
        } else if (m_local) {
            spread(p);
        }
        if (m_local) {
            lerps(window.width, m_blocks.width, m_columns);
            lerps(window.height, m_blocks.height, m_rows);
        }
        return true;
    }

    // Whether the window's pixel (x, y) may be taken from the source.
    bool allows(int x, int y) const
    {
        return !m_local
            || (m_blockValues.ptr<cv::Vec4f>(y / kCoarse)[x / kCoarse][3] <= m_limit
                && !(m_apart && m_near.ptr<uchar>(y / kCoarse)[x / kCoarse]));
    }

    // The source's pixel value at (x, y) in the target's light. Four lanes,
    // three of them used: per channel the float steps of one channel at a
    // time, rounded as saturate_cast rounds.
    cv::Vec3b adjust(const cv::Vec3b& value, int x, int y) const
    {
        cv::v_int32x4 v = shiftedLanes(value);
        if (m_local) {
            // Bilinear between block centres.
            const Lerp& cx = m_columns[x];
            const Lerp& cy = m_rows[y];
            const float* r0 = m_blockValues.ptr<float>(cy.i0);
            const float* r1 = m_blockValues.ptr<float>(cy.i1);
            const cv::v_float32x4 ax = cv::v_setall_f32(cx.a), bx = cv::v_setall_f32(1 - cx.a);
            const cv::v_float32x4 upper = cv::v_load(r0 + 4 * cx.i0) * bx + cv::v_load(r0 + 4 * cx.i1) * ax;
            const cv::v_float32x4 lower = cv::v_load(r1 + 4 * cx.i0) * bx + cv::v_load(r1 + 4 * cx.i1) * ax;
            const cv::v_float32x4 f = upper * cv::v_setall_f32(1 - cy.a) + lower * cv::v_setall_f32(cy.a);
            v = clamped(cv::v_round(cv::v_cvt_f32(v) + f));
        }
        int out[4];
        cv::v_store(out, v);
        return cv::Vec3b(uchar(out[0]), uchar(out[1]), uchar(out[2]));
    }

private:
    // The source takes the mean brightness of the ring pixels `use` picks.
    template <typename Use>
    void takeLight(const cv::Vec3b* source, const cv::Vec3b* target, int seen, const Use& use)
    {
        double targetSum[3] = {0, 0, 0}, sourceSum[3] = {0, 0, 0};
        int used = 0;
        for (int i = 0; i < seen; ++i) {
            if (!use(i))
                continue;
            ++used;
            for (int c = 0; c < 3; ++c) {
                targetSum[c] += target[i][c];
                sourceSum[c] += source[i][c];
            }
        }
        float shift[3];
        for (int c = 0; c < 3; ++c)
            shift[c] = float((targetSum[c] - sourceSum[c]) / std::max(used, 1));
        m_shift = cv::v_float32x4(shift[0], shift[1], shift[2], 0.0f);
    }

    // Whether any channel of the target less the shifted source is beyond the tolerance.
    static bool beyond(const cv::v_int32x4& d, const TemporalInpaintParams& p)
    {
        const cv::v_int32x4 above = cv::v_setall_s32(p.ringPixelTolerance), below = cv::v_setall_s32(-p.ringPixelTolerance);
        return cv::v_check_any((d > above) | (d < below));
    }
    bool differs(const cv::Vec3b& source, const cv::Vec3b& target, const TemporalInpaintParams& p) const
    {
        return beyond(lanes(target) - shiftedLanes(source), p);
    }

    // The disagreeing ring pixels; with m_local, per block of kCoarse pixels
    // the difference left, the disagreeing ring pixels and the others (all
    // of them, or with m_apart those that agree, whose difference alone is
    // summed).
    int tally(const cv::Point* at, const cv::Vec3b* source, const cv::Vec3b* target, int seen,
              const TemporalInpaintParams& p)
    {
        // One matrix for the three sums, blurred at once (small matrices:
        // each blur costs mostly its set-up): the difference's three
        // channels, then the disagreeing ring pixels, then the others.
        cv::Mat& sums = m_sums;
        if (m_local) {
            sums.create(m_blocks, CV_32FC(kSums));
            sums.setTo(0);
        }
        int disagree = 0;
        for (int i = 0; i < seen; ++i) {
            // Per channel in lanes: the target less the shifted source.
            const cv::v_int32x4 d = lanes(target[i]) - shiftedLanes(source[i]);
            const bool off = beyond(d, p);
            disagree += off;
            if (m_local) {
                float* block = sums.ptr<float>(at[i].y / kCoarse) + (at[i].x / kCoarse) * kSums;
                if (m_apart) {
                    block[3] += off;
                    if (!off) {
                        cv::v_store(block, cv::v_load(block) + cv::v_cvt_f32(d));
                        block[4] += 1.0f;
                    }
                } else {
                    // The fourth lane adds nothing: it is zero in both.
                    cv::v_store(block, cv::v_load(block) + cv::v_cvt_f32(d));
                    block[3] += off;
                    block[4] += 1.0f;
                }
            }
        }
        return disagree;
    }

    // Around a thing that the ring shows in one of the two frames only, a
    // source judged apart lends only where the nearest ring pixels agree: a
    // pixel whose nearest ring shows the thing, or shows it not much
    // further than the rest, would be the thing's own (the inside of a wide
    // hole included, far from any ring). From the block sums before they are
    // spread.
    void markNear(const TemporalInpaintParams& p)
    {
        cv::Mat notRing(m_blocks, CV_8U), notOff(m_blocks, CV_8U);
        for (int y = 0; y < m_blocks.height; ++y) {
            const float* bs = m_sums.ptr<float>(y);
            uchar* r = notRing.ptr<uchar>(y);
            uchar* o = notOff.ptr<uchar>(y);
            for (int x = 0; x < m_blocks.width; ++x, bs += kSums) {
                r[x] = bs[3] + bs[4] > 0 ? 0 : 255;
                o[x] = bs[3] > 0 ? 0 : 255;
            }
        }
        cv::Mat toRing, toOff;
        cv::distanceTransform(notRing, toRing, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        cv::distanceTransform(notOff, toOff, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        const float margin = float(p.exposureRadius / kCoarse);
        m_near = toOff < toRing + margin;
    }

    // The block sums spread over the window: per block the difference's
    // three channels and the share of disagreeing ring pixels.
    void spread(const TemporalInpaintParams& p)
    {
        cv::Mat& sums = m_sums;
        // A normalised Gaussian: far from any ring pixel the weight, and
        // with it the correction, fades out.
        const double sigma = std::max(0.5, p.exposureRadius / kCoarse);
        cv::GaussianBlur(sums, sums, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        m_blockValues.create(m_blocks, CV_32FC4);
        const float eps = float(kCoarse * kCoarse) * 1e-3f;
        for (int y = 0; y < m_blocks.height; ++y) {
            const float* bs = sums.ptr<float>(y);
            cv::Vec4f* bd = m_blockValues.ptr<cv::Vec4f>(y);
            for (int x = 0; x < m_blocks.width; ++x, bs += kSums) {
                const float w = (m_apart ? bs[3] + bs[4] : bs[4]) + eps;
                const float scale = 1.0f / (bs[4] + eps);
                bd[x] = cv::Vec4f(bs[0] * scale, bs[1] * scale, bs[2] * scale, bs[3] / w);
            }
        }
    }

    static cv::v_int32x4 lanes(const cv::Vec3b& v) { return cv::v_int32x4(v[0], v[1], v[2], 0); }
    static cv::v_int32x4 clamped(const cv::v_int32x4& v)
    {
        return cv::v_min(cv::v_max(v, cv::v_setzero_s32()), cv::v_setall_s32(255));
    }
    // saturate_cast<uchar>(v[c] + shift[c]) per channel; the fourth lane is zero.
    cv::v_int32x4 shiftedLanes(const cv::Vec3b& v) const
    {
        return clamped(cv::v_round(cv::v_cvt_f32(lanes(v)) + m_shift));
    }

    // Where a window column (row) lies between the centres of two blocks.
    struct Lerp
    {
        int i0, i1;
        float a;
    };
    static void lerps(int pixels, int blocks, std::vector<Lerp>& out)
    {
        out.resize(pixels);
        for (int x = 0; x < pixels; ++x) {
            const float f = std::clamp((x - (kCoarse - 1) * 0.5f) / kCoarse, 0.0f, float(blocks - 1));
            const int i0 = int(f);
            out[x] = {i0, std::min(i0 + 1, blocks - 1), f - i0};
        }
    }

    static constexpr int kSums = 5;
    std::vector<Lerp> m_columns, m_rows;
    cv::v_float32x4 m_shift = cv::v_setzero_f32();
    bool m_local = false;
    bool m_apart = false; // a thing in part of the ring: the rest judged alone
    float m_limit = 1.0f;
    cv::Size m_blocks;
    cv::Mat m_sums, m_blockValues;
    cv::Mat m_near; // blocks near a disagreeing ring pixel
};

// The borrowed samples of a region's pixels, nearest frames first: the
// three nearest are kept for their median, the further ones that agree with
// it are summed.
struct Samples
{
    // need covers the frame's rectangle roi, the blocks of kCoarse pixels coarseRoi.
    Samples(const cv::Mat& need, int wanted, int tolerance, cv::Rect roi, cv::Rect coarseRoi)
        : wanted(wanted)
        , tolerance(tolerance)
        , nearest(std::min(wanted, 3))
        , count(cv::Mat::zeros(need.size(), CV_8U))
        , open(need.clone())
        , openCount(cv::countNonZero(need))
        , coarseOpen(cv::Mat::zeros(coarseRoi.size(), CV_8U))
        , blockOpen(coarseRoi.area(), 0)
        , blockOffset(roi.tl() - coarseRoi.tl() * kCoarse)
    {
        for (int y = 0; y < open.rows; ++y) {
            const uchar* o = open.ptr<uchar>(y);
            for (int x = 0; x < open.cols; ++x)
                if (o[x])
                    ++blockOpen[block(x, y)];
        }
        for (int b = 0; b < coarseOpen.rows * coarseOpen.cols; ++b)
            if (blockOpen[b])
                coarseOpen.data[b] = 255;
        for (cv::Mat& s : nearest)
            s.create(need.size(), CV_8UC3);
        if (wanted > 3) {
            median.create(need.size(), CV_8UC3);
            sum = cv::Mat::zeros(need.size(), CV_16UC3);
            sumCount = cv::Mat::zeros(need.size(), CV_8U);
        }
    }

    void add(int x, int y, const cv::Vec3b& value)
    {
        // All of one size and continuous: one index for all.
        const int i = y * count.cols + x;
        uchar& k = count.data[i];
        if (k < int(nearest.size()))
            reinterpret_cast<cv::Vec3b*>(nearest[k].data)[i] = value;
        if (wanted > 3) {
            cv::Vec3b& m = reinterpret_cast<cv::Vec3b*>(median.data)[i];
            if (k == 2) {
                const cv::Vec3b& a = reinterpret_cast<const cv::Vec3b*>(nearest[0].data)[i];
                const cv::Vec3b& b = reinterpret_cast<const cv::Vec3b*>(nearest[1].data)[i];
                for (int c = 0; c < 3; ++c)
                    m[c] = std::max(std::min(a[c], b[c]), std::min(std::max(a[c], b[c]), value[c]));
            } else if (k > 2 && nearColour(value, m, tolerance)) {
                reinterpret_cast<cv::Vec3w*>(sum.data)[i] += cv::Vec3w(value[0], value[1], value[2]);
                ++sumCount.data[i];
            }
        }
        if (++k >= wanted) {
            open.data[i] = 0;
            --openCount;
            if (--blockOpen[block(x, y)] == 0)
                coarseOpen.data[block(x, y)] = 0;
        }
    }

    int block(int x, int y) const
    {
        return ((y + blockOffset.y) / kCoarse) * coarseOpen.cols + (x + blockOffset.x) / kCoarse;
    }

    const int wanted;
    const int tolerance;
    std::vector<cv::Mat> nearest;
    cv::Mat median, sum, sumCount;
    cv::Mat count;
    cv::Mat open;   // pixels that want more samples
    int openCount;
    // The blocks of kCoarse x kCoarse frame pixels that hold an open pixel
    // (255), kept as pixels close: the open pixels each block holds.
    cv::Mat coarseOpen;
    std::vector<int> blockOpen;
    cv::Point blockOffset; // roi's corner in the blocks' pixels
};

cv::Mat medianOfThree(const std::vector<cv::Mat>& s)
{
    cv::Mat lo, hi, median;
    cv::min(s[0], s[1], lo);
    cv::max(s[0], s[1], hi);
    cv::min(hi, s[2], hi);
    cv::max(lo, hi, median);
    return median;
}

template <typename T>
void readKey(const nlohmann::json& j, const char* key, T& value)
{
    if (j.contains(key))
        value = j.at(key).get<T>();
}

} // namespace

bool TemporalInpaintParams::load(const std::string& path, TemporalInpaintParams& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open the parameters file " + path;
        return false;
    }
    TemporalInpaintParams p;
    try {
        const nlohmann::json j = nlohmann::json::parse(in);
        if (!j.is_object()) {
            error = "the parameters file " + path + " does not hold a JSON object";
            return false;
        }
        readKey(j, "analysisWidth", p.analysisWidth);
        readKey(j, "maxFeatures", p.maxFeatures);
        readKey(j, "featureQuality", p.featureQuality);
        readKey(j, "featureMinDistance", p.featureMinDistance);
        readKey(j, "minInliers", p.minInliers);
        readKey(j, "ransacThreshold", p.ransacThreshold);
        readKey(j, "stillMotion", p.stillMotion);
        readKey(j, "anchorFrames", p.anchorFrames);
        readKey(j, "cutDistance", p.cutDistance);
        readKey(j, "maskGrow", p.maskGrow);
        readKey(j, "ringGap", p.ringGap);
        readKey(j, "ringWidth", p.ringWidth);
        readKey(j, "ringPixelTolerance", p.ringPixelTolerance);
        readKey(j, "ringMaxDisagreement", p.ringMaxDisagreement);
        readKey(j, "ringMinCoverage", p.ringMinCoverage);
        readKey(j, "ringLocalDisagreement", p.ringLocalDisagreement);
        readKey(j, "maxSources", p.maxSources);
        readKey(j, "samplesPerPixel", p.samplesPerPixel);
        readKey(j, "exposureRadius", p.exposureRadius);
        readKey(j, "inpaintRadius", p.inpaintRadius);
        readKey(j, "strokeWidth", p.strokeWidth);
        readKey(j, "inkContrast", p.inkContrast);
        readKey(j, "inkBrightness", p.inkBrightness);
        readKey(j, "inkColourContrast", p.inkColourContrast);
        readKey(j, "inkFrames", p.inkFrames);
        readKey(j, "inkGrow", p.inkGrow);
        readKey(j, "outlineDarkness", p.outlineDarkness);
        readKey(j, "outlineWidth", p.outlineWidth);
        readKey(j, "outlineShare", p.outlineShare);
        readKey(j, "shadowReach", p.shadowReach);
        readKey(j, "shadowShare", p.shadowShare);
        readKey(j, "boxContrast", p.boxContrast);
        readKey(j, "boxShare", p.boxShare);
        readKey(j, "boxEdge", p.boxEdge);
        readKey(j, "boxMinGain", p.boxMinGain);
        readKey(j, "stillBoxFrames", p.stillBoxFrames);
        readKey(j, "seamWidth", p.seamWidth);
    } catch (const std::exception& e) {
        error = "the parameters file " + path + " cannot be read: " + e.what();
        return false;
    }
    if (p.analysisWidth < 32 || p.maxFeatures < 1 || p.minInliers < 3 || p.maskGrow < 0 || p.ringGap < 0
        || p.ringWidth < 1 || p.maxSources < 0 || p.anchorFrames < 0 || p.samplesPerPixel < 1 || p.inpaintRadius <= 0 || !(p.exposureRadius >= 0)
        || p.strokeWidth < 1 || p.inkColourContrast < 0 || p.inkFrames < 0 || p.inkGrow < 0 || p.seamWidth < 0
        || p.outlineWidth < 0 || p.shadowReach < 0 || p.boxContrast < 0 || p.boxEdge < 0 || p.stillBoxFrames < 0 || !(p.boxMinGain > 0)) {
        error = "the parameters file " + path + " holds a value out of range";
        return false;
    }
    out = p;
    return true;
}

TemporalInpainter::TemporalInpainter(const TemporalInpaintParams& params)
    : m_params(params)
{
    // Sums of samples are held in 16 bits.
    m_params.samplesPerPixel = std::min(m_params.samplesPerPixel, 200);
}

void TemporalInpainter::lendable(const cv::Mat& mask, Analysis& a) const
{
    cv::Mat grown = mask != 0;
    if (m_params.maskGrow > 0)
        cv::dilate(grown, grown, squareKernel(m_params.maskGrow));
    cv::bitwise_not(grown, a.borrowable);
    cv::resize(a.borrowable, a.coarseBorrowable,
               cv::Size((mask.cols + kCoarse - 1) / kCoarse, (mask.rows + kCoarse - 1) / kCoarse), 0, 0,
               cv::INTER_AREA);
    a.coarseBorrowable = a.coarseBorrowable > 0;
}

void TemporalInpainter::analyseFrame(const cv::Mat& frame, const cv::Mat& mask, int width, Analysis& a) const
{
    const TemporalInpaintParams& p = m_params;
    cv::Mat need = mask != 0;
    a.hasMask = cv::countNonZero(need) > 0;
    cv::Mat grown;
    if (a.hasMask && p.maskGrow > 0)
        cv::dilate(need, grown, squareKernel(p.maskGrow));
    else
        grown = need;

    a.scale = std::min(1.0, double(width) / frame.cols);
    const cv::Size small(std::max(1, int(std::lround(frame.cols * a.scale))),
                         std::max(1, int(std::lround(frame.rows * a.scale))));
    cv::Mat smallFrame;
    cv::resize(frame, smallFrame, small, 0, 0, cv::INTER_AREA);
    cv::cvtColor(smallFrame, a.gray, cv::COLOR_BGR2GRAY);
    cv::resize(grown, a.blocked, small, 0, 0, cv::INTER_AREA);
    cv::compare(a.blocked, 0, a.blocked, cv::CMP_GT);
    cv::dilate(a.blocked, a.blocked, squareKernel(3));
    cv::Mat open;
    cv::bitwise_not(a.blocked, open);

    const int channels[] = {0, 1, 2};
    const int bins[] = {8, 8, 8};
    const float range[] = {0, 256};
    const float* ranges[] = {range, range, range};
    cv::calcHist(&smallFrame, 1, channels, open, a.histogram, 3, bins, ranges);
    const double total = cv::sum(a.histogram)[0];
    if (total > 0)
        a.histogram /= total;

    cv::goodFeaturesToTrack(a.gray, a.corners, p.maxFeatures, p.featureQuality, p.featureMinDistance, open);
}

void TemporalInpainter::measureStep(const Analysis& previous, const Analysis& current, bool& cut,
                                    cv::Matx33d& motion) const
{
    const TemporalInpaintParams& p = m_params;
    motion = cv::Matx33d::eye();
    cut = cv::compareHist(previous.histogram, current.histogram, cv::HISTCMP_BHATTACHARYYA) > p.cutDistance;
    if (cut || int(previous.corners.size()) < p.minInliers)
        return;

    std::vector<cv::Point2f> next;
    std::vector<uchar> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(previous.gray, current.gray, previous.corners, next, status, err, cv::Size(21, 21), 3);
    std::vector<cv::Point2f> from, to;
    const cv::Rect inside(0, 0, current.gray.cols, current.gray.rows);
    for (size_t i = 0; i < next.size(); ++i) {
        const cv::Point pt(cvRound(next[i].x), cvRound(next[i].y));
        if (status[i] && inside.contains(pt) && !current.blocked.at<uchar>(pt)) {
            from.push_back(previous.corners[i]);
            to.push_back(next[i]);
        }
    }
    if (int(from.size()) < p.minInliers)
        return;
    std::vector<uchar> inliers;
    const cv::Mat a = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, p.ransacThreshold, 2000, 0.995, 10);
    if (a.empty() || cv::countNonZero(inliers) < p.minInliers)
        return;

    // A still camera keeps the exact identity, so borrowed pixels are not resampled.
    std::vector<double> shifts;
    for (size_t i = 0; i < inliers.size(); ++i)
        if (inliers[i])
            shifts.push_back(cv::norm(to[i] - from[i]));
    std::nth_element(shifts.begin(), shifts.begin() + shifts.size() / 2, shifts.end());
    if (shifts[shifts.size() / 2] / current.scale < p.stillMotion
        || edgesStayed(previous.gray, previous.blocked, current.gray, current.blocked, a))
        return;

    // The analysis copies are scaled: the linear part stays, the shift grows.
    motion = cv::Matx33d(a.at<double>(0, 0), a.at<double>(0, 1), a.at<double>(0, 2) / current.scale,
                         a.at<double>(1, 0), a.at<double>(1, 1), a.at<double>(1, 2) / current.scale, 0, 0, 1);
}

// Source pixel coordinates to the target's, measured between the two frames
// themselves from the chained estimate; the chained one when that fails.
cv::Matx33d TemporalInpainter::measureDirect(const Analysis& target, const Analysis& source,
                                             const cv::Matx33d& chained) const
{
    const TemporalInpaintParams& p = m_params;
    if (int(target.corners.size()) < p.minInliers || target.gray.size() != source.gray.size())
        return chained;
    const double k = target.scale;
    const cv::Matx33d toAnalysis(k, 0, 0, 0, k, 0, 0, 0, 1);
    const cv::Matx33d back = toAnalysis * chained.inv() * toAnalysis.inv();
    std::vector<cv::Point2f> predicted;
    cv::transform(target.corners, predicted, cv::Matx23d(back(0, 0), back(0, 1), back(0, 2), back(1, 0), back(1, 1),
                                                          back(1, 2)));
    std::vector<uchar> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(target.gray, source.gray, target.corners, predicted, status, err, cv::Size(21, 21), 2,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<cv::Point2f> from, to;
    const cv::Rect inside(0, 0, source.gray.cols, source.gray.rows);
    for (size_t i = 0; i < predicted.size(); ++i) {
        const cv::Point pt(cvRound(predicted[i].x), cvRound(predicted[i].y));
        if (status[i] && inside.contains(pt) && !source.blocked.at<uchar>(pt)) {
            from.push_back(predicted[i]);
            to.push_back(target.corners[i]);
        }
    }
    if (int(from.size()) < p.minInliers)
        return chained;
    std::vector<uchar> inliers;
    const cv::Mat a = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, p.ransacThreshold, 2000, 0.995, 10);
    // Most points must move together: otherwise the picture moves in parts
    // (depth, a passing object) and the chained steps are safer.
    if (a.empty() || cv::countNonZero(inliers) < std::max<double>(p.minInliers, 0.6 * from.size()))
        return chained;
    // As between neighbours, a still camera keeps the exact identity.
    std::vector<double> shifts;
    for (size_t i = 0; i < inliers.size(); ++i)
        if (inliers[i])
            shifts.push_back(cv::norm(to[i] - from[i]));
    std::nth_element(shifts.begin(), shifts.begin() + shifts.size() / 2, shifts.end());
    if (shifts[shifts.size() / 2] / k < p.stillMotion
        || edgesStayed(source.gray, source.blocked, target.gray, target.blocked, a))
        return cv::Matx33d::eye();
    return cv::Matx33d(a.at<double>(0, 0), a.at<double>(0, 1), a.at<double>(0, 2) / k, a.at<double>(1, 0),
                       a.at<double>(1, 1), a.at<double>(1, 2) / k, 0, 0, 1);
}

cv::Mat TemporalInpainter::fillFrame(int t, const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                                     const std::vector<Analysis>& analyses, const std::vector<int>& shot, const std::vector<cv::Matx33d>& toShot,
                                     const std::vector<cv::Matx33d>& toShotAnchored, bool keep) const
{
    const TemporalInpaintParams& p = m_params;
    const cv::Mat& frame = frames[t];
    if (cv::countNonZero(masks[t]) == 0)
        return frame;

    const cv::Mat need = masks[t] != 0;
    const int margin = p.ringGap + p.ringWidth + int(std::ceil(p.inpaintRadius)) + 2;
    cv::Rect roi = cv::boundingRect(need);
    roi = cv::Rect(roi.x - margin, roi.y - margin, roi.width + 2 * margin, roi.height + 2 * margin)
        & cv::Rect(0, 0, frame.cols, frame.rows);
    const cv::Mat needRoi = need(roi);

    cv::Mat inner, ring;
    cv::dilate(needRoi, inner, squareKernel(p.ringGap));
    cv::dilate(needRoi, ring, squareKernel(p.ringGap + p.ringWidth));
    ring.setTo(0, inner);

    cv::Mat target = frame(roi).clone();
    const cv::Rect coarseRoi(roi.x / kCoarse, roi.y / kCoarse,
                             (roi.x + roi.width + kCoarse - 1) / kCoarse - roi.x / kCoarse,
                             (roi.y + roi.height + kCoarse - 1) / kCoarse - roi.y / kCoarse);
    Samples samples(needRoi, p.samplesPerPixel, p.ringPixelTolerance, roi, coarseRoi);
    const cv::Mat& open = samples.open;
    const cv::Mat& coarseOpen = samples.coarseOpen;
    // Block centres to frame pixels.
    const cv::Matx33d blockToPixel(kCoarse, 0, (kCoarse - 1) / 2.0, 0, kCoarse, (kCoarse - 1) / 2.0, 0, 0, 1);
    const cv::Matx33d pixelToBlock = blockToPixel.inv();
    // A source is judged, and its exposure matched, on the ring this far
    // around the pixels it lends: the work follows the pixels still open,
    // and a passing object rules a source out only where it passes.
    const int reach = p.ringGap + p.ringWidth + int(std::ceil(2 * p.exposureRadius)) + 1;

    // A source is looked at only where the ring and the open pixels lie:
    // the ring's pixels row by row (rows[y] to rows[y + 1]), the open ones
    // in a list that drops those that close.
    std::vector<cv::Point> ringPixels, openPixels;
    std::vector<int> ringRows(roi.height + 1);
    for (int y = 0; y < roi.height; ++y) {
        ringRows[y] = int(ringPixels.size());
        const uchar* g = ring.ptr<uchar>(y);
        const uchar* m = open.ptr<uchar>(y);
        for (int x = 0; x < roi.width; ++x) {
            if (g[x])
                ringPixels.emplace_back(x, y);
            if (m[x])
                openPixels.emplace_back(x, y);
        }
    }
    ringRows[roi.height] = int(ringPixels.size());
    // Per window: where the source is read (the ring pixels it shows, then
    // the open pixels it shows), and what it holds there.
    std::vector<cv::Point> at, lent;
    std::vector<cv::Vec3b> ringTarget, sampled;
    cv::Mat warped, openValid;
    RingMatch match;

    const cv::Matx33d fromShot = toShot[t].inv();
    const cv::Matx33d fromShotAnchored = toShotAnchored.empty() ? fromShot : toShotAnchored[t].inv();
    // Frame pixels of a source aligned by w to the window r of the region.
    auto warpTo = [&](const cv::Matx33d& w, const cv::Rect& r) {
        return cv::Matx23d(w(0, 0), w(0, 1), w(0, 2) - roi.x - r.x, w(1, 0), w(1, 1), w(1, 2) - roi.y - r.y);
    };
    // Takes the pixels of source s that window r needs and sees (only those
    // in the columns `cols`, when given), if the source agrees there with the
    // ring around them.
    auto lend = [&](int s, const cv::Matx33d& w, bool still, const cv::Rect& r, cv::Range cols = cv::Range::all()) {
        const cv::Rect inFrame = r + roi.tl();
        const cv::Mat& borrowable = analyses[s].borrowable;
        // Where in the window the source may lend: a whole-window warp of
        // its 8-bit mask is cheaper than looking the pixels up one by one.
        // The warp goes to a matrix of this frame's own, never into a view
        // of the source's mask (which the other frames read).
        cv::Mat valid;
        if (still) {
            valid = borrowable(inFrame);
        } else {
            cv::warpAffine(borrowable, warped, warpTo(w, r), r.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
            valid = warped;
        }
        cv::bitwise_and(open(r), valid, openValid);
        if (cv::countNonZero(openValid) == 0)
            return false;
        auto shows = [&](int x, int y) { return valid.ptr<uchar>(y)[x] != 0; };
        AffineSampler sampler(still ? cv::Matx23d(1, 0, 0, 0, 1, 0) : warpTo(w, r), still ? 0 : r.width);
        // The source's values at window pixels.
        auto sample = [&](const std::vector<cv::Point>& points) {
            if (still) {
                sampled.resize(points.size());
                for (size_t i = 0; i < points.size(); ++i)
                    sampled[i] = frames[s].at<cv::Vec3b>(inFrame.y + points[i].y, inFrame.x + points[i].x);
            } else {
                sampler.linear(frames[s], points, sampled);
            }
        };
        // The ring pixels it shows, judged first: a source that does not
        // fit is read nowhere else.
        at.clear();
        ringTarget.clear();
        int ringCount = 0;
        for (int y = r.y; y < r.y + r.height; ++y) {
            const cv::Vec3b* tp = target.ptr<cv::Vec3b>(y);
            for (int i = ringRows[y]; i < ringRows[y + 1]; ++i) {
                const int x = ringPixels[i].x;
                if (x < r.x || x >= r.x + r.width)
                    continue;
                ++ringCount;
                if (shows(x - r.x, y - r.y)) {
                    at.emplace_back(x - r.x, y - r.y);
                    ringTarget.push_back(tp[x]);
                }
            }
        }
        sample(at);
        if (!match.judge(at.data(), sampled.data(), ringTarget.data(), int(at.size()), ringCount, r.size(), p))
            return false;
        // The open pixels of the window it shows and may lend, row by row.
        lent.clear();
        const bool allColumns = cols == cv::Range::all();
        for (const cv::Point& q : openPixels) {
            const int x = q.x - r.x, y = q.y - r.y;
            if (r.contains(q) && (allColumns || (q.x >= cols.start && q.x < cols.end)) && shows(x, y)
                && match.allows(x, y))
                lent.emplace_back(x, y);
        }
        sample(lent);
        for (size_t i = 0; i < lent.size(); ++i)
            samples.add(r.x + lent[i].x, r.y + lent[i].y, match.adjust(sampled[i], lent[i].x, lent[i].y));
        openPixels.erase(std::remove_if(openPixels.begin(), openPixels.end(),
                                        [&](const cv::Point& q) { return !open.ptr<uchar>(q.y)[q.x]; }),
                         openPixels.end());
        return true;
    };

    int tried = 0;
    const int n = int(frames.size());
    const bool anyRing = cv::countNonZero(ring) > 0;
    for (int d = 1; d < n && anyRing && tried < p.maxSources && samples.openCount > 0; ++d) {
        for (int s : {t - d, t + d}) {
            if (s < 0 || s >= n || shot[s] != shot[t] || tried >= p.maxSources || samples.openCount == 0)
                continue;
            ++tried;
            // Source pixel coordinates to this frame's.
            const cv::Matx33d w = fromShot * toShot[s];
            const bool still = isIdentity(w);
            // The anchored alignment, where it differs by a quarter pixel or more.
            cv::Matx33d other = w;
            if (!toShotAnchored.empty()) {
                other = fromShotAnchored * toShotAnchored[s];
                const cv::Matx33d diff = other - w;
                const double corner = std::abs(diff(0, 0)) * frame.cols + std::abs(diff(0, 1)) * frame.rows
                    + std::abs(diff(1, 0)) * frame.cols + std::abs(diff(1, 1)) * frame.rows;
                if (corner + std::abs(diff(0, 2)) + std::abs(diff(1, 2)) < 0.25)
                    other = w;
            }
            const bool retry = other != w;
            const bool otherStill = isIdentity(other);
            // The blocks (grown by one for the rounding) where the source may lend...
            cv::Mat lendable;
            if (still) {
                lendable = analyses[s].coarseBorrowable(coarseRoi).clone();
            } else {
                const cv::Matx33d b = pixelToBlock * w * blockToPixel;
                const cv::Matx23d toCoarse(b(0, 0), b(0, 1), b(0, 2) - coarseRoi.x, b(1, 0), b(1, 1),
                                           b(1, 2) - coarseRoi.y);
                cv::warpAffine(analyses[s].coarseBorrowable, lendable, toCoarse, coarseRoi.size(), cv::INTER_NEAREST,
                               cv::BORDER_CONSTANT, 0);
            }
            cv::dilate(lendable, lendable, squareKernel(1));
            lendable &= coarseOpen;
            cv::Mat columns;
            cv::reduce(lendable, columns, 0, cv::REDUCE_MAX);
            // ...in groups of columns whose windows do not overlap.
            const uchar* any = columns.ptr<uchar>(0);
            const int gap = (2 * reach + 1) / kCoarse + 1;
            const cv::Point blockOrigin(coarseRoi.x * kCoarse - roi.x, coarseRoi.y * kCoarse - roi.y);
            for (int x = 0; x < columns.cols;) {
                if (!any[x]) {
                    ++x;
                    continue;
                }
                int end = x + 1, last = x;
                while (end < columns.cols && end - last <= gap) {
                    if (any[end])
                        last = end;
                    ++end;
                }
                const cv::Rect span(x, 0, last + 1 - x, lendable.rows);
                std::vector<cv::Point> blocks;
                cv::findNonZero(lendable(span), blocks);
                const cv::Rect used = cv::boundingRect(blocks) + span.tl();
                const cv::Rect window = cv::Rect(blockOrigin.x + used.x * kCoarse - reach,
                                                 blockOrigin.y + used.y * kCoarse - reach,
                                                 used.width * kCoarse + 2 * reach, used.height * kCoarse + 2 * reach)
                    & cv::Rect(0, 0, roi.width, roi.height);
                if (window.empty()) {
                    x = last + 1;
                    continue;
                }
                const bool fits = lend(s, w, still, window) || (retry && lend(s, other, otherStill, window));
                // Several things crossing a wide window each their own way
                // rule out the source over all of it; in parts about
                // kPartWidth wide, each judged on the ring around it, it
                // still lends where it agrees.
                const int inner = window.width - 2 * reach;
                const int parts = fits ? 1 : (inner + kPartWidth / 2) / kPartWidth;
                for (int i = 0; parts > 1 && i < parts; ++i) {
                    const int from = window.x + reach + inner * i / parts;
                    const int to = window.x + reach + inner * (i + 1) / parts;
                    const cv::Rect part = cv::Rect(from - reach, window.y, to - from + 2 * reach, window.height) & window;
                    const cv::Range cols(from, to);
                    if (!lend(s, w, still, part, cols) && retry)
                        lend(s, other, otherStill, part, cols);
                }
                x = last + 1;
            }
        }
    }

    const cv::Mat& count = samples.count;
    const cv::Mat borrowed = needRoi & (count > 0);
    samples.nearest[0].copyTo(target, borrowed);
    if (samples.nearest.size() == 3) {
        // Median of the three nearest: one frame with a passing object is outvoted.
        const cv::Mat three = needRoi & (count >= 3);
        if (samples.wanted == 3) {
            medianOfThree(samples.nearest).copyTo(target, three);
        } else {
            // The mean of the nearest three that agree with their median and
            // of the further samples: lossy frames differ in their noise.
            for (const cv::Mat& sample : samples.nearest) {
                const cv::Mat agree = three & (channelMaxDifference(sample, samples.median) <= p.ringPixelTolerance);
                cv::add(samples.sum, sample, samples.sum, agree, CV_16UC3);
                cv::add(samples.sumCount, 1, samples.sumCount, agree);
            }
            cv::Mat total, n, n3, mean;
            samples.sum.convertTo(total, CV_32FC3);
            samples.sumCount.convertTo(n, CV_32F);
            cv::max(n, 1.0f, n);
            cv::merge(std::vector<cv::Mat>(3, n), n3);
            cv::divide(total, n3, total);
            total.convertTo(mean, CV_8UC3);
            mean.copyTo(target, three);
        }
    }
    const cv::Mat rest = needRoi & (count == 0);
    if (cv::countNonZero(rest) > 0) {
        target = spatialFill(target, rest, p.inpaintRadius);
        throughThings(target, rest, std::max(1, p.ringPixelTolerance / 3));
    }
    if (keep)
        target = blendSeam(frame(roi), needRoi, target);
    cv::Mat result = frame.clone();
    target.copyTo(result(roi));
    return result;
}

std::vector<StillPicture>
TemporalInpainter::stillPictures(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                                 const std::vector<Analysis>& analyses, const PictureMotion& motion, int first,
                                 int count) const
{
    const int n = int(frames.size());
    std::vector<StillPicture> out(n);
    cv::Rect area;
    for (int i = first; i < first + count; ++i)
        area |= cv::boundingRect(masks[i]);
    if (area.empty())
        return out;
    // Wide enough around the masks to show a moving thing's edge beside the letters.
    const int margin = MovingThings::kSearch + MovingThings::kEdge;
    area = cv::Rect(area.x - margin, area.y - margin, area.width + 2 * margin, area.height + 2 * margin)
        & cv::Rect(0, 0, frames.front().cols, frames.front().rows);
    // Runs of frames between which the camera stands still: one shot, one alignment.
    for (int begin = 0; begin < n;) {
        int end = begin + 1;
        while (end < n && motion.sameView(end, begin))
            ++end;
        const bool filled = begin < first + count && end > first;
        if (!filled || end - begin < 3) {
            begin = end;
            continue;
        }
        StillPicture p;
        p.area = area;
        p.begin = begin;
        p.end = end;
        // A mask's soft edge (the letters' antialiasing and the encoder's
        // ringing beyond what the mask holds) tints the picture around it in
        // every frame that holds the mask: it tells nothing of the picture.
        auto clear = std::make_shared<std::vector<cv::Mat>>(end - begin);
        parallelLoop(cv::Range(begin, end), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i)
                cv::erode(analyses[i].borrowable(area), (*clear)[i - begin], squareKernel(kSoftEdge), cv::Point(-1, -1), 1,
                          cv::BORDER_REPLICATE);
        });
        p.clear = clear;
        // The median of the frames that show a pixel, those where `skip` is
        // set left out; where it leaves none, `fallback`'s value. A pixel that
        // few frames show (a thing passing where the others hide it) is not
        // known.
        const int fewest = std::max(3, (end - begin) / 5);
        auto medianOf = [&](const std::vector<cv::Mat>& skip, const StillPicture* fallback, StillPicture& into) {
            into.median.create(area.size(), CV_8UC3);
            into.seen = cv::Mat::zeros(area.size(), CV_8U);
            parallelLoop(cv::Range(0, area.height), [&](const cv::Range& r) {
                std::vector<uchar> values[3];
                for (int y = r.start; y < r.end; ++y)
                    for (int x = 0; x < area.width; ++x) {
                        for (auto& v : values)
                            v.clear();
                        int shown = 0;
                        for (int i = begin; i < end; ++i) {
                            if (!(*clear)[i - begin].at<uchar>(y, x))
                                continue;
                            ++shown;
                            if (!skip.empty() && skip[i - begin].at<uchar>(y, x))
                                continue;
                            const cv::Vec3b& px = frames[i].at<cv::Vec3b>(area.y + y, area.x + x);
                            for (int c = 0; c < 3; ++c)
                                values[c].push_back(px[c]);
                        }
                        if (shown < fewest)
                            continue;
                        if (values[0].empty()) {
                            if (fallback && fallback->seen.at<uchar>(y, x)) {
                                into.median.at<cv::Vec3b>(y, x) = fallback->median.at<cv::Vec3b>(y, x);
                                into.seen.at<uchar>(y, x) = 255;
                            }
                            continue;
                        }
                        cv::Vec3b& m = into.median.at<cv::Vec3b>(y, x);
                        for (int c = 0; c < 3; ++c) {
                            auto mid = values[c].begin() + long(values[c].size() / 2);
                            std::nth_element(values[c].begin(), mid, values[c].end());
                            m[c] = *mid;
                        }
                        into.seen.at<uchar>(y, x) = 255;
                    }
            });
        };
        medianOf({}, nullptr, p);
        // Under the letters only the frames without them show the picture,
        // and a thing passing slowly may stand there in most of those: the
        // median then takes the thing for the picture. The pixels that most
        // frames show tell where the thing stands in each frame; under the
        // letters it goes on as far as its colour does. Those frames are
        // left out near it.
        cv::Mat shownCount = cv::Mat::zeros(area.size(), CV_16U);
        for (int i = begin; i < end; ++i)
            cv::add(shownCount, 1, shownCount, (*clear)[i - begin], CV_16U);
        const cv::Mat reliable = shownCount >= 0.75 * (end - begin);
        if (cv::countNonZero(reliable) < reliable.total()) {
            // Where things stand about as long as the picture does, the
            // median may be theirs: a thing is told only where at least half
            // of the frames agree with the median (else the picture, off a
            // wrong median, would flow as a thing over the letters' place).
            std::vector<cv::Mat> off(end - begin);
            parallelLoop(cv::Range(begin, end), [&](const cv::Range& r) {
                for (int i = r.start; i < r.end; ++i)
                    off[i - begin] = channelMaxDifference(frames[i](area), p.median);
            });
            cv::Mat agree = cv::Mat::zeros(area.size(), CV_16U);
            for (int i = begin; i < end; ++i)
                cv::add(agree, 1, agree, (*clear)[i - begin] & (off[i - begin] <= m_params.ringPixelTolerance), CV_16U);
            cv::Mat agreeShare;
            cv::divide(agree, cv::max(shownCount, 1), agreeShare, 1, CV_32F);
            const cv::Mat told = reliable & (agreeShare >= 0.5);
            std::vector<cv::Mat> near(end - begin);
            parallelLoop(cv::Range(begin, end), [&](const cv::Range& r) {
                for (int i = r.start; i < r.end; ++i) {
                    const cv::Mat shown = (*clear)[i - begin];
                    const cv::Mat moved = off[i - begin] > m_params.ringPixelTolerance;
                    const cv::Mat thing =
                        growOverFlat(frames[i](area), moved & told & shown, shown & ~reliable,
                                     m_params.ringPixelTolerance);
                    cv::dilate(thing, near[i - begin], squareKernel(MovingThings::kSearch + 4));
                }
            });
            StillPicture refined;
            medianOf(near, &p, refined);
            p.median = refined.median;
            p.seen = refined.seen;
        }
        for (int i = begin; i < end; ++i)
            out[i] = p;
        begin = end;
    }
    return out;
}

// Replaced pixels fade into the kept picture over the mask's edge.
cv::Mat TemporalInpainter::blendSeam(const cv::Mat& frame, const cv::Mat& need, const cv::Mat& filled) const
{
    const int w = m_params.seamWidth;
    if (w <= 0)
        return filled;
    cv::Mat alpha;
    need.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::GaussianBlur(alpha, alpha, cv::Size(2 * w + 1, 2 * w + 1), 0);
    alpha.setTo(0, need == 0);
    cv::Mat alpha3, a, b;
    cv::merge(std::vector<cv::Mat>{alpha, alpha, alpha}, alpha3);
    frame.convertTo(a, CV_32FC3);
    filled.convertTo(b, CV_32FC3);
    a += (b - a).mul(alpha3);
    cv::Mat out;
    a.convertTo(out, CV_8UC3);
    return out;
}

bool TemporalInpainter::run(const std::vector<cv::Mat>& frames, const std::vector<cv::Mat>& masks,
                            std::vector<cv::Mat>& results, const std::function<bool()>& stop,
                            const std::function<void(float)>& progress, const TemporalContext& context) const
{
    const int count = int(frames.size());
    CV_Assert(masks.size() == frames.size());
    CV_Assert(context.before.size() == context.beforeMasks.size() && context.after.size() == context.afterMasks.size());
    results.assign(count, cv::Mat());
    // The batch between the frames before and after it, all in time order.
    std::vector<cv::Mat> all(context.before), allMasks(context.beforeMasks);
    const int first = int(all.size());
    all.insert(all.end(), frames.begin(), frames.end());
    all.insert(all.end(), context.after.begin(), context.after.end());
    allMasks.insert(allMasks.end(), masks.begin(), masks.end());
    allMasks.insert(allMasks.end(), context.afterMasks.begin(), context.afterMasks.end());
    for (const cv::Mat& f : all)
        CV_Assert(f.type() == CV_8UC3 && (frames.empty() || f.size() == frames.front().size()));
    const int n = int(all.size());
    // Frames beside the batch without any region show no caption.
    std::vector<char> bare(n, 0);
    for (int i = 0; i < n; ++i)
        bare[i] = (i < first || i >= first + count) && cv::countNonZero(allMasks[i]) == 0;
    // The frames beside the batch may show the same subtitle (it began before
    // the region or goes on after it): in them the batch's masked area is
    // suspect too.
    if (first > 0 || n > first + count) {
        cv::Mat masked = cv::Mat::zeros(all.front().size(), CV_8U);
        for (const cv::Mat& m : masks)
            masked |= m != 0;
        // Into a matrix of this run's own: assigned to the caller's mask, the
        // expression would be written into it (a frame told bare in the next
        // run would no longer be).
        for (int i = 0; i < n; ++i)
            if (i < first || i >= first + count) {
                cv::Mat suspect;
                cv::bitwise_or(allMasks[i], masked, suspect);
                allMasks[i] = suspect;
            }
    }
    auto stopped = [&] { return stop && stop(); };
    auto report = [&](float value) {
        if (progress)
            progress(value);
    };
    if (stopped())
        return false;
    report(0.0f);

    // The camera's motion, measured away from the masks: each frame's
    // coordinates in those of its shot's first frame. Telling letters from
    // picture needs it to a pixel or so, which half the analysis width gives
    // for a quarter of the work.
    std::vector<Analysis> analyses(n);
    std::vector<int> shot(n, 0);
    std::vector<cv::Matx33d> toShot(n, cv::Matx33d::eye());
    std::vector<cv::Matx33d> toShotAnchored;
    auto measureMotion = [&](const std::vector<cv::Mat>& blocked, int width, std::vector<cv::Matx33d>* anchored) {
        parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i)
                analyseFrame(all[i], blocked[i], width, analyses[i]);
        });
        std::vector<char> cut(n, 0);
        std::vector<cv::Matx33d> step(n, cv::Matx33d::eye());
        parallelLoop(cv::Range(1, std::max(1, n)), [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i) {
                bool c = false;
                measureStep(analyses[i - 1], analyses[i], c, step[i]);
                cut[i] = c;
            }
        });
        for (int i = 1; i < n; ++i) {
            shot[i] = shot[i - 1] + (cut[i] ? 1 : 0);
            toShot[i] = cut[i] ? cv::Matx33d::eye()
                : isIdentity(step[i]) ? toShot[i - 1] : toShot[i - 1] * step[i].inv();
        }
        if (anchored) {
            // Anchors every anchorFrames frames of a shot, each measured
            // against the one before, then the frames against their anchor.
            anchored->assign(toShot.begin(), toShot.end());
            std::vector<int> anchor(n, 0);
            for (int i = 1; i < n; ++i)
                anchor[i] = cut[i] || i - anchor[i - 1] >= m_params.anchorFrames ? i : anchor[i - 1];
            auto measure = [&](int a, int i) {
                const cv::Matx33d relative = toShot[a].inv() * toShot[i];
                (*anchored)[i] = isIdentity(relative) ? (*anchored)[a]
                                                      : (*anchored)[a] * measureDirect(analyses[a], analyses[i], relative);
            };
            for (int i = 1; i < n; ++i)
                if (anchor[i] == i && !cut[i])
                    measure(anchor[i - 1], i);
            parallelLoop(cv::Range(1, std::max(1, n)), [&](const cv::Range& r) {
                for (int i = r.start; i < r.end; ++i)
                    if (anchor[i] != i)
                        measure(anchor[i], i);
            });
        }
    };

    // Rectangles shrink to the subtitle's footprint: the rest of each frame is
    // kept, and lends its picture to the others. Telling the letters from the
    // picture takes the motion measured away from the whole rectangles; the
    // frames are then aligned on all that is kept. A box's blend is undone on
    // copies of the frames, and its inside lends that picture.
    std::vector<cv::Mat> hidden = allMasks;
    if (context.keepPicture) {
        measureMotion(allMasks, std::max(32, m_params.analysisWidth / 2), nullptr);
        // The letters' soft edge (their antialiasing, the encoder's ringing)
        // spans a few of the frame's own pixels: on frames scaled down, fewer
        // of these. Each pixel grown too far is filled at this size, and loses
        // the frame's sharpness when scaled back up.
        TemporalInpaintParams footprint = m_params;
        if (context.frameScale > 1)
            footprint.inkGrow = int(std::ceil(m_params.inkGrow / context.frameScale));
        const std::vector<CaptionFrame> caption = CaptionFootprint(footprint).classify(all, allMasks, {shot, toShot}, bare);
        const StillBoxFill still = fillStillBoxes(all, caption, {shot, toShot}, first, first + count, m_params);
        for (int i = 0; i < n; ++i) {
            hidden[i] = caption[i].ink;
            allMasks[i] = caption[i].ink;
            if (!still.frames[i].empty()) {
                all[i] = still.frames[i];
                allMasks[i] = caption[i].ink & ~still.taken[i];
                continue;
            }
            if (cv::countNonZero(caption[i].inside) == 0)
                continue;
            all[i] = all[i].clone();
            CaptionFootprint::undoBlend(all[i], caption[i].inside, caption[i].box);
        }
        if (stopped())
            return false;
    }
    measureMotion(hidden, m_params.analysisWidth, m_params.anchorFrames > 0 ? &toShotAnchored : nullptr);
    parallelLoop(cv::Range(0, n), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i)
            lendable(hidden[i], analyses[i]);
    });

    const std::vector<StillPicture> stills = stillPictures(all, allMasks, analyses, {shot, toShot}, first, count);
    // The things moving in front of a still camera, in every frame before
    // any is carried: the frames around one steady its things' paces.
    std::vector<FrameThings> things(count);
    parallelLoop(cv::Range(0, count), [&](const cv::Range& r) {
        for (int t = r.start; t < r.end; ++t)
            if (cv::countNonZero(allMasks[first + t]) > 0)
                things[t] = MovingThings(all, stills[first + t], m_params.ringPixelTolerance).find(first + t);
    });
    if (stopped())
        return false;

    // One loop over the frames, each core taking the next frame as it
    // finishes one (frames differ in cost: waiting for the slowest of a
    // group left cores idle). Stop requests and progress stay on this
    // thread, which takes frames too: it answers them between its frames.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> halted{false};
    std::atomic<int> done{0};
    parallelLoop(cv::Range(0, count), [&](const cv::Range& r) {
        for (int t = r.start; t < r.end; ++t) {
            if (std::this_thread::get_id() == caller) {
                if (!halted && stopped())
                    halted = true;
                else if (done > 0)
                    report(float(done) / count);
            }
            if (halted)
                return;
            results[t] = fillFrame(first + t, all, allMasks, analyses, shot, toShot, toShotAnchored,
                                   context.keepPicture);
            if (results[t].data != all[first + t].data) {
                std::vector<std::pair<int, const FrameThings*>> around;
                for (int a = 0; a < count; ++a)
                    if (stills[first + t].holds(first + a))
                        around.push_back({first + a, &things[a]});
                MovingThings(all, stills[first + t], m_params.ringPixelTolerance)
                    .carry(first + t, allMasks[first + t], things[t], around, results[t]);
            }
            ++done;
        }
    });
    if (halted)
        return false;
    report(1.0f);
    return true;
}
