// Project files mutated the way a hostile or broken file would be: each task
// text is refused with its reason before MLT reads it, or read with its
// lengths and ranges clamped, always within a bounded time and without
// touching any file outside.

#include "TaskFixture.h"
#include "document/TaskXmlGuard.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using fenra::test::clipTrack;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {

// Reads the project on this thread; a read that hangs ends the test program
// with a failure instead of leaving the suite waiting.
std::vector<TaskBasis*> readBounded(const QByteArray& json, const QString& path, std::string& error)
{
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fprintf(stderr, "HANG: the project read did not return within 30 s\n");
            std::fflush(nullptr);
            _exit(3);
        }
    });
    std::vector<TaskBasis*> tasks = DraftContentObj::readProjectData(json, path, error);
    done = true;
    watchdog.join();
    return tasks;
}

QByteArray projectOf(const QStringList& xmls)
{
    QJsonArray contents;
    for (int i = 0; i < xmls.size(); ++i) {
        QJsonObject e;
        e[QStringLiteral("index")] = i;
        e[QStringLiteral("xml")] = xmls[i];
        contents.append(e);
    }
    QJsonObject root;
    root[QStringLiteral("version")] = 1.1;
    root[QStringLiteral("project_contents")] = contents;
    return QJsonDocument(root).toJson();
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
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 50;
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(QFile::copy(FixtureVideo::make(spec), video));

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
        bool kept = false;    // refused media: the task waits, its text kept, its reason in its row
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
        {"FIFO as media", QString(good).replace(video, fifo), "不是普通文件", true},
        {"truncated media", QString(good).replace(video, half), "文件数据不完整", true},
        {"URL as media", QString(good).replace(video, QStringLiteral("http://127.0.0.1:9/clip.mp4")),
         "不是本地文件", true},
        {"clip length 2^31", replaced(good, QStringLiteral("<property name=\"length\">[^<]*</property>"),
                                      QStringLiteral("<property name=\"length\">2147483648</property>")),
         nullptr},
        {"region out 2147483646", replaced(good, QStringLiteral("(<filter id=\"[^\"]+\"[^>]*) out=\"[^\"]+\""),
                                           QStringLiteral("\\1 out=\"2147483646\"")),
         nullptr},
    };
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<TaskBasis*> tasks = readBounded(projectOf({c.xml}), path, error);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        if (c.kept) {
            ASSERT_EQ(tasks.size(), 1u) << error;
            auto* task = dynamic_cast<DraftContentObj*>(tasks.front());
            EXPECT_TRUE(task->waitsForMedia());
            EXPECT_EQ(task->getState(), 5);
            EXPECT_NE(task->getOutInfo().find(c.refusal), std::string::npos) << task->getOutInfo();
            Mlt::Playlist track = clipTrack(*task);
            for (int i = 0; i < track.count(); ++i)
                EXPECT_TRUE(track.is_blank(i));
            EXPECT_EQ(task->saveXML(), c.xml);
        } else if (c.refusal) {
            EXPECT_TRUE(tasks.empty());
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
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
