#include "platform/PatchDistanceMetric.h"

#include "platform/MaskedImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <emmintrin.h>

namespace {

// Whether any of the n bytes from a, or from b when given, is non-zero.
bool anySet(const unsigned char* a, const unsigned char* b, int n)
{
    unsigned char any = 0;
    for (int i = 0; i < n; ++i)
        any |= a[i] | (b ? b[i] : 0);
    return any != 0;
}

// All ones over the first 3 x side bytes, for a side of 3 or 5: constant
// data, not built on each of the many distance calls.
__m128i rowKeep(int side)
{
    alignas(16) static constexpr unsigned char kThree[16] = {255, 255, 255, 255, 255, 255, 255, 255, 255};
    alignas(16) static constexpr unsigned char kFive[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                                            255, 255, 255, 255, 255, 255, 255};
    return _mm_load_si128(reinterpret_cast<const __m128i*>(side == 3 ? kThree : kFive));
}

// Sum of squared differences of the kept bytes of two 16-byte runs.
inline int keptSsd(const unsigned char* a, const unsigned char* b, __m128i keep)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)), keep);
    const __m128i vb = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), keep);
    const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
    const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

// The shared sum-of-squared-differences distance. Border rows and columns have
// no gradient and are never compared. Once the sum shows that the distance
// cannot come out below `bound`, the rest of the patch is skipped and
// kDistanceScale returned.
int distance_masked_images(const MaskedImage& source, int ys, int xs, const MaskedImage& target, int yt, int xt,
                           int patch_size, int bound = PatchDistanceMetric::kDistanceScale + 1)
{
    source.compute_image_gradients();
    target.compute_image_gradients();

    const int sw = source.width();
    const int sh = source.height();
    const int tw = target.width();
    const int th = target.height();
    const bool global = source.has_global_mask();
    const bool targetGlobal = global && target.has_global_mask();
    const int64_t unusable = PatchSSDDistanceMetric::kSSDScale;
    const int side = 2 * patch_size + 1;
    // A sum this large gives a scaled mean above bound, whatever the rounding
    // of the long double arithmetic below.
    const int64_t stop = bound <= PatchDistanceMetric::kDistanceScale
        ? (int64_t(bound) + 1) * unusable * side * side / PatchDistanceMetric::kDistanceScale + 1
        : INT64_MAX;
    // The patch's columns inside both images' comparable part.
    const int dxLow = std::max({-patch_size, 1 - xs, 1 - xt});
    const int dxHigh = std::min({patch_size, sw - 2 - xs, tw - 2 - xt});
    const int columns = std::max(0, dxHigh - dxLow + 1);
    // A whole row of three or five pixels is one 16-byte load per plane. The
    // bytes past the row are masked off; they lie in the image's memory, at
    // most five pixels on and the last row never compared (a single pixel
    // could reach past a tiny image's end).
    const bool wholeRows = (side == 3 || side == 5) && columns == side;
    const __m128i keep = wholeRows ? rowKeep(side) : _mm_setzero_si128();

    int64_t sum = 0;
    for (int dy = -patch_size; dy <= patch_size; ++dy) {
        const int yys = ys + dy;
        const int yyt = yt + dy;
        if (yys <= 0 || yys >= sh - 1 || yyt <= 0 || yyt >= th - 1) {
            sum += unusable * side;
        } else {
            sum += unusable * (side - columns);
            const unsigned char* s_img = source.image().ptr<unsigned char>(yys);
            const unsigned char* t_img = target.image().ptr<unsigned char>(yyt);
            const unsigned char* s_gx = source.gradx().ptr<unsigned char>(yys);
            const unsigned char* t_gx = target.gradx().ptr<unsigned char>(yyt);
            const unsigned char* s_gy = source.grady().ptr<unsigned char>(yys);
            const unsigned char* t_gy = target.grady().ptr<unsigned char>(yyt);
            const unsigned char* s_mask = source.mask().ptr<unsigned char>(yys);
            const unsigned char* t_mask = target.mask().ptr<unsigned char>(yyt);
            const unsigned char* s_global = global ? source.global_mask().ptr<unsigned char>(yys) : nullptr;
            const unsigned char* t_global = targetGlobal ? target.global_mask().ptr<unsigned char>(yyt) : nullptr;
            const int xs0 = xs + dxLow;
            const int xt0 = xt + dxLow;
            if (wholeRows && !anySet(s_mask + xs0, t_mask + xt0, side)
                && !(s_global && anySet(s_global + xs0, t_global ? t_global + xt0 : nullptr, side))) {
                sum += keptSsd(s_img + 3 * xs0, t_img + 3 * xt0, keep) + keptSsd(s_gx + 3 * xs0, t_gx + 3 * xt0, keep)
                    + keptSsd(s_gy + 3 * xs0, t_gy + 3 * xt0, keep);
            } else {
                for (int xxs = xs0, xxt = xt0; xxs <= xs + dxHigh; ++xxs, ++xxt) {
                    if (s_mask[xxs] || t_mask[xxt] || (s_global && (s_global[xxs] || (t_global && t_global[xxt])))) {
                        sum += unusable;
                        continue;
                    }
                    int ssd = 0;
                    for (int c = 0; c < 3; ++c) {
                        const int ks = 3 * xxs + c;
                        const int kt = 3 * xxt + c;
                        const int d0 = s_img[ks] - t_img[kt];
                        const int d1 = s_gx[ks] - t_gx[kt];
                        const int d2 = s_gy[ks] - t_gy[kt];
                        ssd += d0 * d0 + d1 * d1 + d2 * d2;
                    }
                    sum += ssd;
                }
            }
        }
        if (sum >= stop)
            return PatchDistanceMetric::kDistanceScale;
    }
    // The integer sum is exact in long double; the rounding is that of the scaled mean.
    const long double count = static_cast<long double>(side) * side;
    const long double res = PatchDistanceMetric::kDistanceScale
        * (static_cast<long double>(sum) / PatchSSDDistanceMetric::kSSDScale) / count;
    if (res < 0 || res > PatchDistanceMetric::kDistanceScale)
        return PatchDistanceMetric::kDistanceScale;
    return static_cast<int>(res);
}

} // namespace

int PatchSSDDistanceMetric::operator()(const MaskedImage& source, int source_y, int source_x,
                                       const MaskedImage& target, int target_y, int target_x) const
{
    return distance_masked_images(source, source_y, source_x, target, target_y, target_x, m_patch_size);
}

int PatchSSDDistanceMetric::bounded(const MaskedImage& source, int source_y, int source_x,
                                     const MaskedImage& target, int target_y, int target_x, int bound) const
{
    return distance_masked_images(source, source_y, source_x, target, target_y, target_x, m_patch_size, bound);
}

DebugPatchSSDDistanceMetric::DebugPatchSSDDistanceMetric(int patch_size, int width, int height)
    : PatchDistanceMetric(patch_size)
    , m_width(width)
    , m_height(height)
{
}

int DebugPatchSSDDistanceMetric::operator()(const MaskedImage& source, int source_y, int source_x,
                                            const MaskedImage& target, int target_y, int target_x) const
{
    std::fprintf(stderr, "DebugPatchSSDDistanceMetric: %d %d %d %d\n", source.width(), source.height(), m_width,
                 m_height);
    return distance_masked_images(source, source_y, source_x, target, target_y, target_x, m_patch_size);
}

RegularityGuidedPatchDistanceMetricV1::RegularityGuidedPatchDistanceMetricV1(int patch_size, double dx1, double dy1,
                                                                             double dx2, double dy2, double weight)
    : PatchDistanceMetric(patch_size)
    , m_dx1(dx1)
    , m_dy1(dy1)
    , m_dx2(dx2)
    , m_dy2(dy2)
    , m_weight(weight)
{
    // The remainders lie within half a lattice step on each axis: that corner is distance 1.
    m_scale = std::sqrt(m_dx1 * m_dx1 + m_dy2 * m_dy2) / 2;
    if (m_scale <= 0)
        m_scale = 1;
}

int RegularityGuidedPatchDistanceMetricV1::operator()(const MaskedImage& source, int source_y, int source_x,
                                                      const MaskedImage& target, int target_y, int target_x) const
{
    const double dx = std::remainder(double(source_x - target_x) / source.width(), m_dx1);
    const double dy = std::remainder(double(source_y - target_y) / source.height(), m_dy2);
    double score1 = std::sqrt(dx * dx + dy * dy) / m_scale;
    if (score1 < 0 || score1 > 1)
        score1 = 1;
    score1 *= kDistanceScale;
    const double score2 =
        distance_masked_images(source, source_y, source_x, target, target_y, target_x, m_patch_size);
    return static_cast<int>((score2 / (1 + m_weight) + m_weight * score1) / (1 + m_weight));
}

RegularityGuidedPatchDistanceMetricV2::RegularityGuidedPatchDistanceMetricV2(int patch_size, cv::Mat ijmap,
                                                                             double weight)
    : PatchDistanceMetric(patch_size)
    , m_ijmap(ijmap)
    , m_width(ijmap.cols)
    , m_height(ijmap.rows)
    , m_weight(weight)
{
}

int RegularityGuidedPatchDistanceMetricV2::operator()(const MaskedImage& source, int source_y, int source_x,
                                                      const MaskedImage& target, int target_y, int target_x) const
{
    if (target_y < 0 || target_y >= target.height() || target_x < 0 || target_x >= target.width())
        return kDistanceScale;

    double score1;
    if (source.is_globally_masked(source_y, source_x) || target.is_globally_masked(target_y, target_x)) {
        score1 = kDistanceScale;
    } else {
        const int source_scale = m_ijmap.rows / source.height();
        const int target_scale = m_ijmap.rows / target.height();
        const cv::Vec2f a = m_ijmap.at<cv::Vec2f>(source_y * source_scale, source_x * source_scale);
        const cv::Vec2f b = m_ijmap.at<cv::Vec2f>(target_y * target_scale, target_x * target_scale);
        double di = std::fabs(a[0] - b[0]);
        double dj = std::fabs(a[1] - b[1]);
        if (di > 0.5)
            di = 1 - di;
        if (dj > 0.5)
            dj = 1 - dj;
        score1 = std::sqrt(di * di + dj * dj) / 0.707;
        if (score1 < 0 || score1 > 1)
            score1 = 1;
        score1 *= kDistanceScale;
    }
    const double score2 =
        distance_masked_images(source, source_y, source_x, target, target_y, target_x, m_patch_size);
    return static_cast<int>((score1 * m_weight + score2) / (1 + m_weight));
}
