// Ruler, playhead and region highlight on a bare view.

#include "timeline/BasicSegmentItem.h"
#include "timeline/GraphicsScene.h"
#include "timeline/GraphicsView.h"
#include "timeline/Indicator.h"
#include "timeline/TimeLine.h"
#include "timeline/TimeScaleItem.h"

#include <QPainter>
#include <QPicture>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The smallest setup that a timeline runs in: a scene, a shown view and the timeline, without a
// panel or task.
struct Bare
{
    Bare()
        : view(&scene)
        , timeline(&view)
    {
        view.resize(1000, 300);
        view.show();
    }
    // The order matters: members are built from top to bottom and destroyed in reverse, so the
    // scene outlives the view and both outlive the timeline.
    GraphicsScene scene;
    GraphicsView view;
    TimeLine timeline;
};

TEST(TimeLine, NewTimelineAndSizing)
{
    Bare b;
    EXPECT_EQ(b.scene.sceneRect(), QRectF(-40, -45, 10220, 200));
    EXPECT_EQ(b.timeline.ruler->boundingRect(), QRectF(0, 0, 10200, 50));
    EXPECT_EQ(b.timeline.indicator->pos(), QPointF(0, -15));
    EXPECT_EQ(b.timeline.indicator->lineLength, 200);
    EXPECT_EQ(b.timeline.regionInOutItemShow->rect().width(), 0);

    struct Step { int frames, tracks; QRectF scene; int line; };
    // A frame is 10 units wide and the ruler adds 200: 3000 frames give 30200, and the scene is 20
    // wider. 500 frames would need only 5200, so the initial width stays; going back to 2000 does
    // not shrink it either. The height is 200 per track.
    const QList<Step> steps{{500, 2, QRectF(-40, -45, 10220, 400), 400},
                            {3000, 2, QRectF(-40, -45, 30220, 400), 400},
                            {2000, 3, QRectF(-40, -45, 30220, 600), 600}};
    for (const Step& s : steps) {
        b.timeline.setMaxFrame_number(s.frames, s.tracks);
        EXPECT_EQ(b.scene.sceneRect(), s.scene);
        EXPECT_EQ(b.timeline.indicator->lineLength, s.line);
        EXPECT_EQ(b.timeline.ruler->width, int(s.scene.width()) - 20);
    }
}

TEST(TimeLine, RegionHighlightFollowsTheRegionItem)
{
    Bare b;
    // At 10 units a frame, start 100 lands at x 1000 and length 101 becomes width 1010.
    b.timeline.regionInOutItem->setRectFromTime(100, 101, -1, -1);
    b.timeline.regionInOutItem_to_regionInOutItemShow();
    QGraphicsRectItem* show = b.timeline.regionInOutItemShow;
    EXPECT_EQ(show->pos().x(), 1000);
    EXPECT_EQ(show->rect().width(), 1010);
    EXPECT_EQ(show->rect().height(), 1440);
    EXPECT_EQ(show->zValue(), 1);
    EXPECT_EQ(show->brush().color(), QColor(255, 255, 200, 40));
}

TEST(TimeLine, DraggingThePlayheadSnapsToFramesAndReports)
{
    Bare b;
    QSignalSpy moved(&b.timeline, &TimeLine::moveIndicator_position_sig);
    Indicator* playhead = b.timeline.indicator;
    QWidget* vp = b.view.viewport();
    const QPoint grip = b.view.mapFromScene(playhead->mapToScene(QPointF(0, 5)));
    struct Case { double sceneX; double x; int frame; };
    // Positions round to the nearest frame: 123 is 12.3 and goes to 12, while 125 is 12.5 and goes
    // up to 13. Left of the ruler's start, the playhead is held at frame 0.
    for (const Case& c : {Case{123, 120, 12}, Case{125, 130, 13}, Case{-80, 0, 0}}) {
        // Worked out anew for each case, because the previous drag has moved the playhead.
        const QPoint from = b.view.mapFromScene(playhead->mapToScene(QPointF(0, 5)));
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        const QPoint to = b.view.mapFromScene(QPointF(c.sceneX, playhead->y() + 5));
        QTest::mouseMove(vp, to);
        QTest::qWait(70);  // rests on the frame: reported after 50 ms
        EXPECT_EQ(playhead->x(), c.x) << c.sceneX;
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
        ASSERT_FALSE(moved.isEmpty());
        EXPECT_EQ(moved.last().at(0).toInt(), c.frame) << c.sceneX;
        // Dragging moves it sideways only.
        EXPECT_EQ(playhead->y(), -15);
    }
    Q_UNUSED(grip);
}

// Bytes of the picture recorded when the ruler paints the exposed rectangle.
qint64 paintedBytes(TimeScaleItem& ruler, const QRectF& exposed)
{
    // A QPicture records the drawing commands, so its size measures how much was painted without
    // depending on timing.
    QPicture picture;
    QPainter painter(&picture);
    QStyleOptionGraphicsItem option;
    option.exposedRect = exposed;
    ruler.paint(&painter, &option, nullptr);
    // The recording must be ended before its size is read.
    painter.end();
    return picture.size();
}

TEST(TimeLine, RulerPaintsOnlyTheExposedPart)
{
    // A two-hour video: 180 000 frames.
    TimeScaleItem ruler(180000 * 10 + 200, 50);
    const qint64 window = paintedBytes(ruler, QRectF(50000, 0, 1600, 50));
    // A ruler that ignored the exposed rectangle would record equally much both times and fail the
    // lower bound of 5.
    const qint64 wider = paintedBytes(ruler, QRectF(50000, 0, 16000, 50));
    EXPECT_GT(window, 0);
    // Ten times the width, about ten times the work; nowhere near the whole ruler.
    EXPECT_GT(wider, 5 * window);
    EXPECT_LT(wider, 15 * window);
}

} // namespace
