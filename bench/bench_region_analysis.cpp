// Region analysis on a one-minute 1080p clip with subtitles: frames analysed
// per second in fast mode and frame by frame, and the whole time of the fast
// analysis against the clip's playing time (goal: under a tenth of it; frame
// by frame at least 10 frames per second). Frame by frame is measured both as
// the program runs it (most frames settled from detected ones) and detecting
// every frame, the reference, with CPU seconds: a frame costs the network
// alone about 0.15 CPU s on its 928 x 256 band, whatever the clip shows.
// Then the pan clips (alone with --pan-clips): frame by frame, by the
// editor's path and the batch's, caption frames covered, frames covered
// without a caption, and frames per second. Last the text scan's still
// shots (alone with --still-shots) through x264 at CRF 18, 23, 26 and 30:
// caption frames lost and frames without a caption given its region
// (goal: none of either).

#include "BenchSupport.h"
#include "document/PPOCR_onnx_strategy_Worker.h"
#include "document/RegionFixtures.h"
#include "engines/StillShots.h"

#include <QThread>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace fenra::test;

namespace {

using fenra::bench::Clock;

struct Run
{
    int frames = 0;    // frames analysed
    double seconds = 0;
    double cpu = 0;
    int filters = 0;
    int detected = 0;  // frames that went through the detector
};

// One analysis of the clip's frames first .. limit - 1 in the given mode, on a
// newly imported task (no removal filters yet).
Run analyse(const QString& path, int mode, int first, int limit, int stride = 0)
{
    auto task = importTask(path);
    task->analyseSubRecModeType = mode;
    task->setAnalyseOutTime(limit);
    task->setAnalyseInTime(first);
    PPOCR_onnx_strategy_Worker worker;
    worker.draft = task.get();
    worker.detectionStride = stride;
    Run run;
    QObject::connect(&worker, &PPOCR_onnx_strategy_Worker::progress_sig, [&](int p) {
        if (p != 100)
            ++run.frames;
    });
    const auto start = Clock::now();
    const double cpu = fenra::bench::cpuSeconds();
    worker.doWork_V2();
    run.seconds = fenra::bench::seconds(start);
    run.cpu = fenra::bench::cpuSeconds() - cpu;
    run.filters = removalFilters(*task).size();
    run.detected = worker.detectedFrames();
    return run;
}

// Frame by frame on the clips of a pan with squares crossing under the
// letters at a caption's end and at the next one's start: by the editor's
// analysis thread and by the batch's run (its processor thread), the caption
// frames covered, the frames covered without a caption and the speed.
void panClips()
{
    const struct
    {
        const char* name;
        int pan;
        FixtureBackground background;
    } clips[] = {
        {"texture, pan right", 3, FixtureBackground::TexturePan},
        {"texture, pan left", -3, FixtureBackground::TexturePan},
        {"fractal, pan right", 2, FixtureBackground::Pan},
        {"fractal, pan left", -2, FixtureBackground::Pan},
    };
    std::printf("\nframe by frame, pan with squares under a caption's end and the next one's start (640x360):\n");
    for (const auto& clip : clips) {
        const FixtureVideoSpec spec = panUnderCaptionsVideo(clip.pan, clip.background);
        const QString path = FixtureVideo::make(spec);
        if (path.isEmpty())
            continue;
        for (const bool editor : {true, false}) {
            auto task = importTask(path);
            task->analyseSubRecModeType = 1;
            std::atomic<bool> stop{false};
            task->stopFlag = &stop;
            PPOCR_onnx_strategy_Worker worker;
            std::unique_ptr<QThread> thread;
            if (editor) {
                // As the editor's analysis tab: the worker lives on its thread.
                worker.draft = task.get();
                thread = std::make_unique<QThread>();
                worker.moveToThread(thread.get());
                QObject::connect(thread.get(), &QThread::started, &worker, &PPOCR_onnx_strategy_Worker::doWork_V2);
                QObject::connect(&worker, &PPOCR_onnx_strategy_Worker::end_sig, thread.get(), &QThread::quit,
                                 Qt::DirectConnection);
            } else {
                thread.reset(QThread::create([&] { task->runAnalyse(0); }));
            }
            const auto start = Clock::now();
            thread->start();
            while (!thread->isFinished()) {
                QCoreApplication::processEvents();
                QThread::msleep(2);
            }
            thread->wait();
            const double took = fenra::bench::seconds(start);
            task->stopFlag = nullptr;
            std::vector<char> covered(size_t(spec.frames), 0), caption(size_t(spec.frames), 0);
            for (const auto& f : removalFilters(*task))
                for (int n = std::max(0, f->get_in()); n <= std::min(spec.frames - 1, f->get_out()); ++n)
                    covered[size_t(n)] = 1;
            int captionFrames = 0, coveredCaption = 0, outside = 0;
            for (const FixtureSubtitle& t : spec.subtitles)
                for (int n = t.firstFrame; n <= t.lastFrame; ++n)
                    caption[size_t(n)] = 1;
            for (int n = 0; n < spec.frames; ++n) {
                captionFrames += caption[size_t(n)];
                coveredCaption += caption[size_t(n)] && covered[size_t(n)];
                outside += !caption[size_t(n)] && covered[size_t(n)];
            }
            std::printf("  %-20s %-6s caption frames covered %3d of %3d, frames covered without a caption %2d, "
                        "%5.1f frames/s\n",
                        clip.name, editor ? "editor" : "batch", coveredCaption, captionFrames, outside,
                        spec.frames / took);
            std::fflush(stdout);
        }
    }
}

// The text scan on still shots with one or two things moving, or a patch
// flickering, behind a caption the detector misses on frames 44 to 60, and
// on captions that went: per encoder quality, the frames lost and carried.
void stillShots()
{
    std::printf("\ntext scan, still shots (200x60, stride 8), caption frames lost / frames carried past the caption:\n");
    std::printf("  %-100s %9s %9s %9s %9s\n", "shot", "CRF 18", "CRF 23", "CRF 26", "CRF 30");
    for (const StillShot& c : standingWhileSomethingMoves() + wentOverAStillPicture()) {
        std::printf("  %-100s", c.name);
        for (const int crf : {18, 23, 26, 30}) {
            const QList<QImage> frames = encoded(drawStillShot(c), crf);
            if (frames.size() != c.frames) {
                std::printf(" %9s", "no video");
                continue;
            }
            const StillShotScan s = scanStillShot(c, frames);
            std::printf(" %4lld / %2lld", static_cast<long long>(s.lost.size()), static_cast<long long>(s.carried.size()));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--pan-clips") == 0) {
        panClips();
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], "--still-shots") == 0) {
        stillShots();
        return 0;
    }

    FixtureVideoSpec spec = fenra::bench::fullHdSpec(1500, FixtureBackground::Pan);
    spec.audio = false;
    spec.panPixelsPerFrame = 1;
    // Twelve subtitles of four seconds, one second apart.
    for (int i = 0; i < 12; ++i)
        spec.subtitles.append({QStringLiteral("第%1句字幕 subtitle line %1").arg(i + 1), 25 + 125 * i, 124 + 125 * i,
                               600, 930, 60});
    std::printf("Making (or reusing) the 1920x1080, 60 s fixture...\n");
    std::fflush(stdout);
    const QString path = FixtureVideo::make(spec);
    if (path.isEmpty()) {
        std::fprintf(stderr, "cannot make the fixture\n");
        return 1;
    }
    const double playing = double(spec.frames) / spec.fps;

    const Run fast = analyse(path, 0, 0, spec.frames);
    std::printf("fast mode:       %4d frames in %6.2f s = %5.1f frames/s, %d filter(s); "
                "%.3f of the playing time (goal < 0.1)\n",
                fast.frames, fast.seconds, fast.frames / fast.seconds, fast.filters, fast.seconds / playing);

    const int every = 300;
    for (int stride : {0, 1}) {
        const Run full = analyse(path, 1, 0, every, stride);
        std::printf("frame by frame%s: %4d frames (%d detected) in %6.2f s = %5.1f frames/s (goal >= 10), "
                    "%.1f CPU s, %d filter(s)\n",
                    stride == 1 ? ", every frame detected" : "", full.frames, full.detected, full.seconds,
                    full.frames / full.seconds, full.cpu, full.filters);
    }
    panClips();
    stillShots();
    return 0;
}
