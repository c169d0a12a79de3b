// Projects as a hostile file or a long remix would hold them, read as the
// batch page reads a project. First a track that plays a 2 s clip thousands
// of times, each entry followed by a blank of 2^31 frames (a file of a few
// hundred kB), read by the task reader: prints the seconds until the task is
// read (goal: a few seconds) and its length against the bound, twice its
// clips laid end to end. Then tasks at the bound of playlist entries
// (kMaxTaskEntries), plain entries on two tracks and a remix's shots (each in
// a playlist of its own), and one entry past it, refused. Last the densest
// project within every bound (engines/TaskServices for a task,
// DraftContentObj for a project): tasks at the bounds of entries (and of
// those left out past a task's length, each holding a filter), of services,
// of producers, of a chain of playlists with transitions and filters acting
// at once (the deepest rendering), and of bytes, then plain tasks up to the
// project's number; it is opened as "打开工程" opens it (workspace/
// ProjectOpenJob), and the seconds until every task is read and until their
// pictures are there, and the peak resident memory, are printed (goal: under
// 30 s and 1 GB); among them tasks of 256 "mix" transitions and tasks of
// the largest picture (6324 x 6324, 16 bits a channel), and projects past
// the bound of each (200 and 40 tasks), whose tasks past it stay unopened.
// Then projects of what opening draws and reads: text filters of long
// lines, of many lines and many of them (on a frame of 1920 x 1080), of
// the widest glyphs and the tallest lines as 31 tasks of them may hold,
// the shapes the weighing once read apart from what MLT and pango are
// given (a size that wraps in pango's 32 bits, the filter's own text when
// none is written, marks beyond U+FFFF in a run of marks), properties of
// 800,000 character references or 4,000,000 CJK characters, and luma
// transitions as a project holds them and as the program saved them, each
// opened the same way, rows' pictures included; a run that takes more than
// 3 minutes or 6 GB is stopped and said so.
// Usage: bench_hostile_project [entries..., default 2000 7000];
// bench_hostile_project --drawn [words...] opens only those projects (whose
// names hold one of the words); "--opener PROGRAM" first opens each project
// with another build's benchmark (the figures before a change);
// bench_hostile_project --projects [words...] opens only the projects whose
// names hold one of the words; bench_hostile_project --costly [words...]
// opens only the projects of what opening costs where it is spent (4K
// clips, profiles of 8,192 px, drawing filters, references to one clip,
// text of alternating direction), each printing its processor seconds
// (the opening's process and its picture helpers), the peak memory of
// them together, and the tasks opened and set aside; --cancel [words...]
// opens the same with 取消 pressed 1 s and 3 s in and prints how long the
// opening took to end after it; bench_hostile_project --kinds [words...]
// prints what each kind of service and picture takes once opened (held and
// peak kB, CPU ms of the reading and of the picture) beside the estimate.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/RowPictures.h"
#include "document/ProjectFile.h"
#include "document/MultitrackModel.h"
#include "engines/TaskServices.h"
#include "engines/TaskWeight.h"
#include "support/FixtureVideo.h"
#include "workspace/ProjectOpenJob.h"

#include <QColor>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>
#include <malloc.h>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <functional>

using fenra::bench::Clock;
using fenra::bench::seconds;
using fenra::test::FixtureVideo;
using fenra::test::silentClip;
using fenra::test::taskOfTrack;
using fenra::test::clipTrack;

namespace {

// A track long enough for kMaxTaskServices services, its filters: `atOnce`
// "affine" filters on every frame, the others "brightness", each on a frame
// of its own.
QString servicesAtTheBound(const QString& video, int atOnce)
{
    const int filters = kMaxTaskServices - 3;
    QString onTrack;
    for (int i = 0; i < filters; ++i) {
        onTrack += i < atOnce ? QStringLiteral("<filter mlt_service=\"affine\"/>")
                              : QStringLiteral("<filter mlt_service=\"brightness\" in=\"%1\" out=\"%1\"/>").arg(i);
    }
    return taskOfTrack(video, QString(), fenra::test::clipEntries(filters / 50 + 2) + onTrack);
}

// The clip once, then a gap past any task's length, then what is left out:
// entries holding a filter each up to the task's services, plain entries up
// to what a task is read with.
QString leftOutAtTheBound(const QString& video)
{
    const int withFilter = kMaxTaskServices - 4;
    QString track = QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"/><blank length=\"0x7ffffffe\"/>");
    track += QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"><filter mlt_service=\"brightness\"/></entry>")
                 .repeated(withFilter);
    track += QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"/>").repeated(kMaxTaskEntriesRead - withFilter - 3);
    return taskOfTrack(video, QString(), track);
}

// The deepest rendering: a chain of playlists to the task's depth, the
// tractor's transitions to their bound and filters acting at once up to
// theirs: FFmpeg's and "text" (the heaviest nested calls).
QString deepestRendering(const QString& video)
{
    const QString text = QStringLiteral("<filter mlt_service=\"text\"><property name=\"argument\">字</property></filter>");
    const QString mirror = QStringLiteral("<filter mlt_service=\"avfilter.hflip\"/>");
    const QString transition = QStringLiteral("<transition mlt_service=\"mix\"><property name=\"a_track\">0</property>"
                                              "<property name=\"b_track\">1</property></transition>");
    // Weighed 64 and 8 among the filters acting at once.
    return fenra::test::deepestRendering(video, mirror.repeated(kMaxFiltersAtOnce / 64 - 1) + text.repeated(8),
                                         transition);
}

// A plain task whose name holds text up to a task's bound.
QString longText(const QString& plain)
{
    const QString marker = QStringLiteral("<property name=\"Task::DraftName\">");
    QString xml = plain;
    return xml.replace(marker, marker + QString(kMaxTaskText - plain.size() - 1, QLatin1Char('x')));
}

// The program that opens each project ("--opener" names another build's
// benchmark, for the figures before a change), and how long and how much
// memory it is let take before it is stopped.
QString g_opener;
constexpr int kOpenSeconds = 180;
constexpr double kOpenMegabytes = 6144;

// The resident memory of process `pid` and of the processes it started
// (the picture helpers), in MB: each one's proportional share (Pss), so
// that the program's and libraries' pages they share count once.
double memoryOf(qint64 pid)
{
    double resident = 0;
    if (QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)); rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : rollup.readAll().split('\n'))
            if (line.startsWith("Pss:"))
                resident = line.mid(4).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(thread + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' '))
            if (child.trimmed().toLongLong() > 0)
                resident += memoryOf(child.trimmed().toLongLong());
    }
    return resident;
}

// Opens the project of `texts` as the batch page does and prints the
// figures; false when it does not open as it should.
bool openAsThePageDoes(const char* name, QStringList texts, const QString& folder, double cancelAfter = -1)
{
    const QString path = folder + QStringLiteral("/densest.fenrapro");
    const int count = int(texts.size());
    if (!fenra::test::writeProject(path, texts))
        return false;
    texts.clear();
    const qint64 size = QFileInfo(path).size();
    // A process of its own, so that its peak memory is the project's.
    std::fflush(stdout);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    child.start(g_opener.isEmpty() ? QCoreApplication::applicationFilePath() : g_opener,
                {QStringLiteral("--open"), path, QString::fromUtf8(name), QString::number(count),
                 QString::number(size), QString::number(cancelAfter)});
    if (!child.waitForStarted(-1))
        return false;
    // Stopped when it takes too long or too much.
    const auto start = Clock::now();
    double peak = 0;
    while (!child.waitForFinished(20)) {
        peak = std::max(peak, memoryOf(child.processId()));
        if (seconds(start) > kOpenSeconds || peak > kOpenMegabytes) {
            const double taken = seconds(start);
            child.kill();
            child.waitForFinished(-1);
            std::printf("%s: %d tasks, %.1f MB; stopped after %.0f s at %.0f MB peak (not opened) [load %s]\n", name,
                        count, size / 1048576.0, taken, peak, qPrintable(fenra::bench::loadAverage()));
            std::fflush(stdout);
            return false;
        }
    }
    // Sampled every 20 ms: the child's own count would start from this
    // process's peak (Linux keeps it across exec) and leave out its helpers.
    std::printf("  %s: peak of the opening process and its picture helpers %.0f MB (goal < 1 GB)\n", name, peak);
    std::fflush(stdout);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::printf("%s: %d tasks, %.1f MB; the opening ended after %.0f s at %.0f MB peak without opening as it "
                    "should (%s %d) [load %s]\n",
                    name, count, size / 1048576.0, seconds(start), peak,
                    child.exitStatus() == QProcess::NormalExit ? "exit" : "signal", child.exitCode(),
                    qPrintable(fenra::bench::loadAverage()));
        std::fflush(stdout);
        return false;
    }
    return true;
}

// In a process of its own: opens the project at `path` as "打开工程" does,
// its rows' pictures included (the window stays until the last); with
// `cancelAfter` >= 0, presses 取消 that many seconds in and prints how long
// the opening took to end after it.
int openProject(const QString& path, const QString& name, int count, qint64 size, double cancelAfter)
{
    std::vector<std::unique_ptr<DraftContentObj>> tasks;
    bool finished = false;
    bool cancelled = false;
    ProjectOpenJob job;
    QEventLoop loop;
    QObject::connect(&job, &ProjectOpenJob::read, [&](DraftContentObj* task, int, int) {
        job.delivered(task);
        tasks.emplace_back(task);
    });
    QObject::connect(&job, &ProjectOpenJob::finished, [&](bool wasCancelled, const QString&) {
        finished = true;
        cancelled = wasCancelled;
        loop.quit();
    });
    const double before = fenra::bench::residentMegabytes();
    // The opening's own threads and its picture helpers, reaped once it ends.
    const double cpu = fenra::bench::cpuSeconds() + fenra::bench::cpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    Clock::time_point pressed;
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        pressed = Clock::now();
        job.cancel();
    });
    if (cancelAfter >= 0)
        cancel.start(int(cancelAfter * 1000));
    job.start(path);
    loop.exec();
    const double all = seconds(start);
    const double processor = fenra::bench::cpuSeconds() + fenra::bench::cpuSeconds(RUSAGE_CHILDREN) - cpu;
    int opened = 0;
    int pictures = 0;
    for (const auto& task : tasks) {
        opened += task->isUnopened() ? 0 : 1;
        pictures += !task->isUnopened() && !task->thumbnail.isNull() ? 1 : 0;
    }
    if (cancelAfter >= 0) {
        std::printf("%s: 取消 at %.1f s: %s %.2f s after it (goal < 2 s), %zu of %d tasks read [load %s]\n",
                    qPrintable(name), cancelAfter, cancelled ? "ended" : "ended before it, not cancelled,",
                    cancelled ? seconds(pressed) : 0.0, tasks.size(), count,
                    qPrintable(fenra::bench::loadAverage()));
        std::fflush(stdout);
        return finished ? 0 : 1;
    }
    std::printf("%s: %d tasks, %.1f MB; %.1f s of processor time (goal < 30 s), %.1f s in all; %d opened "
                "(%d with pictures), %zu set aside; resident %.0f MB before [load %s]\n",
                qPrintable(name), count, size / 1048576.0, processor, all, opened, pictures,
                tasks.size() - size_t(opened), before, qPrintable(fenra::bench::loadAverage()));
    std::fflush(stdout);
    return finished && int(tasks.size()) == count ? 0 : 1;
}

// In a process of its own: opens `tasks` copies of the task text in the
// file `textFile` as a project's reader does, then reads their pictures, and
// prints per task the resident memory they hold once opened (kB), the peak
// (kB over the start) and the CPU milliseconds of the reading and of the
// pictures.
int weighTasks(const QString& textFile, int tasks)
{
    QFile file(textFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    std::vector<std::unique_ptr<DraftContentObj>> opened;
    malloc_trim(0);
    const double before = fenra::bench::residentMegabytes();
    const double cpu0 = fenra::bench::cpuSeconds();
    int unopened = 0;
    for (int i = 0; i < tasks; ++i) {
        opened.emplace_back(DraftContentObj::readProjectTask(text, textFile));
        unopened += opened.back()->isUnopened() ? 1 : 0;
    }
    const double cpu1 = fenra::bench::cpuSeconds();
    for (int i = 0; i < tasks; ++i)
        RowPictures::thumbnailOf(text, 1);
    const double cpu2 = fenra::bench::cpuSeconds();
    malloc_trim(0);
    const double held = fenra::bench::residentMegabytes() - before;
    const double peak = fenra::bench::peakMegabytes() - before;
    std::printf("%.1f %.1f %.2f %.2f %d\n", held * 1024 / tasks, peak * 1024, (cpu1 - cpu0) * 1000 / tasks,
                (cpu2 - cpu1) * 1000 / tasks, unopened);
    return 0;
}

// What `tasks` copies of `xml` take once opened, per task, in a process of
// their own: {held kB, peak kB, reading ms, picture ms}; empty when not all
// opened.
QList<double> weighed(const QString& xml, int tasks, const QString& folder)
{
    const QString path = folder + QStringLiteral("/weighed.mlt");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(xml.toUtf8());
    }
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--weigh"), path, QString::number(tasks)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return {};
    const QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (figures.size() != 5 || figures[4] != QLatin1String("0"))
        return {};
    QList<double> values;
    for (int i = 0; i < 4; ++i)
        values << figures[i].toDouble();
    return values;
}

// A picture of `side` x `side` pixels, `bits` a channel, RGBA, made by FFmpeg.
QString pictureOf(const QString& folder, int side, int bits)
{
    const QString path = folder + QStringLiteral("/picture-%1-%2.png").arg(side).arg(bits);
    if (QFile::exists(path))
        return path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc2=s=%1x%1").arg(side), QStringLiteral("-frames:v"),
                  QStringLiteral("1"), QStringLiteral("-pix_fmt"),
                  bits == 16 ? QStringLiteral("rgba64be") : QStringLiteral("rgba"), path});
    ffmpeg.waitForFinished(-1);
    return ffmpeg.exitCode() == 0 ? path : QString();
}

// `count` still pictures of `picture`, each played once on the track.
QString picturesOnTheTrack(const QString& video, const QString& picture, int count)
{
    QString producers;
    QString track = fenra::test::clipEntries(1);
    for (int i = 0; i < count; ++i) {
        producers += QStringLiteral("<producer id=\"s%1\" in=\"0\" out=\"24\"><property name=\"mlt_service\">pixbuf"
                                    "</property><property name=\"resource\">%2</property></producer>")
                         .arg(i)
                         .arg(picture.toHtmlEscaped());
        track += QStringLiteral("<entry producer=\"s%1\" in=\"0\" out=\"24\"/>").arg(i);
    }
    return taskOfTrack(video, producers, track);
}

QStringList savedAgain(const QStringList& texts, const QString& folder);

// What each kind of service a task may hold takes once opened, measured
// against a task without it, beside what the project's estimate gives it.
void weighServices(const QString& video, const QString& folder, const QStringList& only)
{
    const int count = 200;
    const auto many = [](const QString& one, int n) { return one.repeated(n); };
    const QString base = taskOfTrack(video, QString(), fenra::test::clipEntries(1));
    const QString secondTrack = QStringLiteral("<track producer=\"track\"/>");
    const auto transitions = [&](const QString& service) {
        return taskOfTrack(video, QString(), fenra::test::clipEntries(1), QString(),
                           secondTrack + many(QStringLiteral("<transition mlt_service=\"%1\"><property name=\"a_track\">0"
                                                             "</property><property name=\"b_track\">1</property>"
                                                             "</transition>")
                                                  .arg(service),
                                              count));
    };
    const auto filters = [&](const QString& service) {
        QString onTrack;
        for (int i = 0; i < count; ++i)
            onTrack += QStringLiteral("<filter mlt_service=\"%1\" in=\"%2\" out=\"%2\"/>").arg(service).arg(i + 1);
        return taskOfTrack(video, QString(), fenra::test::clipEntries(count / 50 + 2) + onTrack);
    };
    const QString entriesBase = taskOfTrack(video, QString(), fenra::test::clipEntries(count + 1));
    QString colours;
    QString colourTrack = fenra::test::clipEntries(1);
    QString playlists;
    QString playlistTrack = fenra::test::clipEntries(1);
    QString tractors;
    for (int i = 0; i < count; ++i) {
        colours += QStringLiteral("<producer id=\"c%1\" in=\"0\" out=\"49\"><property name=\"mlt_service\">color"
                                  "</property><property name=\"resource\">red</property></producer>")
                       .arg(i);
        colourTrack += QStringLiteral("<entry producer=\"c%1\" in=\"0\" out=\"49\"/>").arg(i);
        playlists += QStringLiteral("<playlist id=\"s%1\"><entry producer=\"clip\" in=\"0\" out=\"49\"/></playlist>").arg(i);
        playlistTrack += QStringLiteral("<entry producer=\"s%1\" in=\"0\" out=\"49\"/>").arg(i);
        tractors += QStringLiteral("<tractor id=\"r%1\"><track producer=\"s%1\"/></tractor>").arg(i);
    }
    QString tractorTrack = fenra::test::clipEntries(1);
    for (int i = 0; i < count; ++i)
        tractorTrack += QStringLiteral("<entry producer=\"r%1\" in=\"0\" out=\"49\"/>").arg(i);
    struct Kind
    {
        QString name;
        QString xml;
        QString against;  // the task it is weighed against
        int count;
        int tasks;
    };
    QList<Kind> kinds;
    kinds.append({QStringLiteral("entry"), entriesBase, base, count, 8});
    kinds.append({QStringLiteral("producer avformat"), fenra::test::producersOfTheClip(video, count + 1), entriesBase,
                  count, 4});
    kinds.append({QStringLiteral("producer color"), taskOfTrack(video, colours, colourTrack), entriesBase, count, 8});
    kinds.append({QStringLiteral("playlist"), taskOfTrack(video, playlists, playlistTrack), entriesBase, count, 8});
    kinds.append({QStringLiteral("tractor"), taskOfTrack(video, playlists + tractors, tractorTrack),
                  taskOfTrack(video, playlists, playlistTrack), count, 8});
    for (const char* service : {"mix", "frei0r.cairoblend", "qtblend", "luma", "Fenra.luma"})
        kinds.append({QStringLiteral("transition ") + QLatin1String(service), transitions(QLatin1String(service)), base,
                      count, 4});
    // As the program saves them: every property an element of its own.
    for (const char* service : {"luma", "Fenra.luma", "mix"})
        kinds.append({QStringLiteral("transition %1, saved by the program").arg(QLatin1String(service)),
                      savedAgain({transitions(QLatin1String(service))}, folder).first(), base, count, 4});
    const QString filterBase = taskOfTrack(video, QString(), fenra::test::clipEntries(count / 50 + 2));
    for (const char* service : {"brightness", "text", "affine", "avfilter.hflip", "avfilter.volume",
                                "Fenra.fullPixType", "Fenra.fullcolor", "Fenra.tracker", "swresample",
                                "cairoblend_mode"})
        kinds.append({QStringLiteral("filter ") + QLatin1String(service), filters(QLatin1String(service)), filterBase,
                      count, 4});
    for (const auto& [side, bits] : {std::pair{500, 8}, std::pair{2000, 8}, std::pair{2000, 16}, std::pair{6324, 8},
                                     std::pair{6324, 16}}) {
        const QString picture = pictureOf(folder, side, bits);
        if (picture.isEmpty())
            continue;
        kinds.append({QStringLiteral("picture %1x%1, %2 bits a channel").arg(side).arg(bits),
                      picturesOnTheTrack(video, picture, 1), base, 1, 3});
    }
    kinds.append({QStringLiteral("the plain task"), QString(), QString(), 1, 40});
    {
        auto task = fenra::test::importTask(video);
        kinds.last().xml = task->saveXML();
    }
    std::printf("what each kind takes once opened, against the estimate [load %s]\n",
                qPrintable(fenra::bench::loadAverage()));
    std::printf("%-40s %10s %10s %10s %10s %12s %12s\n", "kind", "held kB", "peak kB", "read ms", "picture ms",
                "estimate kB", "estimate ms");
    for (const Kind& kind : kinds) {
        if (!only.isEmpty() && std::none_of(only.cbegin(), only.cend(), [&kind](const QString& word) {
                return kind.name.contains(word);
            }))
            continue;
        const QList<double> with = weighed(kind.xml, kind.tasks, folder);
        const QList<double> without = kind.against.isEmpty() ? QList<double>{0, 0, 0, 0}
                                                             : weighed(kind.against, kind.tasks, folder);
        if (with.isEmpty() || without.isEmpty()) {
            std::printf("%-40s not opened\n", qPrintable(kind.name));
            continue;
        }
        const TaskCounts counts = scanTaskXml(kind.xml).counts;
        const TaskCounts other = kind.against.isEmpty() ? TaskCounts{} : scanTaskXml(kind.against).counts;
        const double estimateKb = double(taskMemoryKb(counts) - (kind.against.isEmpty() ? 0 : taskMemoryKb(other)));
        const double estimateMs = double(taskOpenMs(counts) - (kind.against.isEmpty() ? 0 : taskOpenMs(other)));
        const auto each = [&](int i) { return (with[i] - without[i]) / kind.count; };
        std::printf("%-40s %10.1f %10.1f %10.2f %10.2f %12.1f %12.2f\n", qPrintable(kind.name), each(0),
                    (with[1] - without[1]) / kind.count / kind.tasks, each(2), each(3), estimateKb / kind.count,
                    estimateMs / kind.count);
        std::fflush(stdout);
    }
}

// A task of the clip on a frame of 1920 x 1080 whose track holds `filters`
// "text" filters acting on every frame, each of `argument` (none written
// when null: MLT's filter draws its own), outlined when asked, of `size`
// when given (as written).
QString textTask(const QString& video, int filters, const QString& argument, bool outlined = false,
                 const QString& size = QString())
{
    const QString filter = QStringLiteral("<filter mlt_service=\"text\">%1"
                                          "<property name=\"geometry\">0%/80%:100%x20%:100</property>%2</filter>")
                               .arg(argument.isNull() ? QString()
                                                      : QStringLiteral("<property name=\"argument\">%1</property>")
                                                            .arg(argument.toHtmlEscaped()),
                                    (outlined ? QStringLiteral("<property name=\"outline\">3</property>") : QString())
                                        + (size.isEmpty() ? QString()
                                                          : QStringLiteral("<property name=\"size\">%1</property>")
                                                                .arg(size.toHtmlEscaped())));
    QString xml = taskOfTrack(video, QString(), fenra::test::clipEntries(1) + filter.repeated(filters));
    return xml.replace(QStringLiteral("width=\"160\" height=\"90\""), QStringLiteral("width=\"1920\" height=\"1080\""));
}

// `lines` lines of `chars` letters, Latin or CJK.
QString lettersOf(int lines, int chars, bool cjk = false)
{
    QString line;
    for (int i = 0; i < chars; ++i)
        line += cjk ? QChar(0x4E00 + (i * 7) % 2000) : QChar(u'a' + i % 26);
    QStringList all;
    for (int i = 0; i < lines; ++i)
        all << line;
    return all.join(QLatin1Char('\n'));
}

// A plain task whose filter holds `value` in a property: written as the
// program's save writes it (MLT's writer, a reference for each "&", "<",
// ">" and carriage return).
QString propertyTask(const QString& video, const QString& value)
{
    auto task = fenra::test::importTask(video);
    Mlt::Filter filter(task->profile, "brightness");
    filter.set("level", value.toUtf8().constData());
    fenra::test::clipTrack(*task).attach(filter);
    return task->saveXML();
}

// The tasks of `texts` opened one by one and saved again, as the program
// saves a project it opened; those kept as read stay as they were.
QStringList savedAgain(const QStringList& texts, const QString& folder)
{
    QStringList saved;
    for (const QString& text : texts) {
        std::unique_ptr<DraftContentObj> task(DraftContentObj::readProjectTask(text, folder + "/p.fenrapro"));
        saved << (task->isUnopened() ? text : task->saveXML());
    }
    return saved;
}

// Projects of what opening draws (long lines, many lines, many text
// filters), of character references and of luma transitions saved by the
// program, each opened as the batch page opens it; false when one that
// should open does not.
bool drawnProjects(const QString& video, const QString& folder, const QStringList& only)
{
    const auto wanted = [&only](const QString& name) {
        return only.isEmpty() || std::any_of(only.cbegin(), only.cend(), [&name](const QString& w) {
                   return name.contains(w);
               });
    };
    bool ok = true;
    const auto open = [&](const QString& name, const std::function<QStringList()>& texts) {
        if (wanted(name))
            ok = openAsThePageDoes(qPrintable(name), texts(), folder) && ok;
    };
    open(QStringLiteral("text: a filter of 200 lines x 2,000 characters"),
         [&] { return QStringList{textTask(video, 1, lettersOf(200, 2000))}; });
    open(QStringLiteral("text: 10 tasks of a line of 40,000 characters"),
         [&] { return QStringList(10, textTask(video, 1, lettersOf(1, 40000))); });
    open(QStringLiteral("text: 300 tasks of 32 filters of 200 characters"),
         [&] { return QStringList(300, textTask(video, 32, lettersOf(1, 200))); });
    open(QStringLiteral("text: 20 tasks of 32 outlined filters of 40 lines x 40 CJK characters"),
         [&] { return QStringList(20, textTask(video, 32, lettersOf(40, 40, true), true)); });
    // The densest drawing within the bounds, as many tasks as the
    // project's bound lets open: tasks of 32 captions at once; tasks of
    // one large picture (pango draws the text at its size, whatever the
    // frame), plain and outlined; a task of the most lines.
    open(QStringLiteral("text: 100 tasks of 32 filters of 2 lines x 20 CJK characters"),
         [&] { return QStringList(100, textTask(video, 32, lettersOf(2, 20, true))); });
    open(QStringLiteral("text: 10 tasks of a filter of 100 lines x 100 CJK characters"),
         [&] { return QStringList(10, textTask(video, 1, lettersOf(100, 100, true))); });
    open(QStringLiteral("text: 10 tasks of an outlined filter of 100 lines x 100 CJK characters"),
         [&] { return QStringList(10, textTask(video, 1, lettersOf(100, 100, true), true)); });
    open(QStringLiteral("text: 3 tasks of a filter of 1,000 lines x 1,000 letters of 1 px"),
         [&] { return QStringList(3, textTask(video, 1, lettersOf(1000, 1000), false, QStringLiteral("1"))); });
    // The widest glyph pango draws here (U+2E3B, 2.6 times the size in
    // Noto Serif CJK bold) and the tallest lines (CJK, 1.45 times the size,
    // parted by line separators), as long as 31 tasks of it stay within the
    // project's bounds as estimated.
    const auto withinTheBound = [&](const QString& unit, const QString& properties) {
        QString xml;
        for (int count = 1;; ++count) {
            QString next = textTask(video, 1, unit.repeated(count));
            next.replace(QStringLiteral("<property name=\"argument\">"), properties + QStringLiteral("<property name=\"argument\">"));
            const TaskCounts counts = scanTaskXml(next).counts;
            if (31 * taskMemoryKb(counts) > ProjectFile::kMaxProjectMemoryKb
                || 31 * taskOpenMs(counts) > ProjectFile::kMaxProjectOpenMs)
                return QStringList(31, xml);
            xml = next;
        }
    };
    open(QStringLiteral("text: 31 tasks of the widest glyphs within the bound"), [&] {
        return withinTheBound(QString(10, QChar(0x2E3B)),
                              QStringLiteral("<property name=\"family\">Noto Serif CJK SC</property>"
                                             "<property name=\"weight\">900</property>"));
    });
    open(QStringLiteral("text: 31 tasks of the tallest lines within the bound"), [&] {
        return withinTheBound(QString(QChar(0x5B57)) + QChar(0x2029), QString());
    });
    // What the weighing once read apart from what MLT and pango are given:
    // a size whose 1024 times wraps in 32 bits (to 1,000 px), the filter's
    // own text when none is written, marks beyond U+FFFF in a run of marks.
    open(QStringLiteral("text: 10 tasks of a size past pango's 32 bits"),
         [&] { return QStringList(10, textTask(video, 1, lettersOf(1, 10), false, QStringLiteral("0x2C003E8"))); });
    open(QStringLiteral("text: 3 tasks of no text written at 12,000 px"),
         [&] { return QStringList(3, textTask(video, 1, QString(), false, QStringLiteral("12000"))); });
    open(QStringLiteral("text: a task of no text written at 8,192 px"),
         [&] { return QStringList(1, textTask(video, 1, QString(), false, QStringLiteral("8192"))); });
    open(QStringLiteral("marks: 5 tasks of a letter under 40,000 marks, each with U+E0100"), [&] {
        const QString pair = QString(QChar(0x0301)) + QString::fromUcs4(U"\U000E0100", 1);
        return QStringList(5, textTask(video, 1, QStringLiteral("a") + pair.repeated(40000)));
    });
    for (int tasks : {1, 3, 5}) {
        open(QStringLiteral("references: %1 task(s) of 800,000 \"&\"").arg(tasks),
             [&] { return QStringList(tasks, propertyTask(video, QString(800000, QLatin1Char('&')))); });
        open(QStringLiteral("references: %1 task(s) of 800,000 \"<\"").arg(tasks),
             [&] { return QStringList(tasks, propertyTask(video, QString(800000, QLatin1Char('<')))); });
    }
    open(QStringLiteral("references: 3 tasks of 800,000 carriage returns"),
         [&] { return QStringList(3, propertyTask(video, QString(800000, QLatin1Char('\r')))); });
    open(QStringLiteral("references: 3 tasks of 4,000,000 CJK characters"),
         [&] { return QStringList(3, propertyTask(video, QString(4000000, QChar(0x5B57)))); });
    // Luma transitions as a project holds them, then as the program saved them.
    const QString luma = fenra::test::taskOfTrack(
        video, QString(), fenra::test::clipEntries(1), QString(),
        QStringLiteral("<track producer=\"track\"/>")
            + QStringLiteral("<transition mlt_service=\"luma\"><property name=\"a_track\">0</property>"
                             "<property name=\"b_track\">1</property></transition>")
                  .repeated(kMaxTaskTransitions));
    open(QStringLiteral("luma: 200 tasks of 256 transitions as made"), [&] { return QStringList(200, luma); });
    open(QStringLiteral("luma: 200 tasks of 256 transitions saved by the program"),
         [&] { return savedAgain(QStringList(200, luma), folder); });
    return ok;
}

// A task text whose profile is `width` x `height` (its clip keeps its size).
QString atProfile(QString xml, int width, int height)
{
    return xml.replace(QStringLiteral("width=\"160\" height=\"90\""),
                       QStringLiteral("width=\"%1\" height=\"%2\"").arg(width).arg(height));
}

// What opening costs where it is spent, each opened as the batch page opens
// it, pictures included: 4K projects saved by the program, profiles of
// 8,192 px (a clip, a colour producer, tracks joined by luma transitions),
// drawing filters, many references to one 4K clip, text whose direction
// changes at every character. Each opens or is set aside within 30 s of
// processor time and 1 GB. With `cancelAt`, each is opened again and 取消
// pressed that many seconds in (goal: ended within 2 s).
bool costlyProjects(const QString& video, const QString& folder, const QStringList& only,
                    const QList<double>& cancelAt)
{
    const auto wanted = [&only](const QString& name) {
        return only.isEmpty() || std::any_of(only.cbegin(), only.cend(), [&name](const QString& w) {
                   return name.contains(w);
               });
    };
    bool ok = true;
    const auto open = [&](const QString& name, const std::function<QStringList()>& texts) {
        if (!wanted(name))
            return;
        const QStringList all = texts();
        if (cancelAt.isEmpty())
            ok = openAsThePageDoes(qPrintable(name), all, folder) && ok;
        for (const double at : cancelAt)
            ok = openAsThePageDoes(qPrintable(name), all, folder, at) && ok;
    };
    const QString video4k = FixtureVideo::make(silentClip(3840, 2160));
    QString saved4k;
    const auto savedOf4k = [&] {
        if (saved4k.isEmpty())
            saved4k = fenra::test::importTask(video4k)->saveXML();
        return saved4k;
    };
    open(QStringLiteral("4K: 16 tasks of a 2 s 3840 x 2160 clip saved by the program"),
         [&] { return QStringList(16, savedOf4k()); });
    open(QStringLiteral("4K: 64 tasks of a 2 s 3840 x 2160 clip saved by the program"),
         [&] { return QStringList(64, savedOf4k()); });
    // The ordinary shape of it: each task its own clip, its own file.
    open(QStringLiteral("4K: 16 tasks of different 2 s 3840 x 2160 clips saved by the program"), [&] {
        QStringList texts;
        for (int i = 0; i < 16; ++i) {
            fenra::test::FixtureVideoSpec spec = silentClip(3840, 2160);
            spec.background = fenra::test::FixtureBackground::Flat;
            spec.flatColor = QColor::fromHsv(10 + i * 20, 180, 200).name();
            texts << fenra::test::importTask(FixtureVideo::make(spec))->saveXML();
        }
        return texts;
    });
    const QString plain = taskOfTrack(video, QString(), fenra::test::clipEntries(1));
    for (const int tasks : {1, 3, 8})
        open(QStringLiteral("profile: %1 task(s) of a 160 x 90 clip on a profile of 8,192 x 8,192").arg(tasks),
             [&] { return QStringList(tasks, atProfile(plain, 8192, 8192)); });
    open(QStringLiteral("profile: 8 tasks of a colour producer at 8,192 x 8,192"), [&] {
        const QString colour = QStringLiteral("<producer id=\"c\" in=\"0\" out=\"49\"><property name=\"mlt_service\">"
                                              "color</property><property name=\"resource\">red</property></producer>");
        return QStringList(8, atProfile(taskOfTrack(video, colour, QStringLiteral("<entry producer=\"c\" in=\"0\" out=\"49\"/>")),
                                        8192, 8192));
    });
    open(QStringLiteral("profile: a task of 8 tracks and 7 luma transitions at 8,192 x 8,192"), [&] {
        QString inTractor;
        for (int i = 1; i < 8; ++i)
            inTractor += QStringLiteral("<track producer=\"track\"/>");
        for (int i = 1; i < 8; ++i)
            inTractor += QStringLiteral("<transition mlt_service=\"luma\"><property name=\"a_track\">0</property>"
                                        "<property name=\"b_track\">%1</property></transition>")
                             .arg(i);
        return QStringList(1, atProfile(taskOfTrack(video, QString(), fenra::test::clipEntries(1), QString(), inTractor),
                                        8192, 8192));
    });
    open(QStringLiteral("profile: 40 tasks at 4,096 x 4,096"),
         [&] { return QStringList(40, atProfile(plain, 4096, 4096)); });
    const QString affine = atProfile(
        taskOfTrack(video, QString(), fenra::test::clipEntries(1) + QStringLiteral("<filter mlt_service=\"affine\"/>").repeated(32)),
        1920, 1080);
    open(QStringLiteral("affine: a task of 32 affine filters at 1920 x 1080"), [&] { return QStringList(1, affine); });
    open(QStringLiteral("affine: 40 tasks of 32 affine filters at 1920 x 1080"), [&] { return QStringList(40, affine); });
    for (const int references : {700, 1001})
        open(QStringLiteral("references: a task of %1 references to one 2 s 4K clip").arg(references),
             [&] { return QStringList(1, fenra::test::producersOfTheClip(video4k, references)); });
    open(QStringLiteral("references: 4 tasks of 990 references to a small clip"),
         [&] { return QStringList(4, fenra::test::producersOfTheClip(video, 990)); });
    const QString pair = QStringLiteral("a") + QChar(0x05D0);
    open(QStringLiteral("bidi: a task of \"a\u05D0\" x 160,000"),
         [&] { return QStringList(1, textTask(video, 1, pair.repeated(160000))); });
    open(QStringLiteral("bidi: 100 tasks of \"a\u05D0\" x 20,000"),
         [&] { return QStringList(100, textTask(video, 1, pair.repeated(20000))); });
    return ok;
}

// Builds the densest projects within every bound and opens each as the batch
// page does; false when one does not open as it should.
bool densestProjects(const QString& video, const QString& folder, const QStringList& only)
{
    // The largest picture a task may hold, 16 bits a channel; kept beside
    // the clip for the next run.
    const QString picture = pictureOf(QFileInfo(video).absolutePath(), 6324, 16);
    const auto wanted = [&only](const QString& name) {
        if (only.isEmpty())
            return true;
        for (const QString& word : only)
            if (name.contains(word))
                return true;
        return false;
    };
    QString plain;
    {
        auto task = fenra::test::importTask(video);
        plain = task->saveXML();
    }
    const struct
    {
        const char* name;
        QString xml;
    } heavy[] = {
        {"entries", fenra::test::entriesOnTwoTracks(video, kMaxTaskEntries)},
        {"services", servicesAtTheBound(video, kMaxFiltersAtOnce / 8 - 2)},
        {"producers", fenra::test::producersOfTheClip(video, kMaxTaskProducers - 1)},
        {"deepest rendering", deepestRendering(video)},
        {"left-out entries", leftOutAtTheBound(video)},
        {"text", longText(plain)},
        {"transitions", fenra::test::transitionsBetweenTracks(video, kMaxTaskTransitions)},
        {"pictures", picturesOnTheTrack(video, picture, 1)},
    };
    TaskCounts plainText;
    plainText.text = int(plain.size());
    // Tasks of `kinds` in turns as long as the project's bound holds them,
    // the plain ones after them (up to `tasks`, none when 0) kept as read;
    // then those.
    const auto compose = [&](const QList<int>& kinds, int tasks) {
        QStringList texts;
        qint64 used = 0;
        qint64 usedMs = 0;
        qint64 bytes = 0;
        const int most = tasks > 0 ? tasks : ProjectFile::kMaxProjectTasks;
        for (int turn = 0; !kinds.isEmpty() && texts.size() < most; ++turn) {
            const QString& xml = heavy[kinds[turn % kinds.size()]].xml;
            const TaskCounts counts = scanTaskXml(xml).counts;
            const qint64 weight = taskMemoryKb(counts);
            const qint64 after = tasks > 0 ? (tasks - texts.size() - 1) * taskMemoryKb(plainText) : 0;
            const qint64 afterMs = tasks > 0 ? (tasks - texts.size() - 1) * taskOpenMs(plainText) : 0;
            if (used + weight + after > ProjectFile::kMaxProjectMemoryKb
                || usedMs + taskOpenMs(counts) + afterMs > ProjectFile::kMaxProjectOpenMs
                || bytes + xml.size() > ProjectFile::kMaxProjectBytes / 2)
                break;
            used += weight;
            usedMs += taskOpenMs(counts);
            bytes += xml.size();
            texts << xml;
        }
        // One task at a kind's bound may alone weigh past the project's:
        // such a project is opened with it, and keeps it unread.
        if (texts.isEmpty() && tasks == 0 && !kinds.isEmpty())
            texts << heavy[kinds[0]].xml;
        while (texts.size() < tasks)
            texts << plain;
        return texts;
    };
    std::printf("the project's bounds: %d tasks, %lld MB, %lld MB once opened as estimated [load %s]\n",
                ProjectFile::kMaxProjectTasks, ProjectFile::kMaxProjectBytes >> 20,
                ProjectFile::kMaxProjectMemoryKb >> 10, qPrintable(fenra::bench::loadAverage()));
    bool ok = true;
    const auto open = [&](const QString& name, const QStringList& texts) {
        if (wanted(name))
            ok = openAsThePageDoes(qPrintable(name), texts, folder) && ok;
    };
    open(QStringLiteral("plain tasks"), compose({}, ProjectFile::kMaxProjectTasks));
    QList<int> all;
    for (int k = 0; k < int(std::size(heavy)); ++k) {
        all << k;
        open(QStringLiteral("tasks at the bound of %1 alone").arg(heavy[k].name), compose({k}, 0));
    }
    open(QStringLiteral("tasks at every bound, then plain tasks"), compose(all, ProjectFile::kMaxProjectTasks));
    // The file's bytes: tasks of the longest text, most of them kept as read.
    QStringList texts;
    for (qint64 bytes = 0; bytes + kMaxTaskText + 4096 < ProjectFile::kMaxProjectBytes; bytes += kMaxTaskText + 4096)
        texts << heavy[5].xml;
    open(QStringLiteral("tasks of the longest text up to the file's bytes"), texts);
    // Projects past the bound: those past it stay unopened.
    open(QStringLiteral("200 tasks of 256 transitions"), QStringList(200, heavy[6].xml));
    open(QStringLiteral("40 tasks of the largest picture"), QStringList(40, heavy[7].xml));
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp<> app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], "--weigh") == 0)
        return weighTasks(QString::fromUtf8(argv[2]), std::atoi(argv[3]));
    if (argc == 7 && qstrcmp(argv[1], "--open") == 0)
        return openProject(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]), std::atoi(argv[4]),
                           std::atoll(argv[5]), std::atof(argv[6]));
    // "--opener PROGRAM": the projects are opened by another build's benchmark.
    if (argc >= 3 && qstrcmp(argv[1], "--opener") == 0) {
        g_opener = QString::fromUtf8(argv[2]);
        argv += 2;
        argc -= 2;
    }
    // "--drawn [words...]": only the projects of what opening draws and reads.
    const bool drawnOnly = argc >= 2 && qstrcmp(argv[1], "--drawn") == 0;
    // "--kinds [words...]": only what each kind of service takes (those whose names hold one of the words).
    const bool kindsOnly = argc >= 2 && qstrcmp(argv[1], "--kinds") == 0;
    // "--projects [words...]": only the projects whose names hold one of the words.
    const bool projectsOnly = argc >= 2 && qstrcmp(argv[1], "--projects") == 0;
    // "--costly [words...]": only the projects of what opening costs where it is spent;
    // "--cancel [words...]": the same, with 取消 pressed 1 s and 3 s in.
    const bool cancelOnly = argc >= 2 && qstrcmp(argv[1], "--cancel") == 0;
    const bool costlyOnly = cancelOnly || (argc >= 2 && qstrcmp(argv[1], "--costly") == 0);
    const bool some = projectsOnly || kindsOnly || drawnOnly || costlyOnly;
    QStringList densestOnly;
    for (int i = 2; some && i < argc; ++i)
        densestOnly << QString::fromUtf8(argv[i]);
    QList<int> counts;
    for (int i = some ? argc : 1; i < argc; ++i)
        counts << std::max(1, std::atoi(argv[i]));
    if (counts.isEmpty())
        counts = {2000, 7000};
    const QString video = FixtureVideo::make(silentClip(160, 90));
    QTemporaryDir dir;
    std::printf("load average %s\n", qPrintable(fenra::bench::loadAverage()));
    if (kindsOnly) {
        weighServices(video, dir.path(), densestOnly);
        return 0;
    }
    if (projectsOnly)
        return densestProjects(video, dir.path(), densestOnly) ? 0 : 1;
    if (drawnOnly)
        return drawnProjects(video, dir.path(), densestOnly) ? 0 : 1;
    if (costlyOnly)
        return costlyProjects(video, dir.path(), densestOnly, cancelOnly ? QList<double>{1, 3} : QList<double>{}) ? 0 : 1;
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    // Reads a project of the task `xml`; the task, or null when none came.
    const auto read = [&path](const QString& xml, double* secondsTaken, qsizetype* bytes) {
        QJsonObject task;
        task[QStringLiteral("index")] = 0;
        task[QStringLiteral("xml")] = xml;
        QJsonObject root;
        root[QStringLiteral("version")] = 1.1;
        root[QStringLiteral("project_contents")] = QJsonArray{task};
        const QByteArray json = QJsonDocument(root).toJson();
        *bytes = json.size();
        std::string error;
        const auto start = Clock::now();
        std::vector<TaskBasis*> tasks = ProjectFile::readProjectData(json, path, error);
        *secondsTaken = seconds(start);
        std::unique_ptr<DraftContentObj> opened(tasks.size() == 1 ? dynamic_cast<DraftContentObj*>(tasks.front())
                                                                  : nullptr);
        if (!opened) {
            std::printf("not read: %s\n", error.c_str());
            for (TaskBasis* t : tasks)
                delete t;
        }
        return opened;
    };
    for (const int entries : counts) {
        double taken = 0;
        qsizetype bytes = 0;
        const auto opened = read(fenra::test::entriesWithHugeBlanks(video, entries), &taken, &bytes);
        if (!opened || opened->isUnopened()) {
            std::printf("%5d entries: not read: %s\n", entries, opened ? opened->getOutInfo().c_str() : "");
            return 1;
        }
        const qint64 fill = qint64(entries) * 50;
        std::printf("%5d entries (%4.0f kB): read in %6.2f s; %9d frames (%5.2f h at 25 fps), bound %lld\n",
                    entries, bytes / 1024.0, taken, opened->model->getDuration(),
                    opened->model->getDuration() / 25.0 / 3600, 2 * fill);
    }
    const struct
    {
        const char* name;
        QString xml;
        bool refused;
    } bounded[] = {
        {"entries on two tracks", fenra::test::entriesOnTwoTracks(video, kMaxTaskEntries), false},
        {"shots, two entries each", fenra::test::plainEntries(video, kMaxPlaylistEntries - 1, true), false},
        {"entries on two tracks, one past", fenra::test::entriesOnTwoTracks(video, kMaxTaskEntries + 1), true},
    };
    std::printf("bound: %d playlist entries, gaps and tracks in a task\n", kMaxTaskEntries);
    for (const auto& b : bounded) {
        double taken = 0;
        qsizetype bytes = 0;
        const auto opened = read(b.xml, &taken, &bytes);
        if (!opened || opened->isUnopened() != b.refused) {
            std::printf("%s: %s\n", b.name, opened ? opened->getOutInfo().c_str() : "no task");
            return 1;
        }
        std::printf("%-32s (%4.0f kB): %s in %6.2f s\n", b.name, bytes / 1024.0, b.refused ? "refused" : "read",
                    taken);
    }
    const bool densest = densestProjects(video, dir.path(), densestOnly);
    const bool drawn = drawnProjects(video, dir.path(), densestOnly);
    const bool costly = costlyProjects(video, dir.path(), densestOnly, {});
    return costly && drawn && densest ? 0 : 1;
}
