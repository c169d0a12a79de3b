/*
 * Reads rectangles of a planar 4:2:0 frame as RGBA and writes them back in place. The matrix and
 * range in YuvColour become Coefficients, from which the picture conversions fill fixed-point
 * tables once per call, so that their pixel loops only look up, add and clamp. toRgba and
 * sampleRgba leave the frame as it is; fromRgba, fill and copy change it and take their chroma
 * rectangle from innerChroma, so that the three agree on which chroma samples belong to a luma
 * rectangle. Rectangles have to lie inside the frame, because the planes are addressed without
 * clipping.
 */
#include "engines/Yuv420Region.h"

#include "platform/SingleThreadOpenCv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Rounds to nearest by adding a half before the cast cuts the fraction off: 99.6 gives 100. The
// limits are tested first, so the cast only sees values between 0 and 255.
inline uint8_t clamp8(float v)
{
    return static_cast<uint8_t>(v <= 0.f ? 0 : (v >= 255.f ? 255 : static_cast<int>(v + 0.5f)));
}

// Scale factors between 8-bit R'G'B' and the frame's Y'CbCr.
struct Coefficients
{
    explicit Coefficients(const YuvColour& c)
        : kr(float(c.kr))
        , kb(float(c.kb))
        , kg(1.f - kr - kb)
        , yOffset(c.full ? 0.f : 16.f)
        , yScale(c.full ? 1.f : 219.f / 255.f)
        , cScale(c.full ? 1.f : 224.f / 255.f)
    {
    }
    // Members are initialised in this order, not in that of the initialiser list: kr and kb must
    // stay ahead of kg, which is computed from them.
    float kr, kb, kg, yOffset, yScale, cScale;

    float luma(float r, float g, float b) const { return kr * r + kg * g + kb * b; }
    uint8_t y(float r, float g, float b) const { return clamp8(yOffset + yScale * luma(r, g, b)); }
    uint8_t cb(float r, float g, float b) const
    {
        // b - luma reaches at most (1 - kb) * 255, so the division brings it to 127.5 either side
        // of 128. Full-range pure blue gives 255.5, which clamp8 holds at 255.
        return clamp8(128.f + cScale * (b - luma(r, g, b)) / (2.f * (1.f - kb)));
    }
    uint8_t cr(float r, float g, float b) const
    {
        return clamp8(128.f + cScale * (r - luma(r, g, b)) / (2.f * (1.f - kr)));
    }
};

// Rows [begin, end) in bands over OpenCV's threads; small areas stay on this one.
template <typename Rows>
void byRows(int begin, int end, int step, const Rows& rows)
{
    // Rounds up so that a last, partial step still gets its row: begin 0, end 5, step 2 gives 3
    // rows (0, 2, 4). Rows may run at the same time, so the callback must write nothing but its
    // own row.
    const int count = (end - begin + step - 1) / step;
    if (count <= 0)
        return;
    const double stripes = std::max(1, std::min(count, cv::getNumThreads() * 2));
    parallelLoop(
        cv::Range(0, count),
        [&](const cv::Range& r) {
            for (int i = r.start; i < r.end; ++i)
                rows(begin + i * step);
        },
        count >= 16 ? stripes : 1);
}

} // namespace

YuvColour YuvColour::of(int colorspace, bool fullRange)
{
    YuvColour c;
    c.full = fullRange;
    switch (colorspace) {
    case 709:
        c.kr = 0.2126;
        c.kb = 0.0722;
        break;
    case 240:
        c.kr = 0.212;
        c.kb = 0.087;
        break;
    case 2020:
        c.kr = 0.2627;
        c.kb = 0.0593;
        break;
    default:
        break;
    }
    return c;
}

Yuv420Image Yuv420Image::over(uint8_t* buffer, int width, int height)
{
    Yuv420Image image;
    image.width = width;
    image.height = height;
    image.planes[0] = buffer;
    // The planes point into the caller's buffer, which must outlive the image. At 1920 x 1080, Cb
    // starts at byte 2073600 and Cr 518400 bytes later.
    image.planes[1] = buffer + width * height;
    image.planes[2] = image.planes[1] + (width / 2) * (height / 2);
    image.strides[0] = width;
    image.strides[1] = image.strides[2] = width / 2;
    return image;
}

namespace Yuv420Region {

cv::Rect innerChroma(const cv::Rect& rect)
{
    // The start rounds up and the end rounds down, which drops blocks cut by an edge. For x = 3
    // and width = 6 (luma 3 to 8) this gives chroma 2 and 3, that is luma 4 to 7. An empty
    // rectangle at an odd x would give -1, hence the max with 0.
    const int x0 = (rect.x + 1) / 2;
    const int y0 = (rect.y + 1) / 2;
    const int x1 = (rect.x + rect.width) / 2;
    const int y1 = (rect.y + rect.height) / 2;
    return cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

namespace {

// 16.16 fixed-point tables of the conversion, made once per call (a few
// hundred entries): the per-pixel work is a handful of integer operations.
constexpr int kOne = 1 << 16;

inline uint8_t clampFixed(int v)
{
    // Adding half of kOne before the shift rounds to nearest. The clamp is needed because a Y'CbCr
    // triple can stand for a colour outside R'G'B', with sums below 0 or above 255.
    v = (v + kOne / 2) >> 16;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

struct ToRgbTables
{
    explicit ToRgbTables(const Coefficients& k)
    {
        const float rFromCr = 2.f * (1.f - k.kr) / k.cScale;
        const float bFromCb = 2.f * (1.f - k.kb) / k.cScale;
        for (int i = 0; i < 256; ++i) {
            const float c = i - 128.f;
            // In limited range, 16 maps to 0 and 235 to 255 * kOne. Samples outside that span give
            // values beyond the 8-bit range, which clampFixed cuts after the chroma is added.
            luma[i] = int(std::lround((i - k.yOffset) / k.yScale * kOne));
            rCr[i] = int(std::lround(rFromCr * c * kOne));
            bCb[i] = int(std::lround(bFromCb * c * kOne));
            // Green has no sample of its own: it is the luma equation solved for g, so the red and
            // blue differences come in weighted by kr / kg and kb / kg and are subtracted in
            // put().
            gCr[i] = int(std::lround(k.kr * rFromCr * c / k.kg * kOne));
            gCb[i] = int(std::lround(k.kb * bFromCb * c / k.kg * kOne));
        }
    }
    // One pixel's RGBA (alpha 255) from its three samples.
    void put(uint8_t* out, uint8_t y, uint8_t cb, uint8_t cr) const
    {
        const int l = luma[y];
        out[0] = clampFixed(l + rCr[cr]);
        out[1] = clampFixed(l - gCb[cb] - gCr[cr]);
        out[2] = clampFixed(l + bCb[cb]);
        out[3] = 255;
    }
    int luma[256], rCr[256], bCb[256], gCr[256], gCb[256];
};

struct ToYuvTables
{
    explicit ToYuvTables(const Coefficients& k)
    {
        for (int i = 0; i < 256; ++i) {
            // The offset sits in the red table alone, because a pixel's luma is the sum of one
            // entry from each table and must contain it once.
            yR[i] = int(std::lround((k.yScale * k.kr * i + k.yOffset) * kOne));
            yG[i] = int(std::lround(k.yScale * k.kg * i * kOne));
            yB[i] = int(std::lround(k.yScale * k.kb * i * kOne));
        }
        // Chroma of the sum of a block's four pixels.
        const float cb = k.cScale / (2.f * (1.f - k.kb)) / 4.f;
        const float cr = k.cScale / (2.f * (1.f - k.kr)) / 4.f;
        // The three Cb factors add up to zero but for rounding, as do the three Cr ones. A grey
        // block therefore lands on 128, the rounding error being far below half a level.
        cbR = int(std::lround(-cb * k.kr * kOne));
        cbG = int(std::lround(-cb * k.kg * kOne));
        cbB = int(std::lround(cb * (1.f - k.kb) * kOne));
        crR = int(std::lround(cr * (1.f - k.kr) * kOne));
        crG = int(std::lround(-cr * k.kg * kOne));
        crB = int(std::lround(-cr * k.kb * kOne));
    }
    int yR[256], yG[256], yB[256];
    int cbR, cbG, cbB, crR, crG, crB;
};

} // namespace

cv::Mat toRgba(const Yuv420Image& image, const cv::Rect& area, const YuvColour& colour)
{
    cv::Mat rgba(area.size(), CV_8UC4);
    const ToRgbTables t{Coefficients(colour)};
    byRows(0, area.height, 1, [&](int row) {
        const int y = area.y + row;
        const uint8_t* luma = image.planes[0] + y * image.strides[0];
        // Each pixel takes the chroma sample of its own block without interpolation, so `area` may
        // start on an odd row or column: rows 6 and 7 both read chroma row 3.
        const uint8_t* cbRow = image.planes[1] + (y / 2) * image.strides[1];
        const uint8_t* crRow = image.planes[2] + (y / 2) * image.strides[2];
        uint8_t* out = rgba.ptr<uint8_t>(row);
        for (int x = area.x; x < area.x + area.width; ++x, out += 4)
            t.put(out, luma[x], cbRow[x / 2], crRow[x / 2]);
    });
    return rgba;
}

cv::Mat sampleRgba(const Yuv420Image& image, const std::vector<int>& xs, const std::vector<int>& ys,
                   const YuvColour& colour)
{
    cv::Mat rgba(int(ys.size()), int(xs.size()), CV_8UC4);
    const ToRgbTables t{Coefficients(colour)};
    for (int row = 0; row < rgba.rows; ++row) {
        uint8_t* out = rgba.ptr<uint8_t>(row);
        const int y = ys[size_t(row)];
        // An outside row or column gets alpha 0, while pixels of the frame have alpha 255, so the
        // two can be told apart even where the picture is black. Indices may repeat and come in
        // any order.
        if (y < 0) {
            std::memset(out, 0, size_t(rgba.cols) * 4);
            continue;
        }
        const uint8_t* luma = image.planes[0] + y * image.strides[0];
        const uint8_t* cbRow = image.planes[1] + (y / 2) * image.strides[1];
        const uint8_t* crRow = image.planes[2] + (y / 2) * image.strides[2];
        for (const int x : xs) {
            if (x < 0)
                std::memset(out, 0, 4);
            else
                t.put(out, luma[x], cbRow[x / 2], crRow[x / 2]);
            out += 4;
        }
    }
    return rgba;
}

void fromRgba(Yuv420Image& image, const cv::Mat& rgba, const cv::Rect& area, const cv::Rect& write,
              const YuvColour& colour)
{
    // Keeping `write` inside `area` is what lets the loops below index `rgba` without further
    // tests; a mismatch throws cv::Exception before the frame is touched.
    CV_Assert(rgba.type() == CV_8UC4 && rgba.size() == area.size() && (write & area) == write);
    const ToYuvTables t{Coefficients(colour)};
    byRows(write.y, write.y + write.height, 1, [&](int y) {
        const uint8_t* in = rgba.ptr<uint8_t>(y - area.y) + 4 * (write.x - area.x);
        uint8_t* luma = image.planes[0] + y * image.strides[0];
        for (int x = write.x; x < write.x + write.width; ++x, in += 4)
            luma[x] = clampFixed(t.yR[in[0]] + t.yG[in[1]] + t.yB[in[2]]);
    });
    // Chroma comes from whole blocks inside `write`, so the row below and the pixel to the right
    // that each sum needs are present in `rgba`.
    const cv::Rect chroma = innerChroma(write);
    byRows(chroma.y, chroma.y + chroma.height, 1, [&](int cy) {
        const uint8_t* top = rgba.ptr<uint8_t>(2 * cy - area.y);
        const uint8_t* bottom = rgba.ptr<uint8_t>(2 * cy + 1 - area.y);
        uint8_t* cbRow = image.planes[1] + cy * image.strides[1];
        uint8_t* crRow = image.planes[2] + cy * image.strides[2];
        for (int cx = chroma.x; cx < chroma.x + chroma.width; ++cx) {
            // Byte offset of the block's left pixel within a row of `rgba`, whose column 0 is
            // area.x. With area.x = 10 and cx = 6 it is 4 * (12 - 10) = 8, and its right neighbour
            // starts at 12.
            const int i = 4 * (2 * cx - area.x);
            const int r = top[i] + top[i + 4] + bottom[i] + bottom[i + 4];
            const int g = top[i + 1] + top[i + 5] + bottom[i + 1] + bottom[i + 5];
            const int b = top[i + 2] + top[i + 6] + bottom[i + 2] + bottom[i + 6];
            cbRow[cx] = clampFixed(128 * kOne + t.cbR * r + t.cbG * g + t.cbB * b);
            crRow[cx] = clampFixed(128 * kOne + t.crR * r + t.crG * g + t.crB * b);
        }
    });
}

void fill(Yuv420Image& image, const cv::Rect& rect, const cv::Scalar& rgb, const YuvColour& colour)
{
    const Coefficients k(colour);
    const float r = float(rgb[0]), g = float(rgb[1]), b = float(rgb[2]);
    // One colour needs one conversion, so it is computed in floating point without building the
    // tables.
    const uint8_t values[3] = {k.y(r, g, b), k.cb(r, g, b), k.cr(r, g, b)};
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        std::memset(image.planes[0] + y * image.strides[0] + rect.x, values[0], rect.width);
    const cv::Rect chroma = innerChroma(rect);
    for (int p = 1; p < 3; ++p)
        for (int y = chroma.y; y < chroma.y + chroma.height; ++y)
            std::memset(image.planes[p] + y * image.strides[p] + chroma.x, values[p], chroma.width);
}

void copy(const Yuv420Image& from, Yuv420Image& to, const cv::Rect& rect)
{
    // Samples are copied unconverted, so both frames must share matrix and range. Each side uses
    // its own strides, and memcpy requires that the rows do not overlap.
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        std::memcpy(to.planes[0] + y * to.strides[0] + rect.x, from.planes[0] + y * from.strides[0] + rect.x,
                    rect.width);
    const cv::Rect chroma = innerChroma(rect);
    for (int p = 1; p < 3; ++p)
        for (int y = chroma.y; y < chroma.y + chroma.height; ++y)
            std::memcpy(to.planes[p] + y * to.strides[p] + chroma.x, from.planes[p] + y * from.strides[p] + chroma.x,
                        chroma.width);
}

} // namespace Yuv420Region
