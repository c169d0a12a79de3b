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
    // m maps source to output pixels, as warpAffine takes it without
    // WARP_INVERSE_MAP. The columns' parts of the positions are worked out
    // once for output columns 0 to width - 1.
    explicit AffineSampler(const cv::Matx23d& m, int width = 0);

    // warpAffine(src, dst, m, size, INTER_LINEAR, BORDER_REPLICATE) at dst's
    // pixels `at`, for an 8-bit BGR src, into `values`. Quickest row by row.
    void linear(const cv::Mat& src, const std::vector<cv::Point>& at, std::vector<cv::Vec3b>& values);

private:
    static constexpr int kAbBits = 10; // as warpAffine: max(10, INTER_BITS)
    static constexpr int kAbScale = 1 << kAbBits;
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
    int columnX(int x) const
    {
        return unsigned(x) < m_columns.size() ? m_columns[x].x : cv::saturate_cast<int>(m_inverse[0] * x * kAbScale);
    }
    int columnY(int x) const
    {
        return unsigned(x) < m_columns.size() ? m_columns[x].y : cv::saturate_cast<int>(m_inverse[3] * x * kAbScale);
    }

    double m_inverse[6];
    std::vector<cv::Point> m_columns;
    int m_row = -1, m_rowX = 0, m_rowY = 0;
};
