#pragma once

// What cv::warpAffine would write at chosen pixels of its output, without
// warping the whole output: the same inverse matrix, the same fixed-point
// coordinates and the same fixed-point bilinear weights. A fill that needs a
// warped source at a thin band of pixels pays for those alone.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

class AffineSampler
{
public:
    // m maps source to output pixels, as warpAffine takes it without WARP_INVERSE_MAP.
    explicit AffineSampler(const cv::Matx23d& m);

    // warpAffine(src, dst, m, size, INTER_NEAREST, BORDER_CONSTANT, 0) at dst's
    // pixel (x, y), for an 8-bit single-channel src. Quickest row by row.
    uchar nearest(const cv::Mat& src, int x, int y)
    {
        toRow(y);
        const int sx = cv::saturate_cast<short>((m_rowX + kNearestRound + columnX(x)) >> kAbBits);
        const int sy = cv::saturate_cast<short>((m_rowY + kNearestRound + columnY(x)) >> kAbBits);
        return unsigned(sx) < unsigned(src.cols) && unsigned(sy) < unsigned(src.rows) ? src.ptr<uchar>(sy)[sx] : 0;
    }

    // warpAffine(src, dst, m, size, INTER_LINEAR, BORDER_REPLICATE) at dst's
    // pixels `at`, for an 8-bit BGR src, into `values`. Quickest row by row.
    void linear(const cv::Mat& src, const std::vector<cv::Point>& at, std::vector<cv::Vec3b>& values);

private:
    static constexpr int kAbBits = 10; // as warpAffine: max(10, INTER_BITS)
    static constexpr int kAbScale = 1 << kAbBits;
    static constexpr int kNearestRound = kAbScale / 2;
    static constexpr int kLinearRound = kAbScale / cv::INTER_TAB_SIZE / 2;

    // warpAffine's fixed-point source position of dst pixel (x, y): a part
    // for the row and one for the column, summed.
    void toRow(int y)
    {
        if (y == m_row)
            return;
        m_row = y;
        m_rowX = cv::saturate_cast<int>((m_inverse[1] * y + m_inverse[2]) * kAbScale);
        m_rowY = cv::saturate_cast<int>((m_inverse[4] * y + m_inverse[5]) * kAbScale);
    }
    int columnX(int x) const { return cv::saturate_cast<int>(m_inverse[0] * x * kAbScale); }
    int columnY(int x) const { return cv::saturate_cast<int>(m_inverse[3] * x * kAbScale); }

    double m_inverse[6];
    int m_row = -1, m_rowX = 0, m_rowY = 0;
};
