// The region analysis on real videos: one removal filter per subtitle frame by
// frame, one full-width band in fast mode, none without text; the analysis
// preset; progress; pause, resume and stop; and no deadlock when the GUI
// thread waits for a stopped analysis.

#include "RegionFixtures.h"
#include "document/MultitrackModel.h"
#include "document/PPOCR_onnx_strategy_Worker.h"
#include "engines/MergeUtil.h"
#include "support/MltTestEnv.h"

#include <QSet>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

// The worker in a thread of its own, started as the editor's analysis tab
// starts it: the thread's `started` runs the analysis.
struct AnalysisThread
{
    explicit AnalysisThread(DraftContentObj& task)
    {
        worker.draft = &task;
        worker.moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, &worker, &PPOCR_onnx_strategy_Worker::doWork_V2);
        QObject::connect(&worker, &PPOCR_onnx_strategy_Worker::end_sig, &thread, &QThread::quit,
                         Qt::DirectConnection);
    }
    ~AnalysisThread()
    {
        worker.stop();
        thread.quit();
        thread.wait();
    }
    // Runs one analysis and waits for its end while the GUI thread serves the
    // worker's hand-overs; the progress values in `progress`.
    bool run(QList<int>* progress = nullptr)
    {
        QSignalSpy ended(&worker, &PPOCR_onnx_strategy_Worker::end_sig);
        QSignalSpy reported(&worker, &PPOCR_onnx_strategy_Worker::progress_sig);
        thread.start();
        // Minutes on a loaded machine; a run that still has not ended is
        // stopped first, or its hand-over would wait for this thread for ever.
        const bool ok = ended.wait(500000);
        if (!ok)
            worker.stop();
        thread.wait();
        if (progress)
            for (const QList<QVariant>& args : reported)
                *progress << args.at(0).toInt();
        return ok;
    }

    PPOCR_onnx_strategy_Worker worker;
    QThread thread;
};

struct Truth
{
    int first, last;
    QRect ink;  // union of the subtitle's ink on its first and last frame
};

// Where the subtitles of a fixture really are: its lines grouped by frames.
QList<Truth> truthOf(const FixtureVideoSpec& spec)
{
    const QString subtitled = FixtureVideo::make(spec);
    const QString clean = FixtureVideo::clean(spec);
    QList<Truth> truth;
    for (const FixtureSubtitle& line : spec.subtitles) {
        if (!truth.isEmpty() && truth.last().first == line.firstFrame)
            continue;  // a second line of the same subtitle: in the same ink
        QRect ink;
        for (int n : {line.firstFrame, line.lastFrame})
            ink |= FixtureVideo::differenceBox(FixtureVideo::frame(subtitled, n), FixtureVideo::frame(clean, n));
        truth.append({line.firstFrame, line.lastFrame, ink});
    }
    return truth;
}

// Serves the GUI thread's events until `done` holds or `ms` have passed.
bool serveUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return done();
}

// The progress that a run of `samples` frames reports.
QList<int> expectedProgress(int samples)
{
    QList<int> values;
    for (int k = 0; k < samples; ++k)
        values << int(double(k) / samples * 100 - 1);
    values << 100;
    return values;
}

} // namespace

TEST(RegionAnalysis, FrameByFrameGivesOneFilterPerSubtitleWithThePreset)
{
    const FixtureVideoSpec spec = threeSubtitlesVideo();
    const QList<Truth> truth = truthOf(spec);
    ASSERT_EQ(truth.size(), 3);
    auto task = importTask(FixtureVideo::make(spec));
    task->analyseSubRecModeType = 1;
    std::unique_ptr<Mlt::Properties> preset(task->private_fenras_Properties.get_props("analyseFullTypePresetProperties"));
    if (!preset || !preset->is_valid()) {
        Mlt::Properties empty;
        task->private_fenras_Properties.set("analyseFullTypePresetProperties", empty);
        preset.reset(task->private_fenras_Properties.get_props("analyseFullTypePresetProperties"));
    }
    preset->set("pixtype", 5);
    preset->set("Mask_Blur_size", 9);
    preset->set("disable", 1);
    preset->set("unrelated", "value");

    AnalysisThread analysis(*task);
    QList<int> progress;
    ASSERT_TRUE(analysis.run(&progress));
    EXPECT_EQ(progress, expectedProgress(100));
    EXPECT_EQ(task->analyseState, 3);

    const auto filters = removalFilters(*task);
    ASSERT_EQ(filters.size(), truth.size());
    for (int i = 0; i < truth.size(); ++i) {
        SCOPED_TRACE(i);
        Mlt::Filter& filter = *filters[i];
        EXPECT_NEAR(filter.get_in(), truth[i].first, 2);
        EXPECT_NEAR(filter.get_out(), truth[i].last, 2);
        const QRectF region = regionOf(filter, spec.width, spec.height);
        EXPECT_TRUE(region.contains(QRectF(truth[i].ink)))
            << "region " << region.x() << "," << region.y() << " " << region.width() << "x" << region.height()
            << " ink " << truth[i].ink.x() << "," << truth[i].ink.y() << " " << truth[i].ink.width() << "x"
            << truth[i].ink.height();
        EXPECT_LT(region.height(), truth[i].ink.height() * 2);
        EXPECT_EQ(filter.get_int("pixtype"), 5);
        EXPECT_EQ(filter.get_int("Mask_Blur_size"), 9);
        EXPECT_STREQ(filter.get("disable"), "0");
        EXPECT_EQ(filter.get("unrelated"), nullptr);
    }
}

// Frame by frame, most frames take the region of the detected frames around
// them; the regions are those of detecting every frame, on a video with cuts,
// a subtitle that changes into another, one that stays across a cut and a
// second line that comes and goes under it.
TEST(RegionAnalysis, SettledFramesGiveTheRegionsOfDetectingEveryFrame)
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 160;
    spec.audio = false;
    spec.background = FixtureBackground::Shots;
    spec.cuts = {50, 100};
    spec.subtitles = {
        {QStringLiteral("第一句字幕 first"), 5, 34, 200, 292, 28},
        {QStringLiteral("马上换成了另外一句 second line"), 35, 60, 130, 292, 28},
        {QStringLiteral("这一句一直都在"), 70, 152, 220, 292, 28},
        {QStringLiteral("上面一行来了又走"), 110, 131, 210, 250, 28},
    };
    const QString video = FixtureVideo::make(spec);

    struct Run
    {
        QList<std::shared_ptr<Mlt::Filter>> filters;
        std::unique_ptr<DraftContentObj> task;
        int detected = 0;
    };
    auto analyse = [&](int stride) {
        Run run;
        run.task = importTask(video);
        run.task->analyseSubRecModeType = 1;
        PPOCR_onnx_strategy_Worker worker;
        worker.draft = run.task.get();
        worker.detectionStride = stride;
        QSignalSpy reported(&worker, &PPOCR_onnx_strategy_Worker::progress_sig);
        worker.doWork_V2();
        EXPECT_EQ(reported.size(), spec.frames + 1);
        run.detected = worker.detectedFrames();
        run.filters = removalFilters(*run.task);
        return run;
    };
    const Run reference = analyse(1);
    const Run settled = analyse(0);
    EXPECT_EQ(reference.detected, spec.frames);
    EXPECT_LT(settled.detected, spec.frames / 2);
    ASSERT_GE(reference.filters.size(), 3);
    ASSERT_EQ(settled.filters.size(), reference.filters.size());
    for (int i = 0; i < reference.filters.size(); ++i) {
        SCOPED_TRACE(i);
        Mlt::Filter& want = *reference.filters[i];
        Mlt::Filter& got = *settled.filters[i];
        EXPECT_NEAR(got.get_in(), want.get_in(), 1);
        EXPECT_NEAR(got.get_out(), want.get_out(), 1);
        const QRectF a = regionOf(want, spec.width, spec.height);
        const QRectF b = regionOf(got, spec.width, spec.height);
        EXPECT_GT(calculateOverlap(a.toRect(), b.toRect()), 0.9)
            << a.x() << "," << a.y() << " " << a.width() << "x" << a.height() << " against " << b.x() << ","
            << b.y() << " " << b.width() << "x" << b.height();
    }
}

TEST(RegionAnalysis, FastModeGivesOneFullWidthBandOverTheRange)
{
    const FixtureVideoSpec spec = sameHeightSubtitlesVideo();
    const QList<Truth> truth = truthOf(spec);
    auto task = importTask(FixtureVideo::make(spec));
    ASSERT_EQ(task->analyseSubRecModeType, 0);

    AnalysisThread analysis(*task);
    QList<int> progress;
    ASSERT_TRUE(analysis.run(&progress));
    // 100 frames: 30 samples, every third frame.
    EXPECT_EQ(progress, expectedProgress(30));
    EXPECT_EQ(task->analyseState, 3);

    const auto filters = removalFilters(*task);
    ASSERT_EQ(filters.size(), 1);
    Mlt::Filter& band = *filters[0];
    EXPECT_EQ(band.get_in(), 0);
    EXPECT_EQ(band.get_out(), 99);  // the range's last frame, not one past it
    const QRectF region = regionOf(band, spec.width, spec.height);
    EXPECT_DOUBLE_EQ(region.left(), 0.0);
    EXPECT_DOUBLE_EQ(region.width(), spec.width);
    for (const Truth& t : truth) {
        EXPECT_LE(region.top(), t.ink.top());
        EXPECT_GE(region.bottom(), t.ink.bottom() + 1);
    }
    EXPECT_LT(region.height(), truth[0].ink.height() * 2);
}

TEST(RegionAnalysis, ShortRangeInFastModeIsReadFrameByFrame)
{
    const FixtureVideoSpec spec = sameHeightSubtitlesVideo();
    auto task = importTask(FixtureVideo::make(spec));
    task->setAnalyseInTime(44);
    task->setAnalyseOutTime(64);  // frames 44 .. 63, fewer than the 30 samples

    PPOCR_onnx_strategy_Worker worker;
    worker.draft = task.get();
    QSignalSpy reported(&worker, &PPOCR_onnx_strategy_Worker::progress_sig);
    worker.doWork_V2();  // on the GUI thread, as a direct call
    ASSERT_EQ(reported.size(), 21);
    EXPECT_EQ(reported.first().at(0).toInt(), -1);
    EXPECT_EQ(reported.at(1).at(0).toInt(), 4);  // 1 of 20 frames
    const auto filters = removalFilters(*task);
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0]->get_in(), 44);
    EXPECT_EQ(filters[0]->get_out(), 63);
}

TEST(RegionAnalysis, VideoWithoutTextGivesNoFilter)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto task = importTask(FixtureVideo::clean(threeSubtitlesVideo()));
        task->analyseSubRecModeType = mode;
        task->setAnalyseOutTime(60);
        PPOCR_onnx_strategy_Worker worker;
        worker.draft = task.get();
        QSignalSpy reported(&worker, &PPOCR_onnx_strategy_Worker::progress_sig);
        QSignalSpy ended(&worker, &PPOCR_onnx_strategy_Worker::end_sig);
        worker.doWork_V2();
        EXPECT_EQ(ended.size(), 1);
        ASSERT_FALSE(reported.isEmpty());
        EXPECT_EQ(reported.last().at(0).toInt(), 100);
        EXPECT_EQ(task->analyseState, 3);
        EXPECT_TRUE(removalFilters(*task).isEmpty());
    }
}

TEST(RegionAnalysis, StopLeavesTheAnalysisPendingAndASecondRunWorks)
{
    auto task = importTask(FixtureVideo::make(threeSubtitlesVideo()));
    task->analyseSubRecModeType = 1;
    ASSERT_EQ(task->analyseState, 1);
    AnalysisThread analysis(*task);
    // Stop from the worker's own thread once a fifth of the frames are read.
    QMetaObject::Connection stopper = QObject::connect(
        &analysis.worker, &PPOCR_onnx_strategy_Worker::progress_sig, &analysis.worker,
        [&](int p) {
            if (p >= 20)
                analysis.worker.stop();
        },
        Qt::DirectConnection);
    QList<int> progress;
    ASSERT_TRUE(analysis.run(&progress));
    EXPECT_EQ(progress.last(), 20);
    EXPECT_FALSE(progress.contains(100));
    EXPECT_EQ(task->analyseState, 1);
    EXPECT_TRUE(removalFilters(*task).isEmpty());

    QObject::disconnect(stopper);
    progress.clear();
    ASSERT_TRUE(analysis.run(&progress));  // its own stop flag is cleared at the start
    EXPECT_EQ(progress.last(), 100);
    EXPECT_EQ(task->analyseState, 3);
    EXPECT_EQ(removalFilters(*task).size(), 3);
}

TEST(RegionAnalysis, PauseHoldsTheRunResumeGoesOnStopWhilePausedEndsIt)
{
    auto task = importTask(FixtureVideo::make(threeSubtitlesVideo()));
    task->analyseSubRecModeType = 1;
    AnalysisThread analysis(*task);
    std::atomic<int> reports{0};
    std::atomic<int> last{-2};
    QObject::connect(
        &analysis.worker, &PPOCR_onnx_strategy_Worker::progress_sig, &analysis.worker,
        [&](int p) {
            ++reports;
            last = p;
            if (p == -1 || p == 49)
                analysis.worker.pause();
        },
        Qt::DirectConnection);
    QSignalSpy ended(&analysis.worker, &PPOCR_onnx_strategy_Worker::end_sig);
    analysis.thread.start();

    // Paused after the first frame: nothing more comes.
    ASSERT_TRUE(serveUntil([&] { return reports == 1; }, 120000));
    serveUntil([] { return false; }, 300);
    EXPECT_EQ(reports, 1);
    analysis.worker.resume();
    // Paused again half-way; a stop then ends the run without filters.
    ASSERT_TRUE(serveUntil([&] { return last == 49; }, 120000));
    serveUntil([] { return false; }, 300);
    EXPECT_EQ(last, 49);
    EXPECT_EQ(reports, 51);
    analysis.worker.stop();
    EXPECT_TRUE(analysis.thread.wait(QDeadlineTimer(60000)));
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(last, 49);
    EXPECT_EQ(task->analyseState, 1);
    EXPECT_TRUE(removalFilters(*task).isEmpty());
}

TEST(RegionAnalysis, StopFlagsAtTheStart)
{
    auto task = importTask(FixtureVideo::make(sameHeightSubtitlesVideo()));
    {
        // A caller's flag that is already set: the run ends before any frame.
        std::atomic<bool> batchStop{true};
        PPOCR_onnx_strategy_Worker worker;
        worker.draft = task.get();
        worker.setStopP(&batchStop);
        EXPECT_TRUE(worker.externalStop);
        QSignalSpy reported(&worker, &PPOCR_onnx_strategy_Worker::progress_sig);
        QSignalSpy ended(&worker, &PPOCR_onnx_strategy_Worker::end_sig);
        worker.doWork_V2();
        EXPECT_EQ(ended.size(), 1);
        EXPECT_TRUE(reported.isEmpty());
        EXPECT_TRUE(batchStop);  // never cleared by the worker
        EXPECT_EQ(task->analyseState, 1);
    }
    {
        // The worker's own flag, set before the run, is cleared at its start.
        PPOCR_onnx_strategy_Worker worker;
        worker.draft = task.get();
        worker.setStopP(nullptr);
        EXPECT_FALSE(worker.externalStop);
        worker.stop();
        EXPECT_TRUE(worker.getIsStop());
        worker.doWork_V2();
        EXPECT_FALSE(worker.getIsStop());
        EXPECT_EQ(task->analyseState, 3);
        EXPECT_EQ(removalFilters(*task).size(), 1);
    }
}

TEST(RegionAnalysis, GuiThreadBlockedOnAStoppedAnalysisDoesNotDeadlock)
{
    auto task = importTask(FixtureVideo::make(threeSubtitlesVideo()));
    AnalysisThread analysis(*task);
    QSignalSpy ended(&analysis.worker, &PPOCR_onnx_strategy_Worker::end_sig);
    analysis.thread.start();
    // The GUI thread serves no events here, so the worker waits in its first
    // hand-over; a stop must free it while this thread blocks in wait().
    QThread::msleep(200);
    analysis.worker.stop();
    analysis.thread.quit();
    EXPECT_TRUE(analysis.thread.wait(QDeadlineTimer(60000)));
    EXPECT_EQ(ended.size(), 1);
    EXPECT_EQ(task->analyseState, 1);
    QCoreApplication::processEvents();  // the given-up hand-over does nothing
    EXPECT_TRUE(removalFilters(*task).isEmpty());
}

namespace {

// The removal filters that a run of the analysis in `mode` (0 fast, 1 frame
// by frame) makes on `video`, its area the whole frame (as a user sets it for
// captions that may stand anywhere).
QList<std::shared_ptr<Mlt::Filter>> analyseWholeFrame(const QString& video, int mode)
{
    auto task = importTask(video);
    task->cropRect = {0.5, 0.5, 0.5, 0.5};
    task->analyseSubRecModeType = mode;
    PPOCR_onnx_strategy_Worker worker;
    worker.draft = task.get();
    worker.doWork_V2();
    EXPECT_EQ(task->analyseState, 3);
    // The filters stay valid after the task: they hold references of their own.
    return removalFilters(*task);
}

QString describe(const QRectF& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// The 1080p test pattern's moving shapes (a cross, a diagonal line, a
// checkerboard, a dark square) and its clock in the corner are no captions:
// no region in either mode.
TEST(RegionAnalysis, MovingShapesWithoutACaptionGiveNoRegion)
{
    FixtureVideoSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.frames = 40;
    spec.audio = false;
    spec.background = FixtureBackground::TestSrc2;
    spec.square = true;
    spec.squareSpec.size = 120;
    spec.squareSpec.color = QStringLiteral("0x202020");
    const QString video = FixtureVideo::make(spec);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        for (const auto& filter : analyseWholeFrame(video, mode))
            ADD_FAILURE() << "a region over frames " << filter->get_in() << ".." << filter->get_out() << " at "
                          << describe(regionOf(*filter, spec.width, spec.height)).toStdString();
    }
}

// Captions beside moving objects, coloured without outline, and of a single
// letter: frame by frame each makes one region over its own frames that holds
// its letters and nothing far from them.
TEST(RegionAnalysis, EachCaptionAloneMakesARegionOverItsFrames)
{
    struct Case
    {
        const char* name;
        FixtureBackground background;
        QList<FixtureSubtitle> captions;
        QSize size = QSize(640, 360);
        int frames = 100;
    };
    auto caption = [](const QString& text, int first, int last, int x, const QString& colour, int border,
                      int y = 292, int size = 28) {
        FixtureSubtitle t{text, first, last, x, y, size};
        t.color = colour;
        t.borderWidth = border;
        return t;
    };
    const Case cases[] = {
        {"a caption beside the 1080p test pattern's moving shapes and clock", FixtureBackground::TestSrc2,
         {caption(QStringLiteral("图形旁边的字幕"), 10, 30, 764, QStringLiteral("white"), 3, 960, 56)}, QSize(1920, 1080),
         40},
        {"yellow, then cyan letters without outline", FixtureBackground::Pan,
         {caption(QStringLiteral("黄色的字幕在这里"), 10, 45, 208, QStringLiteral("yellow"), 0),
          caption(QStringLiteral("Cyan letters here"), 60, 90, 210, QStringLiteral("cyan"), 0)}},
        {"a caption of one letter", FixtureBackground::Pan,
         {caption(QStringLiteral("好"), 20, 70, 306, QStringLiteral("white"), 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureVideoSpec spec;
        spec.width = c.size.width();
        spec.height = c.size.height();
        spec.frames = c.frames;
        spec.audio = false;
        spec.background = c.background;
        spec.panPixelsPerFrame = 2;
        spec.subtitles = c.captions;
        const QList<Truth> truth = truthOf(spec);
        const auto filters = analyseWholeFrame(FixtureVideo::make(spec), 1);
        QString found;
        for (const auto& f : filters)
            found += QStringLiteral(" %1..%2 at %3").arg(f->get_in()).arg(f->get_out())
                         .arg(describe(regionOf(*f, spec.width, spec.height)));
        ASSERT_EQ(filters.size(), truth.size()) << "regions:" << found.toStdString();
        for (int i = 0; i < truth.size(); ++i) {
            SCOPED_TRACE(i);
            Mlt::Filter& filter = *filters[i];
            EXPECT_NEAR(filter.get_in(), truth[i].first, 2);
            EXPECT_NEAR(filter.get_out(), truth[i].last, 2);
            const QRectF region = regionOf(filter, spec.width, spec.height);
            const QRectF ink(truth[i].ink);
            EXPECT_TRUE(region.contains(ink)) << describe(region).toStdString() << " ink "
                                              << describe(ink).toStdString();
            EXPECT_LT(region.height(), ink.height() * 3) << describe(region).toStdString();
            EXPECT_LT(region.width(), ink.width() + 2 * ink.height() + 40) << describe(region).toStdString();
        }
    }
}

namespace {

// Runs one analysis in `mode` on the analysis thread, as the editor's tab
// does; the regions on the task that were not there before it.
QList<std::shared_ptr<Mlt::Filter>> analysedAgain(DraftContentObj& task, int mode)
{
    QSet<mlt_filter> before;
    for (const auto& f : removalFilters(task))
        before.insert(f->get_filter());
    task.analyseSubRecModeType = mode;
    AnalysisThread analysis(task);
    EXPECT_TRUE(analysis.run());
    EXPECT_EQ(task.analyseState, 3);
    QList<std::shared_ptr<Mlt::Filter>> added;
    for (const auto& f : removalFilters(task))
        if (!before.contains(f->get_filter()))
            added << f;
    return added;
}

// Regions as "in..out at x,y wxh".
QStringList described(const QList<std::shared_ptr<Mlt::Filter>>& filters, const FixtureVideoSpec& spec)
{
    QStringList text;
    for (const auto& f : filters)
        text << describeRegion(*f, spec.width, spec.height);
    return text;
}

} // namespace

// Analyses in turn on one task, fast, frame by frame, frame by frame, fast:
// each reads the video's own picture under the regions of those before it
// (a band, or regions that cover the letters) and leaves what a first
// analysis in its mode leaves on a task without regions: the regions the
// analysis before it made go. Before each, the user moves one of those
// regions a little and adds one of his own: all the user's regions stay.
TEST(RegionAnalysis, AnalysingAgainReadsTheSourceAndReplacesWhatTheLastAnalysisMade)
{
    FixtureVideoSpec yellow = threeSubtitlesVideo();
    yellow.subtitles = {
        {QStringLiteral("黄色的字幕在这里"), 10, 45, 208, 292, 28, QStringLiteral("yellow"), 0},
        {QStringLiteral("Yellow letters here"), 60, 90, 200, 292, 28, QStringLiteral("yellow"), 0},
    };
    const struct
    {
        const char* name;
        FixtureVideoSpec spec;
    } videos[] = {{"yellow letters without outline", yellow}, {"white letters with outline", threeSubtitlesVideo()}};
    for (const auto& video : videos) {
        SCOPED_TRACE(video.name);
        const QString file = FixtureVideo::make(video.spec);
        QStringList first[2];
        auto task = importTask(file);
        QList<std::shared_ptr<Mlt::Filter>> last = analysedAgain(*task, 0);
        first[0] = described(last, video.spec);
        first[1] = described(analysedAgain(*importTask(file), 1), video.spec);
        ASSERT_FALSE(first[0].isEmpty());
        ASSERT_FALSE(first[1].isEmpty());
        QList<std::shared_ptr<Mlt::Filter>> users;
        for (int mode : {1, 1, 0}) {
            SCOPED_TRACE(QStringLiteral("mode %1 after %2 regions").arg(mode).arg(removalFilters(*task).size())
                             .toStdString());
            ASSERT_FALSE(last.isEmpty());
            last.first()->set("av.y", last.first()->get_double("av.y") + 0.01);
            users << last.first();
            QList<QRect> hand{QRect(20, 20, 60, 30)};
            ASSERT_EQ(task->create_FilterToObj(5, 15, hand, video.spec.width, video.spec.height), 0);
            users << removalFilters(*task).last();

            last = analysedAgain(*task, mode);
            EXPECT_EQ(described(last, video.spec).join(QStringLiteral("; ")).toStdString(),
                      first[mode].join(QStringLiteral("; ")).toStdString());
            const auto now = removalFilters(*task);
            ASSERT_EQ(now.size(), users.size() + last.size());
            for (int i = 0; i < users.size(); ++i) {
                EXPECT_EQ(now[i]->get_filter(), users[i]->get_filter()) << i;
                EXPECT_EQ(now[i]->get_int("disable"), 0);
            }
        }
    }
}

// Frame by frame, a region per caption; the user changes the first one's
// method, and the project is saved and opened again. An analysis of the
// reopened task knows the others as what an analysis made and replaces
// them; the user's region stays.
TEST(RegionAnalysis, AnAnalysisInAReopenedProjectReplacesWhatTheFirstMade)
{
    const FixtureVideoSpec spec = sameHeightSubtitlesVideo();
    auto task = importTask(FixtureVideo::make(spec));
    task->analyseSubRecModeType = 1;
    {
        AnalysisThread analysis(*task);
        ASSERT_TRUE(analysis.run());
    }
    const auto made = removalFilters(*task);
    ASSERT_EQ(made.size(), 3);
    made[0]->set("pixtype", 2);
    // To a tenth of a pixel: a saved task holds its numbers to six digits.
    const auto tenths = [&](const QList<std::shared_ptr<Mlt::Filter>>& filters) {
        QStringList text;
        for (const auto& f : filters) {
            const QRectF r = regionOf(*f, spec.width, spec.height);
            text << QStringLiteral("%1..%2 at %3,%4 %5x%6")
                        .arg(f->get_in())
                        .arg(f->get_out())
                        .arg(r.x(), 0, 'f', 1)
                        .arg(r.y(), 0, 'f', 1)
                        .arg(r.width(), 0, 'f', 1)
                        .arg(r.height(), 0, 'f', 1);
        }
        return text;
    };
    const QStringList before = tenths(made);

    QTemporaryDir dir;
    const auto read = savedAndReopened({task.get()}, dir.filePath(QStringLiteral("p.fenrapro")));
    ASSERT_EQ(read.size(), 1u);
    DraftContentObj& reopened = *read.front();
    ASSERT_EQ(removalFilters(reopened).size(), 3);
    reopened.analyseSubRecModeType = 1;
    {
        AnalysisThread analysis(reopened);
        ASSERT_TRUE(analysis.run());
    }
    const auto now = removalFilters(reopened);
    const QStringList after = tenths(now);
    EXPECT_EQ(after.join(QStringLiteral("; ")).toStdString(),
              (QStringList{before[0]} + before).join(QStringLiteral("; ")).toStdString());
    ASSERT_EQ(now.size(), 4);
    EXPECT_EQ(now[0]->get_int("pixtype"), 2);
    EXPECT_EQ(now[1]->get_int("pixtype"), 0);
}

// An analysis adds a removal filter per region; a task past what a project
// opens would not open again, so the regions past the room it has left are
// not added, and the task then saves and opens again.
TEST(RegionAnalysis, RegionsPastWhatATaskHoldsAreLeftOut)
{
    const FixtureVideoSpec spec = threeSubtitlesVideo();
    auto task = importTask(FixtureVideo::make(spec));
    task->analyseSubRecModeType = 1;
    // Room for one region: filters on the track, each on a frame of its own.
    Mlt::Playlist track = clipTrack(*task);
    for (int i = kMaxTaskServices - 1 - task->counts().services; i > 0; --i) {
        Mlt::Filter filler(task->profile, "brightness");
        filler.set_in_and_out(i % 90 + 1, i % 90 + 1);
        track.attach(filler);
    }
    AnalysisThread analysis(*task);
    ASSERT_TRUE(analysis.run());
    EXPECT_EQ(removalFilters(*task).size(), 1);
    EXPECT_EQ(task->counts().services, kMaxTaskServices);

    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("p.fenrapro")).toStdString();
    ASSERT_EQ(ProjectFile::saveProject({task.get()}, path), 0);
    std::string error;
    std::vector<TaskBasis*> read = ProjectFile::readProject(path, error);
    ASSERT_EQ(read.size(), 1u) << error;
    std::unique_ptr<DraftContentObj> reopened(dynamic_cast<DraftContentObj*>(read.front()));
    EXPECT_FALSE(reopened->isUnopened()) << reopened->getOutInfo();
}

namespace {

// The frames that `filters` cover, by frame number.
QList<bool> coveredFrames(const QList<std::shared_ptr<Mlt::Filter>>& filters, int frames)
{
    QList<bool> covered(frames, false);
    for (const auto& f : filters)
        for (int n = std::max(0, f->get_in()); n <= std::min(frames - 1, f->get_out()); ++n)
            covered[n] = true;
    return covered;
}

} // namespace

// A camera panning either way over a textured picture, a square crossing
// under a caption's letters near its end and another under the next one's at
// its start: frame by frame, by the editor's analysis thread and by the
// batch's run, every caption frame is covered, first and last included, and
// no frame between the captions.
TEST(RegionAnalysis, FrameByFrameCoversEveryCaptionToItsEdgesOnAPan)
{
    struct Case
    {
        const char* name;
        int pan;
        FixtureBackground background;
    };
    const Case cases[] = {
        {"fine texture, pan to the right", 3, FixtureBackground::TexturePan},
        {"fine texture, pan to the left", -3, FixtureBackground::TexturePan},
        {"fractal, pan to the right", 2, FixtureBackground::Pan},
        {"fractal, pan to the left", -2, FixtureBackground::Pan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FixtureVideoSpec spec = panUnderCaptionsVideo(c.pan, c.background);
        const QString video = FixtureVideo::make(spec);
        for (const bool editor : {true, false}) {
            SCOPED_TRACE(editor ? "editor" : "batch");
            auto task = importTask(video);
            task->analyseSubRecModeType = 1;
            if (editor) {
                AnalysisThread analysis(*task);
                ASSERT_TRUE(analysis.run());
            } else {
                // The batch analyses on its processor thread while the GUI
                // thread takes the regions.
                std::atomic<bool> stop{false};
                task->stopFlag = &stop;
                std::atomic<int> result{-1};
                std::unique_ptr<QThread> processor(QThread::create([&] { result = task->runAnalyse(0); }));
                processor->start();
                ASSERT_TRUE(serveUntil([&] { return processor->isFinished(); }, 300000));
                processor->wait();
                task->stopFlag = nullptr;
                EXPECT_EQ(result, 0);
            }
            QString found;
            const auto filters = removalFilters(*task);
            for (const auto& f : filters)
                found += QLatin1Char(' ') + describeRegion(*f, spec.width, spec.height);
            const QList<bool> covered = coveredFrames(filters, spec.frames);
            QList<bool> caption(spec.frames, false);
            for (const FixtureSubtitle& t : spec.subtitles) {
                QStringList uncovered;
                for (int n = t.firstFrame; n <= t.lastFrame; ++n) {
                    caption[n] = true;
                    if (!covered[n])
                        uncovered << QString::number(n);
                }
                EXPECT_TRUE(uncovered.isEmpty())
                    << uncovered.size() << " of the " << t.lastFrame - t.firstFrame + 1 << " frames of the caption "
                    << t.firstFrame << ".." << t.lastFrame << " left uncovered: " << uncovered.join(' ').toStdString()
                    << "; regions:" << found.toStdString();
            }
            QStringList outside;
            for (int n = 0; n < spec.frames; ++n)
                if (covered[n] && !caption[n])
                    outside << QString::number(n);
            EXPECT_TRUE(outside.isEmpty()) << outside.size() << " frames without a caption covered: "
                                           << outside.join(' ').toStdString() << "; regions:" << found.toStdString();
        }
    }
}
