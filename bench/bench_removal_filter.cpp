// Frames per second of the export's render path (a 1080p clip decoded as the
// decoder's own yuv420p pictures, rendered in order on the export's threads)
// without a filter and with one removal filter over the bottom fifth of the
// frame, per treatment, as ratios to unfiltered runs taking turns with the
// filtered ones. The same with one rendering thread is shown beside it.
// Goal: median blur (the catalogue's aperture, 61) and the colour box under
// 1.15 with the export's threads; the other treatments are stated. The CPU
// time per frame (all threads) beside it tells the filter's cost apart from
// the waits of a busy machine.

#include "BenchSupport.h"
#include "document/VideoExporter.h"
#include "engines/FenraMlt.h"
#include "engines/OrderedRenderer.h"
#include "engines/PatchHandOver.h"
#include "support/FixtureVideo.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <functional>
#include <memory>
#include <mlt++/Mlt.h>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

using fenra::bench::Clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Treatment
{
    const char* name;
    int frames; // rendered per pass; the slow methods get fewer
    std::function<void(Mlt::Filter&)> setUp;
    bool goal = false; // held to 1.15
};

struct Cost
{
    double wall = 0; // seconds per frame
    double cpu = 0;  // CPU seconds per frame, all threads
};

// Cost per frame over `frames` frames from the second one on, rendered with `threads`.
Cost costPerFrame(const QString& path, int frames, const Treatment* treatment, int threads)
{
    Mlt::Profile profile;
    Mlt::Producer producer(profile, path.toUtf8().constData());
    profile.from_producer(producer);
    OrderedRenderer::decodeInOrder(producer);
    std::unique_ptr<Mlt::Filter> filter;
    if (treatment) {
        filter = std::make_unique<Mlt::Filter>(profile, "Fenra.fullPixType");
        fenra::test::setRegionRect(*filter, 0.0, 0.8, 1.0, 0.2);
        treatment->setUp(*filter);
        producer.attach(*filter);
    }
    Cost cost;
    {
        OrderedRenderer renderer(producer, 0, frames + 1, threads, mlt_image_yuv420p, kWidth, kHeight);
        bool waiting = false;
        // The first frame alone: decoder start-up and the filter's helpers are not measured.
        renderer.next(60000, waiting);
        const auto start = Clock::now();
        const double cpuStart = fenra::bench::cpuSeconds();
        for (int i = 0; i < frames; ++i) {
            std::unique_ptr<OrderedRenderer::Frame> frame = renderer.next(60000, waiting);
            if (!frame || frame->error || frame->format != mlt_image_yuv420p) {
                std::printf("frame %d not rendered\n", i + 1);
                break;
            }
        }
        cost.wall = fenra::bench::seconds(start) / frames;
        cost.cpu = (fenra::bench::cpuSeconds() - cpuStart) / frames;
    }
    if (filter) {
        producer.detach(*filter);
        filter->fire_event("closeObj");
    }
    return cost;
}

// The mask-and-inpaint method with the catalogue's defaults.
std::function<void(Mlt::Filter&)> inpaintWith(int method)
{
    return [method](Mlt::Filter& f) {
        f.set("pixtype", 4);
        f.set("cv_inpaint_type", method);
        f.set("cv_inpaint_inpaintRadius", 3.0);
        f.set("dilation_size", 1);
        f.set("Mask_Blur_size", 4);
    };
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    FixtureVideoSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = 100;
    spec.audio = false;
    spec.background = FixtureBackground::TestSrc2;
    spec.subtitles = {{QStringLiteral("字幕去除测试 Subtitle removal"), 0, 99, 500, 920, 64}};
    const QString path = FixtureVideo::make(spec);
    if (path.isEmpty())
        return 1;

    // AI patches for every frame: the bottom fifth of a frame of the clip (a
    // picture, as inpainted patches are, so that their PNGs cost what theirs do).
    QTemporaryDir patches;
    const QUuid uuid = QUuid::createUuid();
    const QString patchDir = patches.filePath(uuid.toString(QUuid::WithoutBraces));
    QDir().mkpath(patchDir);
    const QImage patch = FixtureVideo::frame(path, 50)
                             .copy(0, kHeight - kHeight / 5, kWidth, kHeight / 5)
                             .convertToFormat(QImage::Format_RGBA8888);
    const auto patchPath = [&patchDir](int i) {
        return patchDir + QStringLiteral("/%1.png").arg(i, 6, 10, QLatin1Char('0'));
    };
    for (int i = 0; i <= 90; ++i)
        patch.save(patchPath(i));
    // Patches handed over in memory, as the inpainting gives them to an export beside it.
    const PatchHandOver::Scope handOver;
    const cv::Mat patchPixels(patch.height(), patch.width(), CV_8UC4, const_cast<uchar*>(patch.constBits()),
                              patch.bytesPerLine());
    const auto aiPatches = [&](Mlt::Filter& f) {
        f.set("pixtype", 5);
        // No uuid: the folder is not the filter's own and outlives each pass.
        f.set("AIpatchingPatchDir", patchDir.toUtf8().constData());
        for (int i = 0; i <= 90; ++i)
            f.anim_set("AIpatchingPatchFile",
                       QStringLiteral("%1.png").arg(i, 6, 10, QLatin1Char('0')).toUtf8().constData(), i);
    };

    const Treatment treatments[] = {
        {"median blur, aperture 61", 90, [](Mlt::Filter& f) { f.set("pixtype", 0); f.set("medianBlur_ksize", 60); },
         true},
        {"median blur, aperture 81", 90, [](Mlt::Filter& f) { f.set("pixtype", 0); f.set("medianBlur_ksize", 80); }},
        {"median blur, aperture 3", 90, [](Mlt::Filter& f) { f.set("pixtype", 0); f.set("medianBlur_ksize", 3); }},
        {"colour box", 90, [](Mlt::Filter& f) { f.set("pixtype", 1); f.set("color", "#ffffff"); }, true},
        {"Gaussian blur, sigma 50", 30, [](Mlt::Filter& f) { f.set("pixtype", 2); f.set("av.sizeX", 50); }},
        {"delogo", 30, [](Mlt::Filter& f) { f.set("pixtype", 3); }},
        {"inpaint Telea, radius 3", 30, inpaintWith(0)},
        {"inpaint Navier-Stokes, radius 3", 30, inpaintWith(1)},
        {"inpaint PatchMatch", 2, inpaintWith(2)},
        {"AI patch overlay, PNG files", 90, aiPatches},
        {"AI patch overlay, in memory", 90,
         [&](Mlt::Filter& f) {
             aiPatches(f);
             for (int i = 0; i <= 90; ++i)
                 PatchHandOver::put(patchPath(i), patchPixels.clone());
         }},
        {"soft spot blur", 30,
         [](Mlt::Filter& f) {
             f.set("pixtype", 20);
             f.set("av.sizeX", 50);
             f.set("av.sizeY", 50);
             f.set("av.planes", 15);
         }},
    };

    const int threads = kExportEncoding.renderThreads;
    std::printf("Export render path, %dx%d yuv420p, removal filter over the bottom fifth (1920x216);\n"
                "ratios against unfiltered runs alternated with the filtered ones, %d rendering threads\n"
                "(the export's) and 1\n",
                kWidth, kHeight, threads);
    // An argument runs only the treatments whose name contains it.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Treatment& t : treatments) {
        if (!only.isEmpty() && !QString::fromLatin1(t.name).contains(only))
            continue;
        double ratio[2] = {0, 0};
        double fps[2] = {0, 0};
        double cpuRatio = 0;
        double cpuMs = 0;
        const int counts[2] = {threads, 1};
        for (int k = 0; k < 2; ++k) {
            Cost plain{1e9, 1e9}, filtered{1e9, 1e9};
            for (int pass = 0; pass < (t.frames > 10 ? 3 : 1); ++pass) {
                const Cost p = costPerFrame(path, std::max(t.frames, 30), nullptr, counts[k]);
                const Cost f = costPerFrame(path, t.frames, &t, counts[k]);
                plain = {std::min(plain.wall, p.wall), std::min(plain.cpu, p.cpu)};
                filtered = {std::min(filtered.wall, f.wall), std::min(filtered.cpu, f.cpu)};
            }
            ratio[k] = filtered.wall / plain.wall;
            fps[k] = 1 / filtered.wall;
            if (k == 0) {
                cpuRatio = filtered.cpu / plain.cpu;
                cpuMs = (filtered.cpu - plain.cpu) * 1000;
            }
        }
        std::printf("%-32s %7.1f fps  ratio %5.2f%s | CPU ratio %5.2f (%+6.2f ms a frame) | one thread %6.1f fps  ratio %5.2f\n",
                    t.name, fps[0], ratio[0],
                    t.goal ? (ratio[0] <= 1.15 ? "  goal 1.15 met   " : "  goal 1.15 missed") : "                  ",
                    cpuRatio, cpuMs, fps[1], ratio[1]);
    }
    return 0;
}
