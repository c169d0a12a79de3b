// Export of a one-minute 1080p clip with one median-blur region over the
// bottom fifth, against plain ffmpeg encoding the same clip with the same
// codec, quality and preset, as frames per second and their ratio (goal: at
// least 0.85 of ffmpeg's speed). The export is timed without a region (the
// pipeline's own cost) and with the region at several numbers of rendering
// threads (MLT's "real_time" -N; 0 renders in the encoder's thread).

#include "document/MultitrackModel.h"
#include "document/VideoExporter.h"
#include "engines/FenraMlt.h"
#include "support/FixtureVideo.h"

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <mlt++/Mlt.h>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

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

// The task-like timeline of the clip, with one median-blur region or none, as XML.
QString timelineXml(Mlt::Profile& profile, MultitrackModel& model, const QString& source, bool withRegion)
{
    const QByteArray path = QFile::encodeName(source);
    {
        Mlt::Producer probe(profile, "avformat", path.constData());
        profile.from_producer(probe);
    }
    model.createOrsetProfile(&profile);
    model.createIfNeeded();
    model.addVideoTrack();
    Mlt::Producer clip(profile, "avformat", path.constData());
    model.appendClip(0, clip, false, false);
    model.insertTrack(0, VideoTrackType);
    Mlt::Filter region(profile, "Fenra.fullPixType");
    region.set("pixtype", 0);
    region.set("medianBlur_ksize", "80");
    region.set("av.x", 0.0);
    region.set("av.y", 0.8);
    region.set("av.w", 1.0);
    region.set("av.h", 0.2);
    region.set_in_and_out(0, model.getDuration() - 1);
    if (withRegion)
        model.playlistAddFilter(1, region, false, false);
    return model.XML(model.tractor());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));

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
    FenrainitMlt(QString());

    // "--once": only the program's setting, no ffmpeg run (for a profiler).
    const bool once = argc > 1 && qstrcmp(argv[1], "--once") == 0;
    QTemporaryDir dir;
    const double plain = once ? 1.0 : ffmpegSeconds(source, dir.filePath(QStringLiteral("ffmpeg.mp4")));
    if (plain <= 0)
        return 1;
    if (!once)
        std::printf("ffmpeg %s preset %s crf %d: %.1f fps\n", kExportEncoding.videoCodec, kExportEncoding.preset,
                    kExportEncoding.crf, spec.frames / plain);

    // Frames per second of one export of the timeline.
    const auto exportFps = [&](Mlt::Profile& profile, MultitrackModel& model, const QString& xml, int threads) {
        ExportEncoding encoding = kExportEncoding;
        encoding.renderThreads = threads;
        VideoExporter exporter(profile, xml, model.getDuration(), dir.filePath(QStringLiteral("export.mp4")), encoding);
        const auto start = Clock::now();
        if (exporter.run() != VideoExporter::Finished) {
            std::printf("export failed: %s\n", qPrintable(exporter.error()));
            return -1.0;
        }
        return spec.frames / seconds(start);
    };

    if (!once) {
        Mlt::Profile profile;
        MultitrackModel model;
        const QString xml = timelineXml(profile, model, source, false);
        const double fps = exportFps(profile, model, xml, kExportEncoding.renderThreads);
        std::printf("export without a region (the program's settings): %.1f fps, %.2f of ffmpeg's speed\n", fps,
                    fps * plain / spec.frames);
    }
    Mlt::Profile profile;
    MultitrackModel model;
    const QString xml = timelineXml(profile, model, source, true);
    for (int threads : {0, 1, 2, 3, 4, 6}) {
        if (once && threads != kExportEncoding.renderThreads)
            continue;
        const double fps = exportFps(profile, model, xml, threads);
        if (fps < 0)
            return 1;
        std::printf("export with a median-blur region, %d rendering threads%s: %.1f fps, %.2f of ffmpeg's speed\n",
                    threads, threads == kExportEncoding.renderThreads ? " (the program's)" : "", fps,
                    fps * plain / spec.frames);
    }
    return 0;
}
