// Export of a one-minute 1080p clip with one median-blur region over the
// bottom fifth, against plain ffmpeg encoding the same clip with the same
// codec, quality and preset, as frames per second and their ratio (goal: at
// least 0.85 of ffmpeg's speed). The export is timed without a region (the
// pipeline's own cost) and with the region at several numbers of rendering
// threads (MLT's "real_time" -N; 0 renders in the encoder's thread).

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/VideoExporter.h"
#include "support/FixtureVideo.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <mlt++/Mlt.h>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

using fenra::bench::Clock;
using fenra::bench::seconds;

namespace {

double ffmpegSeconds(const QString& source, const QString& out)
{
    const ExportEncoding& e = kExportEncoding;
    const auto start = Clock::now();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-y"), QStringLiteral("-i"), source, QStringLiteral("-c:v"),
                  QLatin1String(e.videoCodec), QStringLiteral("-preset"), QLatin1String(e.preset),
                  QStringLiteral("-crf"), QString::number(e.crf), QStringLiteral("-pix_fmt"),
                  QLatin1String(e.pixelFormat), QStringLiteral("-c:a"), QLatin1String(e.audioCodec),
                  QStringLiteral("-ac"), QString::number(e.audioChannels), out});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::printf("ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return -1;
    }
    return seconds(start);
}

// A task of the clip, with one median-blur region over the bottom fifth or none.
std::unique_ptr<DraftContentObj> openTask(const QString& source, bool withRegion)
{
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    task->setUrl(source.toStdString());
    if (withRegion) {
        std::unique_ptr<Mlt::Filter> region(task->create_Filter(0, task->model->getDuration() - 1));
        region->set("av.x", 0.0);
        region->set("av.y", 0.8);
        region->set("av.w", 1.0);
        region->set("av.h", 0.2);
        task->model->playlistAddFilter(task->model->rowCount() - 1, *region, false, false);
    }
    return task;
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    FixtureVideoSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.frames = 1500;
    spec.background = FixtureBackground::Pan;
    spec.panPixelsPerFrame = 2;
    std::printf("making (once) a one-minute 1080p clip...\n");
    const QString source = FixtureVideo::make(spec);
    if (source.isEmpty())
        return 1;

    // "--once": only the program's setting, no ffmpeg run (for a profiler).
    const bool once = argc > 1 && qstrcmp(argv[1], "--once") == 0;
    QTemporaryDir dir;
    const double plain = once ? 1.0 : ffmpegSeconds(source, dir.filePath(QStringLiteral("ffmpeg.mp4")));
    if (plain <= 0)
        return 1;
    if (!once)
        std::printf("ffmpeg %s preset %s crf %d: %.1f fps\n", kExportEncoding.videoCodec, kExportEncoding.preset,
                    kExportEncoding.crf, spec.frames / plain);

    // Frames per second of one export of the task.
    const auto exportFps = [&](DraftContentObj& task, int threads) {
        ExportEncoding encoding = kExportEncoding;
        encoding.renderThreads = threads;
        VideoExporter exporter(task.profile, task.saveXML(), task.model->getDuration(),
                               dir.filePath(QStringLiteral("export.mp4")), encoding);
        const auto start = Clock::now();
        if (exporter.run() != VideoExporter::Finished) {
            std::printf("export failed: %s\n", qPrintable(exporter.error()));
            return -1.0;
        }
        return spec.frames / seconds(start);
    };

    if (!once) {
        const double fps = exportFps(*openTask(source, false), kExportEncoding.renderThreads);
        std::printf("export without a region (the program's settings): %.1f fps, %.2f of ffmpeg's speed\n", fps,
                    fps * plain / spec.frames);
    }
    const std::unique_ptr<DraftContentObj> task = openTask(source, true);
    for (int threads : {0, 1, 2, 3, 4, 6}) {
        if (once && threads != kExportEncoding.renderThreads)
            continue;
        const double fps = exportFps(*task, threads);
        if (fps < 0)
            return 1;
        std::printf("export with a median-blur region, %d rendering threads%s: %.1f fps, %.2f of ffmpeg's speed\n",
                    threads, threads == kExportEncoding.renderThreads ? " (the program's)" : "", fps,
                    fps * plain / spec.frames);
    }
    return 0;
}
