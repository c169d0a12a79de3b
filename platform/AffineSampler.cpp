#include "platform/AffineSampler.h"

#include <algorithm>
#include <climits>

AffineSampler::AffineSampler(const cv::Matx23d& m, int width)
{
    // warpAffine's own inversion, step for step: other rounding would move
    // a coordinate across a fixed-point step now and then.
    double* M = m_inverse;
    for (int i = 0; i < 6; ++i)
        M[i] = m.val[i];
    double D = M[0] * M[4] - M[1] * M[3];
    D = D != 0 ? 1. / D : 0;
    const double A11 = M[4] * D, A22 = M[0] * D;
    M[0] = A11;
    M[1] *= -D;
    M[3] *= -D;
    M[4] = A22;
    const double b1 = -M[0] * M[2] - M[1] * M[5];
    const double b2 = -M[3] * M[2] - M[4] * M[5];
    M[2] = b1;
    M[5] = b2;
    m_columns.resize(std::max(0, width));
    for (int x = 0; x < width; ++x)
        m_columns[x] = cv::Point(cv::saturate_cast<int>(M[0] * x * kAbScale), cv::saturate_cast<int>(M[3] * x * kAbScale));
}

void AffineSampler::linear(const cv::Mat& src, const std::vector<cv::Point>& at, std::vector<cv::Vec3b>& values)
{
    CV_Assert(src.type() == CV_8UC3 && !src.empty() && src.cols < SHRT_MAX && src.rows < SHRT_MAX);
    values.resize(at.size());
    constexpr int shift = kAbBits - cv::INTER_BITS;
    constexpr int mask = cv::INTER_TAB_SIZE - 1;
    constexpr int one = cv::INTER_TAB_SIZE;
    // remap's weights: products of the two fractions in 1/32 steps, scaled
    // to 2^15 (exact in integers), the sum rounded back; never above 255.
    constexpr int bits = 15; // INTER_REMAP_COEF_BITS, internal to OpenCV
    constexpr int scale = (1 << bits) / (one * one);
    constexpr int half = 1 << (bits - 1);
    const int lastX = src.cols - 1, lastY = src.rows - 1;
    const size_t step = src.step;
    for (size_t i = 0; i < at.size(); ++i) {
        toRow(at[i].y);
        const int X = (m_rowX + kLinearRound + columnX(at[i].x)) >> shift;
        const int Y = (m_rowY + kLinearRound + columnY(at[i].x)) >> shift;
        // Coordinates beyond a short (which warpAffine saturates to) lie
        // outside src either way.
        const int sx = X >> cv::INTER_BITS, sy = Y >> cv::INTER_BITS;
        const int ax = X & mask, ay = Y & mask;
        const int w0 = (one - ay) * (one - ax) * scale, w1 = (one - ay) * ax * scale;
        const int w2 = ay * (one - ax) * scale, w3 = ay * ax * scale;
        const uchar *p00, *p01, *p10, *p11;
        if (unsigned(sx) < unsigned(lastX) && unsigned(sy) < unsigned(lastY)) {
            p00 = src.data + sy * step + 3 * sx;
            p01 = p00 + 3;
            p10 = p00 + step;
            p11 = p10 + 3;
        } else {
            // BORDER_REPLICATE: the nearest pixel inside.
            const int x0 = std::clamp(sx, 0, lastX), x1 = std::clamp(sx + 1, 0, lastX);
            const uchar* r0 = src.ptr<uchar>(std::clamp(sy, 0, lastY));
            const uchar* r1 = src.ptr<uchar>(std::clamp(sy + 1, 0, lastY));
            p00 = r0 + 3 * x0;
            p01 = r0 + 3 * x1;
            p10 = r1 + 3 * x0;
            p11 = r1 + 3 * x1;
        }
        cv::Vec3b& v = values[i];
        for (int c = 0; c < 3; ++c)
            v[c] = uchar((p00[c] * w0 + p01[c] * w1 + p10[c] * w2 + p11[c] * w3 + half) >> bits);
    }
}
