// The panel bound to a task: geometry of heads and segments, lanes, and the
// mouse on the view changing the task's model and what it renders.

#include "PanelFixture.h"

#include <QSignalSpy>
#include <QToolButton>

using namespace fenra::test;

namespace {

TEST(VideoTimeVC, HeadsAndSegmentsOfATwoTrackTask)
{
    Panel p;
    p.bind();
    ASSERT_EQ(p.task->model->rowCount(), 2);
    ASSERT_EQ(p.panel.heads.size(), 2);
    const QList<QPointF> headPos{{-30, 30}, {-30, 105}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(p.panel.heads[i]->pos(), headPos[i]);
        EXPECT_EQ(p.panel.heads[i]->rect(), QRectF(0, 0, 20, 70));
    }
    const QList<BasicSegmentItem*> clips = p.ofType(BasicSegmentItem::ClipSegment);
    ASSERT_EQ(clips.size(), 1);
    BasicSegmentItem* clip = clips.first();
    EXPECT_EQ(clip->x(), 0);
    EXPECT_EQ(clip->rect().width(), 600);
    // On the bottom edge of the clip track's head.
    EXPECT_EQ(clip->y() + clip->rect().height(), 105 + 70);
    EXPECT_FALSE(clip->uuid.isNull());
}

TEST(VideoTimeVC, OverlappingFiltersGetLanes)
{
    Panel p;
    addRemoval(*p.task, 0, 9);
    addRemoval(*p.task, 5, 14);
    addRemoval(*p.task, 10, 19);
    p.bind();
    const QList<BasicSegmentItem*> filters = p.ofType(BasicSegmentItem::FilterSegment);
    ASSERT_EQ(filters.size(), 3);
    // Scene lanes: [0,10) and [5,15) overlap, [10,20) reuses lane 0.
    BasicSegmentItem* head = p.panel.heads.last();
    EXPECT_EQ(head->rect().height(), 80);
    struct Row { qint64 start; double y; double height; };
    const QList<Row> table{{0, 105 + 80 - 40 - 20, 20}, {5, 105 + 80 - 40 - 40, 20}, {10, 105 + 80 - 40 - 20, 20}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(filters[i]->start, table[i].start);
        EXPECT_EQ(filters[i]->y(), table[i].y) << i;
        EXPECT_EQ(filters[i]->rect().height(), table[i].height) << i;
        EXPECT_EQ(filters[i]->x(), table[i].start * 10);
        EXPECT_EQ(filters[i]->rect().width(), 100);
    }
    // The clip sits in the bottom 40 pixels of its head.
    BasicSegmentItem* clip = p.ofType(BasicSegmentItem::ClipSegment).first();
    EXPECT_EQ(clip->y(), 105 + 80 - 40);
    // For a person to look at: FENRA_SCREENSHOT names a PNG file.
    if (qEnvironmentVariableIsSet("FENRA_SCREENSHOT")) {
        p.panel.timeline->indicator->SetFrame(12);
        p.panel.setOutRegionInOut(0);
        p.panel.scene->update();
        QTest::qWait(50);
        p.panel.grab().save(qEnvironmentVariable("FENRA_SCREENSHOT"));
    }
}


std::unique_ptr<Mlt::Filter> filterRow(DraftContentObj& task, int row)
{
    const QModelIndex track = task.model->index(clipRow(task), 0);
    const int clips = task.model->getTrackPlaylist(clipRow(task)).count();
    return std::unique_ptr<Mlt::Filter>(static_cast<Mlt::Filter*>(
        task.model->index(clips + row, 0, track).data(MultitrackModel::FilterRole).value<void*>()));
}

TEST(VideoTimeVC, RightTrimOfAFilterReachesModelAndPicture)
{
    Panel p;
    addRemoval(*p.task, 10, 19);
    p.bind();
    const QRect region(40, 30, 60, 30);
    const QImage before = renderTask(*p.task, 22);
    BasicSegmentItem* filter = p.ofType(BasicSegmentItem::FilterSegment).first();
    const QPoint grip = p.at(filter, 0.95);
    p.drag(grip, grip + QPoint(50, 0));
    EXPECT_EQ(filterRow(*p.task, 0)->get_in(), 10);
    EXPECT_EQ(filterRow(*p.task, 0)->get_out(), 24);
    EXPECT_EQ(filter->duration, 15);
    EXPECT_EQ(filter->rect().width(), 150);
    // Frame 22 is now under the removal filter.
    const QImage after = renderTask(*p.task, 22);
    EXPECT_GT(meanDifference(before, after, region), 8.0);
    EXPECT_LT(meanDifference(before, after, QRect(0, 70, 160, 20)), 1.0);
}

TEST(VideoTimeVC, LeftTrimOfAFilterKeepsItsKeysOnTheirFrames)
{
    Panel p;
    addRemoval(*p.task, 10, 29);
    {
        auto f = filterRow(*p.task, 0);
        f->set("av.x", "0=0.1;19=0.5");
    }
    p.bind();
    auto valueAt = [&](int frame) {
        auto f = filterRow(*p.task, 0);
        return f->anim_get_double("av.x", frame - f->get_in(), f->get_length());
    };
    const double at20 = valueAt(20);
    const double at29 = valueAt(29);
    BasicSegmentItem* filter = p.ofType(BasicSegmentItem::FilterSegment).first();
    const QPoint grip = p.at(filter, 0.02);
    p.drag(grip, grip + QPoint(50, 0));
    EXPECT_EQ(filterRow(*p.task, 0)->get_in(), 15);
    EXPECT_EQ(filterRow(*p.task, 0)->get_out(), 29);
    EXPECT_NEAR(valueAt(20), at20, 1e-6);
    EXPECT_NEAR(valueAt(29), at29, 1e-6);
}

TEST(VideoTimeVC, LeftTrimOfTheClipMovesItsInPoint)
{
    Panel p;
    p.bind();
    BasicSegmentItem* clip = p.ofType(BasicSegmentItem::ClipSegment).first();
    const QImage before = renderTask(*p.task, 5);
    const QImage source15 = renderTask(*p.task, 15);
    const QPoint grip = p.at(clip, 0.005);
    p.drag(grip, grip + QPoint(100, 0));
    const QModelIndex row = p.task->model->makeIndex(clipRow(*p.task), 1);
    EXPECT_EQ(row.data(MultitrackModel::StartRole).toInt(), 10);
    EXPECT_EQ(row.data(MultitrackModel::InPointRole).toInt(), 10);
    EXPECT_EQ(row.data(MultitrackModel::DurationRole).toInt(), 50);
    EXPECT_TRUE(p.task->model->makeIndex(clipRow(*p.task), 0).data(MultitrackModel::IsBlankRole).toBool());
    // Frame 5 lost its picture; frame 15 still shows source frame 15.
    EXPECT_GT(meanDifference(before, renderTask(*p.task, 5), QRect(0, 0, 160, 96)), 20.0);
    EXPECT_LT(meanDifference(source15, renderTask(*p.task, 15), QRect(0, 0, 160, 96)), 1.0);
}

TEST(VideoTimeVC, GroupMoveWritesEverySelectedFilterAndResendsTheClickedSegment)
{
    Panel p;
    addRemoval(*p.task, 0, 9);
    addRemoval(*p.task, 20, 29);
    p.bind();
    QSignalSpy clicked(&p.panel, &VideoTimeVC::clicked_FilterClit_sig);
    QList<BasicSegmentItem*> filters = p.ofType(BasicSegmentItem::FilterSegment);
    ASSERT_EQ(filters.size(), 2);
    p.selectOnly(filters);
    const QUuid pressed = filters[0]->uuid;
    const QPoint body = p.at(filters[0], 0.5);
    p.drag(body, body + QPoint(35, 0));
    // Each snapped on its own to whole frames.
    EXPECT_EQ(filterRow(*p.task, 0)->get_in(), 4);
    EXPECT_EQ(filterRow(*p.task, 0)->get_out(), 13);
    EXPECT_EQ(filterRow(*p.task, 1)->get_in(), 24);
    // The rebuild replaced the segments; the receivers were handed the new one.
    ASSERT_FALSE(clicked.isEmpty());
    auto* last = clicked.last().at(0).value<BasicSegmentItem*>();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->uuid, pressed);
    EXPECT_TRUE(p.panel.segments().contains(last));
    EXPECT_EQ(p.panel.selectedSegments().size(), 2);
    filters = p.ofType(BasicSegmentItem::FilterSegment);
    EXPECT_EQ(filters[0]->x(), 40);
    EXPECT_EQ(filters[1]->x(), 240);
}

// A region or a caption dragged by its right end or moved, alone or with
// others, stops at the video's last frame: the task keeps its length.
TEST(VideoTimeVC, DragsStopAtTheVideosLastFrame)
{
    enum class Grip { RightEnd, Body };
    const struct
    {
        const char* name;
        bool dragCaption;   // the caption is dragged, else the region
        Grip grip;
        bool both;          // region and caption selected together
        QPair<int, int> region;
        QPair<int, int> caption;
    } cases[] = {
        {"a region's right end", false, Grip::RightEnd, false, {30, 89}, {10, 70}},
        {"a region moved", false, Grip::Body, false, {70, 89}, {10, 70}},
        {"a caption's right end", true, Grip::RightEnd, false, {30, 49}, {10, 89}},
        {"a caption moved", true, Grip::Body, false, {30, 49}, {29, 89}},
        {"a region and a caption moved together", true, Grip::Body, true, {49, 68}, {29, 89}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(smallClip(90));
        addRemoval(*p.task, 30, 49);
        p.bind();
        p.panel.timeline->indicator->SetFrame(10);
        p.task->currentFrame = 10;
        p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
        p.settle();
        BasicSegmentItem* region = p.ofType(BasicSegmentItem::FilterSegment).value(0);
        BasicSegmentItem* caption = nullptr;
        for (BasicSegmentItem* s : p.ofType(BasicSegmentItem::ClipSegment))
            if (s->isSubtitle)
                caption = s;
        ASSERT_TRUE(region && caption);
        BasicSegmentItem* dragged = c.dragCaption ? caption : region;
        p.selectOnly(c.both ? QList<BasicSegmentItem*>{region, caption} : QList<BasicSegmentItem*>{dragged});
        const QPoint from = p.at(dragged, c.grip == Grip::RightEnd ? 0.99 : 0.5);
        p.drag(from, from + QPoint(600, 0));

        const auto filters = p.task->model->clipTrackFilters();
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(qMakePair(filters[0]->get_in(), filters[0]->get_out()), c.region);
        Mlt::Playlist overlay = p.task->model->getTrackPlaylist(0);
        std::unique_ptr<Mlt::ClipInfo> info = p.task->model->getClipInfo(0, p.task->model->clipIndex(0, c.caption.first));
        ASSERT_TRUE(info && !overlay.is_blank(info->clip));
        EXPECT_EQ(qMakePair(info->start, info->start + info->frame_count - 1), c.caption);
        EXPECT_EQ(p.task->model->contentEnd(0), c.caption.second + 1);
        EXPECT_EQ(p.task->model->getDuration(), 90);
    }
}

TEST(VideoTimeVC, KeysClicksAndZoom)
{
    Panel p;
    addRemoval(*p.task, 0, 9);
    addRemoval(*p.task, 20, 29);
    p.bind();
    QSignalSpy save(&p.panel, &VideoTimeVC::saveRequested);
    QTest::keyClick(p.panel.view, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(p.panel.view, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(save.size(), 1);

    // A blank click: nothing clicked, then the task's model.
    QSignalSpy clicked(&p.panel, &VideoTimeVC::clicked_FilterClit_sig);
    QList<QAbstractItemModel*> doubled;
    QObject::connect(&p.panel, &VideoTimeVC::doubleClicked_FilterClit_sig,
                     [&](QAbstractItemModel* model) { doubled << model; });
    const QPoint blank = p.toView(QPointF(800, 300));
    QTest::mouseClick(p.viewport(), Qt::LeftButton, {}, blank);
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.last().at(0).value<BasicSegmentItem*>(), nullptr);
    ASSERT_EQ(doubled.size(), 1);
    EXPECT_EQ(doubled.last(), p.task->model.get());

    // A double click on empty space seeks there.
    QTest::mouseDClick(p.viewport(), Qt::LeftButton, {}, p.toView(QPointF(233, 300)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.task->gerPosition() == 23; }, 120000)) << p.task->gerPosition();

    // A band from lower right to upper left selects both filters, not the clip.
    const QList<BasicSegmentItem*> filters = p.ofType(BasicSegmentItem::FilterSegment);
    p.drag(p.toView(QPointF(350, filters[0]->y() + 25)), p.toView(QPointF(50, filters[0]->y() + 5)));
    EXPECT_EQ(p.panel.selectedSegments().size(), 2);
    for (BasicSegmentItem* s : p.panel.selectedSegments())
        EXPECT_EQ(s->clipType, BasicSegmentItem::FilterSegment);

    // Zoom: "+" does nothing at scale 1; "-" zooms out; "+" brings it back.
    QTest::keyClick(p.panel.view, Qt::Key_Equal);
    EXPECT_DOUBLE_EQ(p.panel.view->transform().m11(), 1.0);
    p.panel.timeline->setMaxFrame_number(1000, 2);
    QTest::keyClick(p.panel.view, Qt::Key_Minus);
    EXPECT_NEAR(p.panel.view->transform().m11(), 1 / 1.8, 1e-9);
    QTest::keyClick(p.panel.view, Qt::Key_Equal);
    EXPECT_NEAR(p.panel.view->transform().m11(), 1.0, 1e-9);
}

TEST(VideoTimeVC, RebuildsReleaseTheWrappersTheModelHandsOut)
{
    Panel p;
    addRemoval(*p.task, 0, 9);
    p.bind();
    // Frames the preview has in hand hold references too.
    if (p.task->previewConsumer)
        p.task->stopPreview();
    auto counts = [&] {
        auto filter = filterRow(*p.task, 0);
        Mlt::Playlist playlist = p.task->model->getTrackPlaylist(clipRow(*p.task));
        std::unique_ptr<Mlt::Producer> cut(playlist.get_clip(0));
        // Less the wrappers held here.
        return QPoint(filter->ref_count() - 1, cut->ref_count() - 1);
    };
    const QPoint bound = counts();
    auto* refresh = p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_Refresh_timelin"));
    refresh->click();
    const QPoint once = counts();
    EXPECT_LE(once.x(), bound.x());
    EXPECT_LE(once.y(), bound.y());
    for (int i = 0; i < 5; ++i)
        refresh->click();
    EXPECT_EQ(counts(), once);
}

} // namespace

// An analysis replaces the regions it made over its frames and keeps those
// the user changed: right after it, without a rebuild, the timeline shows
// every region the task holds, one segment each, on its frames, a region
// added over a changed one in a lane of its own.
TEST(VideoTimeVC, EveryRegionAnAnalysisLeavesIsShownWithoutARebuild)
{
    Panel p;
    const QList<QRect> band{QRect(0, 60, 160, 20)};
    auto analysed = [&](int in, int out) {
        QList<QRect> rects = band;
        ASSERT_EQ(p.task->create_FilterToObj_v2(in, out, rects, 160, 96), 0);
    };
    analysed(0, 19);
    analysed(25, 45);
    analysed(50, 59);
    p.bind();
    ASSERT_EQ(p.ofType(BasicSegmentItem::FilterSegment).size(), 3);
    // The user moves the second region; the analysis runs again over 0..54,
    // as the analysis worker hands its regions over.
    filterRow(*p.task, 1)->set("av.y", 0.5);
    p.task->removeAnalysedRegions(0, 54);
    analysed(0, 19);
    analysed(22, 40);
    p.settle();

    struct Region
    {
        mlt_filter filter;
        qint64 start, duration;
        bool operator==(const Region& o) const { return filter == o.filter && start == o.start && duration == o.duration; }
        bool operator<(const Region& o) const { return start != o.start ? start < o.start : filter < o.filter; }
    };
    QList<Region> held, shown;
    const QModelIndex track = p.task->model->index(clipRow(*p.task), 0);
    const int clips = p.task->model->getTrackPlaylist(clipRow(*p.task)).count();
    for (int r = clips; r < p.task->model->rowCount(track); ++r) {
        const QModelIndex row = p.task->model->index(r, 0, track);
        held.append({filterRow(*p.task, r - clips)->get_filter(), row.data(MultitrackModel::StartRole).toLongLong(),
                     row.data(MultitrackModel::DurationRole).toLongLong()});
    }
    const QList<BasicSegmentItem*> segments = p.ofType(BasicSegmentItem::FilterSegment);
    for (BasicSegmentItem* s : segments)
        shown.append({s->filter ? s->filter->get_filter() : nullptr, s->start, s->duration});
    std::sort(held.begin(), held.end());
    std::sort(shown.begin(), shown.end());
    // The changed region, the two the analysis added and the frames after
    // its range of the last one.
    ASSERT_EQ(held.size(), 4);
    EXPECT_EQ(shown.size(), held.size());
    EXPECT_TRUE(shown == held);
    // Segments that share frames lie in lanes of their own.
    for (BasicSegmentItem* a : segments)
        for (BasicSegmentItem* b : segments)
            if (a != b && a->start < b->start + b->duration && b->start < a->start + a->duration)
                EXPECT_NE(a->y(), b->y()) << a->start << " and " << b->start;
}
