// The task document's region code: rectangle geometry, the analysis and export
// ranges, removal filters made from rectangles (with and without the analysis
// preset), the text region of a frame, the region from the frame on show and
// the position callback.

#include "RegionFixtures.h"
#include "document/MultitrackModel.h"
#include "engines/MergeUtil.h"
#include "support/MltTestEnv.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

constexpr double kEps = 1e-9;

void expectRect(const QRectF& got, const QRectF& want)
{
    EXPECT_NEAR(got.x(), want.x(), kEps);
    EXPECT_NEAR(got.y(), want.y(), kEps);
    EXPECT_NEAR(got.width(), want.width(), kEps);
    EXPECT_NEAR(got.height(), want.height(), kEps);
}

// Frame n of a fixture with and without its subtitles.
struct FramePair
{
    QImage subtitled;
    QImage clean;
    QRect ink() const { return FixtureVideo::differenceBox(subtitled, clean); }
};

FramePair framePair(const FixtureVideoSpec& spec, int n)
{
    return {FixtureVideo::frame(FixtureVideo::make(spec), n), FixtureVideo::frame(FixtureVideo::clean(spec), n)};
}

} // namespace

TEST(DraftContentObjRegions, CentreAndTopLeftForms)
{
    struct Case
    {
        QRectF bounds;
        double a, b, c, d;   // centre form
        QRectF centre;       // its rectangle
        QRectF topLeft;      // (a, b, c, d) read as the top-left form
    };
    const Case cases[] = {
        // The default crop rectangle: the lower half of a 1080p frame.
        {{0, 0, 1920, 1080}, 0.5, 0.75, 0.5, 0.25, {0, 540, 1920, 540}, {960, 810, 960, 270}},
        {{10, 20, 200, 100}, 0.5, 0.5, 0.25, 0.1, {60, 60, 100, 20}, {110, 70, 50, 10}},
        // Nothing is clamped: regions may leave the bounds.
        {{0, 0, 100, 100}, -0.1, 1.0, 0.3, 0.2, {-40, 80, 60, 40}, {-10, 100, 30, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.centre.x());
        expectRect(DraftContentObj::getRect_from_boundingRect(c.bounds, c.a, c.b, c.c, c.d), c.centre);
        expectRect(DraftContentObj::getRect_from_boundingRect_top(c.bounds, c.a, c.b, c.c, c.d), c.topLeft);
        double v[4];
        DraftContentObj::getbl_from_boundingRect(c.bounds, c.centre, &v[0], &v[1], &v[2], &v[3]);
        EXPECT_NEAR(v[0], c.a, kEps);
        EXPECT_NEAR(v[1], c.b, kEps);
        EXPECT_NEAR(v[2], c.c, kEps);
        EXPECT_NEAR(v[3], c.d, kEps);
        DraftContentObj::getbl_from_boundingRect_top(c.bounds, c.topLeft, &v[0], &v[1], &v[2], &v[3]);
        EXPECT_NEAR(v[0], c.a, kEps);
        EXPECT_NEAR(v[1], c.b, kEps);
        EXPECT_NEAR(v[2], c.c, kEps);
        EXPECT_NEAR(v[3], c.d, kEps);
    }
}

TEST(DraftContentObjRegions, AnalysisRange)
{
    DraftContentObj bare;
    EXPECT_EQ(bare.getAnalyseOutTime(), 0);  // no timeline yet
    EXPECT_DOUBLE_EQ(bare.getAnalyseInTime_bl(), 0.0);
    EXPECT_DOUBLE_EQ(bare.getAnalyseOutTime_bl(), 1.0);
    bare.setAnalyseInTime(5);  // signed: the out-frame is still -1
    EXPECT_EQ(bare.getAnalyseInTime(), -1);

    FixtureVideoSpec spec;
    spec.frames = 50;
    auto task = importTask(FixtureVideo::make(spec));
    EXPECT_EQ(task->getAnalyseInTime(), 0);
    EXPECT_EQ(task->getAnalyseOutTime(), 50);  // import sets it to the duration
    task->analyseOuttime = -1;
    EXPECT_EQ(task->getAnalyseOutTime(), 50);
    EXPECT_DOUBLE_EQ(task->getAnalyseOutTime_bl(), 1.0);

    task->setAnalyseOutTime(30);
    task->setAnalyseInTime(40);
    EXPECT_EQ(task->getAnalyseInTime(), 30);
    task->setAnalyseInTime(10);
    task->setAnalyseOutTime(5);
    EXPECT_EQ(task->getAnalyseOutTime(), 10);
    task->setAnalyseOutTime(40);
    EXPECT_DOUBLE_EQ(task->getAnalyseInTime_bl(), 0.2);
    EXPECT_DOUBLE_EQ(task->getAnalyseOutTime_bl(), 0.8);
}

TEST(DraftContentObjRegions, ExportRange)
{
    DraftContentObj task;
    int in = 0, out = 0;
    task.get_OutRegionInOut(in, out);
    EXPECT_EQ(in, -1);
    EXPECT_EQ(out, -1);
    task.set_OutRegionInOut(12, 48);
    task.get_OutRegionInOut(in, out);
    EXPECT_EQ(in, 12);
    EXPECT_EQ(out, 48);
    DraftContentObj::get_OutRegionInOut(in, out, task.private_fenras_Properties);
    EXPECT_EQ(out, 48);
    task.set_OutRegionInOut(-1, -1);
    task.get_OutRegionInOut(in, out);
    EXPECT_EQ(in, -1);
    EXPECT_EQ(out, -1);

    std::unique_ptr<Mlt::Properties> none(DraftContentObj::getFenras_Properties_root(nullptr));
    ASSERT_TRUE(none && none->is_valid());
    EXPECT_EQ(none->count(), 0);
}

TEST(DraftContentObjRegions, DefaultRemovalFilter)
{
    DraftContentObj task;
    std::unique_ptr<Mlt::Filter> filter(task.create_Filter(10, 40));
    ASSERT_TRUE(filter && filter->is_valid());
    EXPECT_STREQ(filter->get("mlt_service"), "Fenra.fullPixType");
    EXPECT_EQ(filter->get_in(), 10);
    EXPECT_EQ(filter->get_out(), 40);
    const std::pair<const char*, const char*> values[] = {
        {"disable", "0"}, {"pixtype", "0"}, {"av.x", "0.4"}, {"av.y", "0.4"}, {"av.w", "0.2"},
        {"av.h", "0.2"},  {"av.show", "0"}, {"medianBlur_ksize", "80"},
    };
    for (const auto& [name, value] : values)
        EXPECT_STREQ(filter->get(name), value) << name;
    EXPECT_EQ(filter->get("_vantrel:uuid"), nullptr);
}

TEST(DraftContentObjRegions, FilterFromRectangleTakesThePresetParametersOnly)
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    auto task = importTask(FixtureVideo::make(spec));
    QList<QRect> none;
    EXPECT_EQ(task->create_FilterToObj_v2(0, 10, none, 640, 360), -1);
    EXPECT_TRUE(removalFilters(*task).isEmpty());

    // Without a preset bag: one is made, empty, and the defaults stay.
    QList<QRect> rects{QRect(QPoint(100, 300), QPoint(299, 339)), QRect(0, 0, 10, 10)};
    QSignalSpy modified(task->model.get(), &MultitrackModel::modified);
    EXPECT_EQ(task->create_FilterToObj_v2(0, 10, rects, 640, 360), 0);
    std::unique_ptr<Mlt::Properties> preset(task->private_fenras_Properties.get_props("analyseFullTypePresetProperties"));
    ASSERT_TRUE(preset && preset->is_valid());
    EXPECT_EQ(preset->count(), 0);

    preset->set("pixtype", 5);
    preset->set("medianBlur_ksize", 33);
    preset->set("av.x", 0.1);
    preset->set("disable", 1);             // not one of the filter's parameters
    preset->set("unrelated", "value");
    EXPECT_EQ(task->create_FilterToObj_v2(20, 70, rects, 640, 360), 0);
    EXPECT_EQ(task->create_FilterToObj(80, 90, rects, 640, 360), 0);
    EXPECT_GE(modified.count(), 3);

    const auto filters = removalFilters(*task);
    ASSERT_EQ(filters.size(), 3);
    EXPECT_EQ(filters[0]->get_int("pixtype"), 0);
    EXPECT_EQ(filters[0]->get_int("medianBlur_ksize"), 80);

    Mlt::Filter& withPreset = *filters[1];
    EXPECT_EQ(withPreset.get_in(), 20);
    EXPECT_EQ(withPreset.get_out(), 70);
    EXPECT_EQ(withPreset.get_int("pixtype"), 5);
    EXPECT_EQ(withPreset.get_int("medianBlur_ksize"), 33);
    EXPECT_STREQ(withPreset.get("disable"), "0");
    EXPECT_EQ(withPreset.get("unrelated"), nullptr);
    // The analysed rectangle, the first of the list, wins over the preset's.
    expectRect(regionOf(withPreset, 640, 360), QRectF(100, 300, 200, 40));

    Mlt::Filter& plain = *filters[2];
    EXPECT_EQ(plain.get_int("pixtype"), 0);
    EXPECT_EQ(plain.get_int("medianBlur_ksize"), 80);
    expectRect(regionOf(plain, 640, 360), QRectF(100, 300, 200, 40));
}

TEST(DraftContentObjRegions, TextRegionOfAFrame)
{
    const FixtureVideoSpec spec = threeSubtitlesVideo();
    const FramePair twoLines = framePair(spec, 50);
    const FramePair noText = framePair(spec, 35);
    ASSERT_FALSE(twoLines.subtitled.isNull());
    ASSERT_FALSE(noText.subtitled.isNull());
    DraftContentObj task;

    struct Case
    {
        QList<double> crop;
        const FramePair* frame;
        bool found;
    };
    const Case cases[] = {
        {{0.5, 0.75, 0.5, 0.25}, &twoLines, true},
        // A crop reaching below the frame: zero pixels there, the same offsets.
        {{0.5, 0.85, 0.5, 0.25}, &twoLines, true},
        {{0.5, 0.25, 0.5, 0.25}, &twoLines, false},  // the text lies outside the crop
        {{0.5, 0.75, 0.5, 0.25}, &noText, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crop[1]);
        task.cropRect = c.crop;
        QImage image = c.frame->subtitled;
        QList<QString> texts{QStringLiteral("kept")};
        QList<QRect> rects{QRect(1, 2, 3, 4)};
        const int result = task.getOCRRect_Main(&image, &texts, &rects);
        if (!c.found) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(rects, (QList<QRect>{QRect(1, 2, 3, 4)}));
            EXPECT_EQ(texts, (QList<QString>{QStringLiteral("kept")}));
            continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(rects.size(), 1);  // both lines in one region
        const QRect ink = c.frame->ink();
        EXPECT_TRUE(rects[0].contains(ink)) << "region " << rects[0].x() << "," << rects[0].y() << " "
                                            << rects[0].width() << "x" << rects[0].height();
        // Grown around the text, but not by much.
        EXPECT_LT(rects[0].height(), ink.height() * 2);
        EXPECT_LT(rects[0].width(), ink.width() + 80);
        EXPECT_TRUE(texts.isEmpty());
    }
}

// Boxes that cannot be lines of captions (taller than wide and than a fifth
// of the frame: a dark object the detector took for text; text in a corner of
// the frame) take no part in the region; any other box does.
TEST(DraftContentObjRegions, TextRegionLeavesOutBoxesThatAreNoCaptionLines)
{
    const QSize frame(640, 480);
    const QPointF corner(10.5, 20.5);
    const QRect line(198, 300, 247, 68);
    const QList<QRect> alone = DraftContentObj::textRegion({line}, corner, frame);
    ASSERT_EQ(alone.size(), 1);
    EXPECT_TRUE(alone[0].contains(line.translated(10, 20)));

    const QRect cup(272, 10, 208, 309);
    EXPECT_TRUE(DraftContentObj::textRegion({cup}, corner, frame).isEmpty());
    EXPECT_EQ(DraftContentObj::textRegion({cup, line}, corner, frame), alone);
    EXPECT_EQ(DraftContentObj::textRegion({line, cup}, corner, frame), alone);

    // A single character is taller than wide but small; two lines merged are
    // tall but wider still: both stay.
    for (const QRect& kept : {QRect(40, 200, 40, 60), QRect(100, 250, 300, 150)}) {
        const QList<QRect> region = DraftContentObj::textRegion({kept, line}, corner, frame);
        ASSERT_EQ(region.size(), 1);
        EXPECT_TRUE(region[0].contains(kept.translated(10, 20)));
        EXPECT_NE(region, alone);
    }

    // Text crammed into a corner of the frame (a clock, a channel's mark) is
    // no caption; a line that reaches only one edge is.
    const QRect clock(-22, -24, 110, 44); // moved to (-12, -4)
    EXPECT_TRUE(DraftContentObj::textRegion({clock}, corner, frame).isEmpty());
    EXPECT_EQ(DraftContentObj::textRegion({clock, line}, corner, frame), alone);
    const QRect bottomRight(540, 430, 100, 40); // moved to (550, 450)-(649, 489)
    EXPECT_TRUE(DraftContentObj::textRegion({bottomRight}, corner, frame).isEmpty());
    for (const QRect& kept : {QRect(200, 430, 240, 40), QRect(-20, 200, 300, 40)})
        EXPECT_EQ(DraftContentObj::textRegion({kept}, corner, frame).size(), 1);
}

TEST(DraftContentObjRegions, RegionFromTheFrameOnShow)
{
    const FixtureVideoSpec spec = threeSubtitlesVideo();
    auto task = importTask(FixtureVideo::make(spec));
    // The frame on show is read from the timeline: no preview is needed.
    ASSERT_FALSE(task->hasPreview());
    const QRect ink = framePair(spec, 10).ink();

    task->seek(10);
    EXPECT_EQ(task->add_Filter_clicked(10), 0);
    EXPECT_EQ(task->grabWidth, 640);   // the grab's own size is written back
    EXPECT_EQ(task->grabHeight, 360);
    task->seek(35);  // no subtitle on show
    EXPECT_EQ(task->add_Filter_clicked(35), 0);

    const auto filters = removalFilters(*task);
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[0]->get_in(), 10);
    EXPECT_EQ(filters[0]->get_out(), 40);
    EXPECT_TRUE(regionOf(*filters[0], 640, 360).contains(QRectF(ink)));
    EXPECT_EQ(filters[0]->get_int("pixtype"), 0);

    EXPECT_EQ(filters[1]->get_in(), 35);
    EXPECT_EQ(filters[1]->get_out(), 65);
    expectRect(regionOf(*filters[1], 1, 1), QRectF(0.4, 0.4, 0.2, 0.2));
    EXPECT_EQ(filters[1]->get_int("pixtype"), 0);
}

TEST(DraftContentObjRegions, PositionCallback)
{
    FixtureVideoSpec spec;
    spec.frames = 50;
    auto task = importTask(FixtureVideo::make(spec));
    std::unique_ptr<Mlt::Filter> filter(task->create_Filter(20, 45));
    task->model->playlistAddFilter(0, *filter);
    const QUuid filterUuid = task->model->ensureHasUuid(*filter);
    Mlt::Playlist track = clipTrack(*task);
    std::unique_ptr<Mlt::Producer> clip(track.get_clip(0));
    ASSERT_TRUE(clip);
    const QUuid clipUuid = task->model->ensureHasUuid(*clip);

    task->model->tractor()->seek(25);
    const Callback_Position_time own = task->get_filter_nowTime(filterUuid, filterUuid, filter.get());
    EXPECT_EQ(own.position, 5);
    EXPECT_EQ(own.start, 20);
    EXPECT_EQ(own.nowTime, 25);
    EXPECT_EQ(task->currentFrame, 25);

    const Callback_Position_time ofClip = task->get_filter_nowTime(filterUuid, clipUuid, filter.get());
    EXPECT_EQ(ofClip.position, 25);
    EXPECT_EQ(ofClip.start, 0);
    EXPECT_EQ(ofClip.nowTime, 25);

    const Callback_Position_time unknown = task->get_filter_nowTime(filterUuid, QUuid::createUuid(), filter.get());
    EXPECT_EQ(unknown.position, 0);
    EXPECT_EQ(unknown.start, 0);
    EXPECT_EQ(unknown.nowTime, 25);
}

// The regions an analysis makes are known as its own, also in a saved and
// reopened project; a later analysis of frames 10..60 takes away what they
// cover there and keeps their parts outside the range (keys on their
// frames). A region added by hand, or one the analysis made and the user
// changed in any way, stays.
TEST(DraftContentObjRegions, AnAnalysisTakesAwayWhatAnEarlierOneMadeOverItsRange)
{
    const QString video = FixtureVideo::make(measuredClip(640, 360, 100, FixtureBackground::Flat));
    using Edit = std::function<void(DraftContentObj&, Mlt::Filter&)>;
    const struct
    {
        const char* name;
        Edit edit;
    } edits[] = {
        {"a value of its form", [](DraftContentObj&, Mlt::Filter& f) { f.set("av.y", 0.5); }},
        {"its method", [](DraftContentObj&, Mlt::Filter& f) { f.set("pixtype", 2); }},
        {"a keyframe", [](DraftContentObj&, Mlt::Filter& f) { f.anim_set("av.x", 0.1, 5, 0, mlt_keyframe_linear); }},
        {"its frames", [](DraftContentObj& t, Mlt::Filter& f) { t.model->setFilterIn_Out(&f, 22, 40); }},
        {"turned off", [](DraftContentObj&, Mlt::Filter& f) { f.set("disable", 1); }},
    };
    const qsizetype editCount = std::size(edits);
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "saved and reopened" : "as made");
        QTemporaryDir dir;
        auto made = importTask(video);
        std::unique_ptr<Mlt::Properties> preset(new Mlt::Properties);
        preset->set("medianBlur_ksize", "0=20;30=60");
        made->private_fenras_Properties.set("analyseFullTypePresetProperties", *preset);
        QList<QRect> band{QRect(0, 280, 640, 40)};
        ASSERT_EQ(made->create_FilterToObj_v2(12, 30, band, 640, 360), 0);   // inside the range
        ASSERT_EQ(made->create_FilterToObj_v2(0, 99, band, 640, 360), 0);    // across it
        ASSERT_EQ(made->create_FilterToObj_v2(50, 80, band, 640, 360), 0);   // from inside to after it
        ASSERT_EQ(made->create_FilterToObj_v2(70, 90, band, 640, 360), 0);   // after it
        ASSERT_EQ(made->create_FilterToObj(20, 40, band, 640, 360), 0);      // the user's
        for (qsizetype i = 0; i < editCount; ++i)
            ASSERT_EQ(made->create_FilterToObj_v2(20, 40, band, 640, 360), 0);
        std::vector<std::unique_ptr<DraftContentObj>> read;
        DraftContentObj* task = made.get();
        if (reopen) {
            read = savedAndReopened({made.get()}, dir.filePath(QStringLiteral("p.fenrapro")));
            ASSERT_EQ(read.size(), 1u);
            task = read.front().get();
        }
        const auto before = removalFilters(*task);
        ASSERT_EQ(before.size(), 5 + editCount);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(DraftContentObj::isAnalysedRegion(*before[i])) << i;
        EXPECT_FALSE(DraftContentObj::isAnalysedRegion(*before[4]));
        for (qsizetype i = 0; i < editCount; ++i) {
            SCOPED_TRACE(edits[i].name);
            ASSERT_TRUE(DraftContentObj::isAnalysedRegion(*before[5 + i]));
            edits[i].edit(*task, *before[5 + i]);
            EXPECT_FALSE(DraftContentObj::isAnalysedRegion(*before[5 + i]));
        }
        task->removeAnalysedRegions(10, 60);
        const auto after = removalFilters(*task);
        QStringList left;
        for (const auto& f : after)
            left << QStringLiteral("%1..%2%3").arg(f->get_in()).arg(f->get_out())
                        .arg(DraftContentObj::isAnalysedRegion(*f) ? QStringLiteral(" analysed") : QString());
        QStringList expected{QStringLiteral("0..9 analysed"), QStringLiteral("70..90 analysed"),
                             QStringLiteral("20..40")};
        for (qsizetype i = 0; i < editCount; ++i)
            expected << (i == 3 ? QStringLiteral("22..40") : QStringLiteral("20..40"));
        expected << QStringLiteral("61..99 analysed") << QStringLiteral("61..80 analysed");
        EXPECT_EQ(left.join(QStringLiteral(", ")).toStdString(), expected.join(QStringLiteral(", ")).toStdString());
        ASSERT_EQ(after.size(), expected.size());
        // The part before the range is the region itself; a region changed by
        // hand is the user's for good, even when changed back.
        EXPECT_EQ(after[0]->get_filter(), before[1]->get_filter());
        Mlt::Filter& method = *after[3 + 1];
        ASSERT_EQ(method.get_filter(), before[5 + 1]->get_filter());
        method.set("pixtype", before[0]->get("pixtype"));
        EXPECT_FALSE(DraftContentObj::isAnalysedRegion(method));
        // The parts after it keep their keys on the frames they were on.
        Mlt::Filter& tail = *after.last();
        EXPECT_EQ(tail.anim_get_int("medianBlur_ksize", 80 - 61, tail.get_length()), 60);
        EXPECT_EQ(before[2]->anim_get_int("medianBlur_ksize", 65 - 50, before[2]->get_length()),
                  tail.anim_get_int("medianBlur_ksize", 65 - 61, tail.get_length()));
        // A saved task holds its numbers to six digits.
        const QRectF r = regionOf(tail, 640, 360);
        EXPECT_NEAR(r.y(), 280, 0.01);
        EXPECT_NEAR(r.height(), 40, 0.01);
    }
}
