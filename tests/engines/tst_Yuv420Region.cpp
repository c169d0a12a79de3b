/*
 * Converts small in-memory yuv420p pictures to RGBA and back and checks the samples. One test
 * fills a picture with a known colour and reads it from the planes and from RGBA; the other writes
 * a rectangle back and compares each plane with an untouched copy. The images are views over a
 * std::vector, so the vector must outlive them and receives what fill and fromRgba write.
 */
#include "engines/Yuv420Region.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

// A yuv420p picture of smooth colours that all lie inside the RGB cube.
std::vector<uint8_t> picture(int width, int height)
{
    // A full luma plane, then two chroma planes of half width and height: 64 x 48 takes 3072 + 768
    // + 768 = 4608 bytes.
    std::vector<uint8_t> buffer(width * height * 3 / 2, 0);
    Yuv420Image image = Yuv420Image::over(buffer.data(), width, height);
    cv::Mat rgba(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgba.at<cv::Vec4b>(y, x) = cv::Vec4b(30 + x * 3, 200 - y * 3, 60 + (x + y) * 2, 255);
    Yuv420Region::fromRgba(image, rgba, image.bounds(), image.bounds(), YuvColour::of(709, false));
    return buffer;
}

} // namespace

// Known colours in both matrices and both ranges, each way.
TEST(Yuv420Region, KnownColours)
{
    struct Case
    {
        int colorspace;
        bool full;
        cv::Scalar rgb;
        int y, cb, cr;
    };
    // Limited-range 709 red, for example, has Y = 16 + 219 * 0.2126 = 62.6, rounded to 63.
    const Case cases[] = {
        {709, false, {255, 255, 255}, 235, 128, 128},
        {709, false, {0, 0, 0}, 16, 128, 128},
        {709, false, {255, 0, 0}, 63, 102, 240},
        {601, false, {255, 0, 0}, 81, 90, 240},
        {601, false, {0, 0, 255}, 41, 240, 110},
        {601, true, {0, 0, 0}, 0, 128, 128},
        {601, true, {255, 255, 255}, 255, 128, 128},
    };
    for (const Case& c : cases) {
        const YuvColour colour = YuvColour::of(c.colorspace, c.full);
        std::vector<uint8_t> buffer(8 * 4 * 3 / 2, 0);
        Yuv420Image image = Yuv420Image::over(buffer.data(), 8, 4);
        Yuv420Region::fill(image, image.bounds(), c.rgb, colour);
        EXPECT_NEAR(image.planes[0][5], c.y, 1) << c.colorspace << " " << c.rgb;
        EXPECT_NEAR(image.planes[1][1], c.cb, 1) << c.colorspace << " " << c.rgb;
        EXPECT_NEAR(image.planes[2][1], c.cr, 1) << c.colorspace << " " << c.rgb;
        // The result is indexed from the rectangle's corner, so (1, 1) below is picture pixel (3,
        // 3). The tolerance is wider on the way back because the conversion multiplies the
        // rounding error of the chroma, by about 2 for blue.
        const cv::Mat rgba = Yuv420Region::toRgba(image, cv::Rect(2, 2, 4, 2), colour);
        const cv::Vec4b p = rgba.at<cv::Vec4b>(1, 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], c.rgb[k], 3) << c.colorspace << " " << c.rgb << " channel " << k;
        EXPECT_EQ(p[3], 255);
    }
}

// Writing back touches the luma inside the rectangle and the chroma of the
// blocks wholly inside it, nothing else; an unchanged round trip stays close.
TEST(Yuv420Region, WritesOnlyInsideTheRectangle)
{
    const int width = 64, height = 48;
    const std::vector<uint8_t> original = picture(width, height);
    // The odd corner of the second rectangle cuts through chroma blocks. Its wholly covered blocks
    // span x 8 to 27 and y 10 to 21, the same as the first one's.
    for (const cv::Rect& rect : {cv::Rect(8, 10, 20, 12), cv::Rect(7, 9, 21, 13), cv::Rect(0, 0, 64, 48)}) {
        std::vector<uint8_t> buffer = original;
        Yuv420Image image = Yuv420Image::over(buffer.data(), width, height);
        const YuvColour colour = YuvColour::of(709, false);
        // Grows the rectangle by 3 pixels on each side and clips it: (8, 10, 20, 12) becomes (5,
        // 7, 26, 18). The margin is in the RGBA image but must not be written back.
        const cv::Rect area = (rect + cv::Size(6, 6) - cv::Point(3, 3)) & image.bounds();
        cv::Mat rgba = Yuv420Region::toRgba(image, area, colour);
        Yuv420Region::fromRgba(image, rgba, area, rect, colour);

        const cv::Rect chroma = Yuv420Region::innerChroma(rect);
        int maxInside = 0;
        for (int p = 0; p < 3; ++p) {
            const int w = p ? width / 2 : width, h = p ? height / 2 : height;
            const uint8_t* before = original.data() + (p ? width * height + (p - 1) * w * h : 0);
            const uint8_t* after = image.planes[p];
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int d = std::abs(before[y * w + x] - after[y * w + x]);
                    const bool inside = (p ? chroma : rect).contains(cv::Point(x, y));
                    if (!inside)
                        ASSERT_EQ(d, 0) << "plane " << p << " at " << x << "," << y << " for " << rect;
                    maxInside = std::max(maxInside, d);
                }
        }
        EXPECT_LE(maxInside, 3) << rect;

        // A change inside lands inside.
        rgba.setTo(cv::Scalar(250, 10, 10, 255));
        Yuv420Region::fromRgba(image, rgba, area, rect, colour);
        // The weighted sum is 61.0, so the expected luma is 16 + 219 * 61.0 / 255 = 68.4.
        EXPECT_NEAR(image.planes[0][(rect.y + 1) * width + rect.x + 1], 16 + 219 * (0.2126 * 250 + 0.7152 * 10 + 0.0722 * 10) / 255, 1);
    }
}
