// One task from its video file to a new MP4 without its subtitles, as the
// batch processor runs it: analysis, AI inpainting, export; and the runs'
// stops, failures and output names.

#include "RegionFixtures.h"
#include "support/SmallDisk.h"
#include "support/WithoutProc.h"
#include "document/MultitrackModel.h"
#include "engines/PatchHandOver.h"
#include "support/MltTestEnv.h"
#include "settings/RegularFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>

using namespace fenra::test;

namespace {

// 480 x 270, 3 s, a 440 Hz tone, two subtitles with a gap between them.
FixtureVideoSpec subtitledVideo(FixtureBackground background)
{
    FixtureVideoSpec spec;
    spec.width = 480;
    spec.height = 270;
    spec.frames = 75;
    spec.background = background;
    spec.panPixelsPerFrame = 2;
    spec.subtitles = {
        {QStringLiteral("第一句中文字幕"), 8, 32, 160, 216, 26},
        {QStringLiteral("第二句中文字幕"), 44, 68, 160, 216, 26},
    };
    return spec;
}

// Removal-filter values that the analysis gives every new region.
void setAnalysisPreset(DraftContentObj& task, const QList<QPair<const char*, int>>& values)
{
    Mlt::Properties preset;
    for (const auto& v : values)
        preset.set(v.first, v.second);
    task.private_fenras_Properties.set("analyseFullTypePresetProperties", preset);
}

// A task of `video` with both steps pending, exporting to `folder`.
std::unique_ptr<DraftContentObj> pendingTask(const QString& video, const QString& folder)
{
    auto task = importTask(video);
    task->outPathDir = folder.toStdString();
    return task;
}

// Runs the task's batch work on a thread of its own, as the batch processor
// does, while this (the GUI) thread serves the hand-overs; `watch` is called
// on this thread every few milliseconds meanwhile.
void runBatch(DraftContentObj& task, const std::function<void()>& watch = {})
{
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        task.runMain();
        done = true;
    }));
    thread->start();
    QDeadlineTimer deadline(120000);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        if (watch)
            watch();
        QThread::msleep(2);
    }
    ASSERT_TRUE(done.load()) << "the batch run did not end";
    thread->wait();
}

cv::Mat matOf(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   image.bytesPerLine());
}

// Mean absolute difference of two RGB32 images over the mask's pixels.
double meanDifference(const QImage& a, const QImage& b, const cv::Mat& mask)
{
    cv::Mat diff;
    cv::absdiff(matOf(a), matOf(b), diff);
    const cv::Scalar s = cv::mean(diff, mask);
    return (s[0] + s[1] + s[2]) / 3.0;
}

// Pixels where the subtitled and the clean frame differ: the subtitle's ink.
cv::Mat inkOf(const QImage& subtitled, const QImage& clean)
{
    cv::Mat diff, channels[4], ink;
    cv::absdiff(matOf(subtitled), matOf(clean), diff);
    cv::split(diff, channels);
    ink = cv::max(cv::max(channels[0], channels[1]), channels[2]) > 48;
    return ink;
}

int patchCount(Mlt::Filter& region)
{
    const QString dir = QString::fromUtf8(region.get("AIpatchingPatchDir"));
    return dir.isEmpty() ? 0 : QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files).size();
}

// Clips of the task's timeline whose decoder MLT's cache of open clips holds.
int openDecoders(DraftContentObj& task)
{
    int open = 0;
    for (int row = 0; row < task.model->rowCount(); ++row) {
        Mlt::Playlist playlist = task.model->getTrackPlaylist(row);
        for (int i = 0; i < playlist.count(); ++i) {
            std::unique_ptr<Mlt::Producer> clip(playlist.get_clip(i));
            if (!clip || clip->is_blank())
                continue;
            Mlt::Producer parent(clip->get_parent());
            mlt_cache_item item = mlt_service_cache_get(parent.get_service(), "producer_avformat");
            open += item && mlt_cache_item_data(item, nullptr);
            mlt_cache_item_close(item);
        }
    }
    return open;
}

struct Comparison
{
    double outToClean = 0;      // inside the ink, subtitle frames
    double outToSubtitled = 0;  // the same pixels against the input
    double outsideToClean = 0;  // outside every region, all frames
};

// The exported video against the clean and the subtitled source.
Comparison compare(const FixtureVideoSpec& spec, const QString& exported, DraftContentObj& task)
{
    const QList<QImage> out = FixtureVideo::frames(exported, 0, spec.frames);
    const QList<QImage> clean = FixtureVideo::frames(FixtureVideo::clean(spec), 0, spec.frames);
    const QList<QImage> subtitled = FixtureVideo::frames(FixtureVideo::make(spec), 0, spec.frames);
    Comparison c;
    if (out.size() != spec.frames || clean.size() != spec.frames || subtitled.size() != spec.frames) {
        ADD_FAILURE() << "cannot decode the videos";
        return c;
    }
    cv::Mat regions = cv::Mat::zeros(spec.height, spec.width, CV_8U);
    for (const auto& filter : removalFilters(task)) {
        const QRect r =
            regionOf(*filter, spec.width, spec.height).toAlignedRect().intersected(QRect(0, 0, spec.width, spec.height));
        regions(cv::Rect(r.x(), r.y(), r.width(), r.height())).setTo(255);
    }
    const cv::Mat outside = regions == 0;
    int inkFrames = 0;
    for (int n = 0; n < spec.frames; ++n) {
        c.outsideToClean += meanDifference(out[n], clean[n], outside) / spec.frames;
        const cv::Mat ink = inkOf(subtitled[n], clean[n]);
        if (cv::countNonZero(ink) == 0)
            continue;
        ++inkFrames;
        c.outToClean += meanDifference(out[n], clean[n], ink);
        c.outToSubtitled += meanDifference(out[n], subtitled[n], ink);
    }
    if (inkFrames > 0) {
        c.outToClean /= inkFrames;
        c.outToSubtitled /= inkFrames;
    }
    return c;
}

} // namespace

// Analysis pending, the preset's method median blur or AI patch: a new MP4
// with the source's frames, size, rate and audio, whose subtitles are gone and
// whose other pixels are the source's; progress in thirds. The finished task
// keeps no decoder open.
TEST(BatchRun, RemovesTheSubtitlesOfAVideo)
{
    const FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Pan);
    const struct
    {
        const char* name;
        int pixtype;
    } methods[] = {{"median blur", 0}, {"AI patch", 5}};
    for (const auto& method : methods) {
        SCOPED_TRACE(method.name);
        QTemporaryDir dir;
        auto task = pendingTask(FixtureVideo::make(spec), dir.filePath(QStringLiteral("out")));
        setAnalysisPreset(*task, {{"pixtype", method.pixtype}});
        ASSERT_GT(openDecoders(*task), 0);  // its picture was read
        QList<double> progress;
        runBatch(*task, [&] {
            if (progress.isEmpty() || progress.last() != task->getProgress())
                progress << task->getProgress();
        });
        progress << task->getProgress();

        ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
        EXPECT_EQ(task->analyseState.load(), 3);
        EXPECT_EQ(task->exportFileState.load(), 3);
        EXPECT_EQ(openDecoders(*task), 0);
        const QString exported = dir.filePath(QStringLiteral("out/")) + QFileInfo(FixtureVideo::make(spec)).baseName()
            + QStringLiteral(".mp4");
        ASSERT_EQ(task->outFiles, std::vector<std::string>{exported.toStdString()});
        const auto regions = removalFilters(*task);
        ASSERT_FALSE(regions.isEmpty());
        for (const auto& region : regions) {
            EXPECT_EQ(region->get_int("pixtype"), method.pixtype);
            EXPECT_FALSE(DraftContentObj::isPendingAIRegion(*region));
            // The export's copy of the region left the region's patches alone.
            if (method.pixtype == 5)
                EXPECT_EQ(patchCount(*region), region->get_out() - region->get_in() + 1);
        }

        const FixtureProbe probe = FixtureVideo::probe(exported);
        EXPECT_EQ(probe.frames, spec.frames);
        EXPECT_EQ(probe.width, spec.width);
        EXPECT_EQ(probe.height, spec.height);
        EXPECT_EQ(probe.frameRate, QStringLiteral("25/1"));
        EXPECT_EQ(probe.audioCodec, QStringLiteral("aac"));

        const Comparison c = compare(spec, exported, *task);
        std::printf("%s: inside the subtitles %.1f from the clean source, %.1f from the input; outside %.2f\n",
                    method.name, c.outToClean, c.outToSubtitled, c.outsideToClean);
        EXPECT_GT(c.outToSubtitled, 40.0);
        EXPECT_LT(c.outToClean, c.outToSubtitled);
        EXPECT_LT(c.outsideToClean, 2.5);

        // Never backwards; a third for each step; finished at 1.
        for (int i = 1; i < progress.size(); ++i)
            EXPECT_GE(progress[i], progress[i - 1]) << i;
        EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p <= 1.0 / 3; }));
        EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 2.0 / 3 && p < 1; }));
        EXPECT_EQ(progress.last(), 1.0);
    }
}

// The AI method on a timeline with another video track above the clip track
// (the editor's "添加视频轨道"), and on a remix's, the clip track alone above
// its music: the regions are inpainted beside the export, which finds them on
// its copy of the timeline, and the subtitles are gone.
TEST(BatchRun, RemovesTheSubtitlesWhateverTheTrackLayout)
{
    const FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Pan);
    for (TrackLayout layout : {TrackLayout::ThreeVideo, TrackLayout::OneVideoAndAudio}) {
        SCOPED_TRACE(layoutName(layout));
        QTemporaryDir dir;
        auto task = taskIn(layout, FixtureVideo::make(spec));
        task->outPathDir = dir.path().toStdString();
        setAnalysisPreset(*task, {{"pixtype", 5}});
        runBatch(*task);
        ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
        ASSERT_EQ(task->outFiles.size(), 1u);
        const auto regions = removalFilters(*task);
        ASSERT_FALSE(regions.isEmpty());
        for (const auto& region : regions) {
            EXPECT_FALSE(DraftContentObj::isPendingAIRegion(*region));
            EXPECT_EQ(patchCount(*region), region->get_out() - region->get_in() + 1);
        }
        const Comparison c = compare(spec, QString::fromStdString(task->outFiles[0]), *task);
        std::printf("%s: inside the subtitles %.1f from the clean source, %.1f from the input; outside %.2f\n",
                    layoutName(layout), c.outToClean, c.outToSubtitled, c.outsideToClean);
        EXPECT_GT(c.outToSubtitled, 40.0);
        EXPECT_LT(c.outToClean, c.outToSubtitled);
        EXPECT_LT(c.outsideToClean, 2.5);
    }
}

// A default "开始" run, then the analysis set pending again and a second run:
// the second analysis reads the video's own picture under the first run's
// band and finds the band the first run made, which it replaces.
TEST(BatchRun, AnalysingAgainReadsTheSourceUnderTheRegions)
{
    FixtureVideoSpec white = subtitledVideo(FixtureBackground::Pan);
    FixtureVideoSpec yellow = white;
    for (FixtureSubtitle& line : yellow.subtitles) {
        line.color = QStringLiteral("yellow");
        line.borderWidth = 0;
    }
    for (const FixtureVideoSpec& spec : {yellow, white}) {
        SCOPED_TRACE(spec.subtitles.first().color.toStdString());
        QTemporaryDir dir;
        auto task = pendingTask(FixtureVideo::make(spec), dir.path());
        runBatch(*task);
        ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
        const auto first = removalFilters(*task);
        ASSERT_EQ(first.size(), 1);

        task->analyseState = 1;
        runBatch(*task);
        ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
        EXPECT_EQ(task->analyseState.load(), 3);
        const auto regions = removalFilters(*task);
        ASSERT_EQ(regions.size(), 1);
        EXPECT_EQ(describeRegion(*regions[0], spec.width, spec.height).toStdString(),
                  describeRegion(*first[0], spec.width, spec.height).toStdString());
    }
}

// A task analysed three times by the batch: its first run, a run after
// "重置分析和导出状态" of its row alone, and one after the reset of several
// rows, run one after the other. It holds the one band of its first
// analysis, and its last export blurs the band once, as its first did.
TEST(BatchRun, AnalysedThreeTimesATaskHoldsOneBandBlurredOnce)
{
    const FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Pan);
    QTemporaryDir dir;
    std::unique_ptr<DraftContentObj> tasks[3];
    for (auto& task : tasks) {
        task = pendingTask(FixtureVideo::make(spec), dir.path());
        runBatch(*task);
        ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
    }
    DraftContentObj& task = *tasks[0];
    const auto once = removalFilters(task);
    ASSERT_EQ(once.size(), 1);
    const std::string band = describeRegion(*once[0], spec.width, spec.height).toStdString();
    ASSERT_EQ(task.outFiles.size(), 1u);
    const QString single = QString::fromStdString(task.outFiles[0]);

    task.setResetObj();
    runBatch(task);
    ASSERT_EQ(task.getState(), 3) << task.getOutInfo();
    for (auto& t : tasks)
        t->setResetObj();
    for (auto& t : tasks) {
        runBatch(*t);
        ASSERT_EQ(t->getState(), 3) << t->getOutInfo();
    }
    for (auto& t : tasks) {
        QStringList regions;
        for (const auto& f : removalFilters(*t))
            regions << describeRegion(*f, spec.width, spec.height);
        EXPECT_EQ(regions.join(QStringLiteral("; ")).toStdString(), band);
    }

    ASSERT_EQ(task.outFiles.size(), 1u);
    const QString third = QString::fromStdString(task.outFiles[0]);
    ASSERT_NE(third, single);
    const QList<QImage> a = FixtureVideo::frames(single, 0, spec.frames);
    const QList<QImage> b = FixtureVideo::frames(third, 0, spec.frames);
    const QList<QImage> source = FixtureVideo::frames(FixtureVideo::make(spec), 0, spec.frames);
    ASSERT_EQ(a.size(), spec.frames);
    ASSERT_EQ(b.size(), spec.frames);
    ASSERT_EQ(source.size(), spec.frames);
    cv::Mat inside = cv::Mat::zeros(spec.height, spec.width, CV_8U);
    const QRect r = regionOf(*once[0], spec.width, spec.height).toAlignedRect() & QRect(0, 0, spec.width, spec.height);
    inside(cv::Rect(r.x(), r.y(), r.width(), r.height())).setTo(255);
    double between = 0, blurredOnce = 0, blurredLast = 0;
    for (int n = 0; n < spec.frames; ++n) {
        between += meanDifference(a[n], b[n], inside) / spec.frames;
        blurredOnce += meanDifference(a[n], source[n], inside) / spec.frames;
        blurredLast += meanDifference(b[n], source[n], inside) / spec.frames;
    }
    std::printf("inside the band: first export %.2f from the source, third %.2f; %.2f between them\n", blurredOnce,
                blurredLast, between);
    EXPECT_GT(blurredOnce, 5.0);
    EXPECT_LT(between, 0.2);
}

// Telea inpainting against the AI method, inside the subtitles, on a still and
// on a panning camera: the AI method is clearly closer to the clean video.
TEST(BatchRun, AIInpaintingBeatsTelea)
{
    for (FixtureBackground background : {FixtureBackground::Still, FixtureBackground::Pan}) {
        const FixtureVideoSpec spec = subtitledVideo(background);
        double error[2] = {0, 0};
        for (int ai : {0, 1}) {
            QTemporaryDir dir;
            auto task = pendingTask(FixtureVideo::make(spec), dir.path());
            // Frame by frame: one region per subtitle, over its own frames.
            task->analyseSubRecModeType = 1;
            if (ai)
                setAnalysisPreset(*task, {{"pixtype", 5}});
            else
                setAnalysisPreset(*task, {{"pixtype", 4}, {"cv_inpaint_type", 0}, {"dilation_size", 1},
                                          {"Mask_Blur_size", 4}});
            runBatch(*task);
            ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
            ASSERT_EQ(task->outFiles.size(), 1u);
            error[ai] = compare(spec, QString::fromStdString(task->outFiles[0]), *task).outToClean;
        }
        std::printf("%s camera, mean error inside the subtitles: Telea %.1f, AI %.1f\n",
                    background == FixtureBackground::Still ? "still" : "panning", error[0], error[1]);
        EXPECT_LT(error[1], 0.85 * error[0]);
    }
}

namespace {

// A removal region over frames in..out of the clip track, on the band of the
// fixtures' subtitles; status -1 leaves "AIpatchingStatus" unset.
std::shared_ptr<Mlt::Filter> addRegion(DraftContentObj& task, int in, int out, int pixtype, int status = -1)
{
    auto filter = std::make_shared<Mlt::Filter>(task.profile, "Fenra.fullPixType");
    filter->set("pixtype", pixtype);
    setRegionRect(*filter, 0.3, 0.78, 0.4, 0.16);
    if (status >= 0)
        filter->set("AIpatchingStatus", status);
    filter->set_in_and_out(in, out);
    task.model->playlistAddFilter(task.model->rowCount() - 1, *filter, false, false);
    return filter;
}

// A task whose analysis is done, so that only the runs under test work.
std::unique_ptr<DraftContentObj> analysedTask(const FixtureVideoSpec& spec, const QString& folder)
{
    auto task = pendingTask(FixtureVideo::make(spec), folder);
    task->analyseState = 3;
    return task;
}

} // namespace

// Only the pending AI regions are inpainted, in the track's order, with the
// progress of the whole run and its "k/count" text; 91 frames take two batches.
TEST(BatchRun, InpaintsThePendingAIRegions)
{
    FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Pan);
    spec.frames = 100;
    QTemporaryDir dir;
    auto task = analysedTask(spec, dir.path());
    const auto first = addRegion(*task, 5, 95, 5);        // new: no status yet, 91 frames
    const auto done = addRegion(*task, 10, 20, 5, 0);     // patches already written
    const auto median = addRegion(*task, 10, 20, 0, 1);   // not an AI region
    const auto second = addRegion(*task, 30, 39, 5, 1);   // pending

    QList<QPair<int, QString>> reports;
    task->runAISTTN_AllLocal(nullptr, {}, [&](int q, int second, const QString& text) {
        EXPECT_EQ(second, 1);
        reports.append({q, text});
    });

    EXPECT_EQ(first->get_int("AIpatchingStatus"), 0);
    EXPECT_EQ(patchCount(*first), 91);
    EXPECT_EQ(second->get_int("AIpatchingStatus"), 0);
    EXPECT_EQ(patchCount(*second), 10);
    EXPECT_EQ(patchCount(*done), 0);
    EXPECT_EQ(patchCount(*median), 0);
    // Each region's folder is its own, below the output folder.
    EXPECT_TRUE(QString::fromUtf8(first->get("AIpatchingPatchDir")).startsWith(dir.path() + "/Resources/AIpatching/"));
    EXPECT_NE(QString::fromUtf8(first->get("AIpatchingPatchDir")), QString::fromUtf8(second->get("AIpatchingPatchDir")));

    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.first().second, QStringLiteral("1/2"));
    EXPECT_EQ(reports.last(), qMakePair(100, QStringLiteral("2/2")));
    for (const auto& r : reports) {
        const bool firstRegion = r.second == QStringLiteral("1/2");
        EXPECT_TRUE(firstRegion || r.second == QStringLiteral("2/2")) << r.second.toStdString();
        EXPECT_GE(r.first, firstRegion ? -1 : 49);
        EXPECT_LE(r.first, firstRegion ? 50 : 100);
    }

    // One region whatever its state; a null one changes nothing.
    task->runAISTTN_Local(nullptr, {}, {});
    done->set("AIpatchingPatchDir", static_cast<const char*>(nullptr));
    task->runAISTTN_Local(done.get(), {}, {});
    EXPECT_EQ(patchCount(*done), 11);
}

// The batch inpaints its AI regions while the export renders the frames that
// do not wait for them, and reads each region's frames while the one before
// is inpainted: the same patches and the same exported frames as inpainting
// one region at a time and exporting afterwards.
TEST(BatchRun, InpaintingBesideTheExportGivesWhatOneStepAfterTheOtherGives)
{
    const FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Pan);
    const int ranges[][2] = {{4, 30}, {34, 50}, {51, 70}};
    QTemporaryDir pipelined, stepwise;
    auto a = analysedTask(spec, pipelined.path());
    auto b = analysedTask(spec, stepwise.path());
    std::vector<std::shared_ptr<Mlt::Filter>> ra, rb;
    for (const auto& r : ranges) {
        ra.push_back(addRegion(*a, r[0], r[1], 5));
        rb.push_back(addRegion(*b, r[0], r[1], 5));
    }
    runBatch(*a);
    ASSERT_EQ(a->getState(), 3) << a->getOutInfo();
    ASSERT_EQ(a->outFiles.size(), 1u);
    // The patches handed to the export in memory are all let go.
    EXPECT_EQ(PatchHandOver::keptBytes(), 0u);

    for (const auto& region : rb)
        b->runAISTTN_Local(region.get(), {}, {});
    const QString path = stepwise.filePath(QStringLiteral("stepwise.mp4"));
    ASSERT_EQ(b->ExportVideo(path), 0);

    for (size_t k = 0; k < ra.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(DraftContentObj::isPendingAIRegion(*ra[k]));
        const QDir da(QString::fromUtf8(ra[k]->get("AIpatchingPatchDir")));
        const QDir db(QString::fromUtf8(rb[k]->get("AIpatchingPatchDir")));
        const QStringList names = db.entryList({QStringLiteral("*.png")}, QDir::Files);
        ASSERT_EQ(names.size(), ranges[k][1] - ranges[k][0] + 1);
        EXPECT_EQ(da.entryList({QStringLiteral("*.png")}, QDir::Files), names);
        for (const QString& name : names) {
            QFile fa(da.filePath(name)), fb(db.filePath(name));
            ASSERT_TRUE(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
            EXPECT_TRUE(fa.readAll() == fb.readAll()) << name.toStdString();
        }
    }
    const QList<QImage> fa = FixtureVideo::frames(QString::fromStdString(a->outFiles[0]), 0, spec.frames);
    const QList<QImage> fb = FixtureVideo::frames(path, 0, spec.frames);
    ASSERT_EQ(fa.size(), spec.frames);
    ASSERT_EQ(fb.size(), spec.frames);
    // Exact: both exports hand the encoder the same pictures, and the encoder
    // gives the same stream for them every time (ExportRepeat in the export's
    // tests), so any difference is a patch or a region the export got wrong.
    for (int n = 0; n < spec.frames; ++n)
        EXPECT_TRUE(fa[n] == fb[n]) << "frame " << n;
}

// A stop during the second of three AI regions: the third is not started, the
// second stays pending, nothing is exported, the task is cancelled.
TEST(BatchRun, StopDuringTheSecondAIRegion)
{
    const FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Pan);
    QTemporaryDir dir;
    auto task = analysedTask(spec, dir.path());
    task->outFiles = {"earlier.mp4"};
    const std::vector<std::shared_ptr<Mlt::Filter>> r = {addRegion(*task, 0, 19, 5), addRegion(*task, 20, 39, 5),
                                                         addRegion(*task, 40, 59, 5)};
    std::atomic<bool> stop{false};
    task->stopFlag = &stop;
    runBatch(*task, [&] {
        // Region 2 of 3 reports 1/3 + (33 to 66) / 300.
        if (task->getProgress() > 1.0 / 3 + 35 / 300.0)
            stop = true;
    });

    EXPECT_EQ(task->getState(), 4);
    EXPECT_EQ(task->analyseState.load(), 3);
    EXPECT_EQ(task->exportFileState.load(), 1);
    EXPECT_EQ(task->outFiles, std::vector<std::string>{"earlier.mp4"});
    EXPECT_EQ(patchCount(*r[0]), 20) << QDir(QString::fromUtf8(r[0]->get("AIpatchingPatchDir"))).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(r[1]->get_int("pixtype"), 5);
    EXPECT_TRUE(DraftContentObj::isPendingAIRegion(*r[1]));
    EXPECT_EQ(r[1]->get_int("AIpatchingStatus"), 1);
    EXPECT_EQ(r[2]->get("AIpatchingStatus"), nullptr);
    EXPECT_EQ(patchCount(*r[2]), 0);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.mp4")}, QDir::Files | QDir::Hidden), QStringList{});
}

// AI regions over flat fields of colour bars (white, black, red) go into the
// exported file in the source's own range: a full-range BT.709 video, as
// phones record, decodes there as ffmpeg decodes the source, as a limited one does.
TEST(BatchRun, AIRegionsKeepTheVideosRange)
{
    for (const char* range : {"tv", "pc"}) {
        SCOPED_TRACE(range);
        const FixtureVideoSpec spec = FixtureVideo::colourBars(QString::fromLatin1(range));
        QTemporaryDir dir;
        auto task = analysedTask(spec, dir.path());
        // Inside the bottom white and black fields and the red bar, 15 pixels or more from their edges.
        const QRectF fields[] = {{0.32, 0.80, 0.14, 0.15}, {0.15, 0.80, 0.10, 0.15}, {0.68, 0.10, 0.05, 0.35}};
        for (const QRectF& f : fields)
            setRegionRect(*addRegion(*task, 0, spec.frames - 1, 5), f.x(), f.y(), f.width(), f.height());
        runBatch(*task);
        ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
        ASSERT_EQ(task->outFiles.size(), 1u);

        const QList<QImage> out = FixtureVideo::frames(QString::fromStdString(task->outFiles[0]), 0, spec.frames);
        const QList<QImage> source = FixtureVideo::frames(FixtureVideo::make(spec), 0, spec.frames);
        ASSERT_EQ(out.size(), spec.frames);
        ASSERT_EQ(source.size(), spec.frames);
        for (const QRectF& f : fields) {
            SCOPED_TRACE(testing::Message() << "region at " << f.x() << ", " << f.y());
            const QRect inside = QRect(int(f.x() * spec.width), int(f.y() * spec.height), int(f.width() * spec.width),
                                       int(f.height() * spec.height))
                                     .adjusted(2, 2, -2, -2);
            int worst = 0;
            for (int n : {0, spec.frames - 1})
                worst = std::max(worst, FixtureVideo::largestDifference(out[n], source[n], inside));
            EXPECT_LE(worst, 2) << "source " << QColor(source[0].pixel(inside.center())).name().toStdString()
                                << ", exported " << QColor(out[0].pixel(inside.center())).name().toStdString();
        }
    }
}

namespace
{
// CPU time this process has used, all its threads.
qint64 processCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}
} // namespace

// A region whose range was never checked by the project reader (out =
// 2^31 - 2): the run inpaints the frames the timeline has and finishes.
// A stop in each step ends the run within a second: the steps not begun
// are not run, the stopped one stays pending, the task ends cancelled. The
// second is what the machine's cores can do in one, counted as the CPU time
// the run takes after the stop: a loaded machine stretches that work in
// time, not in amount.
TEST(BatchRun, StopInEachStepEndsTheRunWithinASecond)
{
    const FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Pan);
    const struct
    {
        const char* step;
        double from;  // the step's share of the progress
        int analyseState;
    } steps[] = {{"analysis", 0.0, 1}, {"AI inpainting", 1.0 / 3, 3}, {"export", 2.0 / 3, 3}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        QTemporaryDir dir;
        auto task = pendingTask(FixtureVideo::make(spec), dir.path());
        task->analyseSubRecModeType = 1;
        setAnalysisPreset(*task, {{"pixtype", 5}});
        task->outFiles = {"earlier.mp4"};
        std::atomic<bool> stop{false};
        task->stopFlag = &stop;
        qint64 cpuAtStop = -1;
        runBatch(*task, [&] {
            // Well inside the step: a few per cent of it done.
            if (!stop && task->getProgress() > step.from + 0.02 && task->getProgress() < step.from + 0.3) {
                cpuAtStop = processCpuUs();
                stop = true;
            }
        });
        ASSERT_GE(cpuAtStop, 0) << "the run ended before the step was under way";
        const qint64 cpuAfterStop = processCpuUs() - cpuAtStop;
        std::printf("%s: %lld ms of CPU after the stop\n", step.step, cpuAfterStop / 1000);
        EXPECT_LT(cpuAfterStop, 1000000LL * QThread::idealThreadCount());
        EXPECT_EQ(task->getState(), 4);
        EXPECT_EQ(task->analyseState.load(), step.analyseState);
        EXPECT_EQ(task->exportFileState.load(), 1);
        EXPECT_EQ(task->outFiles, std::vector<std::string>{"earlier.mp4"});
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.mp4")}, QDir::Files | QDir::Hidden), QStringList{});
    }
}

TEST(BatchRun, AIRegionBeyondTheTimelineFinishes)
{
    const FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Still);
    QTemporaryDir dir;
    auto task = analysedTask(spec, dir.path());
    const auto region = addRegion(*task, 60, 2147483646, 5);
    runBatch(*task);

    EXPECT_EQ(task->getState(), 3) << task->outInfo;
    ASSERT_EQ(task->outFiles.size(), 1u);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(task->outFiles.front())).size() > 0);
    EXPECT_EQ(region->get_in(), 60);
    EXPECT_EQ(region->get_out(), spec.frames - 1);
    EXPECT_EQ(patchCount(*region), spec.frames - 60);
    EXPECT_FALSE(DraftContentObj::isPendingAIRegion(*region));
}

// Free output names, a name with a dot, a name that tries to leave the folder.
TEST(BatchRun, ExportsUnderAFreeNameInsideTheOutputFolder)
{
    FixtureVideoSpec spec;
    spec.frames = 10;
    const struct
    {
        std::string name;
        QStringList existing;
        QString expected;
    } cases[] = {
        {"clip", {}, QStringLiteral("clip.mp4")},
        {"clip", {QStringLiteral("clip.mp4"), QStringLiteral("clip_1.mp4")}, QStringLiteral("clip_2.mp4")},
        {"a.b", {}, QStringLiteral("a.b.mp4")}, // named apart, exported apart
        {"../../escape", {}, QStringLiteral("escape.mp4")},
        // Cut to the folder's name limit, with room for the hidden reservation.
        {std::string(300 * 1024, 'n'), {}, QString(255 - 16 - 4, QLatin1Char('n')) + QStringLiteral(".mp4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a/b/out"));  // made by the run
        QDir().mkpath(folder);
        for (const QString& f : c.existing)
            QFile(folder + QLatin1Char('/') + f).open(QIODevice::WriteOnly);
        auto task = analysedTask(spec, folder);
        task->setName(c.name);
        runBatch(*task);
        ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
        EXPECT_EQ(task->outFiles, std::vector<std::string>{(folder + QLatin1Char('/') + c.expected).toStdString()});
        EXPECT_EQ(FixtureVideo::probe(folder + QLatin1Char('/') + c.expected).frames, spec.frames);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("a"))).entryList(QDir::Files), QStringList{});
    }

    // A missing folder is made.
    QTemporaryDir dir;
    auto task = analysedTask(spec, dir.filePath(QStringLiteral("new/folder")));
    runBatch(*task);
    EXPECT_EQ(task->getState(), 3) << task->getOutInfo();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("new/folder"))).isDir());
}

// Without /proc (no descriptor can be named): analysis, AI inpainting and
// export end with the video, all its frames, under the task's name in the
// output folder, and nothing hidden beside it.
TEST(BatchRun, WithoutProcTheExportIsTheVideo)
{
    const FixtureVideoSpec spec = subtitledVideo(FixtureBackground::Pan);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("out"));
    auto task = pendingTask(FixtureVideo::make(spec), folder);
    setAnalysisPreset(*task, {{"pixtype", 5}});
    {
        const WithoutProc noProc;
        runBatch(*task);
    }
    ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
    const QString exported = folder + QLatin1Char('/') + QFileInfo(FixtureVideo::make(spec)).baseName()
        + QStringLiteral(".mp4");
    ASSERT_EQ(task->outFiles, std::vector<std::string>{exported.toStdString()});
    const auto regions = removalFilters(*task);
    ASSERT_FALSE(regions.isEmpty());
    for (const auto& region : regions)
        EXPECT_EQ(patchCount(*region), region->get_out() - region->get_in() + 1);
    const FixtureProbe probe = FixtureVideo::probe(exported);
    EXPECT_EQ(probe.frames, spec.frames);
    EXPECT_EQ(probe.width, spec.width);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(exported).fileName()});
}

// Three tasks of one name exported at once into one folder: each reserves a
// name of its own before its export, none replaces another's file.
TEST(BatchRun, SameNameTasksAtOnceExportThreeFiles)
{
    FixtureVideoSpec spec;
    spec.frames = 30;
    QTemporaryDir dir;
    std::vector<std::unique_ptr<DraftContentObj>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(analysedTask(spec, dir.path()));
        tasks.back()->setName("clip");
    }
    std::atomic<int> done{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (auto& task : tasks) {
        threads.emplace_back(QThread::create([&, t = task.get()] {
            t->runMain();
            ++done;
        }));
        threads.back()->start();
    }
    QDeadlineTimer deadline(180000);
    while (done < 3 && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    ASSERT_EQ(done.load(), 3) << "the batch runs did not end";
    for (auto& thread : threads)
        thread->wait();

    QStringList written;
    for (auto& task : tasks) {
        ASSERT_EQ(task->getState(), 3) << task->getOutInfo();
        ASSERT_EQ(task->outFiles.size(), 1u);
        written << QString::fromStdString(task->outFiles[0]);
        EXPECT_EQ(FixtureVideo::probe(written.last()).frames, spec.frames) << written.last().toStdString();
    }
    written.sort();
    const QStringList expected{dir.filePath(QStringLiteral("clip.mp4")), dir.filePath(QStringLiteral("clip_1.mp4")),
                               dir.filePath(QStringLiteral("clip_2.mp4"))};
    EXPECT_EQ(written, expected);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("clip_1.mp4"), QStringLiteral("clip_2.mp4")}));
}

// Failures end the task in error with their reason, in Chinese, naming the
// folder and what the system said, and mark no step done.
TEST(BatchRun, FailuresEndInErrorWithTheirReason)
{
    FixtureVideoSpec spec;
    spec.frames = 10;
    // What the system says to a folder and to a file made in /proc.
    const int noFolder = ::mkdir("/proc/fenra-out", 0777) == 0 ? 0 : errno;
    const int noFile = ::open("/proc/fenra-probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) < 0 ? errno : 0;
    ASSERT_NE(noFolder, 0);
    ASSERT_NE(noFile, 0);
    const struct
    {
        QString folder;
        QString reason;
    } cases[] = {
        {QString(), QStringLiteral("没有设置输出目录")},
        {QStringLiteral("/proc/fenra-out"),
         QStringLiteral("输出目录无法创建：/proc/fenra-out（%1）").arg(writeErrorText(noFolder))},
        {QStringLiteral("/proc"), QStringLiteral("输出目录无法写入：/proc（%1）").arg(writeErrorText(noFile))},
    };
    for (const auto& c : cases) {
        const QString& folder = c.folder;
        auto task = pendingTask(FixtureVideo::make(spec), folder);
        runBatch(*task);
        EXPECT_EQ(task->getState(), 5) << folder.toStdString();
        EXPECT_EQ(QString::fromStdString(task->getOutInfo()), c.reason);
        EXPECT_EQ(task->analyseState.load(), 1);
        EXPECT_EQ(task->exportFileState.load(), 1);
        EXPECT_TRUE(task->outFiles.empty());
    }

    // A stop before the export, through ExportVideo: nothing written, progress kept.
    QTemporaryDir dir;
    auto task = analysedTask(spec, dir.path());
    std::atomic<bool> stop{true};
    task->stopFlag = &stop;
    task->setProgress(0.25);
    QString error;
    EXPECT_EQ(task->ExportVideo(dir.filePath(QStringLiteral("x.mp4")), nullptr, &error), DraftContentObj::ExportStopped);
    EXPECT_EQ(task->getProgress(), 0.25);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

// A full disk ends the task in error naming the full disk, in the export as
// in the AI step, and leaves nothing behind.
TEST(BatchRun, AFullDiskIsNamedAsTheReason)
{
    FixtureVideoSpec spec;
    spec.frames = 10;

    // An export that fails part-way.
    {
        SmallDisk disk;
        if (!disk.mounted())
            GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
        FixtureVideoSpec longer = spec;
        longer.frames = 50;
        auto task = analysedTask(longer, disk.path());
        task->outFiles = {"earlier.mp4"};
        runBatch(*task);
        EXPECT_EQ(task->getState(), 5);
        const QString said = QString::fromStdString(task->getOutInfo());
        EXPECT_TRUE(said.startsWith(QStringLiteral("编码写入失败：") + disk.path() + QLatin1Char('/'))) << task->getOutInfo();
        EXPECT_TRUE(said.endsWith(QStringLiteral("磁盘空间已满(No space left on device)）"))) << task->getOutInfo();
        EXPECT_EQ(task->exportFileState.load(), 1);
        EXPECT_EQ(task->outFiles, std::vector<std::string>{"earlier.mp4"});
        EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }

    // AI patches that do not fit on the project's disk, from the first one
    // or part-way: the patches written before it filled are gone with their keys.
    for (const int kilobytes : {12, 16}) {
        SCOPED_TRACE(kilobytes);
        SmallDisk disk(kilobytes);
        if (!disk.mounted())
            GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
        QTemporaryDir out;
        auto task = analysedTask(spec, out.path());
        task->Project_setProject_out_filePATH(disk.filePath(QStringLiteral("p.fenrapro")));
        const auto region = addRegion(*task, 4, 70, 5);
        runBatch(*task);
        EXPECT_EQ(task->getState(), 5);
        // Which frame met the full disk first varies with the threads' order.
        const QRegularExpression said(
            QStringLiteral("^1 个区域的 AI 修复未完成：区域 4-9 有 \\d+ 帧没有得到修补图像：第 \\d+ 帧的修补图像无法写入：")
            + QRegularExpression::escape(disk.filePath(QStringLiteral("p/Resources/AIpatching/")))
            + QStringLiteral("[0-9a-f-]+（磁盘空间已满\\(No space left on device\\)）$"));
        EXPECT_TRUE(said.match(QString::fromStdString(task->getOutInfo())).hasMatch()) << task->getOutInfo();
        QStringList left;
        for (QDirIterator it(disk.path(), {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            left << it.next();
        EXPECT_EQ(left, QStringList{});
        const char* keys = region->get("AIpatchingPatchFile");
        EXPECT_FALSE(keys && QByteArray(keys).contains(".png")) << keys;
    }
}

// A patch folder that cannot be made ends the task in error with a reason
// in Chinese that names the path in the way and why: a file holding the
// project folder's name (the video sample.mp4 beside sample.mp4.fenrapro, as
// an earlier version saved it), a file or a link inside the output folder.
TEST(BatchRun, APatchFolderThatCannotBeMadeIsNamedWithItsReason)
{
    FixtureVideoSpec spec;
    spec.frames = 10;
    const struct
    {
        const char* name;
        const char* project;  // in the folder, or none
        const char* blocker;  // what stands in the way, in the folder
        bool link;
        const char* why;
    } cases[] = {
        {"a file named as the project folder", "sample.mp4.fenrapro", "sample.mp4", false,
         " 已被一个文件占用，不能用作文件夹"},
        {"a file in the output folder", nullptr, "Resources", false, " 已被一个文件占用，不能用作文件夹"},
        {"a link in the output folder", nullptr, "Resources", true, " 是一个链接，补丁文件夹不经过链接"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QLatin1String(c.blocker));
        if (c.link) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
            ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), blocker));
        } else {
            QFile file(blocker);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("in the way");
        }
        auto task = analysedTask(spec, dir.path());
        if (c.project)
            task->Project_setProject_out_filePATH(dir.filePath(QLatin1String(c.project)));
        const auto region = addRegion(*task, 2, 7, 5);
        runBatch(*task);
        EXPECT_EQ(task->getState(), 5);
        EXPECT_EQ(task->getOutInfo(),
                  ("1 个区域的 AI 修复未完成：区域 2-7 的补丁文件夹无法创建：" + blocker + QString::fromUtf8(c.why)).toStdString());
        EXPECT_TRUE(DraftContentObj::isPendingAIRegion(*region));
    }
}

// Without a model a step cannot be done: the task ends in error with the
// reason instead of exporting its subtitles. The models are found beside the
// program and the AI driver serves the whole process, so these run in a copy
// of the test program beside the models it should have, less one.
TEST(BatchRun, DISABLED_MissingModelChild)
{
    const QString bin = QCoreApplication::applicationDirPath();
    const bool noDetector = !QFileInfo::exists(bin + QStringLiteral("/ppOCRModel"));
    ASSERT_NE(noDetector, !QFileInfo::exists(bin + QStringLiteral("/models/AIONNX")));
    FixtureVideoSpec spec;
    spec.frames = 10;
    QTemporaryDir dir;
    auto task = pendingTask(FixtureVideo::make(spec), dir.path());
    std::shared_ptr<Mlt::Filter> region;
    if (!noDetector) {
        task->analyseState = 3;
        region = addRegion(*task, 0, 9, 5);
    }
    runBatch(*task);
    EXPECT_EQ(task->getState(), 5);
    // In Chinese, naming where the model was looked for and what was wrong there.
    const QString reason = QString::fromStdString(task->getOutInfo());
    if (noDetector) {
        EXPECT_TRUE(reason.startsWith(QStringLiteral("文字检测模型不可用，无法查找字幕：文件不存在：") + bin
                                      + QStringLiteral("/ppOCRModel/")))
            << reason.toStdString();
    } else {
        const QString folder = bin + QStringLiteral("/models/AIONNX");
        EXPECT_EQ(reason, QStringLiteral("1 个区域的 AI 修复未完成：AI 模型不可用：%1（the model folder %1 does not exist）")
                              .arg(folder));
    }
    if (region)
        EXPECT_TRUE(DraftContentObj::isPendingAIRegion(*region));
    EXPECT_EQ(task->analyseState.load(), noDetector ? 1 : 3);
    EXPECT_EQ(task->exportFileState.load(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.mp4")}, QDir::Files | QDir::Hidden), QStringList{});
}

TEST(BatchRun, MissingModelsAreErrors)
{
    const QString bin = QCoreApplication::applicationDirPath();
    for (const QString& missing : {QStringLiteral("models"), QStringLiteral("ppOCRModel")}) {
        SCOPED_TRACE(missing.toStdString());
        QTemporaryDir dir;
        const QString copy = dir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        for (const QString& data : {QStringLiteral("mlt"), QStringLiteral("ppOCRModel"), QStringLiteral("models")})
            if (data != missing && QFileInfo::exists(bin + QLatin1Char('/') + data))
                QFile::link(bin + QLatin1Char('/') + data, dir.filePath(data));
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(copy, {QStringLiteral("--gtest_also_run_disabled_tests"),
                           QStringLiteral("--gtest_filter=BatchRun.DISABLED_MissingModelChild")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.right(3000).toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(3000).toStdString();
    }
}

// Run by KilledExportLeavesNothingUnderTheName in a child process: a long
// export of a task named clip into the folder it is given.
TEST(BatchRun, DISABLED_KilledExportChild)
{
    const QString folder = qEnvironmentVariable("FENRA_KILLED_EXPORT_FOLDER");
    const QString video = qEnvironmentVariable("FENRA_KILLED_EXPORT_VIDEO");
    ASSERT_FALSE(folder.isEmpty() || video.isEmpty());
    auto task = pendingTask(video, folder);
    task->analyseState = 3;
    task->setName("clip");
    task->runMain();
}

// An export killed (SIGKILL) while it writes leaves nothing under the task's
// file name, only hidden working files; the next export into the folder
// removes them and takes the name.
TEST(BatchRun, KilledExportLeavesNothingUnderTheName)
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 750;
    const QString video = FixtureVideo::make(spec);
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FENRA_KILLED_EXPORT_FOLDER"), dir.path());
    environment.insert(QStringLiteral("FENRA_KILLED_EXPORT_VIDEO"), video);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=BatchRun.DISABLED_KilledExportChild")});
    ASSERT_TRUE(child.waitForStarted(120000));
    // Killed once its part holds some of the video.
    const auto writing = [&] {
        for (const QFileInfo& f : QDir(dir.path()).entryInfoList({QStringLiteral(".clip.mp4.fenra-part-*")},
                                                                 QDir::Files | QDir::Hidden))
            if (f.size() > 50000)
                return true;
        return false;
    };
    QDeadlineTimer deadline(120000);
    while (!writing() && child.state() == QProcess::Running && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_EQ(child.state(), QProcess::Running) << child.readAll().right(3000).toStdString();
    ASSERT_TRUE(writing());
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30000));

    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();

    FixtureVideoSpec small;
    small.frames = 10;
    auto next = analysedTask(small, dir.path());
    next->setName("clip");
    runBatch(*next);
    ASSERT_EQ(next->getState(), 3) << next->getOutInfo();
    EXPECT_EQ(next->outFiles, std::vector<std::string>{dir.filePath(QStringLiteral("clip.mp4")).toStdString()});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("clip.mp4")});
}
