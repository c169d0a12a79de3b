// The preview: the video sink holds the MLT picture row for row, other
// formats are never read past their end, one undelivered frame at most, and a
// drag of the red analysis rectangle writes the task's crop rectangle.

#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "ui_VideoAttributeVC.h"
#include "workspace/CropItem.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/VideoAttributeVC.h"
#include "workspace/VideoDisplay.h"

#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QVideoSink>
#include <cstring>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {
// A frame holding `bytes` as its picture in `format`, as a consumer would hand it over.
Mlt::Frame* madeFrame(mlt_image_format format, int width, int height, const QByteArray& bytes)
{
    mlt_frame frame = mlt_frame_init(nullptr);
    auto* data = static_cast<uint8_t*>(mlt_pool_alloc(int(bytes.size())));
    std::memcpy(data, bytes.constData(), size_t(bytes.size()));
    mlt_frame_set_image(frame, data, int(bytes.size()), mlt_pool_release);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "format", format);
    mlt_properties_set_int(properties, "width", width);
    mlt_properties_set_int(properties, "height", height);
    auto* wrapped = new Mlt::Frame(frame);
    mlt_frame_close(frame);
    return wrapped;
}

// A task of a one-second silent clip.
std::unique_ptr<DraftContentObj> shortTask()
{
    FixtureVideoSpec spec;
    spec.frames = 25;
    spec.audio = false;
    return importTask(FixtureVideo::make(spec));
}

// The editor shown over `task`, its first frame in the preview.
void openOn(SmartRemovalMain& window, DraftContentObj& task)
{
    ASSERT_EQ(window.loadOBJ(&task), 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.preview()->shownFrames() > 0; }, 15000));
}
} // namespace

TEST(VideoDisplay, SinkHoldsTheMltPictureRowForRow)
{
    for (const QSize size : {QSize(854, 480), QSize(1920, 1080)}) {
        SCOPED_TRACE(size.width());
        FixtureVideoSpec spec;
        spec.width = size.width();
        spec.height = size.height();
        spec.frames = 3;
        spec.audio = false;
        Mlt::Profile profile;
        FixtureVideo::setProfile(profile, spec);
        Mlt::Producer producer(profile, "avformat", FixtureVideo::make(spec).toUtf8().constData());
        ASSERT_TRUE(producer.is_valid());
        producer.seek(1);
        auto* frame = producer.get_frame();
        mlt_image_format format = mlt_image_rgba;
        int w = 0, h = 0;
        const uint8_t* image = frame->get_image(format, w, h);
        ASSERT_EQ(format, mlt_image_rgba);
        const QByteArray expected(reinterpret_cast<const char*>(image), w * h * 4);

        VideoDisplay display;
        display.resize(600, 400);
        display.show();
        QSignalSpy changed(display.videoItem()->videoSink(), &QVideoSink::videoFrameChanged);
        display.onShowFrame(frame);
        ASSERT_TRUE(changed.wait(3000));
        QVideoFrame shown = display.videoItem()->videoSink()->videoFrame();
        ASSERT_EQ(shown.size(), size);
        ASSERT_EQ(shown.pixelFormat(), QVideoFrameFormat::Format_RGBA8888);
        ASSERT_TRUE(shown.map(QVideoFrame::ReadOnly));
        int differentRows = 0;
        for (int y = 0; y < h; ++y)
            if (std::memcmp(shown.bits(0) + size_t(y) * shown.bytesPerLine(0), expected.constData() + size_t(y) * w * 4,
                            size_t(w) * 4) != 0)
                ++differentRows;
        shown.unmap();
        EXPECT_EQ(differentRows, 0);
    }
}

TEST(VideoDisplay, FormatsAreNeverReadPastTheirEnd)
{
    VideoDisplay display;
    display.show();
    QVideoSink* sink = display.videoItem()->videoSink();

    // RGB: widened with opaque alpha.
    QByteArray rgb(6 * 2 * 3, 0);
    for (int i = 0; i < rgb.size(); ++i)
        rgb[i] = char(i);
    QSignalSpy changed(sink, &QVideoSink::videoFrameChanged);
    display.onShowFrame(madeFrame(mlt_image_rgb, 6, 2, rgb));
    ASSERT_TRUE(changed.wait(3000));
    QVideoFrame shown = sink->videoFrame();
    ASSERT_TRUE(shown.map(QVideoFrame::ReadOnly));
    const uchar* px = shown.bits(0) + shown.bytesPerLine(0);  // second row, first pixel
    EXPECT_EQ(px[0], 18);
    EXPECT_EQ(px[1], 19);
    EXPECT_EQ(px[2], 20);
    EXPECT_EQ(px[3], 255);
    shown.unmap();

    // Formats the preview does not show, and odd planar sizes, are dropped;
    // a null frame is ignored.
    changed.clear();
    display.onShowFrame(madeFrame(mlt_image_yuv422p16, 8, 8, QByteArray(8 * 8 * 4, 0)));
    display.onShowFrame(madeFrame(mlt_image_yuv420p, 7, 5, QByteArray(7 * 5 * 3 / 2, 0)));
    display.onShowFrame(nullptr);
    QTest::qWait(100);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(display.shownFrames(), 1);
}

TEST(VideoDisplay, KeepsOneUndeliveredFrame)
{
    VideoDisplay display;
    display.show();
    QSignalSpy changed(display.videoItem()->videoSink(), &QVideoSink::videoFrameChanged);
    // A GUI thread that falls behind: five frames come before it delivers one.
    for (int i = 0; i < 5; ++i)
        display.onShowFrame(madeFrame(mlt_image_rgba, 4, 4, QByteArray(64, char(i * 40))));
    ASSERT_TRUE(changed.wait(3000));
    QTest::qWait(50);
    EXPECT_EQ(display.shownFrames(), 1);
    EXPECT_EQ(display.droppedFrames(), 4);
    // The newest is the one shown.
    QVideoFrame shown = display.videoItem()->videoSink()->videoFrame();
    ASSERT_TRUE(shown.map(QVideoFrame::ReadOnly));
    EXPECT_EQ(shown.bits(0)[0], 160);
    shown.unmap();
}

TEST(VideoDisplay, DraggingTheAnalysisRectangleWritesTheCropRectangle)
{
    auto task = shortTask();
    SmartRemovalMain window;
    openOn(window, *task);
    CropItem* red = window.preview()->analyseCropItem();
    EXPECT_FALSE(red->isVisible());
    // Showing the analysis tab shows the rectangle at the task's crop rectangle.
    window.attributePanel()->form()->tabWidget->setCurrentIndex(1);
    ASSERT_TRUE(red->isVisible());
    const QRectF b = window.preview()->videoItem()->boundingRect();
    ASSERT_GT(b.width(), 0);
    const QRectF before = red->rect();
    EXPECT_NEAR(before.width(), b.width(), 1);           // full width
    EXPECT_NEAR(before.top(), b.top() + b.height() / 2, 1);  // lower half

    QGraphicsView* view = window.preview()->graphicsView();
    const QPoint from = view->mapFromScene(before.center());
    const QPoint to = from + QPoint(-40, -30);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view->viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);

    const QRectF after = red->rect();
    EXPECT_NEAR(task->cropRect[0], (after.center().x() - b.x()) / b.width(), 0.01);
    EXPECT_NEAR(task->cropRect[1], (after.center().y() - b.y()) / b.height(), 0.01);
    EXPECT_NEAR(task->cropRect[0], 0.5 - 40 / b.width(), 0.01);
    EXPECT_NEAR(task->cropRect[1], 0.75 - 30 / b.height(), 0.01);
    EXPECT_NEAR(task->cropRect[2], 0.5, 0.01);
    EXPECT_NEAR(task->cropRect[3], 0.25, 0.01);
    // Leaving the tab hides it; the crop rectangle stays.
    window.attributePanel()->form()->tabWidget->setCurrentIndex(0);
    EXPECT_FALSE(red->isVisible());
}

// Resizing the paused editor rescales the picture and its rectangle at once,
// without waiting for a new frame.
TEST(VideoDisplay, APausedPictureFollowsTheWindowsSize)
{
    auto task = shortTask();
    SmartRemovalMain window;
    window.resize(1600, 1000);
    openOn(window, *task);
    window.attributePanel()->form()->tabWidget->setCurrentIndex(1);
    CropItem* red = window.preview()->analyseCropItem();
    ASSERT_TRUE(red->isVisible());
    QTest::qWait(300);
    const long frames = window.preview()->shownFrames();
    const QRectF large = window.preview()->videoItem()->boundingRect();

    window.resize(800, 600);
    QTest::qWait(300);
    EXPECT_EQ(window.preview()->shownFrames(), frames); // paused: no new frame came
    const QRectF small = window.preview()->videoItem()->boundingRect();
    const QSize room = window.preview()->graphicsView()->viewport()->size();
    EXPECT_LT(small.width(), large.width());
    // The whole picture is in view, and the rectangle still spans its width.
    EXPECT_LE(small.width(), room.width());
    EXPECT_LE(small.height(), room.height());
    EXPECT_NEAR(red->rect().width(), small.width(), 1);
    EXPECT_NEAR(red->rect().top(), small.top() + small.height() / 2, 1);
}
