// Shot detection speed: reading a clip at 48 x 27 through MLT, and the
// detector alone on a long list of frames.

#include "BenchSupport.h"
#include "engines/Analyse_Mlt_TransNetV2.h"
#include "engines/FenraMlt.h"
#include "platform/TransNetV2_onnx_strategy.h"
#include "support/FixtureVideo.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <mlt++/Mlt.h>
#include <random>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

using fenra::bench::Clock;
using fenra::bench::seconds;

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 250;
    spec.audio = false;
    spec.background = FixtureBackground::Shots;
    spec.cuts = {60, 130, 190};
    const QString path = FixtureVideo::make(spec);
    if (path.isEmpty())
        return 1;

    Mlt::Profile profile;
    // MLT hands over pictures at the size of the profile, so 48 x 27 here makes the scaling down
    // from 640 x 360 part of the measured reading.
    FixtureVideo::setProfile(profile, spec, QSize(48, 27));

    Analyse_Mlt_TransNetV2 detector;
    if (!detector.isReady()) {
        std::fprintf(stderr, "no detector: %s\n", detector.errorText().c_str());
        return 1;
    }
    Clock::time_point readEnd; // the last report of the reading half
    // Progress up to 0.5 belongs to reading, so each such report moves readEnd forward and the
    // last one marks where reading stops. Later reports leave it alone, which lets the total be
    // split into reading and detection below.
    detector.setProgressCallback([&](float p) {
        if (p <= 0.5f)
            readEnd = Clock::now();
    });
    Mlt::Producer producer(profile, "avformat", path.toUtf8().constData());
    const auto start = Clock::now();
    const auto shots = detector.processVideo(profile, producer, 0.5f);
    const double total = seconds(start);
    const double read = std::chrono::duration<double>(readEnd - start).count();
    std::printf("%d frames of %dx%d read at 48x27: %.0f frames/s; detection %.2f ms; %zu shots\n", spec.frames,
                spec.width, spec.height, spec.frames / read, (total - read) * 1000, shots.size());

    // The detector alone: an hour of 25 fps video in tiny noisy frames.
    const int n = 90000;
    // The fixed seed gives the same noise on each run, so timings compare like with like.
    std::mt19937 random(7);
    std::vector<std::vector<unsigned char>> frames(n, std::vector<unsigned char>(48 * 27 * 3));
    for (int i = 0; i < n; ++i) {
        // The base level jumps by 37 every 500 frames, a hard cut, and wraps at 256: frame 3499
        // has 6 * 37 = 222, frame 3500 has 259, stored as 3. Noise of 0 to 15 is added to each
        // byte.
        const unsigned char base = (unsigned char)((i / 500) * 37);
        for (auto& b : frames[i])
            b = (unsigned char)(base + random() % 16);
    }
    std::string modelPath = (QCoreApplication::applicationDirPath() + QStringLiteral("/models/SBDetection/SBDetection.onnx"))
                                .toStdString();
    bool flag = true;
    std::string error;
    void* handle = createTransNetV2_onnx_strategy(&modelPath, &flag, &error, 0);
    std::vector<std::pair<int, int>> result;
    // The clock starts once the handle exists and the frames are filled, so neither creating the
    // detector nor making the noise counts.
    const auto detectStart = Clock::now();
    run_TransNetV2_onnx_strategy(handle, &frames, 0.5f, &result);
    const double detect = seconds(detectStart);
    // 3888 is 48 * 27 * 3, the bytes of one frame; 90000 of them make 349.9 MB.
    std::printf("detector alone: %d frames (%.1f MB) in %.2f s, %.0f frames/s\n", n, n * 3888 / 1e6, detect,
                n / detect);
    delete_TransNetV2_onnx_strategy(handle);
    return 0;
}
