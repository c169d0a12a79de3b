// The text detector's image and box arithmetic, on small synthetic inputs; a
// detector without a model serves for the member functions.

#include "engines/TextDetector.h"
#include "support/FixtureVideo.h"

#include <QColor>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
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

// A caption line drawn in Noto CJK: letters of `fill`, outlined by `outline`
// px of black (0: none), its baseline at `baseline`, centred.
void drawCaption(QImage& picture, const QString& text, int pixelSize, QColor fill, int outline, int baseline)
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(fenra::test::FixtureVideo::fontFile());
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(true);
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    path.translate((picture.width() - bounds.width()) / 2 - bounds.left(), baseline);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    if (outline > 0)
        p.strokePath(path, QPen(Qt::black, 2 * outline));
    p.fillPath(path, fill);
}

// A dark cup with its handle, its top at `top`.
void drawCup(QImage& picture, int top)
{
    QPainter g(&picture);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(QColor(30, 28, 32));
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(QRect(250, top, 150, 170), 30, 30);
    g.setPen(QPen(QColor(30, 28, 32), 14));
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(QRect(380, top + 40, 60, 70));
}

QString modelPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ppOCRModel/det.onnx");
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

// Three-pixel squares of two far colours over rect.
void fillChecker(QImage& picture, const QRect& rect)
{
    QPainter g(&picture);
    for (int y = rect.top(); y <= rect.bottom(); y += 3)
        for (int x = rect.left(); x <= rect.right(); x += 3)
            g.fillRect(QRect(x, y, 3, 3), ((x + y) / 3) % 2 ? QColor(240, 200, 60) : QColor(30, 40, 120));
}

// Letters cross a line's box with a step every few pixels; an object (a dark
// cup, a grey cross, a bar of colour) with edges only around it does not.
TEST(TextDetector, OnlyLettersHoldALine)
{
    struct Case
    {
        const char* name;
        QColor background;
        std::function<void(QImage&)> draw;
        QRect component; // where the text map would light up
        bool letters;
        double cover = 1.0; // the share of its box the map covers
    };
    const Case cases[] = {
        {"white outlined caption on a flat colour", QColor(0x40, 0x70, 0xa0),
         [](QImage& p) { drawCaption(p, QStringLiteral("二月的风吹过田野"), 28, Qt::white, 2, 300); },
         QRect(212, 282, 216, 14), true},
        {"yellow caption on a bright wall", QColor(225, 222, 210),
         [](QImage& p) { drawCaption(p, QStringLiteral("这个杯子是黑色的"), 28, Qt::yellow, 0, 300); },
         QRect(212, 282, 216, 14), true},
        {"Latin cyan caption", QColor(60, 40, 30),
         [](QImage& p) { drawCaption(p, QStringLiteral("Cyan letters here"), 28, Qt::cyan, 0, 300); },
         QRect(230, 284, 180, 12), true},
        {"a dark cup", QColor(225, 222, 210),
         [](QImage& p) { drawCup(p, 90); },
         QRect(262, 110, 160, 130), false},
        {"a grey cross over bars", QColor(200, 30, 30),
         [](QImage& p) {
             QPainter g(&p);
             for (int i = 0; i < 8; ++i)
                 g.fillRect(QRect(i * 80, 0, 80, 360), QColor::fromHsv(i * 45, 200, 220));
             g.fillRect(QRect(220, 150, 200, 40), QColor(128, 128, 128));
             g.fillRect(QRect(300, 90, 40, 160), QColor(128, 128, 128));
         },
         QRect(230, 140, 180, 60), false},
        {"a two-letter caption", QColor(0x40, 0x70, 0xa0),
         [](QImage& p) { drawCaption(p, QStringLiteral("你好"), 28, Qt::white, 2, 300); },
         QRect(296, 282, 48, 14), true},
        // A patch of busy picture steps as often as letters do; its map is a
        // blob about as wide as tall, a little wider on some frames.
        {"a patch of fine texture, a little wider than tall", QColor(20, 20, 20),
         [](QImage& p) { fillChecker(p, QRect(392, 142, 30, 28)); }, QRect(400, 150, 14, 13), false},
        {"a patch of fine texture, flatter", QColor(20, 20, 20),
         [](QImage& p) { fillChecker(p, QRect(392, 142, 30, 28)); }, QRect(400, 152, 13, 8), false},
        {"a caption-sized box of one colour", QColor(20, 20, 20),
         [](QImage& p) { QPainter(&p).fillRect(QRect(212, 280, 216, 20), QColor(230, 230, 230)); },
         QRect(212, 282, 216, 14), false},
        {"a caption of one letter", QColor(0x40, 0x70, 0xa0),
         [](QImage& p) { drawCaption(p, QStringLiteral("好"), 28, Qt::white, 2, 300); }, QRect(312, 282, 16, 14),
         true},
        {"a speck of texture the size of a small letter", QColor(0x40, 0x70, 0xa0),
         [](QImage& p) { drawCaption(p, QStringLiteral("好"), 12, Qt::white, 1, 300); }, QRect(316, 290, 8, 7),
         false},
        {"a caption of one yellow letter on a bright wall", QColor(225, 222, 210),
         [](QImage& p) { drawCaption(p, QStringLiteral("字"), 28, Qt::yellow, 0, 300); }, QRect(312, 282, 16, 14),
         true},
        // A clock's time over its frame number: two lines of unequal length
        // run together, the map an L that leaves half its box empty.
        {"a corner clock of two short lines", QColor(20, 20, 20),
         [](QImage& p) {
             drawCaption(p, QStringLiteral("00:00:02.000"), 12, Qt::white, 0, 290);
             drawCaption(p, QStringLiteral("50"), 12, Qt::white, 0, 302);
         },
         QRect(282, 280, 76, 22), false, 0.45},
    };
    for (const Case& c : cases) {
        QImage picture(640, 352, QImage::Format_RGB32);
        picture.fill(c.background);
        c.draw(picture);
        const LineStrokes strokes = lineStrokes(picture, c.component);
        EXPECT_EQ(holdsLetters(c.component, strokes, c.cover, picture.height()), c.letters)
            << c.name << ": fill " << strokes.fill << ", steps per height " << strokes.perHeight << ", per width "
            << strokes.perWidth << ", row spread " << strokes.rowSpread;
    }
    // A component taller than wide is no line, whatever it holds.
    QImage picture(640, 352, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    drawCaption(picture, QStringLiteral("二月的风吹过田野"), 28, Qt::white, 2, 300);
    EXPECT_FALSE(holdsLetters(QRect(300, 200, 20, 100), lineStrokes(picture, QRect(212, 282, 216, 14)), 1.0, 352));
    // Nor is a line whose map leaves most of its box empty.
    EXPECT_FALSE(holdsLetters(QRect(212, 282, 216, 14), lineStrokes(picture, QRect(212, 282, 216, 14)), 0.4, 352));
}

// The detector finds the caption and leaves out the dark object beside it.
TEST(TextDetector, ObjectBesideACaptionMakesNoBox)
{
    TextDetector detector(modelPath(), true);
    ASSERT_TRUE(detector.isReady()) << detector.errorText().toStdString();
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(225, 222, 210));
    drawCup(picture, 60);
    drawCaption(picture, QStringLiteral("这个杯子是黑色的"), 28, Qt::yellow, 0, 310);
    const QList<QRect> boxes = detector.detect(picture);
    const QRect caption(230, 285, 180, 30);
    const QRect cup(270, 80, 110, 130);
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const QRect& b) { return b.intersects(caption); }))
        << "no box on the caption";
    for (const QRect& b : boxes)
        EXPECT_FALSE(b.intersects(cup)) << "a box on the cup: " << b.x() << "," << b.y() << " " << b.width() << "x"
                                        << b.height();
}
