// Text detections per second on a subtitled 1080p frame: the bottom half
// (1920 x 540, what the analysis usually crops) and the whole frame, the share
// of the time spent in the network, and the effect of OpenCV's thread count.

#include "BenchSupport.h"
#include "engines/TextDetector.h"
#include "support/FixtureVideo.h"

#include <QCoreApplication>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

using fenra::bench::Clock;
using fenra::bench::seconds;

struct Figures
{
    double perSecond;   // detections
    double networkShare;
    int boxes;
};

Figures measure(TextDetector& detector, QImage image, int runs)
{
    detector.detect(image); // the first run at a size builds the network for it
    const QImage scaled = detector.preprocessV2(image, 920);
    std::vector<float> output(size_t(scaled.width()) * scaled.height());
    double inDetect = 0, inNetwork = 0;
    int boxes = 0;
    // Alternating, so that both see the same machine load.
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        boxes = detector.detect(image).size();
        inDetect += seconds(start);
        // The network alone, on the input that detection prepared.
        std::vector<float> input = detector.inputBuffer();
        start = Clock::now();
        detector.detect_Basic(&input, scaled.height(), scaled.width(), &output);
        inNetwork += seconds(start);
    }
    return {runs / inDetect, inNetwork / inDetect, boxes};
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    FixtureVideoSpec spec = fenra::bench::fullHdSpec(2);
    spec.audio = false;
    spec.subtitles = {{QStringLiteral("这是一行用来测速的中文字幕 Benchmark subtitle"), 0, 1, 360, 940, 64}};
    const QImage frame = FixtureVideo::frame(FixtureVideo::make(spec), 0);
    if (frame.isNull()) {
        std::fprintf(stderr, "cannot make the fixture frame\n");
        return 1;
    }
    const QImage crop = frame.copy(0, 540, 1920, 540);

    auto start = Clock::now();
    TextDetector detector(QCoreApplication::applicationDirPath() + QStringLiteral("/ppOCRModel/det.onnx"), true);
    const double loading = seconds(start);
    if (!detector.isReady()) {
        std::fprintf(stderr, "no detector: %s\n(run scripts/fetch-models.sh, then build)\n",
                     detector.errorText().toUtf8().constData());
        return 1;
    }
    detector.setMergeFlag(true);

    std::printf("DNN backends/targets available:");
    for (const auto& bt : cv::dnn::getAvailableBackends())
        std::printf(" (%d,%d)", int(bt.first), int(bt.second));
    std::printf("  [3,0 = OpenCV on the CPU]\n");
    std::printf("CPUs: %d, OpenCV threads by default: %d\n\n", cv::getNumberOfCPUs(), cv::getNumThreads());

    QImage first = crop;
    start = Clock::now();
    detector.detect(first);
    std::printf("Loading the model: %.0f ms; first detection on the crop: %.0f ms\n\n", loading * 1000,
                seconds(start) * 1000);

    const int runs = 20;
    const int defaultThreads = cv::getNumThreads();
    std::printf("%-8s %-22s %12s %14s %6s\n", "threads", "input", "detections/s", "network share", "boxes");
    for (int threads : {1, 2, 4, defaultThreads}) {
        cv::setNumThreads(threads);
        const Figures c = measure(detector, crop, runs);
        const Figures f = measure(detector, frame, runs / 2);
        std::printf("%-8d %-22s %12.1f %13.0f%% %6d\n", threads, "1920x540 -> 928x256", c.perSecond,
                    c.networkShare * 100, c.boxes);
        std::printf("%-8d %-22s %12.1f %13.0f%% %6d\n", threads, "1920x1080 -> 928x512", f.perSecond,
                    f.networkShare * 100, f.boxes);
    }
    cv::setNumThreads(defaultThreads);
    return 0;
}
