// The batch page's project reader: what opening really takes backs the
// weighing of each task before it is read.

#include "document/DraftContentObj.h"
#include "document/MediaProbe.h"
#include "document/ProjectFile.h"
#include "document/ProjectOpening.h"
#include "document/RowPictures.h"
#include "document/TaskFixture.h"
#include "document/TaskPictureProcess.h"
#include "support/Bounded.h"
#include "support/ChildProcesses.h"
#include "support/ChildPrograms.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/ProjectOpenJob.h"

#include <QColor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <framework/mlt.h>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <optional>
#include <csignal>
#include <cstring>
#include <thread>
#include <sys/types.h>
#include <vector>

using fenra::test::FixtureVideo;
using fenra::test::silentClip;
using fenra::test::writeProject;

namespace {

struct Opened
{
    bool finished = false;
    bool cancelled = false;
    std::vector<std::unique_ptr<DraftContentObj>> tasks;
};

// The project at `path` opened by the job, within `bounds` (memory kB,
// processor ms) when given; `prepare` is given the job before it starts.
Opened openedByTheJob(const QString& path, std::optional<std::pair<qint64, qint64>> bounds,
                      const std::function<void(ProjectOpenJob&)>& prepare = {})
{
    Opened opened;
    ProjectOpenJob job;
    if (bounds)
        job.setBounds(bounds->first, bounds->second);
    if (prepare)
        prepare(job);
    QEventLoop loop;
    QObject::connect(&job, &ProjectOpenJob::read, [&](DraftContentObj* task, int, int) {
        job.delivered(task);
        opened.tasks.emplace_back(task);
    });
    QObject::connect(&job, &ProjectOpenJob::finished, [&](bool cancelled, const QString&) {
        opened.finished = true;
        opened.cancelled = cancelled;
        loop.quit();
    });
    job.start(path);
    // A run that never ends fails the test, by its processor time.
    fenra::test::bounded("the project's opening", [&] { loop.exec(); });
    job.cancel();
    job.wait();
    return opened;
}

}  // namespace

// A project whose tasks really take more than the bounds once opened (here
// bounds of nothing, so that the first task passes them) opens the tasks
// read before it passed them, and keeps the rest as read with the reason;
// within the project's own bounds every task opens.
TEST(ProjectOpenJob, TasksPastWhatOpeningReallyTakesAreKeptAsRead)
{
    QTemporaryDir dir;
    const QString video = FixtureVideo::copyTo(silentClip(160, 90, 25), dir.filePath(QStringLiteral("clip.mp4")));
    ASSERT_FALSE(video.isEmpty());
    const QString text = fenra::test::importTask(video)->saveXML();
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, QStringList(4, text)));

    const Opened within = openedByTheJob(path, std::nullopt);
    ASSERT_TRUE(within.finished);
    ASSERT_EQ(within.tasks.size(), 4u);
    for (const auto& task : within.tasks)
        EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();

    const Opened past = openedByTheJob(path, std::pair<qint64, qint64>{0, 0});
    ASSERT_TRUE(past.finished);
    ASSERT_EQ(past.tasks.size(), 4u);
    EXPECT_FALSE(past.tasks[0]->isUnopened()) << past.tasks[0]->getOutInfo();
    const std::string reason = ProjectOpening::pastBoundsReason(0, 0).toStdString();
    for (size_t i = 1; i < past.tasks.size(); ++i) {
        EXPECT_TRUE(past.tasks[i]->isUnopened());
        EXPECT_NE(past.tasks[i]->getOutInfo().find(reason), std::string::npos) << past.tasks[i]->getOutInfo();
        // Kept as read: saved again as it was.
        EXPECT_EQ(past.tasks[i]->saveXML(), text);
    }
}

namespace {

// A clip of `width` x `height` and `frames` frames at 25 fps in `dir`.
QString clipOf(const QTemporaryDir& dir, int width, int height, int frames = 50, int keyFrameInterval = 0)
{
    return FixtureVideo::copyTo(
        silentClip(width, height, frames, keyFrameInterval),
        dir.filePath(QStringLiteral("clip-%1x%2-%3-%4.mp4").arg(width).arg(height).arg(frames).arg(keyFrameInterval)));
}

// The `i`th of `of` clips of a batch as users keep them, each its own: a
// flat colour of its own (its hue), a square where no other has it, and
// x264's default of a key frame every 250 frames.
fenra::test::FixtureVideoSpec batchClip(int i, int of, int width, int height, int frames)
{
    fenra::test::FixtureVideoSpec spec = silentClip(width, height, frames, 250);
    spec.background = fenra::test::FixtureBackground::Flat;
    spec.flatColor = QColor::fromHsv(i * 359 / of, 160, 200).name();
    spec.square = true;
    spec.squareSpec.size = height / 8;
    spec.squareSpec.x0 = width / 4 + i * 7;
    spec.squareSpec.y0 = height / 4;
    return spec;
}

// Whether `picture` is of the clip of `spec`: its corner shows the clip's colour.
void expectPictureOf(const QImage& picture, const fenra::test::FixtureVideoSpec& spec)
{
    ASSERT_FALSE(picture.isNull());
    EXPECT_LE(picture.width(), RowPictures::kThumbnailSize.width());
    const QColor corner = picture.pixelColor(1, 1);
    const QColor colour(spec.flatColor);
    EXPECT_NEAR(corner.red(), colour.red(), 24);
    EXPECT_NEAR(corner.green(), colour.green(), 24);
    EXPECT_NEAR(corner.blue(), colour.blue(), 24);
}

// A task text whose profile is `side` px square; its clip keeps its size.
QString onProfileOf(QString text, int side)
{
    const QRegularExpression size(QStringLiteral("<profile([^>]*) width=\"\\d+\" height=\"\\d+\""));
    EXPECT_TRUE(text.contains(size));
    return text.replace(size, QStringLiteral("<profile\\1 width=\"%1\" height=\"%1\"").arg(side));
}

} // namespace

// Camera footage as users keep it in one batch, each clip its own file with
// x264's default of a key frame every 250 frames: twenty 1080p clips, four
// 4K ones. The save writes them all, and they open in full, each row with
// its own clip's picture (its key frame nearest the middle).
TEST(ProjectOpenJob, OrdinaryProjectsOfDifferentClipsSaveAndOpenInFull)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        int clips;
        int width;
        int height;
        int frames;
    } cases[] = {
        {"twenty 1920 x 1080 clips", 20, 1920, 1080, 160},
        {"four 3840 x 2160 clips", 4, 3840, 2160, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<DraftContentObj>> imported;
        for (int i = 0; i < c.clips; ++i) {
            const QString video = FixtureVideo::make(batchClip(i, c.clips, c.width, c.height, c.frames));
            ASSERT_FALSE(video.isEmpty());
            imported.push_back(fenra::test::importTask(video));
        }
        std::vector<TaskBasis*> records;
        for (const auto& task : imported)
            records.push_back(task.get());
        const QString path = dir.filePath(QStringLiteral("%1.fenrapro").arg(c.width));
        QString refusal;
        ASSERT_EQ(ProjectFile::saveProject(records, path.toStdString(), &refusal), 0) << refusal.toStdString();
        const Opened opened = openedByTheJob(path, std::nullopt);
        ASSERT_TRUE(opened.finished);
        ASSERT_EQ(opened.tasks.size(), size_t(c.clips));
        for (int i = 0; i < c.clips; ++i) {
            const DraftContentObj& task = *opened.tasks[size_t(i)];
            EXPECT_FALSE(task.isUnopened()) << i << ": " << task.getOutInfo();
            SCOPED_TRACE(i);
            expectPictureOf(task.thumbnail, batchClip(i, c.clips, c.width, c.height, c.frames));
        }
    }
}

// Once the opening has passed its bound, a later task whose video has moved
// keeps its own reason: it waits to be pointed at the moved file (重新链接).
TEST(ProjectOpenJob, AMovedVideoAfterTheBoundKeepsItsRelink)
{
    QTemporaryDir dir;
    const QString plain = fenra::test::importTask(
                              FixtureVideo::copyTo(silentClip(160, 90, 25), dir.filePath(QStringLiteral("a.mp4"))))
                              ->saveXML();
    const QString gone = FixtureVideo::copyTo(silentClip(160, 90, 30), dir.filePath(QStringLiteral("gone.mp4")));
    const QString moved = fenra::test::importTask(gone)->saveXML();
    ASSERT_TRUE(QFile::remove(gone));
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, {plain, moved, plain}));
    const Opened opened = openedByTheJob(path, std::pair<qint64, qint64>{0, 0});
    ASSERT_TRUE(opened.finished);
    ASSERT_EQ(opened.tasks.size(), 3u);
    EXPECT_FALSE(opened.tasks[0]->isUnopened()) << opened.tasks[0]->getOutInfo();
    EXPECT_TRUE(opened.tasks[1]->waitsForMedia()) << opened.tasks[1]->getOutInfo();
    EXPECT_NE(opened.tasks[1]->getOutInfo().find(gone.toStdString()), std::string::npos)
        << opened.tasks[1]->getOutInfo();
    // The task after it is set aside by the bound, in the user's words.
    EXPECT_TRUE(opened.tasks[2]->isUnopened());
    EXPECT_NE(opened.tasks[2]->getOutInfo().find(ProjectOpening::pastBoundsReason(0, 0).toStdString()),
              std::string::npos)
        << opened.tasks[2]->getOutInfo();
}

// The memory another thread takes meanwhile (a preview, a job in an editor
// window: 900 MB here, past the project's bound) is not the opening's: a
// project of six ordinary tasks, each of its own clip, opens in full.
TEST(ProjectOpenJob, WhatAnotherThreadTakesMeanwhileIsNotTheOpenings)
{
    QTemporaryDir dir;
    QStringList texts;
    for (int i = 0; i < 6; ++i) {
        const QString video = FixtureVideo::copyTo(silentClip(160 + 16 * i, 90 + 8 * i, 25),
                                                   dir.filePath(QStringLiteral("clip%1.mp4").arg(i)));
        texts << fenra::test::importTask(video)->saveXML();
    }
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, texts));
    constexpr size_t taken = 900u << 20;
    ASSERT_GT(qint64(taken >> 10), ProjectFile::kMaxProjectMemoryKb);
    std::unique_ptr<char[]> held;
    const Opened opened = openedByTheJob(path, std::nullopt, [&](ProjectOpenJob& job) {
        // Once the tasks are counted, before the first is read: taken and
        // touched by a thread of its own.
        QObject::connect(
            &job, &ProjectOpenJob::counted, &job,
            [&](int) {
                std::thread([&] {
                    held.reset(new char[taken]);
                    std::memset(held.get(), 1, taken);
                }).join();
            },
            Qt::DirectConnection);
    });
    ASSERT_TRUE(held);
    ASSERT_TRUE(opened.finished);
    ASSERT_EQ(opened.tasks.size(), texts.size());
    for (const auto& task : opened.tasks)
        EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
}

// A row shows a task's picture at 112 x 63: it is drawn at that size (twice
// it at most), never as the task's whole frame, whether the task's clip is
// 4K or its profile 8,192 px a side. Within the memory a project may take,
// as the opening measures it, every task opens with its picture.
TEST(ProjectOpenJob, ARowsPictureIsDrawnAtTheSizeTheRowShowsIt)
{
    QTemporaryDir dir;
    const QString saved4k = fenra::test::importTask(clipOf(dir, 3840, 2160))->saveXML();
    const QString plain = fenra::test::importTask(clipOf(dir, 160, 90))->saveXML();
    const struct
    {
        const char* name;
        QStringList texts;
    } cases[] = {
        {"16 tasks of a 2 s 3840 x 2160 clip saved by the program", QStringList(16, saved4k)},
        {"a 160 x 90 clip on a profile of 8,192 x 8,192", QStringList(1, onProfileOf(plain, 8192))},
        {"8 tasks of it on a profile of 4,096 x 4,096", QStringList(8, onProfileOf(plain, 4096))},
    };
    // Twice the row's 112 x 63, for dense screens.
    const QSize row(224, 126);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
        ASSERT_TRUE(writeProject(path, c.texts));
        const Opened opened =
            openedByTheJob(path, std::pair<qint64, qint64>{ProjectFile::kMaxProjectMemoryKb, 3600 * 1000});
        ASSERT_TRUE(opened.finished);
        ASSERT_EQ(opened.tasks.size(), size_t(c.texts.size()));
        for (const auto& task : opened.tasks) {
            EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
            EXPECT_FALSE(task->thumbnail.isNull());
            EXPECT_LE(task->thumbnail.width(), row.width());
            EXPECT_LE(task->thumbnail.height(), row.height());
        }
    }
}

// An ordinary project, 16 tasks of 2 s 4K clips saved by the program, each
// clip its own file, opens in full within the bounds any opening has, each
// task with its own picture: a row's picture decodes its clip's key frame.
TEST(ProjectOpenJob, SixteenTasksOf4kClipsOpenInFullWithTheirPictures)
{
    QTemporaryDir dir;
    QStringList texts;
    for (int i = 0; i < 16; ++i) {
        fenra::test::FixtureVideoSpec spec = silentClip(3840, 2160);
        spec.background = fenra::test::FixtureBackground::Flat;
        spec.flatColor = QColor::fromHsv(10 + i * 20, 180, 200).name();
        const QString video = FixtureVideo::make(spec);
        ASSERT_FALSE(video.isEmpty());
        texts << fenra::test::importTask(video)->saveXML();
    }
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, texts));
    const Opened opened = openedByTheJob(path, std::nullopt);
    ASSERT_TRUE(opened.finished);
    ASSERT_EQ(opened.tasks.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        const DraftContentObj& task = *opened.tasks[size_t(i)];
        EXPECT_FALSE(task.isUnopened()) << task.getOutInfo();
        ASSERT_FALSE(task.thumbnail.isNull());
        EXPECT_NEAR(task.thumbnail.pixelColor(1, 1).hue(), 10 + i * 20, 6) << i;
    }
}

// A row's picture is its clip's key frame nearest the middle, the one frame
// decoded, as a file manager draws a video's: of a 6 s 4K clip whose key
// frames are its frames 0 and 100, frame 100 (a square moving 20 px a frame
// shows where), not the middle frame 75, which would decode 75 frames of 4K
// from frame 0. Its task opens with it.
TEST(ProjectOpenJob, ARowsPictureIsTheKeyFrameNearestTheMiddle)
{
    fenra::test::FixtureVideoSpec spec = silentClip(3840, 2160, 150, 100);
    spec.background = fenra::test::FixtureBackground::Flat;
    spec.flatColor = QStringLiteral("black");
    spec.square = true;
    spec.squareSpec.size = 200;
    spec.squareSpec.x0 = 0;
    spec.squareSpec.dx = 20;
    spec.squareSpec.y0 = 980;
    spec.squareSpec.dy = 0;
    spec.squareSpec.color = QStringLiteral("white");
    QTemporaryDir dir;
    const QString video = FixtureVideo::copyTo(spec, dir.filePath(QStringLiteral("keys.mp4")));
    ASSERT_FALSE(video.isEmpty());
    const QString text = fenra::test::importTask(video)->saveXML();
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, {text}));
    const Opened opened = openedByTheJob(path, std::nullopt);
    ASSERT_TRUE(opened.finished);
    ASSERT_EQ(opened.tasks.size(), 1u);
    const DraftContentObj& task = *opened.tasks[0];
    EXPECT_FALSE(task.isUnopened()) << task.getOutInfo();
    ASSERT_FALSE(task.thumbnail.isNull());
    // The square's middle, from the left, as a share of the width: 2100 px
    // of 3840 at frame 100, 1600 at frame 75.
    const QImage& picture = task.thumbnail;
    const int row = picture.height() / 2;
    double sum = 0;
    int count = 0;
    for (int x = 0; x < picture.width(); ++x) {
        if (picture.pixelColor(x, row).lightness() > 128) {
            sum += x;
            ++count;
        }
    }
    ASSERT_GT(count, 0);
    EXPECT_NEAR((sum / count + 0.5) / picture.width(), 2100.0 / 3840, 0.03);
    EXPECT_TRUE(fenra::test::childProcesses("fenra-task-picture").isEmpty());
}

// 取消 while a row's picture is being drawn ends the opening there: the
// picture's process is ended with it, and no task is handed over after it.
TEST(ProjectOpenJob, ACancelEndsAPictureBeingDrawn)
{
    QTemporaryDir dir;
    const QString large = fenra::test::importTask(clipOf(dir, 3840, 2160, 150, 150))->saveXML();
    // Its picture is drawn by the opening, not found decoded at the import.
    RowPictures::forget();
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, {large}));
    bool drawing = false;
    // Within what a project may take: only the cancel ends the picture.
    const Opened opened = openedByTheJob(
        path, std::pair<qint64, qint64>{ProjectFile::kMaxProjectMemoryKb, 3600 * 1000}, [&](ProjectOpenJob& job) {
            // Pressed once the picture's process is there.
            auto* press = new QTimer(&job);
            QObject::connect(press, &QTimer::timeout, [&drawing, press, &job] {
                if (fenra::test::childProcesses("fenra-task-picture").isEmpty())
                    return;
                drawing = true;
                press->stop();
                job.cancel();
            });
            press->start(5);
        });
    EXPECT_TRUE(drawing);
    EXPECT_TRUE(opened.finished);
    EXPECT_TRUE(opened.cancelled);
    EXPECT_TRUE(opened.tasks.empty());
    EXPECT_TRUE(fenra::test::childProcesses("fenra-task-picture").isEmpty());
}

// Reading a task opens each of its clips' files, a few milliseconds each: a
// task of 990 of them takes seconds. 取消 pressed meanwhile ends its reading
// before the next file is opened, not after the last.
TEST(ProjectOpenJob, ACancelEndsATasksReadingBetweenTwoOfItsFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, {fenra::test::producersOfTheClip(clipOf(dir, 160, 90), 990)}));
    // The FFmpeg producers MLT makes; the first one made presses 取消.
    struct Made
    {
        ProjectOpenJob* job = nullptr;
        std::atomic<int> count{0};
    } made;
    const Opened opened = openedByTheJob(
        path, std::pair<qint64, qint64>{ProjectFile::kMaxProjectMemoryKb, 3600 * 1000}, [&](ProjectOpenJob& job) {
            made.job = &job;
            mlt_events_listen(mlt_factory_event_object(), &made, "producer-create-done",
                                         [](mlt_properties, void* self, mlt_event_data data) {
                                             auto* request =
                                                 static_cast<mlt_factory_event_data*>(mlt_event_data_to_object(data));
                                             if (!request || !request->name
                                                 || !QByteArray(request->name).startsWith("avformat"))
                                                 return;
                                             auto* made = static_cast<Made*>(self);
                                             if (++made->count == 1)
                                                 made->job->cancel();
                                         });
        });
    // Closing the event itself would free it while MLT's list still holds it.
    mlt_events_disconnect(mlt_factory_event_object(), &made);
    EXPECT_TRUE(opened.finished);
    EXPECT_TRUE(opened.cancelled);
    EXPECT_TRUE(opened.tasks.empty());
    // The one being opened when it was pressed, and the next request at most.
    EXPECT_GE(made.count.load(), 1);
    EXPECT_LE(made.count.load(), 2);
}

namespace {

// MLT reads a playlist's entries in time growing with their number, asking
// for no producer meanwhile: a task at the entries' bound takes seconds of a
// core. 取消 pressed once its reading has made its clip's producer, before
// its entries, ends the reading within an entry: what the opening takes
// after the press is a small part of what reading the task takes.
TEST(ProjectOpenJob, ACancelEndsATasksReadingWithinItsEntries)
{
    QTemporaryDir dir;
    const QString text = fenra::test::entriesOnTwoTracks(clipOf(dir, 160, 90), kMaxTaskEntries);
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, {text}));
    const qint64 start = fenra::test::processorMs();
    std::unique_ptr<DraftContentObj> whole(DraftContentObj::readProjectTask(text, path));
    const qint64 wholeMs = fenra::test::processorMs() - start;
    ASSERT_FALSE(whole->isUnopened()) << whole->getOutInfo();
    whole.reset();

    struct Press
    {
        ProjectOpenJob* job = nullptr;
        std::atomic<qint64> atMs{-1};
    } press;
    qint64 finishedAtMs = -1;
    const Opened opened = openedByTheJob(
        path, std::pair<qint64, qint64>{ProjectFile::kMaxProjectMemoryKb, 3600 * 1000}, [&](ProjectOpenJob& job) {
            press.job = &job;
            QObject::connect(&job, &ProjectOpenJob::finished, &job,
                             [&] { finishedAtMs = fenra::test::processorMs(); }, Qt::DirectConnection);
            mlt_events_listen(mlt_factory_event_object(), &press, "producer-create-done",
                              [](mlt_properties, void* self, mlt_event_data data) {
                                  auto* request = static_cast<mlt_factory_event_data*>(mlt_event_data_to_object(data));
                                  auto* press = static_cast<Press*>(self);
                                  if (!request || !request->name || !QByteArray(request->name).startsWith("avformat")
                                      || press->atMs.load() >= 0)
                                      return;
                                  press->atMs = fenra::test::processorMs();
                                  press->job->cancel();
                              });
        });
    mlt_events_disconnect(mlt_factory_event_object(), &press);
    EXPECT_TRUE(opened.finished);
    EXPECT_TRUE(opened.cancelled);
    EXPECT_TRUE(opened.tasks.empty());
    ASSERT_GE(press.atMs.load(), 0);
    EXPECT_LT(finishedAtMs - press.atMs.load(), wholeMs / 4) << "reading the task whole: " << wholeMs << " ms";
}

// Weighing a project probes each file its tasks name, milliseconds each:
// three tasks of 300 files of their own take seconds. The weighing is
// bounded as the rest of the opening: past the bound, the tasks it did not
// weigh are kept as read, with the reason, and their files stay unprobed.
TEST(ProjectOpenJob, TheWeighingsProbesAreBounded)
{
    QTemporaryDir dir;
    const QString video = clipOf(dir, 160, 90);
    QStringList texts;
    for (int t = 0; t < 3; ++t) {
        QStringList files;
        for (int f = 0; f < 300; ++f) {
            files << dir.filePath(QStringLiteral("t%1-%2.mp4").arg(t).arg(f));
            ASSERT_TRUE(QFile::copy(video, files.last()));
        }
        QString producers;
        QString track;
        for (int f = 0; f < files.size(); ++f) {
            producers += QStringLiteral("<producer id=\"c%1\"><property name=\"resource\">%2</property>"
                                        "<property name=\"mlt_service\">avformat</property></producer>")
                             .arg(f)
                             .arg(files[f].toHtmlEscaped());
            track += QStringLiteral("<entry producer=\"c%1\" in=\"0\" out=\"49\"/>").arg(f);
        }
        texts << fenra::test::taskOfTrack(video, producers, track);
    }
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, texts));
    const qint64 boundMs = 300;
    const qint64 probedBefore = clipProbeCount();
    const Opened opened =
        openedByTheJob(path, std::pair<qint64, qint64>{ProjectFile::kMaxProjectMemoryKb, boundMs});
    const qint64 probed = clipProbeCount() - probedBefore;
    ASSERT_TRUE(opened.finished);
    ASSERT_EQ(opened.tasks.size(), 3u);
    EXPECT_LT(probed, 2 * 300) << "files probed";
    const std::string reason =
        ProjectOpening::pastBoundsReason(ProjectFile::kMaxProjectMemoryKb, boundMs).toStdString();
    const auto& last = opened.tasks.back();
    EXPECT_TRUE(last->isUnopened());
    EXPECT_NE(last->getOutInfo().find(reason), std::string::npos) << last->getOutInfo();
    EXPECT_EQ(last->saveXML(), texts.back());
}

// A picture helper of `script` (run by /bin/sh on fd 3) named `name`, used
// while it lives: it draws every picture, none kept from the import.
class HelperScript
{
public:
    HelperScript(const QTemporaryDir& dir, const QString& name, const QByteArray& script)
        : m_name(name.toUtf8())
        , m_path(dir.filePath(name))
    {
        const QString& path = m_path;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TaskPictureProcess::setProgramForTests(path);
        RowPictures::forget();
    }
    ~HelperScript() { TaskPictureProcess::setProgramForTests(QString()); }
    const QByteArray& name() const { return m_name; }
    const QString& path() const { return m_path; }

private:
    QByteArray m_name;
    QString m_path;
};

// Whether a child process named `name` is there and stopped.
bool stoppedChild(const QByteArray& name)
{
    for (const qint64 pid : fenra::test::childProcesses(name)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            if (line.mid(line.lastIndexOf(')') + 2, 1) == "T")
                return true;
        }
    }
    return false;
}

// A task of `count` captions over the clip, each a text filter on a
// frame of its own: a film's subtitles, hundreds of kB of text.
QString captionedTask(const QString& video, int count)
{
    QString filters;
    for (int i = 0; i < count; ++i)
        filters += QStringLiteral("<filter mlt_service=\"text\" in=\"%1\" out=\"%1\"><property name=\"argument\">"
                                  "第 %1 句：我们明天早上八点在车站见面，别忘了带上那本书和你的护照，路上注意安全。</property></filter>")
                       .arg(i + 1);
    return fenra::test::taskOfTrack(video, QString(), fenra::test::clipEntries(count / 50 + 2) + filters);
}

} // namespace

// A picture helper that stops reading the task's text half-way, stops after
// a picture's first bytes, or stops at once: 取消 pressed meanwhile ends the
// opening, and so does the helper's taking no processor time (the task then
// opens without its picture). No helper is left behind.
TEST(ProjectOpenJob, AHelperThatStopsHoldsTheOpeningNeitherPastACancelNorForGood)
{
    QTemporaryDir dir;
    const QString video = clipOf(dir, 160, 90);
    const QString captions = captionedTask(video, 1500);
    // More than a socket's buffer takes.
    ASSERT_GT(captions.toUtf8().size(), 256 * 1024);
    const QString plain = fenra::test::importTask(video)->saveXML();
    const struct
    {
        const char* name;
        const char* script;
        QString text;
        bool cancel;
    } cases[] = {
        {"reads nothing", "kill -STOP $$", captions, true},
        {"stops after a picture's size", "printf '\\002\\000\\000\\000\\002\\000\\000\\000' >&3\nkill -STOP $$", plain,
         true},
        {"reads nothing, no cancel", "kill -STOP $$", captions, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HelperScript helper(dir, QStringLiteral("stopping-helper"), c.script);
        const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
        ASSERT_TRUE(writeProject(path, {c.text}));
        bool stopped = false;
        const Opened opened = openedByTheJob(
            path, std::pair<qint64, qint64>{ProjectFile::kMaxProjectMemoryKb, 3600 * 1000},
            [&](ProjectOpenJob& job) {
                // Pressed once the helper has stopped: the opening waits for it.
                auto* press = new QTimer(&job);
                QObject::connect(press, &QTimer::timeout, [&, press, cancel = c.cancel] {
                    if (!stoppedChild(helper.name()))
                        return;
                    stopped = true;
                    press->stop();
                    if (cancel)
                        job.cancel();
                });
                press->start(5);
            });
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(opened.finished);
        EXPECT_EQ(opened.cancelled, c.cancel);
        if (c.cancel) {
            EXPECT_TRUE(opened.tasks.empty());
        } else {
            ASSERT_EQ(opened.tasks.size(), 1u);
            EXPECT_FALSE(opened.tasks[0]->isUnopened()) << opened.tasks[0]->getOutInfo();
            EXPECT_TRUE(opened.tasks[0]->thumbnail.isNull());
        }
        EXPECT_TRUE(fenra::test::childProcesses(helper.name()).isEmpty());
    }
}

// The program's side of the test below: opens the project of
// FENRA_TEST_PROJECT, says the helper's id once it runs, and waits to be
// killed.
TEST(ProjectOpenJob, DISABLED_OpensUntilKilled)
{
    TaskPictureProcess::setProgramForTests(qEnvironmentVariable("FENRA_TEST_PICTURE_HELPER"));
    ProjectOpenJob job;
    job.setBounds(ProjectFile::kMaxProjectMemoryKb, 3600 * 1000);
    job.start(qEnvironmentVariable("FENRA_TEST_PROJECT"));
    for (;;) {
        const QList<qint64> helpers = fenra::test::childProcesses("busy-helper");
        if (!helpers.isEmpty()) {
            fenra::test::say(QByteArray("helper " + QByteArray::number(helpers.first())).constData());
            break;
        }
        QThread::msleep(5);
    }
    QThread::sleep(3600);
}

// A program killed while a row's picture is drawn takes its helper with it,
// however long the picture would take.
TEST(ProjectOpenJob, AKilledProgramsHelperEndsWithIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, {fenra::test::importTask(clipOf(dir, 160, 90))->saveXML()}));
    // A helper busy for good, as one hung in its start-up.
    const HelperScript helper(dir, QStringLiteral("busy-helper"), "while :; do :; done");
    const std::unique_ptr<QProcess> program = fenra::test::startChild(
        QStringLiteral("ProjectOpenJob.DISABLED_OpensUntilKilled"),
        {QStringLiteral("FENRA_TEST_PROJECT=") + path, QStringLiteral("FENRA_TEST_PICTURE_HELPER=") + helper.path()});
    QByteArray said;
    ASSERT_TRUE(fenra::test::waitForLine(*program, "helper ", said)) << said.constData();
    const qint64 pid = said.mid(said.indexOf("helper ") + 7).trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    fenra::test::kill(*program);
    // Gone, or dead and waiting for its new parent to reap it.
    const auto ended = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        return !line.contains("busy-helper") || line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    };
    QElapsedTimer waited;
    waited.start();
    while (!ended() && waited.elapsed() < 10000)
        QThread::msleep(10);
    EXPECT_TRUE(ended());
    if (!ended())
        ::kill(pid_t(pid), SIGKILL);
}

// A row's picture that passes its own bound (a helper that burns a core and
// never answers, as a picture too costly to draw) is ended: the row shows
// the placeholder, and each task, of its own clip, opens all the same.
TEST(ProjectOpenJob, APicturePastItsOwnBoundLeavesThePlaceholderAndTheTaskOpens)
{
    QTemporaryDir dir;
    const QStringList texts{fenra::test::importTask(clipOf(dir, 320, 180, 40))->saveXML(),
                            fenra::test::importTask(clipOf(dir, 480, 270, 60))->saveXML()};
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, texts));
    const HelperScript helper(dir, QStringLiteral("burning-helper"), "while :; do :; done");
    const Opened opened = openedByTheJob(path, std::nullopt);
    ASSERT_TRUE(opened.finished);
    EXPECT_FALSE(opened.cancelled);
    ASSERT_EQ(opened.tasks.size(), texts.size());
    for (const auto& task : opened.tasks) {
        EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
        EXPECT_TRUE(task->thumbnail.isNull());
    }
    EXPECT_TRUE(fenra::test::childProcesses(helper.name()).isEmpty());
}

// Two ordinary tasks of a film's subtitles each (1,500 captions, hundreds
// of kB of text), each of its own clip, open together in full, both with
// their pictures; neither is set aside.
TEST(ProjectOpenJob, TwoTasksOfAFilmsCaptionsOpenTogetherWithTheirPictures)
{
    QTemporaryDir dir;
    const QStringList texts{captionedTask(clipOf(dir, 1920, 1080, 120, 250), 1500),
                            captionedTask(clipOf(dir, 1280, 720, 150, 50), 1500)};
    const QString path = dir.filePath(QStringLiteral("p.fenrapro"));
    ASSERT_TRUE(writeProject(path, texts));
    const Opened opened = openedByTheJob(path, std::nullopt);
    ASSERT_TRUE(opened.finished);
    ASSERT_EQ(opened.tasks.size(), texts.size());
    for (const auto& task : opened.tasks) {
        EXPECT_FALSE(task->isUnopened()) << task->getOutInfo();
        EXPECT_FALSE(task->thumbnail.isNull());
    }
}

namespace {

// The clip of `spec` encoded again as a camera's HEVC of 10 bits, kept in
// the fixtures' cache; empty when it cannot be made.
QString hevcOf(const fenra::test::FixtureVideoSpec& spec)
{
    const QString source = FixtureVideo::make(spec);
    if (source.isEmpty())
        return QString();
    const QString path = FixtureVideo::cacheDir() + QStringLiteral("/hevc10-") + QFileInfo(source).fileName();
    if (QFile::exists(path))
        return path;
    const QString part = path + QStringLiteral(".part.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), source,
                  QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"), QStringLiteral("-x265-params"), QStringLiteral("log-level=error"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p10le"), QStringLiteral("-tag:v"),
                  QStringLiteral("hvc1"), QStringLiteral("-an"), part});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0 || !QFile::rename(part, path)) {
        ADD_FAILURE() << ffmpeg.readAllStandardError().constData();
        QFile::remove(part);
        return QString();
    }
    return path;
}

} // namespace

// Forty 4K tasks, each of its own file, most of them a camera's HEVC of 10
// bits, the rest H.264, of different lengths and key intervals: the save
// writes them all, and they open in full with their pictures. (Opening an
// HEVC clip decodes none of its pictures: its header tells them.)
TEST(ProjectOpenJob, FortyTasksOf4kHevcAndH264ClipsSaveAndOpenInFull)
{
    QTemporaryDir dir;
    QStringList sources;
    for (int i = 0; i < 10; ++i) {
        fenra::test::FixtureVideoSpec spec = silentClip(3840, 2160, 8 + 3 * i, i % 2 ? 250 : 5);
        spec.background = fenra::test::FixtureBackground::Flat;
        spec.flatColor = QColor::fromHsv(i * 36, 160, 200).name();
        spec.square = true;
        spec.squareSpec.size = 240;
        spec.squareSpec.x0 = 400 + 100 * i;
        spec.squareSpec.y0 = 600;
        // Eight of HEVC, two of H.264.
        sources << (i < 8 ? hevcOf(spec) : FixtureVideo::make(spec));
        ASSERT_FALSE(sources.back().isEmpty());
    }
    std::vector<std::unique_ptr<DraftContentObj>> imported;
    std::vector<TaskBasis*> records;
    for (int i = 0; i < 40; ++i) {
        const QString file = dir.filePath(QStringLiteral("uhd%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(sources[i % sources.size()], file));
        imported.push_back(fenra::test::importTask(file));
        records.push_back(imported.back().get());
    }
    const QString path = dir.filePath(QStringLiteral("uhd.fenrapro"));
    QString refusal;
    ASSERT_EQ(ProjectFile::saveProject(records, path.toStdString(), &refusal), 0) << refusal.toStdString();
    const Opened opened = openedByTheJob(path, std::nullopt);
    ASSERT_TRUE(opened.finished);
    ASSERT_EQ(opened.tasks.size(), 40u);
    for (size_t i = 0; i < opened.tasks.size(); ++i) {
        EXPECT_FALSE(opened.tasks[i]->isUnopened()) << i << ": " << opened.tasks[i]->getOutInfo();
        EXPECT_FALSE(opened.tasks[i]->thumbnail.isNull()) << i;
    }
}

// A project the program saved before its opening weighed each row's
// picture (eight 21 s 1080p clips, each its own, x264's default key interval;
// the save writes the same bytes today) opens in full: every task opens,
// with its name and its own clip's picture.
TEST(ProjectOpenJob, AProjectSavedBeforeOpensInFull)
{
    QFile saved(QStringLiteral(FENRA_SOURCE_DIR "/tests/data/saved-eight-hd-clips.fenrapro"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QByteArray text = saved.readAll();
    QTemporaryDir dir;
    constexpr int kClips = 8;
    for (int i = 0; i < kClips; ++i) {
        const QString video = FixtureVideo::copyTo(batchClip(i, 20, 1920, 1080, 520),
                                                   dir.filePath(QStringLiteral("hd%1.mp4").arg(i + 1)));
        ASSERT_FALSE(video.isEmpty());
        text.replace(QByteArray("@CLIP") + QByteArray::number(i) + '@', video.toUtf8());
    }
    const QString path = dir.filePath(QStringLiteral("saved.fenrapro"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text), text.size());
    file.close();
    const Opened opened = openedByTheJob(path, std::nullopt);
    ASSERT_TRUE(opened.finished);
    ASSERT_EQ(opened.tasks.size(), size_t(kClips));
    for (int i = 0; i < kClips; ++i) {
        const DraftContentObj& task = *opened.tasks[size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_FALSE(task.isUnopened()) << task.getOutInfo();
        EXPECT_EQ(task.getName(), QStringLiteral("hd%1").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString());
        expectPictureOf(task.thumbnail, batchClip(i, 20, 1920, 1080, 520));
    }
}
