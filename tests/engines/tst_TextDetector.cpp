// The text detector's image and box arithmetic, on small synthetic inputs; a
// detector without a model serves for the member functions.

#include "engines/TextDetector.h"

#include <QColor>
#include <gtest/gtest.h>
#include <vector>

namespace {

QRect corners(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// A black map with white (255) rectangles, given by their inclusive corners.
QImage mapWith(int w, int h, const QList<QRect>& white)
{
    QImage map(w, h, QImage::Format_Grayscale8);
    map.fill(0);
    for (const QRect& r : white)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                map.scanLine(y)[x] = 255;
    return map;
}

TextDetector& modelless()
{
    static TextDetector detector(QStringLiteral("/nonexistent/det.onnx"), true);
    return detector;
}

} // namespace

TEST(TextDetector, ModelSizes)
{
    struct Case {
        QSize in;
        QSize out;
    };
    const Case cases[] = {
        {{1920, 540}, {928, 256}}, {{1920, 1080}, {928, 512}}, {{1280, 720}, {928, 512}},
        {{1080, 1920}, {512, 928}}, {{50, 20}, {96, 96}},      {{920, 300}, {928, 288}},
        {{640, 180}, {640, 192}},   {{1000, 1000}, {928, 928}},
    };
    for (const Case& c : cases) {
        QImage image(c.in, QImage::Format_RGB32);
        image.fill(Qt::gray);
        EXPECT_EQ(modelless().preprocessV2(image, 920).size(), c.out) << c.in.width() << "x" << c.in.height();
    }
}

TEST(TextDetector, NormalisedPlanesArePlaneMajorRgb)
{
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 128, 255));
    TextDetector& d = modelless();
    d.normalize_(image);
    const std::vector<float>& in = d.inputBuffer();
    ASSERT_EQ(in.size(), 6u);
    const float expected[] = {
        float((1.0 - 0.485) / 0.229),        float((0.0 - 0.485) / 0.229),  // red
        float((0.0 - 0.456) / 0.224),        float((128 / 255.0 - 0.456) / 0.224), // green
        float((0.0 - 0.406) / 0.225),        float((1.0 - 0.406) / 0.225),  // blue
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(in[i], expected[i]) << i;

    // An image with alpha reads the same colours; the buffer shrinks to fit.
    QImage rgba(1, 1, QImage::Format_RGBA8888_Premultiplied);
    rgba.setPixelColor(0, 0, QColor(0, 128, 255, 255));
    d.normalize_(rgba);
    ASSERT_EQ(d.inputBuffer().size(), 3u);
    EXPECT_FLOAT_EQ(d.inputBuffer()[1], expected[3]);
}

TEST(TextDetector, ComponentsBecomeWidenedBoxes)
{
    struct Case {
        const char* name;
        QList<QRect> white;
        QList<QRect> boxes;
    };
    const Case cases[] = {
        {"3x3 is too small", {corners(10, 10, 12, 12)}, {}},
        {"4x1 is kept, widened by 7 left and right", {corners(20, 5, 23, 5)}, {corners(13, 5, 30, 5)}},
        {"1x4 is kept", {corners(20, 5, 20, 8)}, {corners(13, 5, 27, 8)}},
        {"diagonal pixels are one component",
         {corners(10, 10, 10, 10), corners(11, 11, 11, 11), corners(12, 12, 12, 12), corners(13, 13, 13, 13)},
         {corners(3, 10, 20, 13)}},
        {"the left edge gives a negative left", {corners(0, 2, 5, 4)}, {corners(-7, 2, 12, 4)}},
        // Box areas 1000 (26x25 pixels + 14), 100 (86x1) and 101 (87x1).
        {"a tenth of the largest is not enough",
         {corners(100, 0, 125, 24), corners(0, 30, 85, 30), corners(0, 40, 86, 40)},
         {corners(93, 0, 132, 24), corners(-7, 40, 93, 40)}},
        {"a single small box stays", {corners(40, 40, 43, 40)}, {corners(33, 40, 50, 40)}},
        {"order of the first pixel", {corners(60, 20, 70, 22), corners(10, 21, 20, 23)},
         {corners(53, 20, 77, 22), corners(3, 21, 27, 23)}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modelless().findContours(mapWith(200, 60, c.white)), c.boxes) << c.name;

    // A component that fills the whole map is walked without recursion.
    EXPECT_EQ(modelless().findContours(mapWith(928, 512, {corners(0, 0, 927, 511)})),
              QList<QRect>{corners(-7, 0, 934, 511)});
    // Only grey 255 is text.
    QImage almost = mapWith(50, 10, {});
    almost.fill(254);
    EXPECT_TRUE(modelless().findContours(almost).isEmpty());
}

TEST(TextDetector, BoxArithmetic)
{
    EXPECT_EQ(unclipRects({corners(100, 50, 199, 69), corners(0, 0, 9, 9)}, 2.0),
              (QList<QRect>{corners(84, 34, 215, 85), corners(-5, -5, 14, 14)}));
    EXPECT_EQ(unclip(corners(100, 50, 199, 69), 0.3), corners(98, 48, 201, 71));

    EXPECT_EQ(transformRects({corners(100, 50, 199, 69)}, 928, 256, 1920, 540),
              QList<QRect>{corners(206, 105, 411, 146)});
    // Truncation toward zero keeps a negative left negative.
    EXPECT_EQ(transformRects({corners(-7, 0, 20, 9)}, 928, 256, 1920, 540),
              QList<QRect>{QRect(-14, 0, 57, 21)});
}

TEST(TextDetector, IntersectingBoxesMerge)
{
    // A chain: the first meets the second, the second the third.
    const QList<QRect> chain{corners(0, 0, 10, 10), corners(10, 5, 30, 12), corners(25, 12, 40, 20)};
    EXPECT_EQ(mergeAllRectangles(chain), QList<QRect>{corners(0, 0, 40, 20)});
    // Merged boxes stay at the place of the earlier one; apart ones are kept.
    const QList<QRect> mixed{corners(100, 0, 110, 5), corners(0, 0, 5, 5), corners(105, 3, 120, 9)};
    EXPECT_EQ(mergeAllRectangles(mixed), (QList<QRect>{corners(100, 0, 120, 9), corners(0, 0, 5, 5)}));
    // Touching is not intersecting.
    const QList<QRect> apart{corners(0, 0, 9, 9), corners(10, 0, 19, 9)};
    EXPECT_EQ(mergeAllRectangles(apart), apart);
}

TEST(TextDetector, WithoutModelNothingIsDetected)
{
    TextDetector& d = modelless();
    EXPECT_FALSE(d.isReady());
    EXPECT_TRUE(d.errorText().contains(QStringLiteral("/nonexistent/det.onnx"))) << d.errorText().toStdString();
    QImage image(320, 120, QImage::Format_RGB32);
    image.fill(Qt::white);
    EXPECT_TRUE(d.detect(image).isEmpty());
    std::vector<float> in(3 * 96 * 96, 0.0f), out(96 * 96, 0.0f);
    EXPECT_EQ(d.detect_Basic(&in, 96, 96, &out), -1);
}
