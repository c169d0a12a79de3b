// Gathering the files of dropped folders (order, hidden files, link loops),
// probing them off the GUI thread with cancel (text and log files refused),
// and the bounded warning text.

#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/VideoImportJob.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <future>
#include <gtest/gtest.h>

namespace {

// Parent folders are created first because QFile::open does not make them. The file is left empty.
// A failed ASSERT returns from this helper only, so the calling test still runs on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Paths are compared relative to the temporary folder, whose name differs on each run.
QStringList relative(const QTemporaryDir& dir, const QStringList& files)
{
    QStringList r;
    for (const QString& f : files)
        r << QDir(dir.path()).relativeFilePath(f);
    return r;
}

} // namespace

TEST(VideoImport, FoldersGiveSubFoldersFirstThenTheirOwnFiles)
{
    QTemporaryDir dir;
    // b is created before a, so an expected order of a before b cannot come from the order of
    // creation.
    touch(dir.filePath("top/b.mp4"));
    touch(dir.filePath("top/a.mp4"));
    touch(dir.filePath("top/sub/c.mp4"));
    touch(dir.filePath("top/.hidden.mp4"));
    touch(dir.filePath("single.mov"));
    // The empty string and the path that does not exist must add nothing and must not stop the
    // walk of the others.
    const QStringList files = VideoImportJob::gather(
        {dir.filePath("top"), dir.filePath("single.mov"), QString(), dir.filePath("missing")});
    // Within "top" the sub-folder's file comes first, then its own files by name, without the dot
    // file. "single.mov" keeps its place after "top" because the roots are taken in the order
    // given.
    EXPECT_EQ(relative(dir, files), (QStringList{"top/sub/c.mp4", "top/a.mp4", "top/b.mp4", "single.mov"}));
    // This folder is never created, so a lone missing path has to give an empty list.
    EXPECT_TRUE(VideoImportJob::gather({dir.filePath("empty")}).isEmpty());
}

TEST(VideoImport, LinkLoopsAreWalkedOnce)
{
    QTemporaryDir dir;
    touch(dir.filePath("loop/v.mp4"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("loop/sub")));
    // One link sits directly inside the folder it points to, the other a level deeper. Following
    // either by path alone would descend forever.
    ASSERT_TRUE(QFile::link(dir.filePath("loop"), dir.filePath("loop/again")));
    ASSERT_TRUE(QFile::link(dir.filePath("loop"), dir.filePath("loop/sub/back")));
    // The second root is itself a link to the folder already walked, so v.mp4 must appear once,
    // under the path of the first root.
    const QStringList files = VideoImportJob::gather({dir.filePath("loop"), dir.filePath("loop/again")});
    EXPECT_EQ(relative(dir, files), (QStringList{"loop/v.mp4"}));
}

TEST(VideoImport, ProbesOffTheCallingThreadInOrderAndCancels)
{
    QTemporaryDir dir;
    for (int i = 0; i < 6; ++i)
        touch(dir.filePath(QStringLiteral("f%1.mp4").arg(i)));
    VideoImportJob job;
    job.make = nullptr;
    QThread* probeThread = nullptr;
    // The lambda runs on the job's thread and writes locals of the test by reference. They are
    // read only after finished has been seen, when the last probe has returned.
    job.probe = [&](const QString& path, QString* reason) {
        probeThread = QThread::currentThread();
        *reason = QStringLiteral("why");
        return path.endsWith(QLatin1String("0.mp4")) || path.endsWith(QLatin1String("2.mp4"));
    };
    QSignalSpy probed(&job, &VideoImportJob::probed);
    QSignalSpy finished(&job, &VideoImportJob::finished);
    ASSERT_TRUE(job.start({dir.path()}));
    // The macro runs the event loop while it waits. The long limit only matters on failure, as the
    // wait ends once the count is reached.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
    // The first argument of finished tells whether the run was cancelled: false here, true in the
    // second run below.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_NE(probeThread, QThread::currentThread());
    ASSERT_EQ(probed.count(), 6);
    // The arguments checked are path, accepted, running number from 1, total and reason. For i = 2
    // that is f2.mp4, true, 3, 6 and "why", so the reason arrives for accepted files too.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(probed.at(i).at(0).toString().endsWith(QStringLiteral("f%1.mp4").arg(i)));
        EXPECT_EQ(probed.at(i).at(1).toBool(), i == 0 || i == 2);
        EXPECT_EQ(probed.at(i).at(3).toInt(), i + 1);
        EXPECT_EQ(probed.at(i).at(4).toInt(), 6);
        EXPECT_EQ(probed.at(i).at(5).toString(), QStringLiteral("why"));
    }

    // Cancelled during the second probe: no third.
    std::atomic<int> calls{0};
    // The finished job is started a second time, so start must work again on the same object with
    // a replaced probe.
    job.probe = [&](const QString&, QString*) {
        // cancel is called on the job's own thread from inside a probe. The probe under way still
        // completes and its result is still reported, hence two calls and two signals.
        if (++calls == 2)
            job.cancel();
        return true;
    };
    probed.clear();
    finished.clear();
    ASSERT_TRUE(job.start({dir.path()}));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(probed.count(), 2);
}

TEST(VideoImport, AFolderDropTakesItsVideosAndNotItsLogFiles)
{
    QTemporaryDir dir;
    fenra::test::FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 90;
    spec.frames = 25;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("drop")));
    ASSERT_TRUE(QFile::copy(fenra::test::FixtureVideo::make(spec), dir.filePath("drop/clip.mp4")));
    QByteArray log;
    // The size is tested before each line is added, so the log ends at or just past 14 KiB with
    // whole lines.
    for (int i = 0; log.size() < 14 * 1024; ++i)
        log += "12:00:" + QByteArray::number(i % 60) + " export finished, 0 errors\n";
    for (const char* name : {"drop/export.log", "drop/notes.txt", "drop/logs/run.log"}) {
        // touch is needed for "drop/logs", which does not exist yet. The file is then reopened for
        // its content, and closing at the end of the loop body flushes it before the job reads.
        touch(dir.filePath(name));
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(log);
    }
    VideoImportJob job;  // the program's own probe
    job.make = nullptr;
    QSignalSpy probed(&job, &VideoImportJob::probed);
    QSignalSpy finished(&job, &VideoImportJob::finished);
    ASSERT_TRUE(job.start({dir.filePath("drop")}));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
    // All four files are gathered and reported. The text files are refused by the probe, not left
    // out of the walk.
    ASSERT_EQ(probed.count(), 4);
    QStringList taken;
    for (const QList<QVariant>& signal : probed) {
        if (signal.at(1).toBool())
            taken << QDir(dir.path()).relativeFilePath(signal.at(0).toString());
    }
    EXPECT_EQ(taken, QStringList{"drop/clip.mp4"});
}

TEST(VideoImport, GoingAwayWaitsForAStuckProbeABoundedTime)
{
    QTemporaryDir dir;
    touch(dir.filePath("a.mp4"));
    touch(dir.filePath("b.mp4"));
    // A probe stuck in a read that does not return until released.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto job = std::make_unique<VideoImportJob>();
    job->make = nullptr;
    // Both captures are copies that share ownership, because the thread may still be inside this
    // probe after the job has been destroyed.
    job->probe = [released, entered](const QString&, QString*) {
        *entered = true;
        released.wait();
        return true;
    };
    QSignalSpy probed(job.get(), &VideoImportJob::probed);
    ASSERT_TRUE(job->start({dir.path()}));
    // Destroying the job before the probe has been entered could end the thread normally, and
    // nothing would be stuck.
    QTRY_VERIFY_WITH_TIMEOUT(entered->load(), 120000);

    QElapsedTimer clock;
    clock.start();
    // The counter is static and shared by the whole process, so the test compares with its value
    // beforehand instead of with zero.
    const int before = VideoImportJob::abandonedThreads();
    job.reset();
    EXPECT_LT(clock.elapsed(), 2 * VideoImportJob::kShutdownWaitMs);
    EXPECT_EQ(VideoImportJob::abandonedThreads(), before + 1);

    // Released later, the thread ends on its own without a word to the job.
    release->set_value();
    QTRY_COMPARE_WITH_TIMEOUT(VideoImportJob::abandonedThreads(), before, 120000);
    // The event loop runs a little longer so that a late signal would still be delivered and
    // counted.
    QTest::qWait(50);
    EXPECT_EQ(probed.count(), 0);
}

TEST(VideoImport, RejectedWarningListsABoundedNumberOfPaths)
{
    QStringList few{"/a/x.txt", "/a/y.txt"};
    EXPECT_EQ(SR_TaskListUI_main::rejectedText(few), "以下文件不能导入\n/a/x.txt\n/a/y.txt\n");
    QStringList many;
    for (int i = 0; i < 1000; ++i)
        many << QStringLiteral("/home/u/file%1.txt").arg(i);
    const QString text = SR_TaskListUI_main::rejectedText(many);
    // One line break for the heading, one for each listed path and one for the closing line that
    // counts the rest.
    EXPECT_EQ(text.count('\n'), 1 + SR_TaskListUI_main::kRejectedListed + 1);
    EXPECT_TRUE(text.contains("/home/u/file0.txt"));
    // Files are numbered from 0, so the number kRejectedListed belongs to the first path left out.
    EXPECT_FALSE(text.contains(QStringLiteral("/home/u/file%1.txt").arg(SR_TaskListUI_main::kRejectedListed)));
    EXPECT_TRUE(text.endsWith(QStringLiteral("……另有 %1 个文件不能导入\n").arg(1000 - SR_TaskListUI_main::kRejectedListed)));
    EXPECT_EQ(SR_TaskListUI_main::rejectedLine("/a/x.txt", "不支持本文件：无法识别的格式"),
              "/a/x.txt（不支持本文件：无法识别的格式）");
}

TEST(VideoImport, OutputFolderMustBeAWritableDirectory)
{
    QTemporaryDir dir;
    // An existing plain file must be refused like a missing path and an empty one, so existence
    // alone is not enough.
    touch(dir.filePath("plain"));
    EXPECT_TRUE(SR_TaskListUI_main::isUsableOutputFolder(dir.path()));
    EXPECT_FALSE(SR_TaskListUI_main::isUsableOutputFolder(dir.filePath("plain")));
    EXPECT_FALSE(SR_TaskListUI_main::isUsableOutputFolder(dir.filePath("missing")));
    EXPECT_FALSE(SR_TaskListUI_main::isUsableOutputFolder(QString()));
}
