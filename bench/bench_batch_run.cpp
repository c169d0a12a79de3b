// One task end to end, as the batch runs it: a one-minute 1080p25 clip with a
// two-line subtitle every 3 s, analysed (fast or frame by frame), its regions
// inpainted by the AI method (or median blur) and exported.
//
// Every run is a child process of its own, so that its peak memory and CPU
// time are its own. With the AI method the export renders beside the
// inpainting: the inpainting step's figures hold the export's work until the
// last region is done, the export's only what is left after it. With
// --against OTHER (this benchmark's source built in an older tree) the rounds
// interleave the two builds and the figures compare them; the machine may be
// shared, so ratios and CPU time say more than wall time. Each step's idle
// share is the part of the cores' time (wall time times cores) that its CPU
// time leaves unused.
//
//   bench_batch_run [--seconds S] [--rounds R] [--modes fast,full] [--methods ai,median]
//                   [--against PATH]
//   bench_batch_run --one MODE METHOD SECONDS [VIDEO]
//     (a child: one run, one RESULT line; with VIDEO, that file in place of the made clip)

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

using fenra::bench::cpuSeconds;

namespace {

// A 1080p25 camera panning over a textured picture, a two-line subtitle every
// 3 s (2.6 s shown), as many as the clip holds.
FixtureVideoSpec clipSpec(int secondsLong)
{
    FixtureVideoSpec spec = fenra::bench::fullHdSpec(secondsLong * 25, FixtureBackground::Pan);
    spec.panPixelsPerFrame = 6;
    for (int first = 5, i = 1; first + 65 <= spec.frames; first += 75, ++i) {
        spec.subtitles << fenra::test::FixtureSubtitle{QStringLiteral("第%1句测速用的字幕，上面一行").arg(i), first,
                                                       first + 64, 560, 880, 60};
        spec.subtitles << fenra::test::FixtureSubtitle{QStringLiteral("Benchmark subtitle %1, the second line").arg(i),
                                                       first, first + 64, 480, 960, 60};
    }
    return spec;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

int regionCount(DraftContentObj& task)
{
    Mlt::Playlist track = task.model->getTrackPlaylist(task.model->clipTrack().row);
    return track.is_valid() ? track.filter_count() : 0;
}

// One run in this process: prints "RESULT key=value ..." for the parent.
// `given`: a video to run on instead of the clip of `secondsLong`.
int runOne(const QString& mode, const QString& method, int secondsLong, const QString& given = {})
{
    const FixtureVideoSpec spec = clipSpec(secondsLong);
    const QString video = given.isEmpty() ? FixtureVideo::make(spec) : given;
    if (video.isEmpty())
        return 1;
    QTemporaryDir dir;
    const auto task = fenra::bench::openBatchTask(video, method == QLatin1String("ai") ? 5 : 0, dir.path());
    task->analyseSubRecModeType = mode == QLatin1String("fast") ? 0 : 1;

    // When each step ends, read off the task's step state and progress while
    // this thread serves the analysis' hand-overs.
    const double cpu0 = cpuSeconds();
    double wall[2] = {-1, -1};
    double cpu[2] = {0, 0};
    const double total = fenra::bench::runBatch(*task, [&](double now) {
        if (wall[0] < 0 && task->analyseState == 3) {
            wall[0] = now;
            cpu[0] = cpuSeconds() - cpu0;
        }
        if (wall[1] < 0 && task->getProgress() >= 2.0 / 3.0 - 1e-9) {
            wall[1] = now;
            cpu[1] = cpuSeconds() - cpu0;
        }
    });
    const double cpuTotal = cpuSeconds() - cpu0;
    if (task->getState() != 3) {
        std::printf("ERROR the task ended in state %d: %s\n", task->getState(), task->getOutInfo().c_str());
        return 1;
    }
    for (int i = 0; i < 2; ++i)
        if (wall[i] < 0) {
            wall[i] = total;
            cpu[i] = cpuTotal;
        }
    std::printf("RESULT frames=%d total=%.3f analysis=%.3f inpainting=%.3f export=%.3f cpu_analysis=%.2f "
                "cpu_inpainting=%.2f cpu_export=%.2f peak_mb=%.0f filters=%d\n",
                spec.frames, total, wall[0], wall[1] - wall[0], total - wall[1], cpu[0], cpu[1] - cpu[0],
                cpuTotal - cpu[1], fenra::bench::peakMegabytes(), regionCount(*task));
    return 0;
}

using Figures = QMap<QString, double>;

// A child run of `program`; empty figures when it failed.
Figures runChild(const QString& program, const QString& mode, const QString& method, int secondsLong)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--one"), mode, method, QString::number(secondsLong)});
    child.waitForFinished(-1);
    Figures figures;
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("ERROR")))
            std::printf("  %s\n", qPrintable(line));
        if (!line.startsWith(QLatin1String("RESULT ")))
            continue;
        for (const QString& pair : line.mid(7).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            figures[pair.section(QLatin1Char('='), 0, 0)] = pair.section(QLatin1Char('='), 1).toDouble();
    }
    return figures;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void printRun(const char* label, const Figures& f, bool ai)
{
    const double n = f.value(QStringLiteral("frames"));
    auto fps = [n](double s) { return s > 0 ? n / s : 0.0; };
    // The share of the machine's cores that a step left idle.
    const int cores = std::max(1, QThread::idealThreadCount());
    auto idle = [&f, cores](const char* step) {
        const double wall = f.value(QString::fromLatin1(step));
        const double cpu = f.value(QStringLiteral("cpu_") + QString::fromLatin1(step));
        return wall > 0 ? std::clamp(100.0 * (1.0 - cpu / (wall * cores)), 0.0, 100.0) : 0.0;
    };
    const QString inpainting = ai ? QStringLiteral("inpainting %1 fps %2 CPU s %3% idle")
                                        .arg(fps(f.value(QStringLiteral("inpainting"))), 6, 'f', 2)
                                        .arg(f.value(QStringLiteral("cpu_inpainting")), 6, 'f', 1)
                                        .arg(idle("inpainting"), 3, 'f', 0)
                                  : QStringLiteral("no AI region");
    const double cpuTotal = f.value(QStringLiteral("cpu_analysis")) + f.value(QStringLiteral("cpu_inpainting"))
        + f.value(QStringLiteral("cpu_export"));
    const double total = f.value(QStringLiteral("total"));
    std::printf("    %-4s %6.2f fps end to end (%5.1f s, %6.1f CPU s, %3.0f%% idle, peak %5.0f MB) | analysis %6.2f fps "
                "%6.1f CPU s %3.0f%% idle | %s | export %6.2f fps %6.1f CPU s %3.0f%% idle\n",
                label, fps(total), total, cpuTotal,
                total > 0 ? std::clamp(100.0 * (1.0 - cpuTotal / (total * cores)), 0.0, 100.0) : 0.0,
                f.value(QStringLiteral("peak_mb")), fps(f.value(QStringLiteral("analysis"))),
                f.value(QStringLiteral("cpu_analysis")), idle("analysis"), qPrintable(inpainting),
                fps(f.value(QStringLiteral("export"))), f.value(QStringLiteral("cpu_export")), idle("export"));
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 5 && args[1] == QLatin1String("--one"))
        return runOne(args[2], args[3], args[4].toInt(), args.value(5));

    int secondsLong = 60;
    int rounds = 1;
    QStringList modes{QStringLiteral("full"), QStringLiteral("fast")};
    QStringList methods{QStringLiteral("ai"), QStringLiteral("median")};
    QString against;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            secondsLong = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--modes"))
            modes = args[i + 1].split(QLatin1Char(','));
        else if (args[i] == QLatin1String("--methods"))
            methods = args[i + 1].split(QLatin1Char(','));
        else if (args[i] == QLatin1String("--against"))
            against = args[i + 1];
    }

    std::printf("making (once) a %d s 1080p25 clip with a two-line subtitle every 3 s...\n", secondsLong);
    std::fflush(stdout);
    if (FixtureVideo::make(clipSpec(secondsLong)).isEmpty())
        return 1;
    const QString self = QCoreApplication::applicationFilePath();

    for (const QString& mode : modes) {
        for (const QString& method : methods) {
            std::printf("%s analysis, %s (load average %s):\n", mode == QLatin1String("fast") ? "fast" : "frame-by-frame",
                        method == QLatin1String("ai") ? "AI method" : "median blur", qPrintable(loadAverage()));
            std::vector<double> ratio, cpuRatio;
            for (int r = 0; r < rounds; ++r) {
                // The order alternates, so that neither build always runs on the busier turn.
                Figures mine, theirs;
                if (!against.isEmpty() && r % 2 == 1)
                    theirs = runChild(against, mode, method, secondsLong);
                mine = runChild(self, mode, method, secondsLong);
                if (!against.isEmpty() && r % 2 == 0)
                    theirs = runChild(against, mode, method, secondsLong);
                std::printf("  round %d (load average %s)\n", r + 1, qPrintable(loadAverage()));
                const bool ai = method == QLatin1String("ai");
                if (!theirs.isEmpty())
                    printRun("old", theirs, ai);
                if (!mine.isEmpty())
                    printRun("new", mine, ai);
                if (!mine.isEmpty() && !theirs.isEmpty()) {
                    ratio.push_back(theirs.value(QStringLiteral("total")) / mine.value(QStringLiteral("total")));
                    auto cpuOf = [](const Figures& f) {
                        return f.value(QStringLiteral("cpu_analysis")) + f.value(QStringLiteral("cpu_inpainting"))
                            + f.value(QStringLiteral("cpu_export"));
                    };
                    cpuRatio.push_back(cpuOf(theirs) / std::max(1e-3, cpuOf(mine)));
                }
            }
            if (!ratio.empty())
                std::printf("  new against old: %.2fx faster end to end, %.2fx less CPU (medians of %zu rounds)\n",
                            median(ratio), median(cpuRatio), ratio.size());
            std::fflush(stdout);
        }
    }
    return 0;
}
