// The preview: the video sink holds the MLT picture row for row, other
// formats are never read past their end, one undelivered frame at most, the
// colours are those FFmpeg reads from the file on every path a frame comes by,
// and a drag of the red analysis rectangle writes the task's crop rectangle.

#include "document/MultitrackModel.h"
#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "support/RegionRect.h"
#include "support/WindowShots.h"
#include "ui_VideoAttributeVC.h"
#include "workspace/CropItem.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/VideoAttributeVC.h"
#include "workspace/VideoDisplay.h"

#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QTemporaryDir>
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.preview()->shownFrames() > 0; }, 120000));
}

// Still colour bars of a size, with colour tags (none: untagged).
FixtureVideoSpec colourBars(int width, int height, const FixtureColourTags& tags = {})
{
    FixtureVideoSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = 10;
    spec.audio = false;
    spec.background = FixtureBackground::Bars;
    spec.colourTags = tags;
    return spec;
}

// The bar clips' colour tags: BT.709 and BT.601 at limited range, BT.709 at full range.
const FixtureColourTags kBt709{QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("bt709"),
                               QStringLiteral("tv")};
const FixtureColourTags kBt601{QStringLiteral("smpte170m"), QStringLiteral("smpte170m"), QStringLiteral("smpte170m"),
                               QStringLiteral("tv")};
const FixtureColourTags kBt709Full{QStringLiteral("bt709"), QStringLiteral("bt709"), QStringLiteral("bt709"),
                                   QStringLiteral("pc")};

// A row of a table of bar clips.
struct BarsCase
{
    const char* name;
    FixtureVideoSpec spec;
};

// The bar clips of every tag at HD and SD sizes.
std::vector<BarsCase> barCases()
{
    return {
        {"1080p untagged", colourBars(1920, 1080)},
        {"1080p BT.709", colourBars(1920, 1080, kBt709)},
        {"1080p BT.601", colourBars(1920, 1080, kBt601)},
        {"1080p BT.709 full range", colourBars(1920, 1080, kBt709Full)},
        {"576p untagged", colourBars(720, 576)},
        {"576p BT.709", colourBars(720, 576, kBt709)},
        {"576p BT.601", colourBars(720, 576, kBt601)},
        {"576p BT.709 full range", colourBars(720, 576, kBt709Full)},
    };
}

// The picture the preview handed to its sink, as Qt shows it.
QImage shownPicture(VideoDisplay& display)
{
    return display.videoItem()->videoSink()->videoFrame().toImage().convertToFormat(QImage::Format_RGB32);
}

// The picture the preview shows of frame `position`, the timeline paused there.
QImage shownPictureAt(DraftContentObj& task, VideoDisplay& display, int position)
{
    task.seek(position);
    if (!QTest::qWaitFor([&] { return task.currentFrame.load() == position; }, 120000))
        return {};
    // Shown once more: the picture delivered before may be of the frame before.
    const long before = display.shownFrames();
    task.showFrame();
    if (!QTest::qWaitFor([&] { return display.shownFrames() > before && display.shownPosition() == position; },
                         120000))
        return {};
    return shownPicture(display);
}

// How far `shown` is from FFmpeg's decode of the same picture, in levels of
// any channel, over points inside the flat fields of the bars (away from
// their edges, where the chroma's placement differs between decoders) and
// outside `skip`; -1 when the sizes differ or too few points are flat.
int colourError(const QImage& shown, const QImage& reference, QRect skip = {})
{
    if (shown.size() != reference.size() || reference.isNull())
        return -1;
    auto distance = [](QRgb a, QRgb b) {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                         std::abs(qBlue(a) - qBlue(b))});
    };
    const int step = std::max(4, reference.width() / 96);
    int worst = 0;
    int points = 0;
    for (int y = 6; y < reference.height() - 6; y += step) {
        for (int x = 6; x < reference.width() - 6; x += step) {
            if (skip.contains(x, y))
                continue;
            const QRgb centre = reference.pixel(x, y);
            bool flat = true;
            for (int dy = -6; dy <= 6 && flat; dy += 3)
                for (int dx = -6; dx <= 6 && flat; dx += 3)
                    flat = distance(reference.pixel(x + dx, y + dy), centre) <= 1;
            if (!flat)
                continue;
            ++points;
            worst = std::max(worst, distance(shown.pixel(x, y), centre));
        }
    }
    return points >= 200 ? worst : -1;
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
        ASSERT_TRUE(changed.wait(120000));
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
    ASSERT_TRUE(changed.wait(120000));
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
    ASSERT_TRUE(changed.wait(120000));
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

// Every preview picture reads the file as FFmpeg reads it: a tagged file in
// the matrix and range its tags name, an untagged one as BT.601 at limited
// range; on the frame a task opens on as while it plays, at HD and SD sizes
// alike. Each picture is compared with FFmpeg's decode of the very frame it
// shows: which frame a loaded machine gets to show while playing is its own.
TEST(PreviewColours, TaggedAndUntaggedBarsAsFFmpegReadsThem)
{
    for (const auto& c : barCases()) {
        SCOPED_TRACE(c.name);
        const QString path = FixtureVideo::make(c.spec);
        ASSERT_FALSE(path.isEmpty());
        auto task = importTask(path);
        SmartRemovalMain window;
        openOn(window, *task);
        VideoDisplay& display = *window.preview();
        ASSERT_EQ(display.shownPosition(), 0);
        EXPECT_LE(colourError(shownPicture(display), FixtureVideo::frame(path, 0)), 2) << "first frame";
        task->play(1.0);
        // Only playing moves the preview off the frame it opened on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return display.shownPosition() > 0; }, 120000));
        const int position = display.shownPosition();
        const QImage playing = shownPicture(display);
        task->pause();
        EXPECT_LE(colourError(playing, FixtureVideo::frame(path, position)), 2) << "playing, frame " << position;
    }
}

// A frame the consumer skipped while it fell behind has no picture yet; it
// still shows a still timeline's frame and those left at a stop. Its picture
// is made for the preview with FFmpeg's colours too.
TEST(PreviewColours, AFrameWhosePictureIsNotMadeYet)
{
    for (const auto& c : barCases()) {
        SCOPED_TRACE(c.name);
        const QString path = FixtureVideo::make(c.spec);
        ASSERT_FALSE(path.isEmpty());
        auto task = importTask(path);
        Mlt::Tractor* timeline = task->model->tractor();
        ASSERT_TRUE(timeline);
        timeline->seek(3);
        auto* frame = timeline->get_frame();
        ASSERT_TRUE(frame && frame->is_valid());
        ASSERT_EQ(frame->get_data("image"), nullptr);
        VideoDisplay display;
        display.show();
        display.onShowFrame(frame);
        ASSERT_TRUE(QTest::qWaitFor([&] { return display.shownFrames() == 1; }, 120000));
        EXPECT_EQ(display.shownPosition(), 3);
        EXPECT_LE(colourError(shownPicture(display), FixtureVideo::frame(path, 3)), 2);
    }
}

// Files MLT alone reads otherwise (untagged HD, which it takes as BT.709, and
// full range) keep FFmpeg's colours after an AI run of a region over a flat
// field, inside the region too, and the task reopened from a project shows
// the first run's picture.
TEST(PreviewColours, AfterAnAIRunAndAfterReopening)
{
    const BarsCase cases[] = {
        {"untagged-hd", colourBars(1920, 1080)},
        {"bt709-full-range", colourBars(1920, 1080, kBt709Full)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = FixtureVideo::make(c.spec);
        ASSERT_FALSE(path.isEmpty());
        const QImage reference = FixtureVideo::frame(path, 0);
        ASSERT_FALSE(reference.isNull());
        QTemporaryDir dir;
        auto task = importTask(path);
        task->outPathDir = dir.path().toStdString();
        Mlt::Filter region(task->profile, "Fenra.fullPixType");
        region.set("pixtype", 5); // AI
        // Inside the red bar.
        setRegionRect(region, 0.68, 0.1, 0.05, 0.35);
        ASSERT_GE(task->model->playlistAddFilter(task->model->rowCount() - 1, region), 0);
        task->model->setFilterIn_Out(&region, 0, 9);
        task->model->ensureHasUuid(region);
        const QRect patched(1920 * 68 / 100 - 16, 1080 / 10 - 16, 1920 * 5 / 100 + 32, 1080 * 35 / 100 + 32);
        QImage firstRun;
        {
            SmartRemovalMain window;
            openOn(window, *task);
            EXPECT_LE(colourError(shownPicture(*window.preview()), reference, patched), 2) << "before the AI run";
            window.attributePanel()->tell = [](QWidget*, const QString&, const QString& text) {
                ADD_FAILURE() << text.toStdString();
            };
            window.attributePanel()->runAISTTN_Local(&region);
            ASSERT_EQ(window.attributePanel()->runningJobs(), 1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.attributePanel()->runningJobs() == 0; }, 300000));
            ASSERT_EQ(region.get_int("AIpatchingStatus"), 0);
            firstRun = shownPictureAt(*task, *window.preview(), 3);
            ASSERT_FALSE(firstRun.isNull()) << "after the AI run";
            EXPECT_LE(colourError(firstRun, reference), 2) << "after the AI run";
        }

        const std::string project = dir.filePath(QStringLiteral("p.fenrapro")).toStdString();
        ASSERT_EQ(ProjectFile::saveProject({task.get()}, project), 0);
        task.reset();
        std::string error;
        const std::vector<TaskBasis*> read = ProjectFile::readProject(project, error);
        ASSERT_EQ(read.size(), 1u) << error;
        std::unique_ptr<DraftContentObj> reopened(dynamic_cast<DraftContentObj*>(read[0]));
        ASSERT_TRUE(reopened);
        SmartRemovalMain window;
        openOn(window, *reopened);
        EXPECT_LE(colourError(shownPicture(*window.preview()), reference), 2) << "reopened";
        const QImage again = shownPictureAt(*reopened, *window.preview(), 3);
        // Pixel for pixel.
        EXPECT_TRUE(!again.isNull() && again == firstRun) << "reopened, against the first run";
        saveShot(&window, QStringLiteral("preview-%1-bars-after-ai").arg(QLatin1String(c.name)));
    }
}
