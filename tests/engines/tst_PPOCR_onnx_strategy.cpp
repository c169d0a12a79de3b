// The detector front with the real detection network on generated frames.
// The models come from scripts/fetch-models.sh (part of the set-up); without
// them these tests fail.

#include "engines/PPOCR_onnx_strategy.h"
#include "support/FixtureVideo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

using fenra::test::FixtureBackground;
using fenra::test::FixtureSubtitle;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

const char* const kModelFiles[] = {"det.onnx", "rec.onnx", "cls.onnx", "keys.txt"};

QString installedModelDir()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ppOCRModel");
}

::testing::AssertionResult modelsInstalled()
{
    for (const char* name : kModelFiles) {
        const QString path = installedModelDir() + QLatin1Char('/') + QLatin1String(name);
        if (!QFileInfo(path).isFile())
            return ::testing::AssertionFailure()
                << path.toStdString() << " is missing: run scripts/fetch-models.sh, then build";
    }
    return ::testing::AssertionSuccess();
}

// A model folder with links to the installed files except `leaveOut`.
bool makeModelDir(const QTemporaryDir& dir, const QString& leaveOut)
{
    for (const char* name : kModelFiles) {
        const QString n = QLatin1String(name);
        if (n != leaveOut && !QFile::link(installedModelDir() + QLatin1Char('/') + n, dir.filePath(n)))
            return false;
    }
    return true;
}

std::string str(const QRect& r)
{
    return QStringLiteral("(%1,%2)-(%3,%4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom()).toStdString();
}

// The boxes the front finds in the crop of frame n, in frame coordinates.
QList<QRect> detectIn(PPOCR_onnx_strategy& front, const QImage& frame, const QRect& crop)
{
    QImage part = frame.copy(crop);
    QList<QString> texts;
    QList<QRect> rects;
    front.ocrMain_getrect(&part, &texts, &rects);
    for (QRect& r : rects)
        r.translate(crop.topLeft());
    return rects;
}

struct Shot
{
    QImage subbed;
    QImage clean;
    QRect ink; // where the subtitles were drawn
};

// Frame 0 of a two-frame fixture with and without its subtitles.
Shot shoot(FixtureBackground background, const QList<FixtureSubtitle>& subtitles, QSize size = QSize(640, 360))
{
    FixtureVideoSpec spec;
    spec.width = size.width();
    spec.height = size.height();
    spec.frames = 2;
    spec.audio = false;
    spec.background = background;
    spec.subtitles = subtitles;
    Shot shot;
    shot.subbed = FixtureVideo::frame(FixtureVideo::make(spec), 0);
    shot.clean = FixtureVideo::frame(FixtureVideo::clean(spec), 0);
    shot.ink = FixtureVideo::differenceBox(shot.subbed, shot.clean);
    return shot;
}

struct LineCase
{
    FixtureBackground background;
    FixtureSubtitle subtitle;
    QRect crop; // what the analysis would hand the detector
    QSize size = QSize(640, 360);
};

} // namespace

// Subtitle lines of both scripts, several sizes, colours and outlines over busy
// backgrounds (colour bars, the edge of a fractal, a panning picture).
TEST(TextDetectorFront, FindsEachSubtitleLineAsOneTightBox)
{
    ASSERT_TRUE(modelsInstalled());
    const QRect bottomLeft(0, 180, 400, 180); // testsrc2's noisy checkerboard lies right of it
    const QRect top(0, 0, 640, 180);          // the fractal's edge
    const QRect bottom(0, 180, 640, 180);
    const LineCase cases[] = {
        {FixtureBackground::TestSrc2,
         {QStringLiteral("这是一行中文字幕的测试"), 0, 0, 20, 290, 28, QStringLiteral("white"), 2,
          QStringLiteral("black")},
         bottomLeft},
        {FixtureBackground::TestSrc2,
         {QStringLiteral("The quick brown fox jumps"), 0, 0, 40, 300, 22, QStringLiteral("yellow"), 1,
          QStringLiteral("black")},
         bottomLeft},
        {FixtureBackground::Still,
         {QStringLiteral("我们明天早上八点见面"), 0, 0, 400, 120, 18, QStringLiteral("white"), 0,
          QStringLiteral("black")},
         top},
        {FixtureBackground::Still,
         {QStringLiteral("See you tomorrow"), 0, 0, 160, 270, 40, QStringLiteral("black"), 3, QStringLiteral("white")},
         bottom},
        {FixtureBackground::Pan,
         {QStringLiteral("第二集 Episode 2"), 0, 0, 150, 100, 30, QStringLiteral("cyan"), 2, QStringLiteral("black")},
         top},
        // Wider than the model input: the crop is scaled down, the boxes back up.
        {FixtureBackground::Still,
         {QStringLiteral("缩小以后依然准确 Still accurate"), 0, 0, 300, 600, 44, QStringLiteral("white"), 3,
          QStringLiteral("black")},
         QRect(0, 480, 1280, 240), QSize(1280, 720)},
    };

    PPOCR_onnx_strategy front;
    ASSERT_TRUE(front.isReady()) << front.errorText().toStdString();
    for (const LineCase& c : cases) {
        const Shot shot = shoot(c.background, {c.subtitle}, c.size);
        ASSERT_FALSE(shot.subbed.isNull());
        ASSERT_FALSE(shot.clean.isNull());
        const QRect ink = shot.ink;
        ASSERT_TRUE(c.crop.contains(ink)) << str(ink);
        SCOPED_TRACE(c.subtitle.text.toStdString() + " ink " + str(ink));

        const QList<QRect> boxes = detectIn(front, shot.subbed, c.crop);
        ASSERT_EQ(boxes.size(), 1) << (boxes.isEmpty() ? std::string() : str(boxes.first()));
        const QRect box = boxes.first();
        // Scaling the box back truncates each coordinate: allow two pixels.
        EXPECT_TRUE(box.adjusted(-2, -2, 2, 2).contains(ink)) << str(box);
        const int line = ink.height();
        EXPECT_LE(ink.left() - box.left(), line) << str(box);
        EXPECT_LE(ink.top() - box.top(), line) << str(box);
        EXPECT_LE(box.right() - ink.right(), line) << str(box);
        EXPECT_LE(box.bottom() - ink.bottom(), line) << str(box);

        EXPECT_TRUE(detectIn(front, shot.clean, c.crop).isEmpty()) << "a frame without text";
    }
    EXPECT_TRUE(front.isReady()) << front.errorText().toStdString();
}

// Two lines come back sorted top to bottom.
TEST(TextDetectorFront, LinesAreSortedByTheirTopEdge)
{
    ASSERT_TRUE(modelsInstalled());
    // The lower line is drawn first.
    const Shot shot = shoot(FixtureBackground::Still,
                            {{QStringLiteral("Second line of the caption"), 0, 1, 150, 310, 26},
                             {QStringLiteral("第一行字幕在上面"), 0, 1, 170, 250, 26}});
    ASSERT_FALSE(shot.subbed.isNull());
    PPOCR_onnx_strategy front;
    const QList<QRect> boxes = detectIn(front, shot.subbed, QRect(0, 180, 640, 180));
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_LT(boxes[0].bottom(), 300);
    EXPECT_GT(boxes[1].top(), 290);
}

TEST(TextDetectorFront, MissingOrBrokenModelFilesAreReported)
{
    ASSERT_TRUE(modelsInstalled());
    QTemporaryDir noDet;
    ASSERT_TRUE(makeModelDir(noDet, QStringLiteral("det.onnx")));
    {
        PPOCR_onnx_strategy front(noDet.path());
        EXPECT_FALSE(front.isReady());
        const QString det = noDet.filePath(QStringLiteral("det.onnx"));
        const QString text = front.errorText();
        EXPECT_TRUE(text.startsWith(QStringLiteral("文件不存在：") + det + QStringLiteral("\n文字区域识别没有准备好(det)\n")))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
        EXPECT_GT(text.count(QLatin1Char('\n')), 2) << "the library's message follows";

        // Nothing to run: no boxes, -1 from the raw entry.
        QImage image(320, 120, QImage::Format_RGB32);
        image.fill(Qt::white);
        QList<QString> texts;
        QList<QRect> rects{QRect(1, 2, 3, 4)};
        front.ocrMain_getrect(&image, &texts, &rects);
        EXPECT_TRUE(rects.isEmpty());
        std::vector<float> in(3 * 96 * 96, 0.0f), out(96 * 96, 0.0f);
        EXPECT_EQ(front.runTextDetector_detect_Basic(&in, 96, 96, &out), -1);
    }

    // A det.onnx that is not a network: the detector is not ready, nothing crashes.
    QTemporaryDir broken;
    ASSERT_TRUE(makeModelDir(broken, QStringLiteral("det.onnx")));
    {
        QFile junk(broken.filePath(QStringLiteral("det.onnx")));
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
    }
    PPOCR_onnx_strategy front(broken.path());
    EXPECT_FALSE(front.isReady());
    EXPECT_TRUE(front.errorText().startsWith(QStringLiteral("文字区域识别没有准备好(det)\n")))
        << front.errorText().toStdString();
}

TEST(TextDetectorFront, WithoutKeysTheDetectorStillWorks)
{
    ASSERT_TRUE(modelsInstalled());
    QTemporaryDir noKeys;
    ASSERT_TRUE(makeModelDir(noKeys, QStringLiteral("keys.txt")));
    PPOCR_onnx_strategy front(noKeys.path());
    EXPECT_FALSE(front.isReady());
    EXPECT_EQ(front.errorText(), QStringLiteral("文件不存在：") + noKeys.filePath(QStringLiteral("keys.txt")) + "\n");

    const Shot shot = shoot(FixtureBackground::TestSrc2,
                            {{QStringLiteral("没有字典也能找到文字"), 0, 1, 20, 300, 26}});
    ASSERT_FALSE(shot.subbed.isNull());
    const QList<QRect> boxes = detectIn(front, shot.subbed, QRect(0, 180, 400, 180));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first().adjusted(-2, -2, 2, 2).contains(shot.ink)) << str(boxes.first()) << str(shot.ink);

    // The raw entry of the text mask: a 768 x 960 input gives a map of 0 and 1.
    std::vector<float> in(3 * 768 * 960, 0.0f), out(768 * 960, 0.5f);
    EXPECT_EQ(front.runTextDetector_detect_Basic(&in, 768, 960, &out), 0);
    for (float v : out)
        ASSERT_TRUE(v == 0.0f || v == 1.0f) << v;
}
