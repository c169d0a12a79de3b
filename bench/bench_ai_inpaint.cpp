// AI inpainting of a subtitle band (the bottom fifth) of 1080p frames: frames
// per second of the driver's whole run (frames read through MLT, patches
// written as PNG) with its peak memory after runs of one, two and three
// batches, then of the inpainting library alone on one batch of 90. A panning
// camera first; then a still one, where no frame shows what the letters hide
// and all of it is inpainted from around (the costly case). The library alone
// fills the whole band, not the letters.

#include "BenchSupport.h"
#include "engines/FenraMlt.h"
#include "engines/STTN_onnx_strategy.h"
#include "platform/SttnInfernOnnxClass.h"
#include "platform/SttnTensorLayout.h"
#include "support/FixtureVideo.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mlt++/Mlt.h>
#include <opencv2/imgproc.hpp>
#include <vector>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

using fenra::bench::Clock;
using fenra::bench::seconds;
using fenra::bench::peakMegabytes;

constexpr double kBandTop = 0.8; // the bottom fifth

// The clip made on a profile taken from it, as a task opens its video.
std::unique_ptr<Mlt::Producer> openClip(Mlt::Profile& profile, const QString& video)
{
    {
        Mlt::Producer probe(profile, "avformat", video.toUtf8().constData());
        profile.from_producer(probe);
    }
    return std::make_unique<Mlt::Producer>(profile, "avformat", video.toUtf8().constData());
}

// One batch of frames read through MLT, as the model's tensors.
struct Batch
{
    std::vector<std::vector<float>> frames, masks, outputs;
};

Batch readBatch(Mlt::Profile& profile, Mlt::Producer& producer, int count)
{
    Batch b;
    cv::Mat mask = cv::Mat::zeros(profile.height(), profile.width(), CV_8U);
    mask.rowRange(int(kBandTop * profile.height()), profile.height()).setTo(255);
    cv::Mat smallMask;
    cv::resize(mask, smallMask, cv::Size(kSttnWidth, kSttnHeight), 0, 0, cv::INTER_LINEAR);
    for (int p = 0; p < count; ++p) {
        producer.seek(p);
        std::unique_ptr<Mlt::Frame> frame(producer.get_frame());
        mlt_image_format format = mlt_image_rgba;
        int w = profile.width(), h = profile.height();
        uint8_t* image = frame->get_image(format, w, h);
        if (!image || format != mlt_image_rgba)
            continue;
        cv::Mat small, bgr;
        cv::resize(cv::Mat(h, w, CV_8UC4, image), small, cv::Size(kSttnWidth, kSttnHeight), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(small, bgr, cv::COLOR_RGBA2BGR);
        b.frames.emplace_back();
        sttnFrameTensorFromBgr(bgr, b.frames.back());
        b.masks.emplace_back();
        sttnMaskTensorFromMask(smallMask, b.masks.back());
        b.outputs.emplace_back(kSttnOutputFloats, 0.0f);
    }
    return b;
}

// A removal filter over [0, count) on a task-like timeline, run by the driver.
double driverFramesPerSecond(const QString& video, int count)
{
    Mlt::Profile profile;
    const std::unique_ptr<Mlt::Producer> clip = openClip(profile, video);
    Mlt::Playlist playlist(profile);
    playlist.append(*clip);
    Mlt::Tractor tractor(profile);
    tractor.set_track(playlist, 0);
    Mlt::Filter filter(profile, "Fenra.fullPixType");
    playlist.attach(filter);
    filter.set_in_and_out(0, count - 1);
    fenra::test::setRegionRect(filter, 0.0, kBandTop, 1.0, 1.0 - kBandTop);
    filter.set("pixtype", 5);
    filter.set("AIpatchingStatus", 1);
    QTemporaryDir dir;
    const auto start = Clock::now();
    STTN_onnx_strategy::instance()->processVideo(profile, tractor, &filter, {}, {}, dir.path());
    const double fps = count / seconds(start);
    if (filter.get_int("AIpatchingStatus") != 0)
        std::printf("  (the run did not finish)\n");
    playlist.detach(filter);
    filter.fire_event("closeObj");
    return fps;
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    std::printf("OpenCV threads: %d\n", cv::getNumThreads());
    if (!STTN_onnx_strategy::instance()->isReady())
        return 1;
    double slowestDriver = 1e9, slowestLibrary = 1e9;
    for (const FixtureBackground background : {FixtureBackground::Pan, FixtureBackground::Still}) {
        const bool pan = background == FixtureBackground::Pan;
        const char* camera = pan ? "panning" : "still";
        FixtureVideoSpec spec = fenra::bench::fullHdSpec(270, background);
        spec.audio = false;
        spec.panPixelsPerFrame = 6;
        if (pan) {
            for (int i = 0; i < 9; ++i)
                spec.subtitles << fenra::test::FixtureSubtitle{
                    QStringLiteral("第%1句测速用的字幕 Benchmark line %1").arg(i + 1), i * 30, i * 30 + 23,
                    420 + 40 * (i % 3), 930, 64};
        } else {
            // One line standing through the clip: the whole of it is filled
            // from around by PatchMatch, near that fill's bound a frame.
            spec.subtitles << fenra::test::FixtureSubtitle{QStringLiteral("静止画面上停留很久的一行字幕"), 0,
                                                           spec.frames - 1, 512, 930, 64};
        }
        std::printf("making a 1080p %s fixture of %d frames...\n", camera, spec.frames);
        const QString video = FixtureVideo::make(spec);
        if (video.isEmpty())
            return 1;

        // The driver first, so that the peak memory is its own. One batch,
        // then two and three: the peak grows with the batch, not the video.
        double longest = 0;
        for (int batches = pan ? 1 : 3; batches <= 3; ++batches) {
            const int frames = batches * STTN_onnx_strategy::kBatchFrames;
            longest = driverFramesPerSecond(video, frames);
            std::printf("%s camera, driver, %d batch(es) (%d frames): %.1f frames/s, peak memory %.0f MB\n", camera,
                        batches, frames, longest, peakMegabytes());
        }
        slowestDriver = std::min(slowestDriver, longest);

        void* model = fenra::bench::openAiModel();
        if (!model)
            return 1;
        Mlt::Profile profile;
        const std::unique_ptr<Mlt::Producer> producer = openClip(profile, video);
        Batch batch = readBatch(profile, *producer, STTN_onnx_strategy::kBatchFrames);
        const int n = int(batch.frames.size());
        // First run warms the thread pool and the allocator.
        run_SttnInfernOnnxClassV2(model, &batch.frames, &batch.masks, &batch.outputs);
        const int runs = 3;
        const auto start = Clock::now();
        for (int i = 0; i < runs; ++i)
            run_SttnInfernOnnxClassV2(model, &batch.frames, &batch.masks, &batch.outputs);
        const double elapsed = seconds(start) / runs;
        const double library = n / elapsed;
        slowestLibrary = std::min(slowestLibrary, library);
        std::printf("%s camera, library, %dx%d band of %dx%d frames at %dx%d: %.1f frames/s (%.1f ms per batch of "
                    "%d)\n",
                    camera, profile.width(), profile.height() - int(profile.height() * kBandTop), profile.width(),
                    profile.height(), kSttnWidth, kSttnHeight, library, elapsed * 1000, n);
        delete_SttnInfernOnnxClass(model);
    }
    std::printf("goal, at least 25 frames/s at 1080p on either camera: driver %s, library %s\n",
                slowestDriver >= 25 ? "met" : "NOT met", slowestLibrary >= 25 ? "met" : "NOT met");
    return 0;
}
