// Region analysis on a one-minute 1080p clip with subtitles: frames analysed
// per second in fast mode and frame by frame, and the whole time of the fast
// analysis against the clip's playing time (goal: under a tenth of it; frame
// by frame at least 10 frames per second). Frame by frame is measured both as
// the program runs it (most frames settled from detected ones) and detecting
// every frame, the reference, with CPU seconds: a frame costs the network
// alone about 0.15 CPU s on its 928 x 256 band, whatever the clip shows.

#include "BenchSupport.h"
#include "document/PPOCR_onnx_strategy_Worker.h"
#include "document/RegionFixtures.h"

#include <cstdio>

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

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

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
    return 0;
}
