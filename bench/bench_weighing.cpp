// The weighing of a task against what opening it really takes. Projects are
// made of every shape the weighing reads: a text filter's size in each form
// MLT reads (decimal, leading zeros, hexadecimal, a colour, time codes and
// clocks, huge, wrapping in pango's 32 bits, negative, empty, not written),
// its text not written or empty, marks and characters beyond U+FFFF, pads
// and outlines, many captions at once, and each transition written with
// attributes and with <property> elements (as the program saves it). Each
// project is opened as the batch page opens it (workspace/ProjectOpenJob) in
// a process of its own, whose peak memory over its start and processor time
// are measured, and set beside what the weighing gives the tasks it lets
// open: the report lists each ratio of real to weighed and the worst (goal:
// none over 2).
// Then footage as users have it, each clip its own file (1080p and 4K, 20 to
// 120 s, x264's default key interval and a key frame every 2 s, 60 fps,
// HEVC 10 bits when the encoder is there): a project of ten tasks of each,
// every one its own file, is opened the same way, and its processor time (the process and its
// picture helpers) is set beside what the weighing gives its tasks (goal:
// every ratio between 0.5 and 2).
// Usage: bench_weighing [words...] runs only the shapes whose names hold one
// of the words; bench_weighing --ordinary [words...] only the footage;
// bench_weighing --folder DIR... saves and opens the videos of each folder
// as one batch; bench_weighing --users [HD [4K]] makes that many videos as
// users keep them (100 one-minute 1080p ones, 40 4K ones of H.264 and HEVC
// 10 bits, each its own clip) and saves and opens each batch so; and
// bench_weighing --parts FILE... weighs each piece of opening each file.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/KeyFramePicture.h"
#include "document/MediaProbe.h"
#include "document/ProjectFile.h"
#include "document/RowPictures.h"
#include "document/TaskPictureProcess.h"
#include "document/TaskXmlGuard.h"
#include "engines/TimelineReader.h"
#include "engines/TaskWeight.h"
#include "workspace/ProjectOpenJob.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using fenra::test::atFrameSize;
using fenra::test::FixtureVideo;
using fenra::test::silentClip;
using fenra::test::clipEntries;
using fenra::test::taskOfTrack;

namespace {

// The process's peak resident memory since it was last reset, in kB.
qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// In a process of its own: opens the project at `path` as the batch page
// does, pictures included, and prints the tasks opened, those kept as read,
// the peak memory over the start (kB) and the processor time (ms).
int openProject(const QString& path)
{
    // The peak counts from here (Linux resets it so).
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    clear.close();
    const qint64 startKb = qint64(fenra::bench::residentMegabytes() * 1024);
    const double cpu = fenra::bench::cpuSeconds() + fenra::bench::cpuSeconds(RUSAGE_CHILDREN);
    std::vector<std::unique_ptr<DraftContentObj>> tasks;
    ProjectOpenJob job;
    QEventLoop loop;
    QObject::connect(&job, &ProjectOpenJob::read, [&](DraftContentObj* task, int, int) {
        job.delivered(task);
        tasks.emplace_back(task);
    });
    QObject::connect(&job, &ProjectOpenJob::finished, [&](bool, const QString&) { loop.quit(); });
    job.start(path);
    loop.exec();
    fenra::bench::waitTurningEvents([&] { job.wait(); });
    QCoreApplication::processEvents();
    int opened = 0;
    int pictured = 0;
    for (const auto& task : tasks) {
        opened += task->isUnopened() ? 0 : 1;
        pictured += task->thumbnail.isNull() ? 0 : 1;
    }
    std::printf("%d %d %lld %.0f %d\n", opened, int(tasks.size()) - opened, peakKb() - startKb,
                (fenra::bench::cpuSeconds() + fenra::bench::cpuSeconds(RUSAGE_CHILDREN) - cpu) * 1000, pictured);
    return 0;
}

struct Real
{
    int opened = 0;
    int kept = 0;
    qint64 kb = 0;
    double ms = 0;
    int pictured = 0;
};

// The project at `path` opened in a child; false when it did not end well.
bool openedAt(const QString& path, Real* real)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open"), path});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    const QStringList figures = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (figures.size() != 5)
        return false;
    real->opened = figures[0].toInt();
    real->kept = figures[1].toInt();
    real->kb = figures[2].toLongLong();
    real->ms = figures[3].toDouble();
    real->pictured = figures[4].toInt();
    return true;
}

// The project of `texts` opened in a child; false when it did not end well.
bool opened(const QStringList& texts, const QString& folder, Real* real)
{
    const QString path = folder + QStringLiteral("/shape.fenrapro");
    return fenra::test::writeProject(path, texts) && openedAt(path, real);
}

struct Shape
{
    QString name;
    QString xml;
    QString base;  // the same task without what the shape adds; none: nothing taken off
    int most = 20;  // tasks of a project, at most
};

// A task of the clip on a frame of 1920 x 1080 whose track holds `filters`
// "text" filters acting on every frame, each of `properties` (name, value;
// a null value leaves the property out).
QString textTask(const QString& video, int filters, const QList<QPair<QString, QString>>& properties)
{
    QString filter = QStringLiteral("<filter mlt_service=\"text\">");
    for (const auto& [name, value] : properties) {
        if (!value.isNull())
            filter += QStringLiteral("<property name=\"%1\">%2</property>").arg(name, value.toHtmlEscaped());
    }
    filter += QStringLiteral("<property name=\"geometry\">0%/80%:100%x20%:100</property></filter>");
    QString xml = taskOfTrack(video, QString(), clipEntries(1) + filter.repeated(filters));
    return xml.replace(QStringLiteral("width=\"160\" height=\"90\""), QStringLiteral("width=\"1920\" height=\"1080\""));
}

// A task of 256 transitions of `service` between two tracks, each written
// with attributes or with <property> elements.
QString transitionTask(const QString& video, const QString& service, bool asProperties)
{
    const QString one = asProperties
        ? QStringLiteral("<transition><property name=\"mlt_service\">%1</property><property name=\"a_track\">0"
                         "</property><property name=\"b_track\">1</property></transition>")
              .arg(service)
        : QStringLiteral("<transition mlt_service=\"%1\" a_track=\"0\" b_track=\"1\"/>").arg(service);
    return taskOfTrack(video, QString(), clipEntries(1), QString(),
                       QStringLiteral("<track producer=\"track\"/>") + one.repeated(kMaxTaskTransitions));
}

// Pictures at real sizes, clips of every size, the filters and transitions
// that draw, and texts whose direction or script changes all along.
void drawingShapes(const QString& video, QList<Shape>& all)
{
    const QString plain = taskOfTrack(video, QString(), clipEntries(1));
    const QString clip1080 = FixtureVideo::make(silentClip(1920, 1080));
    const QString clip4k = FixtureVideo::make(silentClip(3840, 2160));
    const QString task4k = atFrameSize(taskOfTrack(clip4k, QString(), clipEntries(1)), 3840, 2160);
    all.append({QStringLiteral("a 4K clip at 3840 x 2160"), task4k, plain});
    all.append({QStringLiteral("the small clip at 8192 x 8192"), atFrameSize(plain, 8192, 8192), plain});
    all.append({QStringLiteral("the small clip at 4096 x 4096"), atFrameSize(plain, 4096, 4096), plain});
    const QString colour = QStringLiteral("<producer id=\"colour\" in=\"0\" out=\"49\"><property name=\"mlt_service\">"
                                          "color</property><property name=\"resource\">#ff336699</property></producer>");
    all.append({QStringLiteral("a colour at 8192 x 8192"),
                atFrameSize(taskOfTrack(video, colour, QStringLiteral("<entry producer=\"colour\" in=\"0\" out=\"49\"/>")),
                       8192, 8192),
                plain});
    // Many producers of one clip: MLT opens each.
    all.append({QStringLiteral("300 producers of the small clip"), fenra::test::producersOfTheClip(video, 300), plain});
    all.append({QStringLiteral("100 producers of a 1080p clip"),
                atFrameSize(fenra::test::producersOfTheClip(clip1080, 100), 1920, 1080),
                atFrameSize(taskOfTrack(clip1080, QString(), clipEntries(1)), 1920, 1080)});
    all.append({QStringLiteral("40 producers of a 4K clip"), atFrameSize(fenra::test::producersOfTheClip(clip4k, 40), 3840, 2160),
                task4k});
    // Filters that draw, acting at once on the clip's track.
    const auto filters = [&](const QString& service, int count, int width, int height) {
        const QString filter = QStringLiteral("<filter mlt_service=\"%1\"/>").arg(service);
        all.append({QStringLiteral("%1 %2 at %3 x %4").arg(count).arg(service).arg(width).arg(height),
                    atFrameSize(taskOfTrack(video, QString(), clipEntries(1) + filter.repeated(count)), width, height),
                    atFrameSize(plain, width, height)});
    };
    filters(QStringLiteral("affine"), 32, 1920, 1080);
    filters(QStringLiteral("affine"), 4, 3840, 2160);
    filters(QStringLiteral("brightness"), 32, 1920, 1080);
    filters(QStringLiteral("avfilter.hflip"), 8, 1920, 1080);
    filters(QStringLiteral("Fenra.fullcolor"), 8, 1920, 1080);
    // Tracks laid over each other by transitions.
    const auto tracks = [&](const QString& service, int count, int width, int height) {
        QString more;
        for (int i = 1; i <= count; ++i)
            more += QStringLiteral("<track producer=\"track\"/><transition mlt_service=\"%1\" a_track=\"%2\" "
                                   "b_track=\"%3\"/>")
                        .arg(service)
                        .arg(i - 1)
                        .arg(i);
        all.append({QStringLiteral("%1 tracks and %2 %3 at %4 x %5").arg(count + 1).arg(count).arg(service).arg(width).arg(height),
                    atFrameSize(taskOfTrack(video, QString(), clipEntries(1), QString(), more), width, height),
                    atFrameSize(plain, width, height)});
    };
    tracks(QStringLiteral("luma"), 7, 1920, 1080);
    tracks(QStringLiteral("luma"), 7, 4096, 4096);
    tracks(QStringLiteral("qtblend"), 7, 1920, 1080);
    tracks(QStringLiteral("frei0r.cairoblend"), 7, 1920, 1080);
    // Text whose direction or script changes at every character, at 1 px
    // (the picture stays small, the layout does not).
    const auto runs = [&](const QString& name, const QString& unit, int times) {
        const QString filter = QStringLiteral("<filter mlt_service=\"text\"><property name=\"argument\">%1</property>"
                                              "<property name=\"size\">1</property></filter>")
                                   .arg(unit.repeated(times).toHtmlEscaped());
        all.append({name, atFrameSize(taskOfTrack(video, QString(), clipEntries(1) + filter), 1920, 1080),
                    atFrameSize(plain, 1920, 1080)});
    };
    runs(QStringLiteral("\"a\" and Hebrew alternating, 40,000 characters"), QStringLiteral("a") + QChar(0x05D0), 20000);
    runs(QStringLiteral("\"a\" and Hebrew alternating, 100,000 characters"), QStringLiteral("a") + QChar(0x05D0), 50000);
    runs(QStringLiteral("eight scripts alternating, 40,000 characters"),
         QString::fromUtf8("a\u05d0\u0628\u0431\u03b1\u0e01\u0915\u5b57"), 5000);
    runs(QStringLiteral("\"a\" and a code point of no script, 40,000"), QStringLiteral("a") + QChar(0x0378), 20000);
    runs(QStringLiteral("\"a\" and a script no font has, 40,000"), QStringLiteral("a") + QString::fromUcs4(U"\U00010900", 1),
         20000);
    QString privateUse;
    for (int i = 0; i < 40000; ++i)
        privateUse += QChar(0xE000 + i % 6000);
    all.append({QStringLiteral("40,000 private code points"),
                atFrameSize(taskOfTrack(video, QString(),
                                   clipEntries(1)
                                       + QStringLiteral("<filter mlt_service=\"text\"><property name=\"argument\">%1"
                                                        "</property><property name=\"size\">1</property></filter>")
                                             .arg(privateUse)),
                       1920, 1080),
                atFrameSize(plain, 1920, 1080)});
    // Many small tasks: the plain task alone.
    all.append({QStringLiteral("the plain task"), plain, QString(), 1000});
}

QList<Shape> shapes(const QString& video)
{
    QList<Shape> all;
    drawingShapes(video, all);
    const QString caption = QStringLiteral("字幕的一行") + QChar(u'\n') + QStringLiteral("Second line of a caption");
    const auto text = [&](const QString& name, int filters, const QList<QPair<QString, QString>>& properties) {
        all.append({name, textTask(video, filters, properties), textTask(video, 0, {})});
    };
    // The size in each form MLT reads.
    for (const char* size : {"48", "048", "0x30", "#30", "00:00:01:23", "0:0:1.92", "48px", "", "400", "4000",
                             "8192", "100000", "0x2C003E8", "-48"})
        text(QStringLiteral("text size \"%1\"").arg(QLatin1String(size)), 1,
             {{QStringLiteral("argument"), caption}, {QStringLiteral("size"), QLatin1String(size)}});
    text(QStringLiteral("text size not written"), 1, {{QStringLiteral("argument"), caption}});
    // The text not written, empty, and the filter's own at large sizes.
    text(QStringLiteral("text not written"), 1, {});
    text(QStringLiteral("text not written, size 2000"), 1, {{QStringLiteral("size"), QStringLiteral("2000")}});
    text(QStringLiteral("text empty"), 1, {{QStringLiteral("argument"), QStringLiteral("")}});
    // Marks and characters beyond U+FFFF.
    const QString selector = QString::fromUcs4(U"\U000E0100", 1);
    const QString acute(QChar(0x0301));
    text(QStringLiteral("a letter under 4,000 marks"), 1,
         {{QStringLiteral("argument"), QStringLiteral("a") + acute.repeated(4000)}});
    text(QStringLiteral("a letter under 2,000 marks, each with U+E0100"), 1,
         {{QStringLiteral("argument"), QStringLiteral("a") + (acute + selector).repeated(2000)}});
    text(QStringLiteral("a letter under 4,000 U+E0100"), 1,
         {{QStringLiteral("argument"), QStringLiteral("a") + selector.repeated(4000)}});
    text(QStringLiteral("500 CJK characters beyond U+FFFF"), 1,
         {{QStringLiteral("argument"), QString::fromUcs4(U"\U00020000\U0002A6D6", 2).repeated(250)}});
    text(QStringLiteral("200 emoji"), 1, {{QStringLiteral("argument"), QString::fromUcs4(U"\U0001F600", 1).repeated(200)}});
    // Pads and outlines.
    for (const char* pad : {"20", "0x40", "400"})
        text(QStringLiteral("text pad \"%1\"").arg(QLatin1String(pad)), 1,
             {{QStringLiteral("argument"), caption}, {QStringLiteral("pad"), QLatin1String(pad)}});
    text(QStringLiteral("text outlined 3"), 1, {{QStringLiteral("argument"), caption}, {QStringLiteral("outline"), "3"}});
    // Many captions at once: 32 of 200 letters, and of two CJK lines.
    QString letters;
    for (int i = 0; i < 200; ++i)
        letters += QChar(u'a' + i % 26);
    text(QStringLiteral("32 captions of 200 letters"), 32, {{QStringLiteral("argument"), letters}});
    text(QStringLiteral("32 captions of two CJK lines"), 32, {{QStringLiteral("argument"), caption}});
    // Large pictures: many lines, the widest glyphs, many short lines at 1 px.
    const auto lines = [](int count, int chars, char32_t first) {
        QString line;
        for (int i = 0; i < chars; ++i)
            line += QString::fromUcs4(std::u32string(1, char32_t(first + (i * 7) % 26)).data(), 1);
        QStringList all;
        for (int i = 0; i < count; ++i)
            all << line;
        return all.join(QLatin1Char('\n'));
    };
    text(QStringLiteral("100 lines of 100 CJK characters"), 1, {{QStringLiteral("argument"), lines(100, 100, 0x4E00)}});
    text(QStringLiteral("100 lines of 100 CJK characters, outlined"), 1,
         {{QStringLiteral("argument"), lines(100, 100, 0x4E00)}, {QStringLiteral("outline"), "3"}});
    text(QStringLiteral("1,000 lines of 1,000 letters at 1 px"), 1,
         {{QStringLiteral("argument"), lines(1000, 1000, U'a')}, {QStringLiteral("size"), "1"}});
    text(QStringLiteral("400 of the widest glyph (U+2E3B), Noto Serif CJK black"), 1,
         {{QStringLiteral("argument"), QString(400, QChar(0x2E3B))},
          {QStringLiteral("family"), QStringLiteral("Noto Serif CJK SC")},
          {QStringLiteral("weight"), QStringLiteral("900")}});
    text(QStringLiteral("200 W in DejaVu Serif bold"), 1,
         {{QStringLiteral("argument"), QString(200, QLatin1Char('W'))},
          {QStringLiteral("family"), QStringLiteral("DejaVu Serif")},
          {QStringLiteral("weight"), QStringLiteral("700")}});
    text(QStringLiteral("2,000 x turned along the line"), 1,
         {{QStringLiteral("argument"), QString(2000, QLatin1Char('x'))},
          {QStringLiteral("family"), QStringLiteral("Sans East")}});
    // Each transition, with attributes and with <property> elements.
    const QString base = taskOfTrack(video, QString(), clipEntries(1));
    for (const char* service : {"luma", "Fenra.luma", "mix", "qtblend", "frei0r.cairoblend"}) {
        for (const bool asProperties : {false, true})
            all.append({QStringLiteral("256 %1 as %2").arg(QLatin1String(service),
                                                           asProperties ? QStringLiteral("properties")
                                                                        : QStringLiteral("attributes")),
                        transitionTask(video, QLatin1String(service), asProperties), base});
        // Opened and saved again by the program, with all MLT writes of them.
        std::unique_ptr<DraftContentObj> task(
            DraftContentObj::readProjectTask(transitionTask(video, QLatin1String(service), false), video));
        all.append({QStringLiteral("256 %1 saved by the program").arg(QLatin1String(service)), task->saveXML(), base});
    }
    return all;
}

// Footage as a camera or a phone writes it: clips of each shape, each its
// own file (a moving picture at a camera's rate of bits, its hue its own),
// made once into the fixtures' cache.
struct Footage
{
    const char* name;
    int width;
    int height;
    int fps;
    int seconds;
    int keyInterval;  // frames; 0: the encoder's default (250)
    bool hevc;
};

// FFmpeg's arguments for a camera's H.264 of 8 bits, or its HEVC of 10.
QStringList encoderArgs(bool hevc)
{
    if (hevc)
        return {QStringLiteral("-c:v"),         QStringLiteral("libx265"),     QStringLiteral("-x265-params"),
                QStringLiteral("log-level=error"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p10le"),
                QStringLiteral("-tag:v"),       QStringLiteral("hvc1")};
    return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
}

QStringList footageClips(const Footage& f, int count)
{
    QStringList clips;
    for (int i = 0; i < count; ++i) {
        const QString path = FixtureVideo::cacheDir()
            + QStringLiteral("/footage-%1x%2-%3fps-%4s-k%5-%6-%7.mp4")
                  .arg(f.width)
                  .arg(f.height)
                  .arg(f.fps)
                  .arg(f.seconds)
                  .arg(f.keyInterval)
                  .arg(f.hevc ? QStringLiteral("hevc") : QStringLiteral("h264"))
                  .arg(i);
        if (!QFile::exists(path)) {
            QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                             QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=s=%1x%2:r=%3,hue=h=%4")
                                 .arg(f.width)
                                 .arg(f.height)
                                 .arg(f.fps)
                                 .arg(i * 67),
                             QStringLiteral("-t"), QString::number(f.seconds), QStringLiteral("-threads"),
                             QStringLiteral("3")};
            args << encoderArgs(f.hevc);
            if (f.hevc)
                args << QStringLiteral("-preset") << QStringLiteral("ultrafast");
            else
                args << QStringLiteral("-preset") << QStringLiteral("veryfast") << QStringLiteral("-crf")
                     << QStringLiteral("16");
            if (f.keyInterval > 0)
                args << QStringLiteral("-g") << QString::number(f.keyInterval);
            args << QStringLiteral("-an") << path + QStringLiteral(".part.mp4");
            QProcess ffmpeg;
            ffmpeg.start(QStringLiteral("nice"), QStringList{QStringLiteral("ffmpeg")} + args);
            if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0
                || !QFile::rename(path + QStringLiteral(".part.mp4"), path)) {
                QFile::remove(path + QStringLiteral(".part.mp4"));
                return {};
            }
        }
        clips << path;
    }
    return clips;
}

bool hasEncoder(const char* name)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    return ffmpeg.waitForFinished(-1) && ffmpeg.readAllStandardOutput().contains(name);
}

// `clips` copied into `folder` as `count` files of their own (each is probed
// and drawn as any other file; the caches go by a file's identity), named
// after `stem`.
QStringList copiesOf(const QStringList& clips, int count, const QString& folder, const QString& stem)
{
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString file = folder + QStringLiteral("/%1-%2.mp4").arg(stem).arg(i);
        QFile::remove(file);
        if (!QFile::copy(clips[i % clips.size()], file))
            return {};
        files << file;
    }
    return files;
}

// Each shape of footage opened as a project of ten tasks, each of its own
// file (two clips of it and their copies), beside as many tasks of small
// clips: what the footage adds, really and as weighed. False when a ratio
// falls outside 0.5 to 2.
bool ordinaryFootage(const QString& video, const QString& folder, const QStringList& only)
{
    const Footage footage[] = {
        {"1080p 25 fps 60 s, x264's default key interval", 1920, 1080, 25, 60, 0, false},
        {"1080p 25 fps 120 s, a key frame every 2 s", 1920, 1080, 25, 120, 50, false},
        {"4K 25 fps 20 s, x264's default key interval", 3840, 2160, 25, 20, 0, false},
        {"4K 25 fps 20 s, HEVC 10 bits", 3840, 2160, 25, 20, 0, true},
        {"1080p 60 fps 20 s, x264's default key interval", 1920, 1080, 60, 20, 0, false},
        {"4K 30 fps 20 s, a key frame every 2 s", 3840, 2160, 30, 20, 60, false},
    };
    Q_UNUSED(video);
    const bool hevc = hasEncoder("libx265");
    constexpr int kClips = 2;
    constexpr int kTasks = 10;
    // As many tasks of small clips, each its own file too: the same helpers
    // start, as many files are probed and drawn, and what is left is the
    // footage's.
    const QStringList smallClips{FixtureVideo::make(silentClip(160, 90, 50)), FixtureVideo::make(silentClip(160, 90, 51))};
    QStringList plain;
    double smallMs = 0;
    for (const QString& file : copiesOf(smallClips, kTasks, folder, QStringLiteral("small"))) {
        plain << fenra::test::importTask(file)->saveXML();
        smallMs += double(taskOpenMs(weighTaskXml(plain.back(), TaskReadLimits{}).counts)) / kTasks;
    }
    Real small;
    if (plain.size() != kTasks || !opened(plain, folder, &small))
        return false;
    std::printf("\nfootage, %d tasks of each, every one its own file [load %s]\n", kTasks,
                qPrintable(fenra::bench::loadAverage()));
    std::printf("%-52s %5s %9s %9s %6s\n", "footage", "open", "weighed s", "real s", "ratio");
    bool ok = true;
    for (const Footage& f : footage) {
        const QString name = QString::fromUtf8(f.name);
        if (!only.isEmpty() && std::none_of(only.cbegin(), only.cend(), [&](const QString& w) { return name.contains(w); }))
            continue;
        if (f.hevc && !hevc) {
            std::printf("%-52s no HEVC encoder here\n", f.name);
            continue;
        }
        const QStringList files = copiesOf(footageClips(f, kClips), kTasks, folder, QStringLiteral("footage"));
        if (files.size() != kTasks) {
            std::printf("%-52s could not be made\n", f.name);
            ok = false;
            continue;
        }
        QStringList texts;
        double weighedMs = 0;
        for (const QString& file : files) {
            texts << fenra::test::importTask(file)->saveXML();
            weighedMs += double(taskOpenMs(weighTaskXml(texts.back(), TaskReadLimits{}).counts)) - smallMs;
        }
        Real real;
        if (!opened(texts, folder, &real)) {
            std::printf("%-52s did not open as it should\n", f.name);
            ok = false;
            continue;
        }
        const double realMs = real.ms - small.ms;
        const double ratio = weighedMs > 0 ? std::max(0.0, realMs) / weighedMs : 0;
        std::printf("%-52s %2d/%-2d %9.2f %9.2f %6.2f\n", f.name, real.opened, kTasks, weighedMs / 1000,
                    realMs / 1000, ratio);
        std::fflush(stdout);
        ok = ok && real.opened == kTasks && ratio >= 0.5 && ratio <= 2;
    }
    return ok;
}

// The videos of `videos` (a folder) as one batch: imported, saved as
// "保存工程" saves it, and opened as "打开工程" opens it; prints whether the
// save wrote it, the tasks opened and set aside, the opening's processor
// time (its helpers included) and its peak memory over its start. False
// when the save refuses or a task is set aside.
bool batchOf(const QString& videos, const QString& folder)
{
    const QFileInfoList files = QDir(videos).entryInfoList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
    const QString path = folder + QStringLiteral("/batch.fenrapro");
    QString refusal;
    int saved = -1;
    {
        std::vector<std::unique_ptr<DraftContentObj>> tasks;
        std::vector<TaskBasis*> records;
        for (const QFileInfo& file : files) {
            tasks.push_back(fenra::test::importTask(file.absoluteFilePath()));
            records.push_back(tasks.back().get());
        }
        saved = ProjectFile::saveProject(records, path.toStdString(), &refusal);
    }
    std::printf("%s: %d videos, %s\n", qPrintable(videos), int(files.size()),
                saved == 0 ? "saved" : qPrintable(QStringLiteral("not saved: ") + refusal));
    if (saved != 0)
        return false;
    Real real;
    if (!openedAt(path, &real))
        return false;
    std::printf("  opened %d, set aside %d, %d with their pictures; %.1f s of processor (helpers included), peak "
                "%.0f MB [load %s]\n",
                real.opened, real.kept, real.pictured, real.ms / 1000, real.kb / 1024.0,
                qPrintable(fenra::bench::loadAverage()));
    return real.kept == 0 && real.opened == int(files.size()) && real.pictured == real.opened;
}


// What opening each of `files` takes, piece by piece, in this process: its
// probe, its task read into MLT (its producer opened) and the row's key
// frame decoded, each beside what the weighing gives it; then a picture
// helper started and handed a picture.
int openingParts(const QStringList& files)
{
    const auto cpuMs = [] { return fenra::bench::cpuSeconds() * 1000; };
    std::printf("%-44s %8s %8s %8s %8s %8s %8s\n", "file", "probe", "read", "weighed", "picture", "weighed",
                "keyint");
    for (const QString& file : files) {
        double t = cpuMs();
        const MediaInfo media = probeClipMedia(file);
        const double probeMs = cpuMs() - t;
        const QString xml = fenra::test::importTask(file)->saveXML();
        const ClipFile clip{media.width, media.height, media.codec, media.bytes, media.frames, media.keyInterval};
        int clipKb = 0;
        int clipUs = 0;
        weighClip(clip, &clipKb, &clipUs);
        int pictureKb = 0;
        int pictureUs = 0;
        weighClipPicture(clip, &pictureKb, &pictureUs);
        t = cpuMs();
        std::unique_ptr<DraftContentObj> task(DraftContentObj::readProjectTask(xml, file, QString()));
        if (Mlt::Tractor* tractor = task->model->tractor())
            TimelineReader::releaseDecoders(*tractor);
        const double readMs = cpuMs() - t;
        std::optional<KeyFrameRequest> key;
        if (Mlt::Tractor* tractor = task->model->tractor())
            key = keyFrameRequestOf(*tractor, task->profile, task->model->getDuration() / 2,
                                    RowPictures::kThumbnailSize);
        t = cpuMs();
        const QImage picture = key ? keyFramePicture(*key, 1) : QImage();
        const double pictureMs = cpuMs() - t;
        std::printf("%-44s %8.0f %8.0f %8.0f %8.0f %8.0f %8lld%s\n", qPrintable(QFileInfo(file).fileName().left(44)),
                    probeMs, readMs, clipUs / 1000.0, pictureMs, pictureUs / 1000.0,
                    static_cast<long long>(media.keyInterval), picture.isNull() ? " (no picture)" : "");
        std::fflush(stdout);
    }
    // A helper started and handed the smallest picture, its own processor
    // time (its start and the picture) beside the picture drawn here; then
    // each file's picture drawn by one helper, as the opening has them drawn.
    const auto requestOf = [](const QString& file) {
        std::unique_ptr<DraftContentObj> task(
            DraftContentObj::readProjectTask(fenra::test::importTask(file)->saveXML(), file, QString()));
        return keyFrameRequestOf(*task->model->tractor(), task->profile, task->model->getDuration() / 2,
                                 RowPictures::kThumbnailSize);
    };
    const std::optional<KeyFrameRequest> small = requestOf(FixtureVideo::make(silentClip(160, 90)));
    for (int i = 0; i < 3 && small; ++i) {
        TaskPictureProcess helper;
        QImage picture;
        helper.draw(small->encoded(), picture, [] { return false; });
        std::printf("a picture helper started and one small picture drawn: %.0f ms of a core%s\n",
                    helper.processorUs() / 1000.0, picture.isNull() ? " (no picture)" : "");
    }
    TaskPictureProcess helper;
    for (const QString& file : files) {
        const std::optional<KeyFrameRequest> key = requestOf(file);
        if (!key)
            continue;
        const qint64 before = helper.processorUs();
        QImage picture;
        helper.draw(key->encoded(), picture, [] { return false; });
        std::printf("%-44s drawn by the helper: %.0f ms of a core, the helper holding %lld kB after%s\n",
                    qPrintable(QFileInfo(file).fileName().left(44)), (helper.processorUs() - before) / 1000.0,
                    static_cast<long long>(helper.residentKb()), picture.isNull() ? " (no picture)" : "");
    }
    return 0;
}

// Videos as users keep them in one batch, each its own clip: `count` of
// `width` x `height`, made into `folder` (kept there for the next run) with
// their rates, key intervals, lengths and encoders varied by `shapeOf`. A
// picture of a quarter of the size scaled up keeps their making quick; the
// decoders see the full size all the same. False when one cannot be made.
struct UserClip
{
    int fps;
    int seconds;
    int keySeconds;  // 0: the encoder's default (250 frames)
    bool hevc;
};

bool usersClips(const QString& folder, const QString& stem, int count, int width, int height,
                const std::function<UserClip(int)>& shapeOf)
{
    QDir().mkpath(folder);
    std::vector<std::unique_ptr<QProcess>> running;
    bool ok = true;
    const auto finish = [&](QProcess& ffmpeg) {
        const QString part = ffmpeg.property("part").toString();
        if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0
            || !QFile::rename(part, ffmpeg.property("path").toString())) {
            std::printf("could not make %s: %s\n", qPrintable(part), ffmpeg.readAllStandardError().constData());
            QFile::remove(part);
            ok = false;
        }
    };
    for (int i = 0; i < count; ++i) {
        const UserClip c = shapeOf(i);
        const QString path = folder
            + QStringLiteral("/%1%2-%3fps-%4s-k%5-%6.mp4")
                  .arg(stem)
                  .arg(i, 3, 10, QLatin1Char('0'))
                  .arg(c.fps)
                  .arg(c.seconds)
                  .arg(c.keySeconds)
                  .arg(c.hevc ? QStringLiteral("hevc10") : QStringLiteral("h264"));
        if (QFile::exists(path))
            continue;
        QStringList args{QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc2=s=%1x%2:r=%3,hue=h=%4:s=%5,scale=%6:%7:flags=neighbor")
                             .arg(width / 4)
                             .arg(height / 4)
                             .arg(c.fps)
                             .arg(i * 37 % 360)
                             .arg(1 + i % 3)
                             .arg(width)
                             .arg(height),
                         QStringLiteral("-t"), QString::number(c.seconds), QStringLiteral("-threads"),
                         QStringLiteral("2")};
        args << encoderArgs(c.hevc) << QStringLiteral("-preset") << QStringLiteral("ultrafast") << QStringLiteral("-crf")
             << QStringLiteral("30");
        if (c.keySeconds > 0)
            args << QStringLiteral("-g") << QString::number(c.keySeconds * c.fps);
        const QString part = path + QStringLiteral(".part.mp4");
        args << QStringLiteral("-an") << part;
        running.push_back(std::make_unique<QProcess>());
        running.back()->setProperty("part", part);
        running.back()->setProperty("path", path);
        running.back()->start(QStringLiteral("nice"), args);
        // Three at a time.
        if (running.size() >= 3) {
            finish(*running.front());
            running.erase(running.begin());
        }
    }
    for (const auto& ffmpeg : running)
        finish(*ffmpeg);
    return ok;
}

// A hundred one-minute 1080p videos and forty 4K ones, each its own clip,
// saved and opened as batches (batchOf). False when a batch is not saved
// or not opened whole with its pictures.
bool usersBatches(const QString& folder, int hd, int uhd)
{
    const QString clips = FixtureVideo::cacheDir() + QStringLiteral("/users");
    const bool hevc = hasEncoder("libx265");
    const int rates[] = {25, 30, 24, 50, 60};
    const int keys[] = {0, 2, 1, 10};
    bool ok = usersClips(clips + QStringLiteral("/hd"), QStringLiteral("hd"), hd, 1920, 1080, [&](int i) {
        return UserClip{rates[i % 5], 60, keys[i % 4], false};
    });
    // 4K: H.264 and HEVC 10 bits by turns, 2 to 20 s.
    ok = usersClips(clips + QStringLiteral("/uhd"), QStringLiteral("uhd"), uhd, 3840, 2160, [&](int i) {
             return UserClip{rates[i % 5], 2 + i * 7 % 19, keys[i % 3], hevc && i % 2 == 1};
         })
        && ok;
    if (!ok)
        return false;
    const bool hdOk = hd == 0 || batchOf(clips + QStringLiteral("/hd"), folder);
    const bool uhdOk = uhd == 0 || batchOf(clips + QStringLiteral("/uhd"), folder);
    return hdOk && uhdOk;
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp<> app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--open") == 0)
        return openProject(QString::fromUtf8(argv[2]));
    if (argc > 2 && qstrcmp(argv[1], "--parts") == 0) {
        QStringList files;
        for (int i = 2; i < argc; ++i)
            files << QString::fromUtf8(argv[i]);
        return openingParts(files);
    }
    // "--tasks N": projects of N tasks each, whatever the weighing lets open.
    int forced = 0;
    QStringList only;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--tasks") == 0 && i + 1 < argc)
            forced = std::max(1, std::atoi(argv[++i]));
        else
            only << QString::fromUtf8(argv[i]);
    }
    const QString video = FixtureVideo::make(silentClip(160, 90));
    QTemporaryDir dir;
    if (!only.isEmpty() && only.first() == QLatin1String("--ordinary"))
        return ordinaryFootage(video, dir.path(), only.mid(1)) ? 0 : 1;
    if (!only.isEmpty() && only.first() == QLatin1String("--users"))
        return usersBatches(dir.path(), only.value(1, QStringLiteral("100")).toInt(),
                            only.value(2, QStringLiteral("40")).toInt())
            ? 0
            : 1;
    if (!only.isEmpty() && only.first() == QLatin1String("--folder")) {
        bool all = true;
        for (const QString& folder : only.mid(1))
            all = batchOf(folder, dir.path()) && all;
        return all ? 0 : 1;
    }
    std::printf("the weighing against what opening really takes [load %s]\n", qPrintable(fenra::bench::loadAverage()));
    std::printf("%-48s %5s %5s %10s %10s %6s %9s %9s %6s\n", "shape", "tasks", "open", "weighed MB", "real MB",
                "ratio", "weighed s", "real s", "ratio");
    double worst = 0;
    QString worstShape;
    // The opening of a project of the tasks without the shape, taken off each shape's.
    Real plain;
    for (const Shape& shape : shapes(video)) {
        if (!only.isEmpty() && std::none_of(only.cbegin(), only.cend(), [&](const QString& w) {
                return shape.name.contains(w);
            }))
            continue;
        // Weighed as the project's reader weighs it, its clips by their files.
        const TaskXmlCheck scan = weighTaskXml(shape.xml, TaskReadLimits{});
        if (!scan.error.isEmpty()) {
            std::printf("%-48s refused by the reader: %s\n", qPrintable(shape.name), qPrintable(scan.error));
            continue;
        }
        const qint64 eachKb = taskMemoryKb(scan.counts);
        const qint64 eachMs = taskOpenMs(scan.counts);
        // As many tasks as the weighing lets a project open, within 2 to 20.
        const int fitting = int(std::clamp<qint64>(
            std::min((ProjectFile::kMaxProjectMemoryKb - scan.counts.drawnKb)
                         / std::max<qint64>(1, eachKb - scan.counts.drawnKb),
                     ProjectFile::kMaxProjectOpenMs / std::max<qint64>(1, eachMs)),
            2, shape.most));
        const int tasks = forced > 0 ? forced : fitting;
        Real real;
        plain = Real();
        if (!opened(QStringList(tasks, shape.xml), dir.path(), &real)
            || (!shape.base.isEmpty() && !opened(QStringList(tasks, shape.base), dir.path(), &plain))) {
            std::printf("%-48s did not open as it should\n", qPrintable(shape.name));
            continue;
        }
        const TaskCounts base = shape.base.isEmpty() ? TaskCounts() : weighTaskXml(shape.base, TaskReadLimits{}).counts;
        const qint64 plainKb = shape.base.isEmpty() ? 0 : taskMemoryKb(base);
        const qint64 plainMs = shape.base.isEmpty() ? 0 : taskOpenMs(base);
        // What the shape adds to a plain task, really and as weighed, over
        // the tasks that opened.
        // The opened tasks hold what they hold; what they draw is drawn
        // for their pictures, a few at once (DraftContentObj).
        const auto drawing = [](double drawnKb, double tasks) {
            return std::min(drawnKb * tasks,
                            std::max(drawnKb, std::min(double(ProjectFile::kMaxProjectDrawingKb),
                                                       ProjectFile::kMostPicturesAtOnce * drawnKb)));
        };
        const double drawnKb = double(scan.counts.drawnKb);
        const double plainDrawnKb = double(base.drawnKb);
        // The plain project's pictures, of all its tasks, taken off as its real figure is.
        const double weighedKb = double(real.opened) * (double(eachKb) - drawnKb - (double(plainKb) - plainDrawnKb))
            + drawing(drawnKb, real.opened) - drawing(plainDrawnKb, tasks) * real.opened / tasks;
        const double weighedMs = double(real.opened) * double(eachMs - plainMs);
        const double realKb = double(real.kb) - double(plain.kb) * real.opened / tasks;
        const double realMs = real.ms - plain.ms * real.opened / tasks;
        const auto ratio = [](double r, double w) { return w > 0 ? std::max(0.0, r) / w : 0.0; };
        const double kbRatio = ratio(realKb, weighedKb);
        const double msRatio = ratio(realMs, weighedMs);
        // Below a few MB and a few hundred ms the figures are the noise of the opening.
        const double counted = std::max(realKb > 8192 ? kbRatio : 0.0, realMs > 300 ? msRatio : 0.0);
        if (counted > worst) {
            worst = counted;
            worstShape = shape.name;
        }
        std::printf("%-48s %5d %5d %10.1f %10.1f %6.2f %9.2f %9.2f %6.2f%s\n", qPrintable(shape.name), tasks,
                    real.opened, weighedKb / 1024, realKb / 1024, kbRatio, weighedMs / 1000, realMs / 1000, msRatio,
                    real.kept > 0 ? " (the rest kept as read)" : "");
        std::fflush(stdout);
    }
    std::printf("worst ratio of real to weighed: %.2f (%s; goal: at most 2) [load %s]\n", worst,
                qPrintable(worstShape), qPrintable(fenra::bench::loadAverage()));
    const bool footage = ordinaryFootage(video, dir.path(), only);
    return worst <= 2 && footage ? 0 : 1;
}
