// The AI method's fill of one region as the batch run hands it over: the
// second subtitle of the batch-run clip (a 1080p camera panning 6 pixels a
// frame, a two-line subtitle every 3 s) as 65 frames of the model's size with
// the region's rectangle as their masks and the picture inside it kept,
// between the 30 frames before and after it, through the library's image
// entry point. Each round prints the CPU seconds per filled frame, the wall
// time, the share of the cores' time left idle and a checksum of the results:
// equal checksums from two builds mean equal patches.
//
//   bench_temporal_fill [--rounds R] [--frames F] [--threads T] [--band]
//
// --frames fills only the region's first F frames (for callgrind); --threads
// sets OpenCV's threads (default: all cores); --band fills the bottom fifth
// of every frame instead, the whole of it (as bench_ai_inpaint's library part).

#include "BenchSupport.h"
#include "platform/SttnInfernOnnxClass.h"
#include "platform/SttnTensorLayout.h"
#include "platform/TemporalInpainter.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>
#include <vector>

using fenra::bench::Clock;
using fenra::bench::cpuSeconds;
using fenra::bench::FrameStream;
using fenra::bench::seconds;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

constexpr int kFirst = 5, kEvery = 75, kShown = 65, kNeighbours = 30;
constexpr int kRegion = 1; // the second subtitle: neighbours on both sides

FixtureVideoSpec clipSpec()
{
    FixtureVideoSpec spec = fenra::bench::fullHdSpec(kFirst + 2 * kEvery + kShown, fenra::test::FixtureBackground::Pan);
    spec.audio = false;
    spec.panPixelsPerFrame = 6;
    for (int first = kFirst, i = 1; first + kShown <= spec.frames; first += kEvery, ++i) {
        spec.subtitles << fenra::test::FixtureSubtitle{QStringLiteral("第%1句测速用的字幕，上面一行").arg(i), first,
                                                       first + kShown - 1, 560, 880, 60};
        spec.subtitles << fenra::test::FixtureSubtitle{QStringLiteral("Benchmark subtitle %1, the second line").arg(i),
                                                       first, first + kShown - 1, 480, 960, 60};
    }
    return spec;
}

std::vector<cv::Mat> readAll(const QString& video, int frames)
{
    FrameStream stream(video, cv::Size(kSttnWidth, kSttnHeight), true);
    std::vector<cv::Mat> all(frames);
    for (cv::Mat& f : all)
        if (!stream.next(f))
            return {};
    return all;
}

std::uint64_t checksum(const std::vector<cv::Mat>& images)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const cv::Mat& m : images)
        for (int y = 0; y < m.rows; ++y) {
            const uchar* p = m.ptr<uchar>(y);
            for (size_t i = 0; i < m.cols * m.elemSize(); ++i)
                h = (h ^ p[i]) * 1099511628211ull;
        }
    return h;
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);
    int rounds = 3, frames = kShown, threads = 0;
    const QStringList args = QCoreApplication::arguments();
    const bool band = args.contains(QStringLiteral("--band"));
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--frames"))
            frames = std::clamp(args[++i].toInt(), 1, kShown);
        else if (args[i] == QLatin1String("--threads"))
            threads = std::max(1, args[++i].toInt());
    }
    if (threads > 0)
        cv::setNumThreads(threads);

    const FixtureVideoSpec spec = clipSpec();
    std::printf("making the 1080p clip of %d frames and its clean copy...\n", spec.frames);
    const QString subbed = FixtureVideo::make(spec), clean = FixtureVideo::clean(spec);
    const std::vector<cv::Mat> in = readAll(subbed, spec.frames), reference = readAll(clean, spec.frames);
    if (in.empty() || reference.empty())
        return 1;

    // Each subtitle's rectangle, as the analysis finds it: around the pixels
    // its letters change, with a margin.
    std::vector<cv::Mat> masks(spec.frames);
    for (cv::Mat& m : masks)
        m = cv::Mat::zeros(kSttnHeight, kSttnWidth, CV_8U);
    for (int first = kFirst; first + kShown <= spec.frames; first += kEvery) {
        cv::Rect box;
        for (int i = first; i < first + kShown; ++i) {
            cv::Mat diff, ink;
            cv::absdiff(in[i], reference[i], diff);
            cv::transform(diff, ink, cv::Matx13f(1, 1, 1));
            const cv::Rect r = cv::boundingRect(ink > 36);
            box = box.empty() ? r : (r.empty() ? box : box | r);
        }
        box = cv::Rect(box.x - 6, box.y - 6, box.width + 12, box.height + 12) & cv::Rect(0, 0, kSttnWidth, kSttnHeight);
        for (int i = first; i < first + kShown; ++i)
            masks[i](box).setTo(255);
    }
    if (band)
        for (cv::Mat& m : masks)
            m.rowRange(kSttnHeight * 4 / 5, kSttnHeight).setTo(255);

    const int begin = kFirst + kRegion * kEvery;
    TemporalContext context;
    context.keepPicture = !band;
    for (int i = begin - kNeighbours; i < begin; ++i) {
        context.before.push_back(in[i]);
        context.beforeMasks.push_back(masks[i]);
    }
    for (int i = begin + frames; i < std::min(spec.frames, begin + kShown + kNeighbours); ++i) {
        if (i >= begin + kShown) {
            context.after.push_back(in[i]);
            context.afterMasks.push_back(masks[i]);
        }
    }
    const std::vector<cv::Mat> batch(in.begin() + begin, in.begin() + begin + frames);
    const std::vector<cv::Mat> batchMasks(masks.begin() + begin, masks.begin() + begin + frames);

    void* model = fenra::bench::openAiModel();
    if (!model)
        return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("fill of %d frames (%dx%d, %s) with %zu before and %zu after, OpenCV threads %d, %u cores\n", frames,
                kSttnWidth, kSttnHeight, band ? "the bottom fifth" : "the subtitle's rectangle", context.before.size(),
                context.after.size(), cv::getNumThreads(), cores);
    for (int round = 0; round < rounds; ++round) {
        SttnInfernOnnxClass_set_context_frames(model, &context);
        std::vector<cv::Mat> results;
        const double cpu0 = cpuSeconds();
        const auto start = Clock::now();
        const int result = run_SttnInfernOnnxClassImages(model, batch, batchMasks, results);
        const double wall = seconds(start), cpu = cpuSeconds() - cpu0;
        if (result != 0) {
            std::fprintf(stderr, "the fill failed (%d)\n", result);
            return 1;
        }
        std::printf("round %d: %.1f ms CPU per frame, %.2f s wall, %.0f %% idle, checksum %016llx (load %s)\n",
                    round + 1, 1000 * cpu / frames, wall, 100 * std::max(0.0, 1 - cpu / (wall * cores)),
                    static_cast<unsigned long long>(checksum(results)), qPrintable(fenra::bench::loadAverage()));
    }
    delete_SttnInfernOnnxClass(model);
    return 0;
}
