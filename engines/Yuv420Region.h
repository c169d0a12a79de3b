#pragma once

// Parts of a yuv420p frame as RGBA and back, so that a treatment that works on
// colour pixels converts only the rows it needs. Writing back changes the luma
// of the pixels asked for and the chroma of the 2 x 2 blocks lying wholly inside
// them: every other byte of the frame stays as decoded.

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

// How a frame's Y'CbCr samples relate to R'G'B': matrix and range.
struct YuvColour
{
    // colorspace: MLT's number (601, 709, 240, 2020); other values take 601.
    static YuvColour of(int colorspace, bool fullRange);
    double kr = 0.299;
    double kb = 0.114;
    bool full = false;
};

// MLT's yuv420p buffer: the three planes one after another, chroma at half
// width and height. Only even sizes.
struct Yuv420Image
{
    static Yuv420Image over(uint8_t* buffer, int width, int height);
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    int width = 0;
    int height = 0;
    cv::Rect bounds() const { return cv::Rect(0, 0, width, height); }
};

namespace Yuv420Region {

// RGBA (alpha 255) of `area` (inside the frame).
cv::Mat toRgba(const Yuv420Image& image, const cv::Rect& area, const YuvColour& colour);

// RGBA (alpha 255) of the pixels at the columns `xs` of the rows `ys`: a
// picture of xs.size() x ys.size(); a -1 (outside the frame) gives zero bytes.
cv::Mat sampleRgba(const Yuv420Image& image, const std::vector<int>& xs, const std::vector<int>& ys,
                   const YuvColour& colour);

// `rgba` holds the pixels of `area`; the part inside `write` (within `area`)
// goes back into the frame as described above.
void fromRgba(Yuv420Image& image, const cv::Mat& rgba, const cv::Rect& area, const cv::Rect& write,
              const YuvColour& colour);

// `rect` filled with one colour (R, G, B), by the same rule.
void fill(Yuv420Image& image, const cv::Rect& rect, const cv::Scalar& rgb, const YuvColour& colour);

// `rect` of `from` copied into `to` (same size), by the same rule.
void copy(const Yuv420Image& from, Yuv420Image& to, const cv::Rect& rect);

// The 2 x 2 blocks wholly inside `rect`, in chroma samples.
cv::Rect innerChroma(const cv::Rect& rect);

} // namespace Yuv420Region
