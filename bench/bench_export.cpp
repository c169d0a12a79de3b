// Export of a one-minute 1080p clip against ffmpeg, in rounds that take turns
// (the machine is shared: only ratios measured side by side mean much):
// plain ffmpeg with the export's codec, quality and preset; ffmpeg with the
// graph a user would run instead of the program (crop the bottom fifth,
// median of radius 40, overlay it back); the program's export without a
// region; and with one median-blur region (the export's aperture, 81) over the
// bottom fifth. Goals: no region at least 0.95 of plain ffmpeg's speed, the
// median region at least 0.85 (never below 0.67); peak memory a few frames per
// rendering thread.
//
// Arguments: "--rounds N" (default 2); "--threads" also times the median region
// at several numbers of rendering threads; "--once" one median export only.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/VideoExporter.h"
#include "support/FixtureVideo.h"

#include <QProcess>
#include <sys/resource.h>
#include <algorithm>
#include <vector>
#include <QTemporaryDir>
#include <cstdio>
#include <mlt++/Mlt.h>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

using fenra::bench::Clock;
using fenra::bench::cpuSeconds;
using fenra::bench::seconds;

namespace {

// Seconds of one ffmpeg run over the clip, with `graph` as its video filter (if any).
double ffmpegSeconds(const QString& source, const QString& out, const QString& graph)
{
    const ExportEncoding& e = kExportEncoding;
    // The same output name serves every run, so -y is needed for ffmpeg to overwrite it instead of
    // asking. The error log level keeps stderr down to what the failure message below prints.
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                          QStringLiteral("-y"), QStringLiteral("-i"), source};
    // Any -map turns off ffmpeg's automatic choice of streams, so once the filtered picture "[v]"
    // is mapped the audio has to be mapped too, or the output would be silent and the run cheaper
    // than the others. A graph passed in must therefore label its output [v].
    if (!graph.isEmpty())
        arguments << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[v]")
                  << QStringLiteral("-map") << QStringLiteral("0:a");
    // Codec, preset, quality, pixel format and audio come from kExportEncoding, which the exporter
    // is also given, so the two sides stay comparable when those settings change.
    arguments << QStringLiteral("-c:v") << QLatin1String(e.videoCodec) << QStringLiteral("-preset")
              << QLatin1String(e.preset) << QStringLiteral("-crf") << QString::number(e.crf)
              << QStringLiteral("-pix_fmt") << QLatin1String(e.pixelFormat) << QStringLiteral("-c:a")
              << QLatin1String(e.audioCodec) << QStringLiteral("-ac") << QString::number(e.audioChannels) << out;
    const auto start = Clock::now();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    // No time limit: a run takes as long as the encoding does. waitForFinished is also false if
    // ffmpeg could not be started. The -1 lets callers tell failure from a time with a test for <=
    // 0.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0) {
        std::printf("ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return -1;
    }
    return seconds(start);
}


} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);
    int rounds = 2;
    bool sweep = false;
    bool once = false;
    // Unknown arguments are ignored, as is "--rounds" without a number after it. A value that is
    // not a number, or is below 1, becomes 1, so the divisions by rounds and the medians below
    // always have a round to work on.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--threads") == 0)
            sweep = true;
        else if (qstrcmp(argv[i], "--once") == 0)
            once = true;
    }

    FixtureVideoSpec spec = fenra::bench::fullHdSpec(1500, FixtureBackground::Pan);
    spec.panPixelsPerFrame = 2;
    std::printf("making (once) a one-minute 1080p clip...\n");
    const QString source = FixtureVideo::make(spec);
    if (source.isEmpty())
        return 1;

    QTemporaryDir dir;
    // Seconds of one export of the task, or -1.
    const auto exportSeconds = [&](DraftContentObj& task, int threads) {
        // A copy, so that the thread sweep can vary the rendering threads while all other settings
        // stay those of kExportEncoding.
        ExportEncoding encoding = kExportEncoding;
        encoding.renderThreads = threads;
        VideoExporter exporter(task.profile, task.saveXML(), task.model->getDuration(),
                               dir.filePath(QStringLiteral("export.mp4")), encoding);
        // Started after the exporter is built, so saving the task as XML is not part of the time.
        const auto start = Clock::now();
        if (exporter.run() != VideoExporter::Finished) {
            std::printf("export failed: %s\n", qPrintable(exporter.error()));
            return -1.0;
        }
        return seconds(start);
    };
    // Both tasks stay open through all the runs, so their memory is part of every peak; the figure
    // printed next is the baseline to compare with.
    const std::unique_ptr<DraftContentObj> plainTask = fenra::bench::openTask(source, false);
    const std::unique_ptr<DraftContentObj> regionTask = fenra::bench::openTask(source, true);
    std::printf("peak memory with both tasks open, before any export: %.0f MB\n", fenra::bench::peakMegabytes());
    if (once) {
        // Read only with "--once". Being set is enough, even to an empty value.
        const bool none = qEnvironmentVariableIsSet("FENRA_BENCH_NO_REGION");
        const double s = exportSeconds(none ? *plainTask : *regionTask, kExportEncoding.renderThreads);
        std::printf(none ? "export without a region: %.1f fps, peak memory %.0f MB\n" : "export with a median region: %.1f fps, peak memory %.0f MB\n", spec.frames / s,
                    fenra::bench::peakMegabytes());
        return s > 0 ? 0 : 1;
    }

    const QString graph = QStringLiteral("[0:v]split[a][b];[b]crop=iw:ih/5:0:ih*4/5,median=radius=40[m];"
                                         "[a][m]overlay=0:H*4/5[v]");
    const QString ffmpegOut = dir.filePath(QStringLiteral("ffmpeg.mp4"));
    std::printf("%s preset %s crf %d, %d frames 1920x1080; speeds relative to plain ffmpeg of the same round\n",
                kExportEncoding.videoCodec, kExportEncoding.preset, kExportEncoding.crf, spec.frames);
    std::vector<double> plainRatio, graphRatio, noneRatio, medianRatio;
    // CPU milliseconds per frame: where the time goes when the machine is busy.
    double cpuPlain = 0, cpuGraph = 0, cpuNone = 0, cpuMedian = 0;
    // Runs one measurement and returns its wall seconds with its CPU milliseconds per frame: 60
    // CPU seconds over 1500 frames give 40 ms. The counters grow over the whole process, hence the
    // difference. Children count only once they have been waited for, which ffmpegSeconds does
    // before it returns.
    const auto cpuOf = [&](int who, auto&& run) {
        const double before = cpuSeconds(who);
        const double wall = run();
        return std::make_pair(wall, (cpuSeconds(who) - before) * 1000 / spec.frames);
    };
    double peakNone = 0, peakMedian = 0;
    for (int round = 1; round <= rounds; ++round) {
        // ffmpeg works in a child process and the exporter in this one, hence the different
        // counters.
        const auto [plain, plainCpu] = cpuOf(RUSAGE_CHILDREN, [&] { return ffmpegSeconds(source, ffmpegOut, QString()); });
        const auto [none, noneCpu] = cpuOf(RUSAGE_SELF, [&] { return exportSeconds(*plainTask, kExportEncoding.renderThreads); });
        peakNone = fenra::bench::peakMegabytes();
        const auto [median, medianCpu] = cpuOf(RUSAGE_SELF, [&] { return exportSeconds(*regionTask, kExportEncoding.renderThreads); });
        peakMedian = fenra::bench::peakMegabytes();
        const auto [filtered, graphCpu] = cpuOf(RUSAGE_CHILDREN, [&] { return ffmpegSeconds(source, ffmpegOut, graph); });
        // Each share is divided by the rounds as it is added, so the sums end up as means.
        cpuPlain += plainCpu / rounds;
        cpuNone += noneCpu / rounds;
        cpuMedian += medianCpu / rounds;
        cpuGraph += graphCpu / rounds;
        if (plain <= 0 || none <= 0 || median <= 0 || filtered <= 0)
            return 1;
        // Both times cover the same frames, so the ratio of seconds is the ratio of speeds: 20 s
        // for plain ffmpeg against 25 s gives 0.80x.
        graphRatio.push_back(plain / filtered);
        noneRatio.push_back(plain / none);
        medianRatio.push_back(plain / median);
        std::printf("round %d: ffmpeg %.1f fps | ffmpeg crop+median+overlay %.1f fps (%.2fx) | export, no region "
                    "%.1f fps (%.2fx) | export, median region %.1f fps (%.2fx)\n",
                    round, spec.frames / plain, spec.frames / filtered, plain / filtered, spec.frames / none,
                    plain / none, spec.frames / median, plain / median);
    }
    // Takes a copy, so sorting leaves the rounds' order alone. An even count averages the middle
    // two: 0.90 and 0.96 give 0.93. The list must not be empty.
    const auto middle = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("median of %d rounds, speed relative to plain ffmpeg:\n", rounds);
    std::printf("  ffmpeg crop+median+overlay    %.2fx\n", middle(graphRatio));
    // The goals are only reported: a missed one does not change the exit code.
    std::printf("  export without a region       %.2fx  (goal >= 0.95: %s)\n", middle(noneRatio),
                middle(noneRatio) >= 0.95 ? "met" : "missed");
    std::printf("  export with a median region   %.2fx  (goal >= 0.85: %s; floor 0.67: %s)\n", middle(medianRatio),
                middle(medianRatio) >= 0.85 ? "met" : "missed", middle(medianRatio) >= 0.67 ? "held" : "missed");
    // CPU time adds up over all threads, so it can exceed the wall time per frame.
    std::printf("CPU per frame (user + system, mean of the rounds): ffmpeg %.1f ms, ffmpeg crop+median+overlay %.1f ms, "
                "export without a region %.1f ms, with the median region %.1f ms\n",
                cpuPlain, cpuGraph, cpuNone, cpuMedian);
    std::printf("peak memory: %.0f MB after the exports without a region, %.0f MB with the median region "
                "(%d rendering threads; a 1080p frame is 3 MB in yuv420p, 8 MB in RGBA)\n",
                peakNone, peakMedian, kExportEncoding.renderThreads);

    if (sweep) {
        for (int threads : {1, 2, 3, 4, 6}) {
            // Plain ffmpeg is timed again beside each thread count, so that a change in the
            // machine's load weighs on both sides of the ratio.
            const double plain = ffmpegSeconds(source, ffmpegOut, QString());
            const double median = exportSeconds(*regionTask, threads);
            if (plain <= 0 || median <= 0)
                return 1;
            std::printf("median region, %d rendering threads: %.1f fps, %.2fx of ffmpeg next to it\n", threads,
                        spec.frames / median, plain / median);
        }
    }
    return 0;
}
