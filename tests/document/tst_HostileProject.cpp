// Project files mutated the way a hostile or broken file would be: each task
// text is refused with its reason before MLT reads it, or read with its
// lengths and ranges clamped, always within a bounded time and without
// touching any file outside.

#include "TaskFixture.h"
#include "document/ProjectOpening.h"
#include "document/RowPictures.h"
#include "document/TaskXmlGuard.h"
#include "engines/TaskServices.h"
#include "engines/TaskWeight.h"
#include "engines/ProducerGate.h"
#include "engines/TimelineReader.h"
#include "support/Bounded.h"
#include "support/ChildProcesses.h"
#include "support/FixtureVideo.h"
#include "support/PictureBomb.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

using fenra::test::bounded;
using fenra::test::clipTrack;
using fenra::test::chainOfPlaylists;
using fenra::test::entriesOnTwoTracks;
using fenra::test::entriesWithHugeBlanks;
using fenra::test::filtersOnClip;
using fenra::test::producersOfTheClip;
using fenra::test::transitionsBetweenTracks;
using fenra::test::FixtureVideo;
using fenra::test::silentClip;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;
using fenra::test::PeakMemory;
using fenra::test::plainEntries;
using fenra::test::projectText;
using fenra::test::pngBomb;

namespace {

// Reads the project on this thread; a read that hangs ends the test program
// with a failure instead of leaving the suite waiting.
std::vector<TaskBasis*> readBounded(const std::function<std::vector<TaskBasis*>()>& read)
{
    std::vector<TaskBasis*> tasks;
    bounded("the project read", [&] { tasks = read(); });
    return tasks;
}

std::vector<TaskBasis*> readBounded(const QByteArray& json, const QString& path, std::string& error)
{
    return readBounded([&] { return ProjectFile::readProjectData(json, path, error); });
}

constexpr int kClipFrames = 50;

// A 160x90 clip of `frames` frames at 25 fps, copied into `dir` as clip.mp4.
QString clipIn(const QTemporaryDir& dir, int frames = kClipFrames, bool audio = true)
{
    FixtureVideoSpec spec = silentClip(160, 90, frames);
    spec.audio = audio;
    return FixtureVideo::copyTo(spec, dir.filePath(QStringLiteral("clip.mp4")));
}

QString replaced(QString text, const QString& pattern, const QString& with)
{
    const QRegularExpression re(pattern);
    EXPECT_TRUE(text.contains(re)) << pattern.toStdString();
    return text.replace(re, with);
}

} // namespace

TEST(HostileProject, TaskTextsAreRefusedOrClamped)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir);

    QString good;
    {
        auto task = importTask(video);
        std::unique_ptr<Mlt::Filter> region(task->create_Filter(5, 20));
        ASSERT_TRUE(region);
        ASSERT_GE(task->model->playlistAddFilter(task->model->rowCount() - 1, *region, false, true), 0);
        good = task->saveXML();
    }
    ASSERT_FALSE(good.isEmpty());
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious\n");
    }
    const QString fifo = dir.filePath(QStringLiteral("fifo.mp4"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    // A local HLS playlist whose first segment is a FIFO: opened, it would
    // block for good.
    const QString playlist = dir.filePath(QStringLiteral("list.m3u8"));
    {
        QFile file(playlist);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n%1\n#EXT-X-ENDLIST\n")
                       .arg(fifo)
                       .toUtf8());
    }
    const QString half = dir.filePath(QStringLiteral("half.mp4"));
    {
        QFile in(video);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QFile out(half);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(in.read(in.size() / 2));
    }
    const QString metadataFilter = QStringLiteral(
        "<filter id=\"evil\"><property name=\"mlt_service\">avfilter.metadata</property>"
        "<property name=\"av.mode\">print</property><property name=\"av.file\">%1</property></filter></producer>")
                                       .arg(victim);
    const QString playlistId = QRegularExpression(QStringLiteral("<playlist id=\"([^\"]+)\""))
                                   .match(good).captured(1);
    const QString tractorId = QRegularExpression(QStringLiteral("<tractor id=\"([^\"]+)\"")).match(good).captured(1);
    ASSERT_FALSE(playlistId.isEmpty());
    ASSERT_FALSE(tractorId.isEmpty());

    struct Case
    {
        const char* name;
        QString xml;
        const char* refusal;  // part of the reason; null when the text is read
        bool kept = false;    // refused media: the task waits for it to be relinked
    };
    const Case cases[] = {
        {"external entity", QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE mlt [<!ENTITY x SYSTEM \"%1\">]>")
                                    .arg(fifo) + good.mid(good.indexOf(QStringLiteral("<mlt"))),
         "document type"},
        {"foreign filter writing a file", replaced(good, QStringLiteral("</producer>"), metadataFilter),
         "avfilter.metadata"},
        {"xml producer", replaced(good, QStringLiteral("<property name=\"mlt_service\">avformat</property>"),
                                  QStringLiteral("<property name=\"mlt_service\">xml</property>")),
         "\"xml\""},
        {"playlist holding itself",
         replaced(good, QStringLiteral("(<playlist id=\"%1\"[^>]*>)").arg(playlistId),
                  QStringLiteral("\\1<entry producer=\"%1\" in=\"0\" out=\"5\"/>").arg(playlistId)),
         "contains itself"},
        {"tractor holding itself",
         replaced(good, QStringLiteral("(<tractor id=\"%1\"[^>]*>)").arg(tractorId),
                  QStringLiteral("\\1<track producer=\"%1\"/>").arg(tractorId)),
         "contains itself"},
        {"profile 0x0", replaced(good, QStringLiteral("width=\"\\d+\" height=\"\\d+\""),
                                 QStringLiteral("width=\"0\" height=\"0\"")),
         "profile size"},
        {"profile 100000x100000", replaced(good, QStringLiteral("width=\"\\d+\" height=\"\\d+\""),
                                           QStringLiteral("width=\"100000\" height=\"100000\"")),
         "profile size"},
        {"frame rate over 0", replaced(good, QStringLiteral("frame_rate_den=\"\\d+\""),
                                       QStringLiteral("frame_rate_den=\"0\"")),
         "frame rate"},
        // MLT reads the profile's numbers as C does ("0x" hex, a leading 0
        // octal): these are 0 to it.
        {"profile width 080", replaced(good, QStringLiteral("width=\"\\d+\""), QStringLiteral("width=\"080\"")),
         "profile size"},
        {"frame rate 09/1", replaced(good, QStringLiteral("frame_rate_num=\"\\d+\""),
                                     QStringLiteral("frame_rate_num=\"09\"")),
         "frame rate"},
        {"frame rate 25/08", replaced(good, QStringLiteral("frame_rate_den=\"\\d+\""),
                                      QStringLiteral("frame_rate_den=\"08\"")),
         "frame rate"},
        {"pixel aspect 1/09", replaced(good, QStringLiteral("sample_aspect_den=\"\\d+\""),
                                       QStringLiteral("sample_aspect_den=\"09\"")),
         "aspect ratio"},
        {"FIFO as media", QString(good).replace(video, fifo), "不是普通文件", true},
        {"truncated media", QString(good).replace(video, half), "文件数据不完整", true},
        {"URL as media", QString(good).replace(video, QStringLiteral("http://127.0.0.1:9/clip.mp4")),
         "不是本地文件", true},
        {"HLS playlist as media", QString(good).replace(video, playlist), "播放列表", true},
        {"clip length 2^31", replaced(good, QStringLiteral("<property name=\"length\">[^<]*</property>"),
                                      QStringLiteral("<property name=\"length\">2147483648</property>")),
         nullptr},
        {"profile read from a file", replaced(good, QStringLiteral("<profile "),
                                              QStringLiteral("<profile name=\"%1\" ").arg(fifo)),
         "attribute \"name\" of <profile>"},
        {"profile read from a file by the root element", replaced(good, QStringLiteral("<mlt "),
                                                                  QStringLiteral("<mlt profile=\"%1\" ").arg(fifo)),
         "attribute \"profile\" of <mlt>"},
        {"locale read from a file", replaced(good, QStringLiteral("LC_NUMERIC=\"C\""),
                                             QStringLiteral("LC_NUMERIC=\"%1\"").arg(dir.path())),
         "LC_NUMERIC"},
        {"property value in an attribute",
         replaced(good, QStringLiteral("<property name=\"mlt_service\">swresample</property>"),
                  QStringLiteral("<property name=\"mlt_service\" value=\"avfilter.metadata\"/>")),
         "attribute \"value\" of <property>"},
        {"document inside a property",
         replaced(good, QStringLiteral("<property name=\"mlt_service\">swresample</property>"),
                  QStringLiteral("<property name=\"mlt_service\">swresample</property><property name=\"x\">"
                                 "<mlt><producer mlt_service=\"xml\"/></mlt></property>")),
         "inside a property"},
        {"encoding other than UTF-8", replaced(good, QStringLiteral("encoding=\"utf-8\""),
                                               QStringLiteral("encoding=\"UTF-7\"")),
         "encoding"},
        {"media relative to the root", replaced(QString(good).replace(video, QStringLiteral("clip.mp4")),
                                                QStringLiteral("root=\"\""),
                                                QStringLiteral("root=\"%1\"").arg(dir.path())),
         nullptr},
        {"region out 2147483646", replaced(good, QStringLiteral("(<filter id=\"[^\"]+\"[^>]*) out=\"[^\"]+\""),
                                           QStringLiteral("\\1 out=\"2147483646\"")),
         nullptr},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // Its work, not the clock's: a loaded machine stretches the latter.
        const qint64 before = fenra::test::processorMs();
        std::vector<TaskBasis*> tasks = readBounded(projectText({c.xml}), path, error);
        EXPECT_LT(fenra::test::processorMs() - before, 10000);
        if (c.refusal) {
            // Never given to MLT, yet not lost: the task waits in the error
            // state with its reason and is saved as it was read.
            ASSERT_EQ(tasks.size(), 1u) << error;
            auto* task = dynamic_cast<DraftContentObj*>(tasks.front());
            EXPECT_TRUE(task->isUnopened());
            EXPECT_EQ(task->waitsForMedia(), c.kept);
            EXPECT_EQ(task->getState(), 5);
            EXPECT_NE(task->getOutInfo().find(c.refusal), std::string::npos) << task->getOutInfo();
            Mlt::Playlist track = clipTrack(*task);
            for (int i = 0; i < track.count(); ++i)
                EXPECT_TRUE(track.is_blank(i));
            EXPECT_EQ(task->saveXML(), c.xml);
        } else {
            ASSERT_EQ(tasks.size(), 1u) << error;
            auto* task = dynamic_cast<DraftContentObj*>(tasks.front());
            // Clamped to the clip's own 50 frames.
            EXPECT_LE(task->model->getDuration(), 51);
            Mlt::Playlist track = clipTrack(*task);
            for (int i = 0; i < track.filter_count(); ++i) {
                std::unique_ptr<Mlt::Filter> filter(track.filter(i));
                EXPECT_LT(filter->get_out(), 1000) << filter->get("mlt_service");
            }
        }
        for (TaskBasis* t : tasks)
            delete t;
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("precious\n"));
    }

    // A clip repeated without end (a remix repeats short music and
    // stickers) plays at most as long as all pieces together could.
    const QString repeated = replaced(good, QStringLiteral("(<playlist id=\"%1\"[^>]*>\\s*<entry [^/>]*)").arg(playlistId),
                                      QStringLiteral("\\1 repeat=\"2147483647\""));
    ASSERT_NE(repeated, good);
    const TaskXmlCheck check = checkTaskXml(repeated);
    ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
    const QRegularExpressionMatch times = QRegularExpression(QStringLiteral("repeat=\"(\\d+)\"")).match(check.xml);
    ASSERT_TRUE(times.hasMatch());
    EXPECT_GE(times.captured(1).toLongLong(), 1);
    EXPECT_LT(times.captured(1).toLongLong(), 50 * 64);
    std::string error;
    std::vector<TaskBasis*> tasks = readBounded(projectText({repeated}), path, error);
    EXPECT_EQ(tasks.size(), 1u) << error;
    for (TaskBasis* t : tasks)
        delete t;
}

// A service element where the program never writes one is refused with the
// reason before MLT reads it: MLT's reader takes a producer inside a track,
// a producer or a transition and frees it twice.
TEST(HostileProject, AServiceOutOfItsPlaceIsRefused)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const QString colour = QStringLiteral("<producer id=\"q\"><property name=\"mlt_service\">color</property>"
                                          "<property name=\"resource\">red</property></producer>");
    const QString region = QStringLiteral("<filter><property name=\"mlt_service\">Fenra.fullPixType</property></filter>");
    // `track` is the tractor's second track, `clip` the inside of the clip's
    // producer, `tractor` what follows the tracks; `top` lies beside them.
    const auto text = [&video](const QString& track, const QString& clip, const QString& tractor, const QString& top) {
        return QStringLiteral(
                   "<?xml version=\"1.0\" encoding=\"utf-8\"?><mlt LC_NUMERIC=\"C\" root=\"\">"
                   "<profile width=\"160\" height=\"90\" frame_rate_num=\"25\" frame_rate_den=\"1\" "
                   "progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\"/>%5"
                   "<producer id=\"clip\"><property name=\"mlt_service\">avformat</property>"
                   "<property name=\"resource\">%1</property>%3</producer>"
                   "<playlist id=\"a\"><entry producer=\"clip\" in=\"0\" out=\"49\"/></playlist>"
                   "<tractor id=\"t\"><track producer=\"a\"/>%2%4</tractor></mlt>")
            .arg(video.toHtmlEscaped(), track, clip, tractor, top);
    };
    const QString transition = QStringLiteral("<transition mlt_service=\"mix\" a_track=\"0\" b_track=\"1\">%1</transition>");
    const struct
    {
        const char* name;
        QString xml;
        const char* refusal;
    } cases[] = {
        {"producer in a track", text(QStringLiteral("<track>%1</track>").arg(colour), {}, {}, {}),
         "<producer> inside <track>"},
        {"playlist in a track",
         text(QStringLiteral("<track><playlist id=\"n\"><entry producer=\"clip\"/></playlist></track>"), {}, {}, {}),
         "<playlist> inside <track>"},
        {"tractor in a track",
         text(QStringLiteral("<track><tractor id=\"n\"><track producer=\"a\"/></tractor></track>"), {}, {}, {}),
         "<tractor> inside <track>"},
        {"producer in a producer", text({}, colour, {}, {}), "<producer> inside <producer>"},
        {"producer in a transition", text({}, {}, transition.arg(colour), {}), "<producer> inside <transition>"},
        {"producer in a tractor", text({}, {}, colour, {}), "<producer> inside <tractor>"},
        {"filter in a filter", text({}, region.chopped(9) + region + QStringLiteral("</filter>"), {}, {}),
         "<filter> inside <filter>"},
        {"filter in a transition", text({}, {}, transition.arg(region), {}), "<filter> inside <transition>"},
        {"filter beside the services", text({}, {}, {}, region), "<filter> inside <mlt>"},
        {"transition in a producer", text({}, transition.arg(QString()), {}, {}), "<transition> inside <producer>"},
        {"producer in a property bag",
         text({}, QStringLiteral("<properties name=\"x\">%1</properties>").arg(colour), {}, {}),
         "<producer> inside <properties>"},
        {"entry in a tractor", text(QStringLiteral("<entry producer=\"clip\"/>"), {}, {}, {}), "<entry> inside <tractor>"},
        {"track in a playlist", text({}, {}, {}, QStringLiteral("<playlist id=\"p\"><track producer=\"a\"/></playlist>")),
         "<track> inside <playlist>"},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskXmlCheck check = checkTaskXml(c.xml);
        EXPECT_TRUE(check.error.contains(QStringLiteral("XML element %1 is not accepted").arg(QLatin1String(c.refusal))))
            << check.error.toStdString();
        std::string error;
        std::vector<TaskBasis*> tasks = readBounded(projectText({c.xml}), path, error);
        ASSERT_EQ(tasks.size(), 1u) << error;
        std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(tasks.front()));
        EXPECT_TRUE(task->isUnopened());
        EXPECT_NE(task->getOutInfo().find(c.refusal), std::string::npos) << task->getOutInfo();
    }
    // Where the program puts them, the same services are read: a cut's
    // filters in its entry and track, a transition in the tractor.
    const QString own = text(QStringLiteral("<track producer=\"a\">%1</track>").arg(region),
                             QString(), transition.arg(QString()), QString())
                            .replace(QStringLiteral("out=\"49\"/>"), QStringLiteral("out=\"49\">%1</entry>").arg(region));
    std::string error;
    std::vector<TaskBasis*> tasks = readBounded(projectText({own}), path, error);
    ASSERT_EQ(tasks.size(), 1u) << error;
    std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(tasks.front()));
    EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
}

// An entry left out past the length bound takes its services with it, and
// every later service keeps its own checks: a clip after it is opened at the
// absolute path that was probed and bounded by its own length.
TEST(HostileProject, ServicesAfterAnEntryLeftOutKeepTheirChecks)
{
    QTemporaryDir dir;
    clipIn(dir, kClipFrames, false);
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><mlt LC_NUMERIC=\"C\" root=\"%1\">"
        "<profile width=\"160\" height=\"90\" frame_rate_num=\"25\" frame_rate_den=\"1\" "
        "progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\"/>"
        "<producer id=\"A\"><property name=\"mlt_service\">avformat</property>"
        "<property name=\"resource\">clip.mp4</property></producer>"
        "<playlist id=\"p\"><entry producer=\"A\" in=\"0\" out=\"49\"/><blank length=\"0x7ffffffe\"/>"
        "<entry producer=\"A\" in=\"0\" out=\"49\"><filter><property name=\"mlt_service\">Fenra.fullPixType"
        "</property></filter></entry></playlist>"
        "<producer id=\"B\" out=\"100000\"><property name=\"length\">100000</property>"
        "<property name=\"mlt_service\">avformat</property><property name=\"resource\">clip.mp4</property></producer>"
        "<playlist id=\"q\"><entry producer=\"B\"/></playlist>"
        "<tractor id=\"t\"><track producer=\"p\"/><track producer=\"q\"/></tractor></mlt>")
                            .arg(dir.path().toHtmlEscaped());
    const TaskXmlCheck check = checkTaskXml(xml);
    ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
    const QRegularExpressionMatch b =
        QRegularExpression(QStringLiteral("<producer id=\"B\" out=\"(\\d+)\"><property name=\"length\">(\\d+)</property>"
                                          "<property name=\"mlt_service\">avformat</property>"
                                          "<property name=\"resource\">([^<]*)</property>"))
            .match(check.xml);
    ASSERT_TRUE(b.hasMatch()) << check.xml.toStdString();
    EXPECT_EQ(b.captured(1), QStringLiteral("49"));
    EXPECT_EQ(b.captured(2), QStringLiteral("50"));
    EXPECT_EQ(b.captured(3), dir.filePath(QStringLiteral("clip.mp4")));
    EXPECT_FALSE(check.xml.contains(QStringLiteral("Fenra.fullPixType")));
}

TEST(HostileProject, LinksInThePatchFoldersAreNeverFollowed)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString userFile = outside + QStringLiteral("/user.txt");
    {
        QFile file(userFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine\n");
    }
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 25;
    auto task = importTask(FixtureVideo::make(spec));
    const QString project = dir.filePath(QStringLiteral("p.fenrapro"));
    task->Project_setProject_out_filePATH(project);
    const QString folder = dir.filePath(QStringLiteral("p"));
    std::unique_ptr<Mlt::Filter> region(task->create_Filter(0, 10));
    ASSERT_GE(task->model->playlistAddFilter(task->model->rowCount() - 1, *region, false, true), 0);

    // "Resources" is a link to a foreign folder: no patch folder is made anywhere.
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/Resources")));
    EXPECT_TRUE(task->Project_getAIpatching_PATH(region.get()).isEmpty());
    EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"user.txt"});

    // A real root: the region's folder is made, and a link planted in it is
    // removed (the link, not the file it names).
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/Resources")));
    region->set("AIpatchingPatchDir", static_cast<const char*>(nullptr));
    const QString patches = task->Project_getAIpatching_PATH(region.get());
    ASSERT_FALSE(patches.isEmpty());
    ASSERT_TRUE(QFile::link(userFile, patches + QStringLiteral("/000001.png")));
    EXPECT_EQ(task->Project_getAIpatching_PATH(region.get()), patches);
    EXPECT_FALSE(QFileInfo(patches + QStringLiteral("/000001.png")).isSymLink());
    EXPECT_TRUE(QFile::exists(userFile));

    // A region whose folder is reached through a link: removing it keeps the
    // foreign folder and its files.
    const QString uuid = QFileInfo(patches).fileName();
    const QString foreign = outside + QLatin1Char('/') + uuid;
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_TRUE(QFile::copy(userFile, foreign + QStringLiteral("/user.txt")));
    const QString linked = dir.filePath(QStringLiteral("p/Resources/linked"));
    ASSERT_TRUE(QFile::link(outside, linked));
    {
        Mlt::Filter doomed(task->profile, "Fenra.fullPixType");
        doomed.set("_vantrel:uuid", ("{" + uuid + "}").toUtf8().constData());
        doomed.set("AIpatchingPatchDir", (linked + QLatin1Char('/') + uuid).toUtf8().constData());
        doomed.fire_event("closeObj");
    }
    EXPECT_TRUE(QFile::exists(foreign + QStringLiteral("/user.txt")));
    EXPECT_TRUE(QFile::exists(userFile));
}

namespace {

// A small task text: one clip on two tracks joined by a transition, with
// what `extra` adds: "producer", "filter" (of the clip) and "transition"
// elements put where they belong.
QString taskText(const QString& video, const QHash<QString, QString>& extra)
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?><mlt LC_NUMERIC=\"C\" version=\"7.12.0\" root=\"\">"
               "<profile description=\"p\" width=\"160\" height=\"90\" progressive=\"1\" sample_aspect_num=\"1\" "
               "sample_aspect_den=\"1\" display_aspect_num=\"16\" display_aspect_den=\"9\" frame_rate_num=\"25\" "
               "frame_rate_den=\"1\" colorspace=\"601\"/>%2"
               "<producer id=\"clip\" in=\"0\" out=\"49\"><property name=\"mlt_service\">avformat</property>"
               "<property name=\"resource\">%1</property>%3</producer>"
               "<playlist id=\"a\"><entry producer=\"clip\" in=\"0\" out=\"49\"/></playlist>"
               "<playlist id=\"b\"><entry producer=\"clip\" in=\"0\" out=\"49\"/></playlist>"
               "<tractor id=\"t\" in=\"0\" out=\"49\"><track producer=\"a\"/><track producer=\"b\"/>%4"
               "</tractor></mlt>")
        .arg(video.toHtmlEscaped(), extra.value(QStringLiteral("producer")), extra.value(QStringLiteral("filter")),
             extra.value(QStringLiteral("transition")));
}

// The task text whose luma transition has `luma` for its "resource".
QString lumaTask(const QString& video, const QString& luma)
{
    return taskText(video, {{QStringLiteral("transition"),
                             QStringLiteral("<transition mlt_service=\"luma\" a_track=\"0\" b_track=\"1\" in=\"0\" "
                                            "out=\"49\" resource=\"%1\"/>")
                                 .arg(luma.toHtmlEscaped())}});
}

// An MLT document whose FFmpeg filter writes frame metadata into `file`.
QString writingDocument(const QString& file)
{
    return QStringLiteral("<?xml version=\"1.0\"?><mlt><producer mlt_service=\"color\" resource=\"red\">"
                          "<filter mlt_service=\"avfilter.metadata\" av.mode=\"print\" av.file=\"%1\"/>"
                          "</producer></mlt>")
        .arg(file);
}

} // namespace

TEST(HostileProject, ALumaTransitionNeverLoadsAnMltDocument)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir);
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious bytes");
    }
    const QString created = dir.filePath(QStringLiteral("never-created.txt"));
    const QString second = dir.filePath(QStringLiteral("second.mlt"));
    {
        QFile file(second);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writingDocument(victim).toUtf8());
    }

    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    struct Case
    {
        const char* name;
        QString resource;
    };
    const Case cases[] = {
        {"inline document", writingDocument(victim)},
        {"inline document creating a file", writingDocument(created)},
        {"second file", second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray project = projectText({lumaTask(video, c.resource)});
        EXPECT_LT(project.size(), 2000);
        std::string error;
        std::vector<TaskBasis*> tasks = readBounded(project, path, error);
        // Kept unopened, with the reason.
        ASSERT_EQ(tasks.size(), 1u) << error;
        std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(tasks.front()));
        EXPECT_TRUE(task->isUnopened());
        const QString reason = task->unreadReason();
        EXPECT_TRUE(reason.contains("transition \"luma\" property \"resource\" refused")) << reason.toStdString();
        EXPECT_TRUE(reason.contains("an MLT document")) << reason.toStdString();
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("precious bytes"));
        EXPECT_FALSE(QFile::exists(created));
    }

    // The program's own forms of the same transition are read: no map, and a
    // luma map file.
    const QString pgm = dir.filePath(QStringLiteral("wipe.pgm"));
    {
        QFile file(pgm);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("P5\n2 2\n255\n");
        file.write(QByteArray("\x00\x40\x80\xff", 4));
    }
    for (const QString& resource : {QString(), pgm, QStringLiteral("%luma01.pgm")}) {
        SCOPED_TRACE(resource.toStdString());
        std::string error;
        std::vector<TaskBasis*> tasks = readBounded(projectText({lumaTask(video, resource)}), path, error);
        ASSERT_EQ(tasks.size(), 1u) << error;
        std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(tasks.front()));
        EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
    }
}

TEST(HostileProject, EveryFileNamingPropertyTakesOnlyTheProgramsForms)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir);
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    const QString second = dir.filePath(QStringLiteral("second.mlt"));
    const QString fakePgm = dir.filePath(QStringLiteral("fake.pgm"));
    const QString pgm = dir.filePath(QStringLiteral("wipe.pgm"));
    for (const auto& [path, bytes] : {std::pair{victim, QByteArray("precious")},
                                      std::pair{second, writingDocument(victim).toUtf8()},
                                      std::pair{fakePgm, writingDocument(victim).toUtf8()},
                                      std::pair{pgm, QByteArray("P5\n2 2\n255\n\x00\x40\x80\xff", 15)}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString fifoPicture = dir.filePath(QStringLiteral("fifo.png"));
    ASSERT_EQ(mkfifo(fifoPicture.toUtf8().constData(), 0600), 0);
    const QString picture = dir.filePath(QStringLiteral("sticker.png"));
    QImage sticker(8, 8, QImage::Format_RGB32);
    sticker.fill(Qt::red);
    ASSERT_TRUE(sticker.save(picture));

    // What "pixbuf" and the "affine" background would read besides one picture.
    for (const QString& value : {fifoPicture, dir.filePath(QStringLiteral("frame%05d.png")),
                                 dir.filePath(QStringLiteral(".all.png")), dir.filePath(QStringLiteral("list.csv"))})
        EXPECT_FALSE(taskPropertyProblem("producer", "pixbuf", "resource", value).isEmpty()) << value.toStdString();
    for (const QString& value : {QStringLiteral("colour:<mlt/>"), QStringLiteral("colour:") + second, picture})
        EXPECT_FALSE(taskPropertyProblem("filter", "affine", "background", value).isEmpty()) << value.toStdString();

    const QStringList hostile{writingDocument(victim),
                              second,
                              QStringLiteral("xml-string:<mlt/>"),
                              fifo,
                              QStringLiteral("http://127.0.0.1:9/clip.mp4"),
                              QStringLiteral("lavfi:testsrc"),
                              QStringLiteral("pipe:0"),
                              QStringLiteral("clip.mp4"),
                              QStringLiteral("%../../fifo.pgm"),
                              fakePgm};
    auto ownForms = [&](TaskFileForm form) -> QStringList {
        switch (form) {
        case TaskFileForm::MediaFile: return {video};
        case TaskFileForm::PictureFile: return {picture};
        case TaskFileForm::ColourProducer: return {QString(), QStringLiteral("colour:0"), QStringLiteral("color:#00000000")};
        case TaskFileForm::Colour: return {QStringLiteral("#00000000"), QStringLiteral("0")};
        case TaskFileForm::LumaMap: return {QString(), pgm, QStringLiteral("%luma01.pgm")};
        case TaskFileForm::LoaderFactory: return {QString(), QStringLiteral("loader")};
        case TaskFileForm::Nothing: return {QString()};
        case TaskFileForm::LocalFolder: return {QString(), dir.path()};
        case TaskFileForm::Refused: return {};
        }
        return {};
    };
    // A property the row stands for ("producer.*": "producer.resource").
    auto propertyOf = [](const TaskFileProperty& row) {
        const QString property = QString::fromLatin1(row.property);
        return property.endsWith(QLatin1Char('*')) ? property.chopped(1) + QStringLiteral("resource") : property;
    };
    // The row's service with `value` in its property, given as an attribute
    // or as a <property> element, where MLT reads both.
    auto textFor = [&](const TaskFileProperty& row, const QString& value, bool attribute) {
        const QString element = QString::fromLatin1(row.element);
        const QString service = qstrcmp(row.service, "*") == 0 ? QStringLiteral("color") : QString::fromLatin1(row.service);
        const QString property = propertyOf(row);
        QString attributes = QStringLiteral(" mlt_service=\"%1\"").arg(service);
        QString body;
        if (attribute)
            attributes += QStringLiteral(" %1=\"%2\"").arg(property, value.toHtmlEscaped());
        else
            body = QStringLiteral("<property name=\"%1\">%2</property>").arg(property, value.toHtmlEscaped());
        if (element == QLatin1String("transition"))
            attributes += QStringLiteral(" a_track=\"0\" b_track=\"1\"");
        if (element == QLatin1String("producer") && property != QLatin1String("resource"))
            attributes += QStringLiteral(" resource=\"0\"");
        return taskText(video, {{element, QStringLiteral("<%1%2>%3</%1>").arg(element, attributes, body)}});
    };

    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_FALSE(taskFileProperties().empty());
    for (const TaskFileProperty& row : taskFileProperties()) {
        SCOPED_TRACE(std::string(row.element) + " " + row.service + " " + row.property);
        for (const QString& value : hostile) {
            for (bool attribute : {false, true}) {
                SCOPED_TRACE(value.left(40).toStdString() + (attribute ? " (attribute)" : " (property)"));
                const TaskXmlCheck check = checkTaskXml(textFor(row, value, attribute));
                EXPECT_FALSE(check.error.isEmpty());
                EXPECT_TRUE(check.xml.isEmpty());
                if (row.form == TaskFileForm::MediaFile)
                    EXPECT_EQ(check.media, value) << check.error.toStdString();
                else
                    EXPECT_TRUE(check.error.contains(QStringLiteral("property \"%1\" refused").arg(propertyOf(row))))
                        << check.error.toStdString();
            }
        }
        // The program's own forms load, and MLT is asked for nothing the
        // producer gate refuses.
        for (const QString& value : ownForms(row.form)) {
            SCOPED_TRACE("own form: " + value.toStdString());
            const int refusedBefore = refusedProducerCount();
            std::string error;
            std::vector<TaskBasis*> tasks = readBounded(projectText({textFor(row, value, false)}), path, error);
            ASSERT_EQ(tasks.size(), 1u) << error;
            std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(tasks.front()));
            EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
            EXPECT_EQ(refusedProducerCount(), refusedBefore) << lastProducerRefusal().toStdString();
        }
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("precious"));
    }
}

// A picture is admitted by the size its header declares, not by its name: a
// PNG of a few hundred kB declaring 60000x60000 is refused before MLT decodes
// it, and the read stays within 200 MB.
TEST(HostileProject, APictureIsAdmittedByItsHeader)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir);
    const QString sticker = dir.filePath(QStringLiteral("sticker.png"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(sticker));
    const QString text = dir.filePath(QStringLiteral("text.png"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture\n");
    }
    const struct
    {
        const char* name;
        QString path;
        const char* refusal;  // null when the task is read
    } cases[] = {
        {"picture declaring 60000x60000", pngBomb(dir.path(), QStringLiteral("bomb.png"), 60000, 60000),
         "图片尺寸 60000x60000 超过 4000 万像素"},
        {"text named .png", text, "不是可识别的图片文件"},
        {"picture", sticker, nullptr},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    double peakGrowth = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = taskText(
            video, {{QStringLiteral("producer"),
                     QStringLiteral("<producer id=\"still\" in=\"0\" out=\"49\"><property name=\"mlt_service\">pixbuf"
                                    "</property><property name=\"resource\">%1</property></producer>")
                         .arg(c.path.toHtmlEscaped())}});
        std::string error;
        const PeakMemory peak;
        std::vector<TaskBasis*> tasks = readBounded(projectText({xml}), path, error);
        peakGrowth = std::max(peakGrowth, peak.growthMegabytes());
        EXPECT_LT(peak.growthMegabytes(), 200);
        ASSERT_EQ(tasks.size(), 1u) << error;
        std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(tasks.front()));
        EXPECT_EQ(task->isUnopened(), c.refusal != nullptr) << task->getOutInfo();
        if (c.refusal)
            EXPECT_NE(task->getOutInfo().find(c.refusal), std::string::npos) << task->getOutInfo();
    }
    RecordProperty("peakGrowthMegabytes", QString::number(peakGrowth, 'f', 1).toStdString());
}

// Values a project may hold but the program never writes are bounded when
// read: a state it does not know waits, a step state it does not know is
// pending (so the run writes its file: never "完成" without one), a name is
// cut to a file name's length, and a project of more tasks than the page can
// hold is refused with the reason.
TEST(HostileProject, WildValuesAreBounded)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, 10, false);
    QString good;
    {
        auto task = importTask(video);
        task->set_State(3);
        task->exportFileState = 3;
        good = task->saveXML();
    }
    const auto property = [](const char* name) {
        return QStringLiteral("<property name=\"%1\">[^<]*</property>").arg(QLatin1String(name));
    };
    const auto value = [](const char* name, const QString& v) {
        return QStringLiteral("<property name=\"%1\">%2</property>").arg(QLatin1String(name), v);
    };
    const QString longName(300 * 1024, QChar(0x5B57));
    const struct
    {
        const char* name;
        QString xml;
        int state;
        int exportFileState;
    } cases[] = {
        {"state 99", replaced(good, property("Task::state"), value("Task::state", "99")), 1, 1},
        {"state -7", replaced(good, property("Task::state"), value("Task::state", "-7")), 1, 1},
        {"export state 2^31, finished",
         replaced(good, property("Task::exportFileState"), value("Task::exportFileState", "2147483648")), 3, 1},
        {"finished, export done", good, 3, 3},
        {"name of 300 kB", replaced(good, property("Task::DraftName"), value("Task::DraftName", longName)), 3, 3},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::vector<TaskBasis*> tasks = readBounded(projectText({c.xml}), path, error);
        ASSERT_EQ(tasks.size(), 1u) << error;
        std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(tasks.front()));
        EXPECT_EQ(task->getState(), c.state);
        EXPECT_EQ(task->exportFileState.load(), c.exportFileState);
        EXPECT_LE(task->getName().size(), 255u);
        EXPECT_FALSE(task->getName().empty());
        if (c.state != 1)
            continue;
        // A run of it ends finished with its file.
        task->setOutPathDir(dir.filePath(QStringLiteral("out")).toStdString());
        task->analyseState = 3;
        task->runMain();
        EXPECT_EQ(task->getState(), 3) << task->getOutInfo();
        ASSERT_EQ(task->outFiles.size(), 1u);
        EXPECT_TRUE(QFileInfo(QString::fromStdString(task->outFiles[0])).size() > 0);
    }

    QStringList many;
    for (int i = 0; i < 1001; ++i)
        many << QStringLiteral("<mlt/>");
    std::string error;
    EXPECT_TRUE(readBounded(projectText(many), path, error).empty());
    EXPECT_NE(error.find("工程有 1001 个任务，超过一次能打开的 1000 个"), std::string::npos) << error;
}

// Time values are read as MLT reads them, in every form it knows, and bounded
// by what the clip holds: the checked text holds plain frame counts.
TEST(HostileProject, TimeValuesInEveryFormAreBounded)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const auto document = [&video](const QString& length, const QString& out) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><mlt LC_NUMERIC=\"C\" root=\"\">"
                              "<profile width=\"160\" height=\"90\" frame_rate_num=\"25\" frame_rate_den=\"1\" "
                              "progressive=\"1\" sample_aspect_num=\"1\" sample_aspect_den=\"1\"/>"
                              "<producer id=\"clip\"><property name=\"length\">%1</property>"
                              "<property name=\"resource\">%3</property>"
                              "<property name=\"mlt_service\">avformat</property></producer>"
                              "<playlist id=\"track\"><entry producer=\"clip\" in=\"0\" out=\"%2\"/></playlist>"
                              "<tractor id=\"timeline\"><track producer=\"track\"/></tractor></mlt>")
            .arg(length, out, video);
    };
    // The clip's length and its entry's out point, as MLT reads the document.
    const auto read = [](const QString& xml, int& length, int& out) {
        Mlt::Profile profile;
        Mlt::Producer producer(profile, "xml-string", xml.toUtf8().constData());
        ASSERT_TRUE(producer.is_valid());
        Mlt::Tractor tractor(producer);
        std::unique_ptr<Mlt::Producer> track(tractor.track(0));
        ASSERT_TRUE(track);
        Mlt::Playlist playlist(*track);
        std::unique_ptr<Mlt::ClipInfo> info(playlist.clip_info(0));
        ASSERT_TRUE(info);
        length = info->producer->get_length();
        out = info->frame_out;
    };

    // Frames at 25 fps, as MLT 7.12 reads each form.
    const struct
    {
        const char* form;
        int frames;
    } forms[] = {
        {"12", 12},
        {"010", 10},                  // decimal, not octal
        {"0x10", 16},                 // hexadecimal
        {"0X10", 0},                  // only "0x" is hexadecimal
        {"0x7ffffffe", 2147483646},
        {"0xffffffff", -1},           // wrapped to 32 bits
        {"9999999999", 1410065407},   // likewise
        {"1e3", 1},                   // the leading digits only
        {"12abc", 12},
        {" 12", 12},
        {"+12", 12},
        {"-5", -5},
        {"#10", 4351},                // read as a colour
        {"1:00", 25},                 // seconds:frames
        {"0:0:1:5", 30},              // hh:mm:ss:ff
        {"0:0:1;5", 30},              // drop-frame time code
        {"2000:00:00;00", 180000000},
        {"1:2:3:4:5", 94605},
        {"00:00:01.5", 38},           // clock
        {"00:00:01,5", 25},           // a comma clock, read in the C locale
        {"1.5s", 1},
        {"inf", 0},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        const QString form = QString::fromLatin1(f.form);
        // The table says what MLT itself reads from the unchecked text.
        int length = 0;
        int out = 0;
        read(document(form, QStringLiteral("10")), length, out);
        EXPECT_EQ(length, f.frames);

        for (const bool asLength : {true, false}) {
            SCOPED_TRACE(asLength ? "clip length" : "entry out");
            const TaskXmlCheck check = checkTaskXml(asLength ? document(form, QStringLiteral("10"))
                                                             : document(QStringLiteral("50"), form));
            ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
            read(check.xml, length, out);
            if (asLength) {
                EXPECT_LE(length, kClipFrames);
                if (f.frames >= 0)
                    EXPECT_EQ(length, std::min(f.frames, kClipFrames));
            } else {
                EXPECT_EQ(out, std::clamp(f.frames, 0, kClipFrames - 1));
            }
            // Written as a plain frame count.
            const QRegularExpression plain(asLength ? QStringLiteral("<property name=\"length\">-?\\d+</property>")
                                                    : QStringLiteral("<entry [^>]*out=\"-?\\d+\""));
            EXPECT_TRUE(check.xml.contains(plain)) << check.xml.toStdString();
        }
    }
}

// A task's length grows with its clips, never with their square: a 2 s clip
// in thousands of playlist entries, each followed by a blank of 2^31 frames,
// opens as a task at most twice as long as its clips laid end to end.
TEST(HostileProject, ThousandsOfEntriesAndHugeBlanksOpenBounded)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const int entries : {2000, 7000}) {
        SCOPED_TRACE(entries);
        const QString xml = entriesWithHugeBlanks(video, entries);
        std::string error;
        std::vector<TaskBasis*> tasks = readBounded(projectText({xml}), path, error);
        ASSERT_EQ(tasks.size(), 1u) << error;
        std::unique_ptr<DraftContentObj> task(dynamic_cast<DraftContentObj*>(tasks.front()));
        ASSERT_FALSE(task->isUnopened()) << task->getOutInfo();
        const int fill = entries * kClipFrames;
        EXPECT_GE(task->model->getDuration(), fill);
        EXPECT_LE(task->model->getDuration(), 2 * fill);
    }
}

// Opens the one task of `xml` as a project's; whether it was opened and why
// not (the task's info).
std::pair<std::unique_ptr<DraftContentObj>, std::string> readOneTask(const QString& xml, const QString& path)
{
    std::string error;
    std::vector<TaskBasis*> tasks = readBounded(projectText({xml}), path, error);
    EXPECT_EQ(tasks.size(), 1u) << error;
    std::unique_ptr<DraftContentObj> task(tasks.empty() ? nullptr : dynamic_cast<DraftContentObj*>(tasks.front()));
    const std::string info = task ? task->getOutInfo() : error;
    return {std::move(task), info};
}

// Opens the one task of `xml` and checks it against `reason`: refused with
// it when there is one, opened when not. The opened task, else null.
std::unique_ptr<DraftContentObj> readAsExpected(const QString& xml, const QString& path, const QString& reason)
{
    auto [task, info] = readOneTask(xml, path);
    if (!task) {
        ADD_FAILURE() << "no task: " << info;
        return nullptr;
    }
    EXPECT_EQ(task->isUnopened(), !reason.isEmpty()) << info;
    if (!reason.isEmpty()) {
        EXPECT_NE(info.find(reason.toStdString()), std::string::npos) << info;
        return nullptr;
    }
    return std::move(task);
}

// MLT's playlist takes time for each entry times their number: a task of
// more entries, gaps and tracks than the bound is refused with the reason
// before MLT reads it, in one playlist or spread as a remix's shots; one at
// the bound is read.
TEST(HostileProject, ATaskOfMoreEntriesThanTheBoundIsRefused)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    QString tracks;
    for (int i = 0; i < kMaxTaskEntries; ++i)
        tracks += QStringLiteral("<track producer=\"track\"/>");
    const QString entries = QStringLiteral("more than %1 playlist entries, gaps and tracks").arg(kMaxTaskEntries);
    const QString playlist = QStringLiteral("more than %1 entries and gaps in one playlist").arg(kMaxPlaylistEntries);
    const struct
    {
        const char* name;
        QString xml;
        QString reason;  // empty when the task is read
    } cases[] = {
        {"entries at the bound", entriesOnTwoTracks(video, kMaxTaskEntries), QString()},
        {"entries past the bound", entriesOnTwoTracks(video, kMaxTaskEntries + 1), entries},
        {"entries of one playlist at its bound", plainEntries(video, kMaxPlaylistEntries), QString()},
        {"entries of one playlist past its bound", plainEntries(video, kMaxPlaylistEntries + 1), playlist},
        {"shots at the bound", plainEntries(video, kMaxTaskEntries / 2 - 1, true), QString()},
        {"shots past the bound", plainEntries(video, kMaxTaskEntries / 2, true), entries},
        {"tracks past the bound",
         QString(plainEntries(video, 1)).replace(QStringLiteral("<track producer=\"track\"/>"), tracks), entries},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskXmlCheck check = checkTaskXml(c.xml);
        const bool refused = !c.reason.isEmpty();
        EXPECT_EQ(check.error, c.reason) << check.error.toStdString();
        if (refused)
            EXPECT_FALSE(readAsExpected(c.xml, path, c.reason));
    }
}

// MLT reads and renders a chain of playlists, and the program walks it, one
// link after another: a chain past the task's depth is refused with the
// reason, whatever its length (80,000 links ended the process); a playlist
// played from many entries is walked by MLT once for each (each playing the
// next twice, 28 deep, are 2^28 walks): past a bound it is refused, within
// it the program's own walks, the export's too, take each once.
TEST(HostileProject, ChainsOfPlaylistsAreBoundedAndWalkedOnce)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const QString deep = QStringLiteral("more than %1 services played one inside another").arg(kMaxTaskDepth);
    const struct
    {
        const char* name;
        QString xml;
        QString reason;  // empty when the task is read
    } cases[] = {
        {"80,000 links", chainOfPlaylists(video, 80000), QStringLiteral("a task text of more than 4 M characters")},
        {"4,990 links", chainOfPlaylists(video, 4990), deep},
        {"one link past the depth", chainOfPlaylists(video, kMaxTaskDepth - 2), deep},
        {"links to the depth", chainOfPlaylists(video, kMaxTaskDepth - 3), QString()},
        {"28 links, each playing the next twice", chainOfPlaylists(video, 28, 2),
         QStringLiteral("more than %1 services reached through its entries").arg(kMaxTaskReached)},
        {"12 links, each playing the next twice", chainOfPlaylists(video, 12, 2), QString()},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto task = readAsExpected(c.xml, path, c.reason);
        if (!task)
            continue;
        EXPECT_FALSE(task->getThumbnail()->isNull());
        // The task's picture was drawn on a copy; the editor draws its frame.
        EXPECT_FALSE(task->readTimelineImage(task->model->getDuration() / 2).isNull());
        const QString out = dir.filePath(QStringLiteral("chain.mp4"));
        int result = -1;
        QString error;
        bounded("the export", [&] { result = task->ExportVideo(out, nullptr, &error); });
        EXPECT_EQ(result, DraftContentObj::ExportFinished) << error.toStdString();
        EXPECT_GT(QFileInfo(out).size(), 0);
    }
}

// MLT's reader takes time for each service times all of them, opens a file
// for each producer, and renders a frame by a nested call for each
// transition and each filter acting on it (20,000 filters or 60,000
// transitions ended the process; 40,000 producers did not open in minutes):
// a task past the bounds of its services is refused with the reason before
// MLT reads it; one within them is read.
TEST(HostileProject, ServicesOfATaskAreBoundedBeforeMltReadsThem)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const auto more = [](const char* what, int bound) { return QString::fromLatin1(what).arg(bound); };
    const QString services = more("more than %1 producers, playlists, tractors, filters and transitions",
                                  kMaxTaskServices);
    const QString atOnce = more("more than %1 filters acting on one frame", kMaxFiltersAtOnce);
    const QString text = QStringLiteral("a task text of more than 4 M characters");
    const struct
    {
        const char* name;
        QString xml;
        QString reason;  // empty when the task is read
    } cases[] = {
        {"20,000 filters on one producer", filtersOnClip(video, 20000, QStringLiteral("brightness")), services},
        {"filters acting at once past their bound",
         filtersOnClip(video, kMaxFiltersAtOnce + 1, QStringLiteral("brightness")), atOnce},
        {"filters acting at once to their bound",
         filtersOnClip(video, kMaxFiltersAtOnce, QStringLiteral("brightness")), QString()},
        {"FFmpeg filters acting at once past their weight",
         filtersOnClip(video, kMaxFiltersAtOnce / 64 + 1, QStringLiteral("avfilter.hflip")), atOnce},
        {"text filters acting at once past their weight",
         filtersOnClip(video, kMaxFiltersAtOnce / 8 + 1, QStringLiteral("text")), atOnce},
        {"7,000 filters, each on a frame of its own",
         filtersOnClip(video, 7000, QStringLiteral("brightness"), true), QString()},
        {"60,000 transitions", transitionsBetweenTracks(video, 60000), text},
        {"transitions past their bound", transitionsBetweenTracks(video, kMaxTaskTransitions + 1),
         more("more than %1 transitions", kMaxTaskTransitions)},
        {"transitions to their bound", transitionsBetweenTracks(video, kMaxTaskTransitions), QString()},
        {"40,000 producers", producersOfTheClip(video, 40000), text},
        {"producers past their bound", producersOfTheClip(video, kMaxTaskProducers),
         more("more than %1 producers", kMaxTaskProducers)},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (const auto task = readAsExpected(c.xml, path, c.reason))
            EXPECT_FALSE(task->getThumbnail()->isNull());
    }
}

// The deepest rendering a task may hold (its chain of playlists, its
// transitions and its filters acting at once, each to its bound) renders on
// a thread of half a megabyte of stack, a quarter of the smallest a thread
// of the program gets.
TEST(HostileProject, TheDeepestRenderingFitsHalfAMegabyteOfStack)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const QString transition = QStringLiteral("<transition mlt_service=\"frei0r.cairoblend\">"
                                              "<property name=\"a_track\">0</property>"
                                              "<property name=\"b_track\">1</property></transition>");
    const struct
    {
        const char* name;
        QString filter;
        int count;
    } cases[] = {
        {"brightness", QStringLiteral("<filter mlt_service=\"brightness\"/>"), kMaxFiltersAtOnce},
        {"text", QStringLiteral("<filter mlt_service=\"text\"><property name=\"argument\">字</property></filter>"),
         kMaxFiltersAtOnce / 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = fenra::test::deepestRendering(video, c.filter.repeated(c.count), transition);
        const TaskXmlCheck check = checkTaskXml(xml);
        ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
        EXPECT_EQ(check.counts.depth, kMaxTaskDepth);
        EXPECT_EQ(check.counts.transitions, kMaxTaskTransitions);
        EXPECT_EQ(check.counts.filtersAtOnce, kMaxFiltersAtOnce);
        QImage picture;
        std::unique_ptr<QThread> thread(QThread::create([&] { picture = RowPictures::thumbnailOf(xml, 1); }));
        thread->setStackSize(512 * 1024);
        bounded("the picture", [&] {
            thread->start();
            thread->wait();
        });
        EXPECT_FALSE(picture.isNull());
    }
}

// What a project's tasks take together once opened is bounded: past it a
// task is kept as read, with the reason, and a later one that fits is still
// opened; what lies past a task's length is read only up to what a task is
// read with (900,000 entries left out, each holding a filter, were held
// whole: 3 GB).
// The project reader is the batch page's opening: each row's picture is
// drawn at the row's size (twice 112 x 63 at most) in the opening's helper,
// never as the task's whole frame, whether its clip is 4K or its profile
// 8,192 px a side, and the helpers are gone once it returns.
TEST(HostileProject, TheReaderDrawsTheRowsPicturesAsTheBatchPageDoes)
{
    QTemporaryDir dir;
    const QString large = FixtureVideo::copyTo(silentClip(3840, 2160), dir.filePath(QStringLiteral("large.mp4")));
    ASSERT_FALSE(large.isEmpty());
    const QString saved = importTask(large)->saveXML();
    const QString clip = clipIn(dir, kClipFrames, false);
    const QString plain = fenra::test::taskOfTrack(clip, QString(), fenra::test::clipEntries(1));
    QString colour = fenra::test::taskOfTrack(
        clip,
        QStringLiteral("<producer id=\"c\" in=\"0\" out=\"49\"><property name=\"mlt_service\">color</property>"
                       "<property name=\"resource\">red</property></producer>"),
        QStringLiteral("<entry producer=\"c\" in=\"0\" out=\"49\"/>"));
    const QString at8192 = QStringLiteral("width=\"8192\" height=\"8192\"");
    const struct
    {
        const char* name;
        QString text;
    } cases[] = {
        {"a 2 s 3840 x 2160 clip saved by the program", saved},
        {"a 160 x 90 clip on a profile of 8,192 x 8,192",
         QString(plain).replace(QStringLiteral("width=\"160\" height=\"90\""), at8192)},
        {"a colour producer on a profile of 8,192 x 8,192",
         colour.replace(QStringLiteral("width=\"160\" height=\"90\""), at8192)},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::vector<TaskBasis*> read = readBounded(projectText({c.text, c.text}), path, error);
        std::vector<std::unique_ptr<DraftContentObj>> tasks;
        for (TaskBasis* t : read)
            tasks.emplace_back(dynamic_cast<DraftContentObj*>(t));
        ASSERT_EQ(tasks.size(), 2u) << error;
        for (const auto& task : tasks) {
            EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
            EXPECT_FALSE(task->thumbnail.isNull());
            EXPECT_LE(task->thumbnail.width(), 224);
            EXPECT_LE(task->thumbnail.height(), 126);
        }
        EXPECT_TRUE(fenra::test::childProcesses("fenra-task-picture").isEmpty());
    }
}

TEST(HostileProject, AProjectsTasksShareWhatTheyTakeOnceOpened)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    // Each at the bound of entries: as many as fit, and one past them.
    const QString large = entriesOnTwoTracks(video, kMaxTaskEntries);
    const QString small = plainEntries(video, 1);
    const qint64 largeKb = taskMemoryKb(scanTaskXml(large).counts);
    const int fit = int(ProjectFile::kMaxProjectMemoryKb / largeKb);
    ASSERT_GE(fit, 2);
    ASSERT_LE(fit * largeKb + taskMemoryKb(scanTaskXml(small).counts), ProjectFile::kMaxProjectMemoryKb);
    ASSERT_LE((fit + 1) * taskOpenMs(scanTaskXml(large).counts), ProjectFile::kMaxProjectOpenMs);
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    // Weighed before any is read: what reading them really takes is the
    // opening's own bound (ProjectOpening), past which tasks the weighing
    // admits are kept as read all the same; the weighing alone is looked at.
    QStringList texts(fit + 1, large);
    texts << small;
    const QStringList refusals = ProjectFile::projectBoundsRefusals(texts);
    ASSERT_EQ(refusals.size(), fit + 2);
    for (int i = 0; i < fit; ++i)
        EXPECT_TRUE(refusals[i].isEmpty()) << refusals[i].toStdString();
    EXPECT_TRUE(refusals[fit].contains(QStringLiteral("工程中的任务合计超过打开后的上限")))
        << refusals[fit].toStdString();
    EXPECT_TRUE(refusals.back().isEmpty()) << refusals.back().toStdString();
    // The task refused so is kept as read, with the reason.
    const std::unique_ptr<DraftContentObj> refused(DraftContentObj::readProjectTask(texts[fit], path, refusals[fit]));
    EXPECT_TRUE(refused->isUnopened());
    EXPECT_NE(refused->getOutInfo().find(QStringLiteral("工程中的任务合计超过打开后的上限").toStdString()), std::string::npos)
        << refused->getOutInfo();

    // Entries left out past the length, each holding a filter.
    QString track = QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"/><blank length=\"0x7ffffffe\"/>");
    track += QStringLiteral("<entry producer=\"clip\" in=\"0\" out=\"49\"><filter mlt_service=\"brightness\"/></entry>")
                 .repeated(40000);
    const PeakMemory peak;
    EXPECT_FALSE(readAsExpected(
        fenra::test::taskOfTrack(video, QString(), track), path,
        QStringLiteral("more than %1 producers, playlists, tractors, filters and transitions").arg(kMaxTaskServices)));
    EXPECT_LT(peak.growthMegabytes(), 100);
}

// The bound on a task's text is on the text as written: a property of
// 800,000 quotes, which the reader's rewrite writes as "&quot;" each, is
// saved and opens again whole.
TEST(HostileProject, QuotesCountOnceTowardsTheTextsBound)
{
    QTemporaryDir dir;
    std::unique_ptr<DraftContentObj> task = importTask(clipIn(dir));
    Mlt::Filter filter(task->profile, "brightness");
    const QByteArray quotes(800000, '"');
    filter.set("level", quotes.constData());
    clipTrack(*task).attach(filter);
    ASSERT_LE(task->counts().text, kMaxTaskText);
    ASSERT_GT(task->counts().text + 5 * quotes.size(), kMaxTaskText);
    QString refusal;
    std::vector<std::unique_ptr<DraftContentObj>> read;
    bounded("the save and the read", [&] {
        read = fenra::test::savedAndReopened({task.get()}, dir.filePath(QStringLiteral("p.fenrapro")), &refusal);
    });
    ASSERT_EQ(read.size(), 1u) << refusal.toStdString();
    ASSERT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
    Mlt::Playlist track = clipTrack(*read[0]);
    std::unique_ptr<Mlt::Filter> back(track.filter(track.filter_count() - 1));
    ASSERT_TRUE(back && back->is_valid());
    EXPECT_EQ(QByteArray(back->get("level")), quotes);
}

// A task refused by a task bound is kept as read and takes nothing more of
// what the project's tasks may take together: a valid task after any number
// of them opens (one at the entries' bound was set aside after four refused).
TEST(HostileProject, TasksRefusedByATaskBoundTakeNothingOfTheProjects)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const QString valid = entriesOnTwoTracks(video, kMaxTaskEntries);
    const struct
    {
        const char* name;
        QString xml;
        QString reason;
    } cases[] = {
        {"entries past the bound", entriesOnTwoTracks(video, kMaxTaskEntries + 1),
         QStringLiteral("more than %1 playlist entries, gaps and tracks").arg(kMaxTaskEntries)},
        {"entries of one playlist past its bound", plainEntries(video, kMaxPlaylistEntries + 1),
         QStringLiteral("more than %1 entries and gaps in one playlist").arg(kMaxPlaylistEntries)},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As many as would take the whole project, counted as written.
        const qint64 each = taskMemoryKb(scanTaskXml(c.xml).counts);
        const int refused = int(ProjectFile::kMaxProjectMemoryKb / each) + 1;
        ASSERT_LE(refused, 40);
        QStringList texts(refused, c.xml);
        texts << valid;
        std::string error;
        // Read as the page reads it, but for the opening's own bound on
        // processor time, which is set far off: the subject is the weighing.
        // (A task at the entries' bound costs MLT's reader, whose entries take
        // time by the square of their number, seconds of a core, twice with
        // its picture; a machine busy far past its cores counts that up to
        // double, and the valid task was then kept as read by that bound.)
        std::vector<TaskBasis*> read = readBounded([&] {
            std::vector<TaskBasis*> tasks;
            ProjectOpening opening;
            opening.processorMs *= 10;
            opening.read = [&tasks](DraftContentObj* task, int, int) { tasks.push_back(task); };
            const std::atomic<bool> never{false};
            error = opening.open(projectText(texts), path, never);
            return tasks;
        });
        std::vector<std::unique_ptr<DraftContentObj>> tasks;
        for (TaskBasis* t : read)
            tasks.emplace_back(dynamic_cast<DraftContentObj*>(t));
        ASSERT_EQ(tasks.size(), size_t(refused + 1)) << error;
        for (int i = 0; i < refused; ++i) {
            EXPECT_TRUE(tasks[size_t(i)]->isUnopened());
            EXPECT_NE(tasks[size_t(i)]->getOutInfo().find(c.reason.toStdString()), std::string::npos)
                << tasks[size_t(i)]->getOutInfo();
        }
        EXPECT_FALSE(tasks.back()->isUnopened()) << tasks.back()->getOutInfo();
    }
}

// MLT applies a filter on the frames from its in to its out: one whose range
// lies past everything the task plays acts on none, and is left out rather
// than clamped onto the task's last frame, where thousands of them would act
// at once; those that do act on the last frame are counted there as before.
TEST(HostileProject, FiltersPastTheTaskActOnNoFrame)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    // The clip once: the task plays 50 frames and is bounded at 100.
    const auto onTrack = [&video](int count, const std::function<QString(int)>& range) {
        QString filters;
        for (int i = 0; i < count; ++i)
            filters += QStringLiteral("<filter mlt_service=\"brightness\" %1/>").arg(range(i));
        return fenra::test::taskOfTrack(video, QString(), fenra::test::clipEntries(1) + filters);
    };
    const QString atOnce = QStringLiteral("more than %1 filters acting on one frame").arg(kMaxFiltersAtOnce);
    const int many = kMaxTaskServices - 4;
    const struct
    {
        const char* name;
        QString xml;
        int kept;        // filters of the track once read
        QString reason;  // empty when the task is read
    } cases[] = {
        {"each on a frame of its own past the task", onTrack(many, [](int i) {
             return QStringLiteral("in=\"%1\" out=\"%1\"").arg(1000 + i);
         }), 0, QString()},
        {"from a frame past the task on", onTrack(kMaxFiltersAtOnce + 1, [](int i) {
             return QStringLiteral("in=\"%1\"").arg(1000 + i);
         }), 0, QString()},
        {"ending before they begin", onTrack(kMaxFiltersAtOnce + 1, [](int) {
             return QStringLiteral("in=\"5000\" out=\"4000\"");
         }), 0, QString()},
        {"on the task's last frame and past it", onTrack(kMaxFiltersAtOnce + 1, [](int i) {
             return QStringLiteral("in=\"99\" out=\"%1\"").arg(1000 + i);
         }), 0, atOnce},
        {"from the task's last frame on", onTrack(kMaxFiltersAtOnce + 1, [](int) {
             return QStringLiteral("in=\"99\"");
         }), 0, atOnce},
        {"acting within the task, the others past it", onTrack(many, [](int i) {
             return i < 50 ? QStringLiteral("in=\"%1\" out=\"%1\"").arg(i + 1) : QStringLiteral("in=\"%1\" out=\"%1\"").arg(100 + i);
         }), 50, QString()},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskXmlCheck check = checkTaskXml(c.xml);
        EXPECT_EQ(check.error, c.reason) << check.error.toStdString();
        const auto task = readAsExpected(c.xml, path, c.reason);
        if (!task)
            continue;
        EXPECT_LE(check.counts.filtersAtOnce, 1);
        EXPECT_EQ(check.counts.filters, c.kept);
        EXPECT_EQ(clipTrack(*task).filter_count(), c.kept);
        EXPECT_FALSE(task->getThumbnail()->isNull());
    }
}

namespace {

// A file of a PNG's signature and header alone, declaring w x h pixels of
// `bits` a channel, RGBA: admitted by its header, never decoded here.
QString pngHeader(const QString& dir, const QString& name, int w, int h, int bits)
{
    using fenra::test::pngBe32;
    using fenra::test::pngChunk;
    const auto be32 = pngBe32;
    const auto chunk = pngChunk;
    const QByteArray header = be32(quint32(w)) + be32(quint32(h)) + char(bits) + QByteArray("\x06\x00\x00\x00", 4);
    QFile file(QDir(dir).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n");
    file.write(chunk("IHDR", header) + chunk("IEND", {}));
    return file.fileName();
}

} // namespace

// What a project's tasks take once opened is estimated from what each kind
// of service takes, as measured: a "mix" transition keeps about 47 kB while
// a project opens (200 tasks of 256 were let open: 2 GB), a picture its
// pixels decoded, by the size and depth its header declares (40 tasks of a
// 6324 x 6324 picture of 16 bits a channel were let open: 1.35 GB and
// minutes). A project of either opens only what stays within 1 GB; the
// tasks past it are kept as read, with the reason.
TEST(HostileProject, TheProjectsEstimateWeighsTransitionsAndPicturesAsOpened)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const auto picture = [&](int side, int bits) {
        const QString file = pngHeader(dir.path(), QStringLiteral("p%1-%2.png").arg(side).arg(bits), side, side, bits);
        return fenra::test::taskOfTrack(
            video,
            QStringLiteral("<producer id=\"still\" in=\"0\" out=\"24\"><property name=\"mlt_service\">pixbuf</property>"
                           "<property name=\"resource\">%1</property></producer>")
                .arg(file.toHtmlEscaped()),
            fenra::test::clipEntries(1) + QStringLiteral("<entry producer=\"still\" in=\"0\" out=\"24\"/>"));
    };
    const qint64 side = 6324;
    const struct
    {
        const char* name;
        QString xml;
        int tasks;
        qint64 takenKb;  // what a task takes as measured
    } cases[] = {
        {"256 mix transitions", transitionsBetweenTracks(video, kMaxTaskTransitions), 200, 47LL * kMaxTaskTransitions},
        // Decoded to 8 bits a channel: 4 bytes a pixel.
        {"a picture of 16 bits a channel", picture(int(side), 16), 40, side * side * 4 / 1024},
        {"a picture of 8 bits a channel", picture(int(side), 8), 40, side * side * 4 / 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(scanTaskXml(c.xml).error.isEmpty()) << scanTaskXml(c.xml).error.toStdString();
        const QStringList refusals = ProjectFile::projectBoundsRefusals(QStringList(c.tasks, c.xml));
        const int opened = int(refusals.count(QString()));
        EXPECT_LT(opened, c.tasks);
        EXPECT_GE(opened, 1);
        EXPECT_LE(opened * c.takenKb, 1024 * 1024);
        // Those past it come last, each with the reason.
        for (int i = opened; i < c.tasks; ++i)
            EXPECT_TRUE(refusals[i].startsWith(QStringLiteral("工程中的任务合计超过打开后的上限")))
                << refusals[i].toStdString();
    }
    // The picture's cost follows its header: a quarter of the pixels weighs
    // a quarter; twice the bits a pixel take longer to read.
    const TaskCounts whole = scanTaskXml(picture(int(side), 16)).counts;
    const TaskCounts quarter = scanTaskXml(picture(int(side) / 2, 16)).counts;
    const TaskCounts eight = scanTaskXml(picture(int(side), 8)).counts;
    EXPECT_NEAR(double(quarter.weightKb) / whole.weightKb, 0.25, 0.01);
    EXPECT_GT(whole.weightUs, eight.weightUs);
    EXPECT_EQ(whole.weightKb, eight.weightKb);
}

// A project file is read only when it is a regular file within the bound:
// a FIFO is refused at once, a device or a sparse file of a claimed huge
// size is not read at all.
TEST(HostileProject, OnlyARegularFileWithinTheBoundIsRead)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.fenrapro"));
    ASSERT_EQ(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString sparse = dir.filePath(QStringLiteral("sparse.fenrapro"));
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(ProjectFile::kMaxProjectBytes + 1));
    }
    const struct
    {
        QString path;
        const char* reason;
    } cases[] = {
        {fifo, "不是普通文件"},
        {QStringLiteral("/dev/zero"), "不是普通文件"},
        {QStringLiteral("/dev/urandom"), "不是普通文件"},
        {dir.path(), "不是普通文件"},
        {sparse, "文件过大，超过能打开的大小"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        std::string error;
        const std::vector<TaskBasis*> tasks =
            readBounded([&] { return ProjectFile::readProject(c.path.toStdString(), error); });
        EXPECT_TRUE(tasks.empty());
        EXPECT_NE(error.find(std::string("无法读取工程文件：") + c.reason), std::string::npos)
            << error;
    }
}

namespace {

// The most pieces MLT's XML reader is handed for one property of `xml`, as
// libxml2 hands them over: each character or entity reference, each CDATA
// section, and text beyond ASCII every 300 bytes; the value attribute whole.
// MLT joins them one by one, copying what it holds each time.
qint64 mostPiecesOfAProperty(const QString& xml)
{
    qint64 most = 0;
    static const QRegularExpression property(QStringLiteral("<property[^>]*?(/>|>(.*?)</property>)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    for (auto it = property.globalMatch(xml); it.hasNext();) {
        const QString content = it.next().captured(2);
        if (content.isEmpty())
            continue;
        qint64 pieces = 1 + content.count(QLatin1Char('&')) + content.count(QStringLiteral("<![CDATA["));
        QString outside = content;
        outside.remove(QRegularExpression(QStringLiteral("<!\\[CDATA\\[.*?\\]\\]>"),
                                          QRegularExpression::DotMatchesEverythingOption));
        qint64 wide = 0;
        for (const QChar c : outside)
            wide += c.unicode() >= 0x80 ? 1 : 0;
        pieces += wide * 3 / 300;
        most = std::max(most, pieces);
    }
    return most;
}

// A task whose clip carries a filter holding `value`, as the program's save
// writes it.
QString taskHolding(const QString& video, const QString& value)
{
    std::unique_ptr<DraftContentObj> task = importTask(video);
    Mlt::Filter filter(task->profile, "brightness");
    filter.set("level", value.toUtf8().constData());
    clipTrack(*task).attach(filter);
    return task->saveXML();
}

// `lines` lines of `chars` letters, Latin or CJK.
QString letters(int lines, int chars, bool cjk = false)
{
    QString line;
    for (int i = 0; i < chars; ++i)
        line += cjk ? QChar(0x4E00 + (i * 7) % 2000) : QChar(u'a' + i % 26);
    return QStringList(lines, line).join(QLatin1Char('\n'));
}

} // namespace

// MLT's XML reader joins the pieces libxml2 hands it one by one (a piece for
// each "&amp;", "&lt;", "&gt;", "&#13;", and for every 300 bytes of text
// beyond ASCII): 800,000 pasted "&" took 41 s, 4,000,000 CJK characters
// 39 s. The reader hands MLT each value in a form of few pieces, and the
// value opens whole; what still cannot be (past the bytes of an attribute,
// carriage returns in its tail) is weighed, and a task past the project's
// bound is kept as read with the reason.
TEST(HostileProject, PropertyTextReachesMltInFewPieces)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const QString past = QStringLiteral("工程中的任务合计超过打开后的上限");
    const struct
    {
        const char* name;
        QString value;
        QString reason;  // empty when the task opens
    } cases[] = {
        {"800,000 ampersands", QString(800000, QLatin1Char('&')), QString()},
        {"800,000 less-than signs", QString(800000, QLatin1Char('<')), QString()},
        {"800,000 greater-than signs and carriage returns",
         QStringLiteral(">\r").repeated(400000), QString()},
        {"1,300,000 CJK characters", QString(1300000, QChar(0x5B57)), QString()},
        {"CJK and references beyond an attribute's bytes",
         QString(3100000, QChar(0x5B57)) + QStringLiteral("&<]]>"), QString()},
        {"carriage returns past an attribute's bytes",
         QString(3150000, QChar(0x5B57)) + QString(200000, QLatin1Char('\r')), past},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = taskHolding(video, c.value);
        ASSERT_LE(xml.size(), kMaxTaskText);
        const TaskXmlCheck check = checkTaskXml(xml);
        ASSERT_TRUE(check.error.isEmpty()) << check.error.toStdString();
        if (c.reason.isEmpty())
            EXPECT_LE(mostPiecesOfAProperty(check.xml), 8);
        const auto task = readAsExpected(xml, path, c.reason);
        if (!task)
            continue;
        Mlt::Playlist track = clipTrack(*task);
        std::unique_ptr<Mlt::Filter> back(track.filter(track.filter_count() - 1));
        ASSERT_TRUE(back && back->is_valid());
        EXPECT_TRUE(QString::fromUtf8(back->get("level")) == c.value);
    }
}

// The texts of MLT XML handed to MLT's reader while a listener lives.
class XmlHanded
{
public:
    XmlHanded() { mlt_events_listen(mlt_factory_event_object(), this, "producer-create-request", onRequest); }
    // Closing the event itself would free it while MLT's list still holds it.
    ~XmlHanded() { mlt_events_disconnect(mlt_factory_event_object(), this); }
    QStringList texts() const
    {
        QMutexLocker lock(&m_mutex);
        return m_texts;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_texts.clear();
    }

private:
    static void onRequest(mlt_properties, void* self, mlt_event_data data)
    {
        auto* request = static_cast<mlt_factory_event_data*>(mlt_event_data_to_object(data));
        if (!request || !request->name || qstrcmp(request->name, "xml-string") != 0 || !request->input)
            return;
        auto* handed = static_cast<XmlHanded*>(self);
        QMutexLocker lock(&handed->m_mutex);
        handed->m_texts << QString::fromUtf8(static_cast<const char*>(request->input));
    }

    mutable QMutex m_mutex;
    QStringList m_texts;
};

// The value MLT reads of each property `name` of `xml`: its "value"
// attribute, then its text.
QStringList valuesOf(const QString& xml, const QString& name)
{
    QStringList values;
    QXmlStreamReader reader(xml);
    bool inProperty = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            inProperty = reader.name() == QLatin1String("property")
                && reader.attributes().value(QStringLiteral("name")) == name;
            if (inProperty)
                values << reader.attributes().value(QStringLiteral("value")).toString();
        } else if (token == QXmlStreamReader::Characters && inProperty) {
            values.last() += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            inProperty = false;
        }
    }
    return values;
}

// The program reads its own task again: the export, a motion tracking run,
// the analysis's reader of the timeline and a copy of a clip (a split, a
// shot split's source). MLT's reader was handed the text as MLT
// wrote it and joined a caption of 800,000 pasted "&" in 40 s each time; it
// is handed the text in few pieces, the caption whole.
TEST(HostileProject, OwnTextReadAgainReachesMltInFewPieces)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const auto clipOf = [](DraftContentObj& task) {
        std::unique_ptr<Mlt::ClipInfo> info(clipTrack(task).clip_info(0));
        return std::make_unique<Mlt::Producer>(info->producer);
    };
    const struct
    {
        const char* name;
        std::function<bool(DraftContentObj&)> read;
    } readers[] = {
        {"the export",
         [&](DraftContentObj& task) {
             QString error;
             const QString out = dir.filePath(QStringLiteral("out.mp4"));
             QFile::remove(out);
             return task.ExportVideo(out, nullptr, &error) == DraftContentObj::ExportFinished
                 && FixtureVideo::probe(out).frames == kClipFrames;
         }},
        {"a motion tracking run",
         [](DraftContentObj& task) {
             Mlt::Filter region(task.profile, "Fenra.fullPixType");
             region.set("av.x", 0.1);
             region.set("av.y", 0.1);
             region.set("av.w", 0.2);
             region.set("av.h", 0.2);
             task.model->playlistAddFilter(task.model->rowCount() - 1, region);
             task.model->setFilterIn_Out(&region, 0, kClipFrames - 1);
             int frames = 0;
             task.runMotionTrackers(&region, [] { return false; }, [&](int, int n) { frames = n; });
             return frames > 0;
         }},
        {"the analysis's reader",
         [](DraftContentObj& task) {
             TimelineReader reader(task.profile, task.saveXML());
             return reader.isValid() && reader.length() >= kClipFrames;
         }},
        {"a copy of a clip (a split)",
         [](DraftContentObj& task) {
             task.model->splitClip(task.model->clipTrack().row, 0, kClipFrames / 2);
             return clipTrack(task).count() == 2;
         }},
    };
    XmlHanded handed;
    for (const QString& caption : {QString(800000, QLatin1Char('&')), QString(800000, QLatin1Char('<'))}) {
        SCOPED_TRACE(caption.left(1).toStdString());
        std::unique_ptr<DraftContentObj> task = importTask(video);
        // On the clip itself, so that a copy of the clip holds it too.
        Mlt::Filter text(task->profile, "text");
        text.set("argument", caption.toUtf8().constData());
        clipOf(*task)->attach(text);
        for (const auto& reader : readers) {
            SCOPED_TRACE(reader.name);
            handed.clear();
            EXPECT_TRUE(reader.read(*task));
            QStringList holding;
            for (const QString& xml : handed.texts())
                if (valuesOf(xml, QStringLiteral("argument")).contains(caption))
                    holding << xml;
            ASSERT_FALSE(holding.isEmpty());
            for (const QString& xml : holding)
                EXPECT_LE(mostPiecesOfAProperty(xml), 8);
        }
    }
}

namespace {

// What pango drew for a text filter opened in a task (its picture's size)
// and what the project's estimate weighs the filter at; none when the
// filter holds no drawn picture.
struct DrawnText
{
    qint64 width = 0;
    qint64 height = 0;
    int kb = 0;
    int us = 0;
};

std::optional<DrawnText> drawnAndWeighed(Mlt::Filter& filter, double fps, int width, int height)
{
    auto* producer = static_cast<mlt_producer>(filter.get_data("_producer"));
    if (!producer)
        return std::nullopt;
    Mlt::Producer text(producer);
    DrawnText drawn;
    drawn.width = text.get_int("meta.media.width");
    drawn.height = text.get_int("meta.media.height");
    TextFilterValues values;
    values.argument = QString::fromUtf8(filter.get("argument"));
    values.size = QString::fromUtf8(filter.get("size"));
    values.outline = QString::fromUtf8(filter.get("outline"));
    values.pad = QString::fromUtf8(filter.get("pad"));
    values.family = QString::fromUtf8(filter.get("family"));
    weighTextDrawing(values, fps, width, height, &drawn.kb, &drawn.us);
    return drawn;
}

}  // namespace

// Opening a task draws a frame (its picture), and MLT's text filter drew its
// whole text as one picture, at the text's size whatever the frame: a
// filter of 200 lines x 2,000 characters had not opened after 600 s at
// 4.2 GB. What drawing costs is weighed from the text: a task whose text
// takes more than a project may is kept as read with the reason, and the
// save refuses to write it; the estimate holds every picture pango drew.
TEST(HostileProject, WhatOpeningDrawsIsBoundedAndWeighed)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    const auto textTask = [&](int filters, const QString& argument, bool outlined) {
        const QString filter = QStringLiteral("<filter mlt_service=\"text\"><property name=\"argument\">%1</property>"
                                              "<property name=\"geometry\">0%/80%:100%x20%:100</property>%2</filter>")
                                   .arg(argument.toHtmlEscaped(),
                                        outlined ? QStringLiteral("<property name=\"outline\">3</property>")
                                                 : QString());
        return replaced(fenra::test::taskOfTrack(video, QString(),
                                                 fenra::test::clipEntries(1) + filter.repeated(filters)),
                        QStringLiteral("width=\"160\" height=\"90\""),
                        QStringLiteral("width=\"%1\" height=\"%2\"").arg(kWidth).arg(kHeight));
    };
    const QString past = QStringLiteral("工程中的任务合计超过打开后的上限");
    const struct
    {
        const char* name;
        QString xml;
        QString reason;  // empty when the task opens
        bool wider;      // a picture wider than the frame
        bool tight;      // weighed within twice what its picture takes
    } cases[] = {
        {"200 lines of 2,000 characters", textTask(1, letters(200, 2000), false), past, true, false},
        {"a line of 40,000 characters", textTask(1, letters(1, 40000), false), past, true, false},
        {"a caption of two CJK lines", textTask(1, letters(2, 12, true), false), QString(), false, true},
        {"2,000 lines of one character", textTask(1, letters(2000, 1), false), QString(), false, false},
        {"32 filters of 200 characters", textTask(32, letters(1, 200), false), QString(), true, true},
        {"32 outlined filters of 500 lines x 80 CJK characters", textTask(32, letters(500, 80, true), true), past,
         true, false},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskCounts counts = scanTaskXml(c.xml).counts;
        EXPECT_GT(counts.drawnKb, 0);
        const auto task = readAsExpected(c.xml, path, c.reason);
        if (!task)
            continue;
        EXPECT_FALSE(task->getThumbnail()->isNull());
        // The task's picture was drawn on a copy; the editor draws its frame.
        EXPECT_FALSE(task->readTimelineImage(task->model->getDuration() / 2).isNull());
        // Every text's picture, drawn for the task's picture at the text's
        // own size, held within what its filter is weighed at.
        Mlt::Playlist track = clipTrack(*task);
        int texts = 0;
        qint64 widest = 0;
        for (int i = 0; i < track.filter_count(); ++i) {
            std::unique_ptr<Mlt::Filter> filter(track.filter(i));
            if (qstrcmp(filter->get("mlt_service"), "text") != 0)
                continue;
            ++texts;
            const auto drawn = drawnAndWeighed(*filter, task->profile.fps(), kWidth, kHeight);
            ASSERT_TRUE(drawn.has_value());
            EXPECT_GE(drawn->width * drawn->height, 1);
            // Held as pango draws it, as RGBA, and as the frame's copy.
            EXPECT_GE(qint64(drawn->kb) * 1024, 6 * drawn->width * drawn->height);
            // A caption of letters is weighed near what pango draws of it
            // (at most 8 bytes a pixel of its picture, one of the frame).
            if (c.tight)
                EXPECT_LE(qint64(drawn->kb) * 1024, 2 * (8 * drawn->width * drawn->height + qint64(kWidth) * kHeight))
                    << drawn->width << " x " << drawn->height;
            EXPECT_GT(drawn->us, 0);
            widest = std::max(widest, drawn->width);
        }
        EXPECT_GT(texts, 0);
        EXPECT_EQ(widest > kWidth, c.wider);
    }

    // The save refuses what the reader would keep as read.
    std::unique_ptr<DraftContentObj> heavy = importTask(video);
    for (int i = 0; i < 30; ++i) {
        Mlt::Filter text(heavy->profile, "text");
        text.set("argument", letters(500, 80, true).toUtf8().constData());
        text.set("outline", 3);
        clipTrack(*heavy).attach(text);
    }
    QString refusal;
    EXPECT_TRUE(fenra::test::savedAndReopened({heavy.get()}, path, &refusal).empty());
    EXPECT_TRUE(refusal.contains(QStringLiteral("工程中的任务合计超过能打开的上限"))) << refusal.toStdString();
}

// Pango draws some glyphs wider than the text's size (U+2E3B 2.6 times in
// Noto Serif CJK bold), starts a line at a carriage return or a line
// separator, pads the picture by the filter's "pad", reads the size as MLT
// reads numbers and, when it refuses it, takes the family's. Each text is
// drawn for real: its weight holds its picture, or the task is refused
// where pango would draw what no project may hold or write past its
// picture (a negative pad).
TEST(HostileProject, WhatPangoDrawsOfAnyTextIsWeighed)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    const auto textTask = [&](const QString& argument, const QString& properties) {
        // A carriage return as a reference: the XML reader keeps it. A null
        // argument is not written: MLT's filter then draws its default.
        QString filter = QStringLiteral("<filter mlt_service=\"text\">");
        if (!argument.isNull())
            filter += QStringLiteral("<property name=\"argument\">%1</property>")
                          .arg(argument.toHtmlEscaped().replace(QLatin1Char('\r'), QStringLiteral("&#13;")));
        for (const QString& pair : properties.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
            const QStringList nameValue = pair.split(QLatin1Char('='));
            filter += QStringLiteral("<property name=\"%1\">%2</property>").arg(nameValue[0], nameValue[1]);
        }
        filter += QStringLiteral("</filter>");
        return replaced(fenra::test::taskOfTrack(video, QString(), fenra::test::clipEntries(1) + filter),
                        QStringLiteral("width=\"160\" height=\"90\""),
                        QStringLiteral("width=\"%1\" height=\"%2\"").arg(kWidth).arg(kHeight));
    };
    const QString past = QStringLiteral("工程中的任务合计超过打开后的上限");
    QString separated = QString(200, QLatin1Char('x')) + QLatin1Char('\n');
    for (const QChar separator : {QChar(u'\r'), QChar(0x2028), QChar(0x2029)})
        separated += QString(QStringLiteral("y") + separator).repeated(33);
    const struct
    {
        const char* name;
        QString argument;
        QString properties;  // name=value|...
        QString reason;      // empty when the task opens
    } cases[] = {
        {"U+2E3B in Noto Serif CJK, bold", QString(1000, QChar(0x2E3B)), "family=Noto Serif CJK SC|weight=900", {}},
        {"U+2031 in bold", QString(2000, QChar(0x2031)), "weight=700", {}},
        {"U+1671 in bold", QString(2000, QChar(0x1671)), "weight=700", {}},
        {"W in DejaVu Serif bold beside a CJK line's height", QString(2000, QLatin1Char('W')) + QChar(0x5B57),
         "family=DejaVu Serif|weight=700", {}},
        {"Cyrillic in bold", QString(2000, QChar(0x0429)), "weight=700", {}},
        {"lines parted by carriage returns and separators", separated, "size=24", {}},
        {"a pad of 1,000", QStringLiteral("a"), "pad=1000", {}},
        {"a size in hexadecimal", QString(10, QLatin1Char('a')), "size=0x400", {}},
        {"a size as a time code", QString(200, QLatin1Char('a')), "size=00:00:04:00", {}},
        {"the family turned along the line", QString(2000, QLatin1Char('x')), "family=Sans East", {}},
        {"a letter under 5,000 marks", QStringLiteral("a") + QString(5000, QChar(0x0301)), {}, {}},
        {"a size pango refuses, the family's taken", QStringLiteral("a"), "family=Sans 2000|size=-1", past},
        {"a size as a colour", QStringLiteral("a"), "size=#00000400", past},
        {"a negative pad", QStringLiteral("Hello world"), "pad=-3", past},
        {"no text written, MLT's own drawn", QString(), {}, {}},
        // Pango is handed 1024 times the size in 32 bits: this one wraps to 1,000 px.
        {"a size past pango's 32 bits", QStringLiteral("a"), "size=0x2C003E8", past},
        {"a size past the largest picture", QStringLiteral("a"), "size=8193", past},
        // U+E0100 is a mark beyond U+FFFF: HarfBuzz shapes the run as one
        // cluster, in time that grows with its square.
        {"a letter under 40,000 marks, each with a variation selector, at 1 px",
         QStringLiteral("a") + (QString(QChar(0x0301)) + QString::fromUcs4(U"\U000E0100", 1)).repeated(40000),
         "size=1", past},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString xml = textTask(c.argument, c.properties);
        const auto task = readAsExpected(xml, path, c.reason);
        if (!task)
            continue;
        EXPECT_FALSE(task->getThumbnail()->isNull());
        // The task's picture was drawn on a copy; the editor draws its frame.
        EXPECT_FALSE(task->readTimelineImage(task->model->getDuration() / 2).isNull());
        std::unique_ptr<Mlt::Filter> filter(clipTrack(*task).filter(0));
        ASSERT_STREQ(filter->get("mlt_service"), "text");
        const auto drawn = drawnAndWeighed(*filter, task->profile.fps(), kWidth, kHeight);
        ASSERT_TRUE(drawn.has_value());
        EXPECT_GT(drawn->width * drawn->height, 1);
        // Held as pango draws it, as RGBA, and as the frame's copy: weighed
        // so from the filter as opened and from the text as written.
        EXPECT_GE(qint64(drawn->kb) * 1024, 6 * drawn->width * drawn->height) << drawn->width << " x "
                                                                                << drawn->height;
        EXPECT_GE(qint64(scanTaskXml(xml).counts.drawnKb) * 1024, 6 * drawn->width * drawn->height);
    }
}

// The editor's property edits are weighed as the reader weighs the text the
// save would write: a size MLT reads past the largest picture side (one
// whose 1024 times pango wraps in 32 bits among them) and a run of marks
// across characters beyond U+FFFF are refused before they are made.
TEST(HostileProject, AnEditToATextIsWeighedAsPangoDrawsIt)
{
    QTemporaryDir dir;
    const QString video = clipIn(dir, kClipFrames, false);
    const QString marks =
        QStringLiteral("a") + (QString(QChar(0x0301)) + QString::fromUcs4(U"\U000E0100", 1)).repeated(40000);
    const struct
    {
        const char* name;
        QList<QPair<QByteArray, QString>> values;
        bool refused;
    } cases[] = {
        {"a size of 48", {{"size", QStringLiteral("48")}}, false},
        {"a size in hexadecimal", {{"size", QStringLiteral("0x30")}}, false},
        {"a size past pango's 32 bits", {{"size", QStringLiteral("0x2C003E8")}}, true},
        {"a size past the largest picture", {{"size", QStringLiteral("8193")}}, true},
        {"marks with variation selectors at 1 px", {{"argument", marks}, {"size", QStringLiteral("1")}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<DraftContentObj> task = importTask(video);
        Mlt::Filter text(task->profile, "text");
        text.set("argument", "Hello");
        clipTrack(*task).attach(text);
        std::vector<DraftContentObj::ValueChange> changes;
        for (const auto& [name, value] : c.values)
            changes.push_back({Mlt::Properties(text.get_properties()), name, value.toUtf8()});
        const QString refusal = task->changeRefusal(changes);
        EXPECT_EQ(!refusal.isEmpty(), c.refused) << refusal.toStdString();
        if (c.refused)
            EXPECT_TRUE(refusal.contains(QStringLiteral("工程保存后将无法再打开"))) << refusal.toStdString();
    }
}
