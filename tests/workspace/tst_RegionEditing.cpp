// Region editing through the whole editor window: a click on a segment of the
// timeline shows its region as the blue rectangle over the preview, a drag of
// the rectangle writes the region back (plain values, or keyframes at the
// playhead), the keyframe path follows an animated region, and shown frames
// never take the rectangle from under the mouse.

#include "document/MultitrackModel.h"
#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/GraphicsView.h"
#include "timeline/VideoTimeVC.h"
#include "workspace/AnimationTrackItem.h"
#include "workspace/CropItem.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/VideoAttributeVC.h"
#include "workspace/VideoDisplay.h"
#include "ui_VideoAttributeVC.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsVideoItem>
#include <QGraphicsView>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVideoFrame>
#include <QVideoSink>
#include <QTest>
#include <gtest/gtest.h>
#include <mlt++/Mlt.h>

using namespace fenra::test;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

QString fixturePath()
{
    FixtureVideoSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = 60;
    spec.audio = false;
    return FixtureVideo::make(spec);
}

// One editor window over a task of the fixture video, with the frames the
// task shows counted on the GUI thread.
struct Editor
{
    Editor() : task(importTask(fixturePath())) {}

    // A removal region over in..out (inclusive), in pixels of the video.
    void addRegion(int in, int out, QRect pixels)
    {
        QList<QRect> rects{pixels};
        ASSERT_EQ(task->create_FilterToObj(in, out, rects, kWidth, kHeight), 0);
    }

    void open()
    {
        ASSERT_EQ(window.loadOBJ(task.get()), 0);
        // Counted after the window's own receivers of the frame: the queued
        // calls of one emission are posted one after the other from the
        // preview's thread, and the GUI thread may run the first before the
        // next is posted, but never a later one before an earlier one.
        QObject::connect(task.get(), &DraftContentObj::frameDisplayed, &window, [this](int p) {
            ++framesSeen;
            lastFrame = p;
        });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The frame opened on may have been shown before the counting began.
        seek(0);
        ASSERT_GT(preview()->shownFrames(), 0);
    }

    // Seeks and waits until the preview has handled that frame.
    void seek(int frame)
    {
        const int before = framesSeen;
        task->seek(frame);
        ASSERT_TRUE(QTest::qWaitFor([&] { return framesSeen > before && lastFrame == frame; }, 120000)) << frame;
    }

    // Waits for one more shown frame (the re-render after a write).
    void nextFrame()
    {
        const int before = framesSeen;
        ASSERT_TRUE(QTest::qWaitFor([&] { return framesSeen > before; }, 120000));
    }

    // The first region moves from (0.1, 0.6) at its frame 0 to (0.5, 0.7) at its frame 30.
    void animateRegion()
    {
        BasicSegmentItem* region = segmentsOfType(BasicSegmentItem::FilterSegment).first();
        ASSERT_TRUE(region->filter && region->filter->is_valid());
        setRegionRect(*region->filter, "0=0.1;30=0.5", "0=0.6;30=0.7", "0=0.3;30=0.3", "0=0.1;30=0.1");
    }

    VideoDisplay* preview() const { return window.preview(); }
    VideoTimeVC* timeline() const { return window.segmentTimeline(); }
    CropItem* rectangle() const { return preview()->filterCropItem(); }
    QRectF picture() const { return preview()->videoItem()->boundingRect(); }

    QList<BasicSegmentItem*> segmentsOfType(int type) const
    {
        QList<BasicSegmentItem*> list;
        for (BasicSegmentItem* s : timeline()->segments())
            if (s->clipType == type)
                list << s;
        std::sort(list.begin(), list.end(),
                  [](BasicSegmentItem* a, BasicSegmentItem* b) { return a->start < b->start; });
        return list;
    }

    // A click in the middle of a segment, on the timeline's viewport.
    void click(BasicSegmentItem* segment)
    {
        GraphicsView* view = timeline()->view;
        const QRectF r = segment->rect();
        const QPoint at = view->mapFromScene(segment->mapToScene(r.center()));
        ASSERT_TRUE(view->viewport()->rect().contains(at));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    }

    // A click on timeline space that holds no item at all.
    void clickBlank()
    {
        GraphicsView* view = timeline()->view;
        const QRect area = view->viewport()->rect();
        for (int y = area.bottom() - 2; y > area.top(); y -= 4) {
            const QPoint at(area.center().x(), y);
            if (view->items(at).isEmpty()) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
                return;
            }
        }
        FAIL() << "no blank timeline space";
    }

    // The picture the preview shows now, at the video's own size.
    QImage shownPicture() const
    {
        return preview()->videoItem()->videoSink()->videoFrame().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The entries the attribute panel shows, with their forms.
    QList<QTreeWidgetItem*> panelEntries() const
    {
        QList<QTreeWidgetItem*> shown;
        QTreeWidget* tree = window.attributePanel()->form()->treeWidget;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (!tree->topLevelItem(i)->isHidden())
                shown << tree->topLevelItem(i);
        return shown;
    }
    QWidget* panelForm(QTreeWidgetItem* entry) const
    {
        QTreeWidget* tree = window.attributePanel()->form()->treeWidget;
        auto* area = entry->childCount() == 1 ? qobject_cast<QScrollArea*>(tree->itemWidget(entry->child(0), 0))
                                              : nullptr;
        return area ? area->widget() : nullptr;
    }

    QPoint onPreview(QPointF scenePoint) const
    {
        return preview()->graphicsView()->mapFromScene(scenePoint);
    }

    // Presses in the rectangle's middle and moves by `by` (steps of the mouse).
    void pressAndMove(QPoint by)
    {
        QWidget* viewport = preview()->graphicsView()->viewport();
        dragFrom = onPreview(rectangle()->rect().center());
        QTest::mousePress(viewport, Qt::LeftButton, {}, dragFrom);
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(viewport, dragFrom + by * i / 4);
        dragTo = dragFrom + by;
    }

    void release()
    {
        QTest::mouseRelease(preview()->graphicsView()->viewport(), Qt::LeftButton, {}, dragTo);
    }

    // The region (top-left form, fractions) the rectangle stands for now.
    QRectF rectangleAsRegion() const
    {
        const QRectF b = picture();
        const QRectF r = rectangle()->rect();
        return QRectF((r.x() - b.x()) / b.width(), (r.y() - b.y()) / b.height(), r.width() / b.width(),
                      r.height() / b.height());
    }

    std::unique_ptr<DraftContentObj> task;
    SmartRemovalMain window;
    int framesSeen = 0;
    int lastFrame = -1;
    QPoint dragFrom;
    QPoint dragTo;
};

void expectRectNear(const QRectF& a, const QRectF& b, double tolerance)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
    EXPECT_NEAR(a.width(), b.width(), tolerance);
    EXPECT_NEAR(a.height(), b.height(), tolerance);
}

QRectF regionOf(Mlt::Filter& f, int position)
{
    double v[4];
    const char* keys[4] = {"av.x", "av.y", "av.w", "av.h"};
    for (int i = 0; i < 4; ++i)
        v[i] = f.is_anim(keys[i]) ? f.anim_get_double(keys[i], position, 0) : f.get_double(keys[i]);
    return QRectF(v[0], v[1], v[2], v[3]);
}

int keyCount(Mlt::Filter& f, const char* name)
{
    f.anim_get_double(name, 0, 0);
    Mlt::Animation animation(f.get_animation(name));
    return animation.is_valid() ? animation.key_count() : 0;
}

// Captures the debug lines of the process while it lives.
struct LogCatcher
{
    LogCatcher()
    {
        lines().clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            lines() << text;
        });
    }
    ~LogCatcher() { qInstallMessageHandler(previous); }
    static QStringList& lines()
    {
        static QStringList all;
        return all;
    }
    static int count(const QString& text) { return int(lines().filter(text).size()); }
    QtMessageHandler previous = nullptr;
};

// A frame of the fixture video as its decoder gives it, without any region.
QImage sourcePicture(int frame)
{
    Mlt::Profile profile;
    Mlt::Producer producer(profile, "avformat", fixturePath().toUtf8().constData());
    profile.from_producer(producer);
    producer.seek(frame);
    std::unique_ptr<Mlt::Frame> f(producer.get_frame());
    mlt_image_format format = mlt_image_rgba;
    int width = kWidth;
    int height = kHeight;
    const uint8_t* image = f->get_image(format, width, height);
    if (!image || format != mlt_image_rgba)
        return {};
    return QImage(image, width, height, width * 4, QImage::Format_RGBA8888).convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(RegionEditing, ClickShowsTheRegionAndADragWritesPlainValues)
{
    Editor e;
    e.addRegion(10, 49, QRect(64, 135, 192, 27));
    e.open();
    e.seek(20);
    const QList<BasicSegmentItem*> regions = e.segmentsOfType(BasicSegmentItem::FilterSegment);
    ASSERT_EQ(regions.size(), 1);
    EXPECT_FALSE(e.rectangle()->isVisible());
    e.click(regions.first());
    ASSERT_TRUE(e.rectangle()->isVisible());
    Mlt::Filter* filter = e.preview()->currentFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->get_int("fenra::is_rect_type"), 1);

    // Over the region, where the picture is drawn.
    const QRectF b = e.picture();
    ASSERT_GT(b.width(), 100);
    const QRectF expected(0.2 * b.width() + b.x(), 0.75 * b.height() + b.y(), 0.6 * b.width(), 0.15 * b.height());
    expectRectNear(e.rectangle()->rect(), expected, 1e-6);
    // A plain region shows no path.
    ASSERT_NE(e.preview()->keyframePathItem(), nullptr);
    EXPECT_TRUE(e.preview()->keyframePathItem()->keyframePoints().isEmpty());

    e.pressAndMove(QPoint(-40, -30));
    e.release();
    // Four plain doubles, the fractions of the rectangle where it was let go.
    const QRectF moved = e.rectangleAsRegion();
    EXPECT_NEAR(moved.x(), 0.2 - 40 / b.width(), 1.5 / b.width());
    EXPECT_NEAR(moved.y(), 0.75 - 30 / b.height(), 1.5 / b.height());
    for (const char* key : {"av.x", "av.y", "av.w", "av.h"})
        EXPECT_FALSE(filter->is_anim(key)) << key;
    // The size stays (the reported rectangle is whole pixels).
    expectRectNear(regionOf(*filter, 0), moved, 1.0 / b.width());
    EXPECT_NEAR(filter->get_double("av.w"), 0.6, 1.5 / b.width());

    // The re-render follows, and the rectangle stays on the stored region.
    e.nextFrame();
    expectRectNear(e.rectangleAsRegion(), regionOf(*filter, 0), 1e-6);

    // An edge dragged past the opposite one spans the same region; a
    // rectangle of no area writes nothing.
    const QPointF corner = b.topLeft() + QPointF(0.5 * b.width(), 0.5 * b.height());
    const QPoint c = corner.toPoint();
    emit e.rectangle()->cropUpdate(QRect(c + QPoint(59, 29), c));  // left 59 right of right, top 29 below bottom
    expectRectNear(regionOf(*filter, 0),
                   QRectF((c.x() + 1 - b.x()) / b.width(), (c.y() + 1 - b.y()) / b.height(), 58 / b.width(),
                          28 / b.height()),
                   1e-9);
    const QRectF kept = regionOf(*filter, 0);
    emit e.rectangle()->cropUpdate(QRect(corner.toPoint(), QSize(0, 20)));
    expectRectNear(regionOf(*filter, 0), kept, 0);
}

TEST(RegionEditing, AnAnimatedRegionGetsKeyframesAtThePlayheadAndShowsItsPath)
{
    Editor e;
    e.addRegion(10, 49, QRect(32, 108, 96, 18));
    e.open();
    e.animateRegion();
    e.seek(25);  // 15 frames into the region
    e.click(e.segmentsOfType(BasicSegmentItem::FilterSegment).first());
    ASSERT_TRUE(e.rectangle()->isVisible());
    const QRectF b = e.picture();
    expectRectNear(e.rectangleAsRegion(), QRectF(0.3, 0.65, 0.3, 0.1), 1e-6);

    // The path: a mark on both keyframes, a dot every 5 frames.
    AnimationTrackItem* path = e.preview()->keyframePathItem();
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->isVisible());
    const QList<QPointF> keys = path->keyframePoints();
    ASSERT_EQ(keys.size(), 2);
    EXPECT_NEAR(keys[0].x(), 0.1 * b.width() + b.x(), 1e-6);
    EXPECT_NEAR(keys[0].y(), 0.6 * b.height() + b.y(), 1e-6);
    EXPECT_NEAR(keys[1].x(), 0.5 * b.width() + b.x(), 1e-6);
    EXPECT_NEAR(keys[1].y(), 0.7 * b.height() + b.y(), 1e-6);
    EXPECT_EQ(path->samplePoints().size(), 7);
    EXPECT_TRUE(path->boundingRect().contains(keys[1]));

    e.pressAndMove(QPoint(30, -20));
    e.release();
    Mlt::Filter* filter = e.preview()->currentFilter();
    const QRectF moved = e.rectangleAsRegion();
    for (const char* key : {"av.x", "av.y", "av.w", "av.h"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(filter->is_anim(key));
        EXPECT_EQ(keyCount(*filter, key), 3);
        Mlt::Animation animation(filter->get_animation(key));
        EXPECT_TRUE(animation.is_key(15));
    }
    expectRectNear(regionOf(*filter, 15), moved, 1e-9);
    EXPECT_NEAR(moved.x(), 0.3 + 30 / b.width(), 1.5 / b.width());
    // The keyframes around it keep their values.
    expectRectNear(regionOf(*filter, 0), QRectF(0.1, 0.6, 0.3, 0.1), 1e-9);
    expectRectNear(regionOf(*filter, 30), QRectF(0.5, 0.7, 0.3, 0.1), 1e-9);

    // The next frame shows the path through the new keyframe.
    e.nextFrame();
    ASSERT_EQ(path->keyframePoints().size(), 4);
    EXPECT_NEAR(path->keyframePoints()[1].x(), moved.x() * b.width() + b.x(), 1e-6);
    // For a person to look at: FENRA_SCREENSHOT names a PNG file.
    if (qEnvironmentVariableIsSet("FENRA_SCREENSHOT")) {
        QTest::qWait(200);
        const QString file = qEnvironmentVariable("FENRA_SCREENSHOT");
        e.window.grab().save(file);
        // And at a larger size: the picture is laid out again with the next frame.
        e.window.resize(1600, 1000);
        e.seek(26);
        QTest::qWait(200);
        e.window.grab().save(QString(file).replace(".png", "-large.png"));
    }

    // A blank click hides the rectangle and the path, and stops the write-back.
    e.clickBlank();
    EXPECT_FALSE(e.rectangle()->isVisible());
    EXPECT_FALSE(path->isVisible());
    const QString before = QString::fromUtf8(filter->get("av.x"));
    emit e.rectangle()->cropUpdate(QRect(0, 0, 50, 50));
    EXPECT_EQ(QString::fromUtf8(filter->get("av.x")), before);
}

TEST(RegionEditing, ShownFramesLeaveTheRectangleInTheHandAlone)
{
    Editor e;
    e.addRegion(10, 49, QRect(32, 108, 96, 18));
    e.open();
    e.animateRegion();
    e.seek(10);
    e.click(e.segmentsOfType(BasicSegmentItem::FilterSegment).first());
    const QRectF b = e.picture();
    e.pressAndMove(QPoint(25, 15));
    const QRectF held = e.rectangle()->rect();
    ASSERT_TRUE(e.rectangle()->isDragging());

    // Frames shown while the mouse holds the rectangle (the region itself moves there).
    e.seek(40);
    e.seek(30);
    EXPECT_EQ(e.rectangle()->rect(), held);
    EXPECT_EQ(e.preview()->keyframePathItem()->keyframePoints().size(), 2);
    e.release();
    EXPECT_FALSE(e.rectangle()->isDragging());

    // Written at the frame of the release, where the mouse let it go.
    Mlt::Filter* filter = e.preview()->currentFilter();
    Mlt::Animation animation(filter->get_animation("av.x"));
    EXPECT_TRUE(animation.is_key(20));
    expectRectNear(regionOf(*filter, 20), QRectF((held.x() - b.x()) / b.width(), (held.y() - b.y()) / b.height(),
                                                 held.width() / b.width(), held.height() / b.height()),
                   1e-9);
    // Once let go, shown frames move it again.
    e.seek(12);
    expectRectNear(e.rectangleAsRegion(), regionOf(*filter, 2), 1e-6);
}

TEST(RegionEditing, ARectangleParameterWithoutAFormIsWrittenInPixels)
{
    struct Case
    {
        const char* stored;
        bool animated;
    };
    const QList<Case> cases{{"32 18 64 36", false}, {"0=32 18 64 36;40=96 54 64 36", true}, {"10% 10% 20% 20%", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Editor e;
        {
            Mlt::Playlist track = clipTrack(*e.task);
            std::unique_ptr<Mlt::Producer> cut(track.get_clip(0));
            ASSERT_TRUE(cut && cut->is_valid());
            Mlt::Filter tracker(e.task->profile, "Fenra.tracker");
            ASSERT_TRUE(tracker.is_valid());
            tracker.set("rect", c.stored);
            cut->attach(tracker);
        }
        e.open();
        // Only the preview answers the click here: no property form is made.
        QObject::disconnect(e.timeline(), &VideoTimeVC::clicked_FilterClit_sig, e.window.attributePanel(), nullptr);
        e.seek(20);
        e.click(e.segmentsOfType(BasicSegmentItem::ClipSegment).first());
        ASSERT_TRUE(e.rectangle()->isVisible());
        Mlt::Filter* filter = e.preview()->currentFilter();
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->get_int("fenra::is_rect_type"), 0);
        EXPECT_STREQ(filter->get("fenra::is_rect_type_name"), "rect");
        const QRectF shown = e.rectangleAsRegion();
        // Frame 20 lies halfway between the keyframes of the animated case.
        const QRectF stored = c.animated ? QRectF(0.2, 0.2, 0.2, 0.2) : QRectF(0.1, 0.1, 0.2, 0.2);
        expectRectNear(shown, stored, 1e-6);

        e.pressAndMove(QPoint(20, 10));
        e.release();
        const QRectF moved = e.rectangleAsRegion();
        const QRectF pixels(moved.x() * kWidth, moved.y() * kHeight, moved.width() * kWidth, moved.height() * kHeight);
        const QString text = QString::fromUtf8(filter->get("rect"));
        EXPECT_FALSE(text.contains('%')) << text.toStdString();
        EXPECT_EQ(filter->is_anim("rect"), c.animated) << text.toStdString();
        const mlt_rect written = c.animated ? filter->anim_get_rect("rect", 20, 0) : filter->get_rect("rect");
        expectRectNear(QRectF(written.x, written.y, written.w, written.h), pixels, 1e-6);
        EXPECT_GT(written.x, stored.x() * kWidth + 5);
        if (c.animated) {
            Mlt::Animation animation(filter->get_animation("rect"));
            EXPECT_EQ(animation.key_count(), 3);
            EXPECT_TRUE(animation.is_key(20));
        }
    }
}

TEST(RegionEditing, APlainRegionIsReportedOnceNotOnEveryFrame)
{
    Editor e;
    e.addRegion(0, 29, QRect(32, 108, 96, 18));
    e.addRegion(30, 59, QRect(32, 108, 96, 18));
    e.open();
    const QList<BasicSegmentItem*> regions = e.segmentsOfType(BasicSegmentItem::FilterSegment);
    ASSERT_EQ(regions.size(), 2);
    LogCatcher log;
    e.seek(5);
    e.click(regions[0]);
    for (int frame : {6, 7, 8, 9})
        e.seek(frame);
    EXPECT_EQ(LogCatcher::count(QStringLiteral("Invalid animation tracks.")), 1);
    e.seek(35);
    e.click(regions[1]);
    for (int frame : {36, 37})
        e.seek(frame);
    EXPECT_EQ(LogCatcher::count(QStringLiteral("Invalid animation tracks.")), 2);
}

TEST(AnimationTrackItem, SamplesEveryFiveFramesAndMarksTheKeyframes)
{
    // The item alone, over a picture area of 200 x 100 at (10, 20).
    QGraphicsVideoItem video;
    video.setSize(QSizeF(200, 100));
    video.setPos(0, 0);
    Mlt::Profile profile;
    struct Case
    {
        const char* x;
        QList<int> keyFrames;     // frames of the keyframe points, in order
        QList<int> sampleFrames;  // frames of the samples
    };
    const QList<Case> cases{
        {"0=0;12=0.6", {0, 12}, {0, 5, 10, 12}},
        {"0=0;10=0.5;20=1", {0, 10, 10, 20}, {0, 5, 10, 10, 15, 20}},
        {"0=0.2", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Mlt::Filter filter(profile, "Fenra.fullPixType");
        ASSERT_TRUE(filter.is_valid());
        filter.set("fenra::is_rect_type", 1);
        filter.set("av.x", c.x);
        filter.set("av.y", "0=0;30=0.3");
        AnimationTrackItem item(&video);
        item.extractKeyframes(&filter, &video);
        const QRectF b = video.boundingRect();
        const auto at = [&](int g) {
            return QPointF(filter.anim_get_double("av.x", g, 0) * b.width() + b.x(),
                           filter.anim_get_double("av.y", g, 0) * b.height() + b.y());
        };
        ASSERT_EQ(item.keyframePoints().size(), c.keyFrames.size());
        for (int i = 0; i < c.keyFrames.size(); ++i)
            EXPECT_EQ(item.keyframePoints()[i], at(c.keyFrames[i])) << i;
        ASSERT_EQ(item.samplePoints().size(), c.sampleFrames.size());
        for (int i = 0; i < c.sampleFrames.size(); ++i)
            EXPECT_EQ(item.samplePoints()[i], at(c.sampleFrames[i])) << i;
        if (c.keyFrames.isEmpty())
            EXPECT_EQ(item.boundingRect(), QRectF(-10, -10, 20, 20));
        else
            EXPECT_TRUE(item.boundingRect().contains(item.keyframePoints().last()));
    }
}

namespace {
// A click on the region's segment, then one change in the attribute panel:
// the enable box unticked, or another method chosen in the form.
void changeInThePanelReRenders(bool untick)
{
    {
        Editor e;
        const QRect area(80, 60, 120, 60);
        e.addRegion(0, 59, area);
        e.open();
        e.seek(20);
        BasicSegmentItem* region = e.segmentsOfType(BasicSegmentItem::FilterSegment).first();
        e.click(region);
        // The preview shows the region, the panel its form with the enable box.
        ASSERT_TRUE(e.rectangle()->isVisible());
        const QList<QTreeWidgetItem*> entries = e.panelEntries();
        ASSERT_EQ(entries.size(), 1);
        QTreeWidget* tree = e.window.attributePanel()->form()->treeWidget;
        auto* box = qobject_cast<QCheckBox*>(tree->itemWidget(entries[0], 0));
        ASSERT_NE(box, nullptr);
        QWidget* form = e.panelForm(entries[0]);
        ASSERT_NE(form, nullptr);
        QComboBox* method = nullptr;
        for (QComboBox* combo : form->findChildren<QComboBox*>())
            if (combo->property("identifier").toString() == "pixtype")
                method = combo;
        ASSERT_NE(method, nullptr);
        const QImage median = e.shownPicture();
        ASSERT_EQ(median.size(), QSize(kWidth, kHeight));
        const QImage source = sourcePicture(20);
        ASSERT_EQ(source.size(), median.size());
        const QRect outside(0, 130, kWidth, 40);

        if (untick) {
            // The region is off: the preview shows the picture untouched.
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
            EXPECT_EQ(region->filter->get_int("disable"), 1);
        } else {
            method->setCurrentIndex(method->findText(QStringLiteral("遮罩修复")));
            EXPECT_EQ(region->filter->get_int("pixtype"), 4);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return meanDifference(median, e.shownPicture(), area) > 3.0; }, 120000));
        const QImage now = e.shownPicture();
        EXPECT_LT(meanDifference(median, now, outside), 1.0);
        if (untick)
            EXPECT_LT(meanDifference(source, now, area), 2.0);
        else
            EXPECT_GT(meanDifference(source, now, area), 3.0);

        // A blank click hides the rectangle; the panel keeps showing the form.
        e.clickBlank();
        EXPECT_FALSE(e.rectangle()->isVisible());
        EXPECT_EQ(e.panelEntries(), entries);
    }
}
} // namespace

TEST(RegionEditing, TheEnableBoxReRendersThePreview)
{
    changeInThePanelReRenders(true);
}

TEST(RegionEditing, TheFormsMethodReRendersThePreview)
{
    changeInThePanelReRenders(false);
}

TEST(RegionEditing, ThePreviewAnswersTheClickBeforeThePanel)
{
    // The form that the path of a rectangle parameter reads is made by the
    // panel's answer to the same click: the preview, answering first, finds
    // none, and the path appears with the next shown frame.
    Editor e;
    {
        Mlt::Playlist track = clipTrack(*e.task);
        std::unique_ptr<Mlt::Producer> cut(track.get_clip(0));
        Mlt::Filter tracker(e.task->profile, "Fenra.tracker");
        tracker.set("rect", "0=32 18 64 36;40=96 54 64 36");
        cut->attach(tracker);
    }
    e.open();
    e.seek(20);
    e.click(e.segmentsOfType(BasicSegmentItem::ClipSegment).first());
    ASSERT_TRUE(e.rectangle()->isVisible());
    AnimationTrackItem* path = e.preview()->keyframePathItem();
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->keyframePoints().isEmpty());
    EXPECT_FALSE(e.panelEntries().isEmpty());
    e.seek(21);
    ASSERT_EQ(path->keyframePoints().size(), 2);
    const QRectF b = e.picture();
    EXPECT_NEAR(path->keyframePoints()[1].x(), 96.0 / kWidth * b.width() + b.x(), 1e-6);
    EXPECT_NEAR(path->keyframePoints()[1].y(), 54.0 / kHeight * b.height() + b.y(), 1e-6);

    // With the form there, a drag goes through it: a keyframe in pixels at the playhead.
    e.pressAndMove(QPoint(-20, 10));
    e.release();
    Mlt::Filter* filter = e.preview()->currentFilter();
    Mlt::Animation animation(filter->get_animation("rect"));
    EXPECT_EQ(animation.key_count(), 3);
    EXPECT_TRUE(animation.is_key(21));
    const QRectF moved = e.rectangleAsRegion();
    const mlt_rect written = filter->anim_get_rect("rect", 21, 0);
    EXPECT_NEAR(written.x, moved.x() * kWidth, 1e-6);
    EXPECT_NEAR(written.y, moved.y() * kHeight, 1e-6);
}
