#include "ShellTestKit.h"
#include "app/ShellDialogs.h"
#include "app/MainWindow.h"
#include "document/DraftContentObj.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/SR_TaskListUI_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

QStringList twoSubtitledVideos()
{
    QStringList videos;
    for (int i = 0; i < 2; ++i) {
        FixtureVideoSpec spec;
        spec.frames = 120 + i;
        spec.audio = false;
        spec.subtitles = {{QStringLiteral("字幕 %1").arg(i), 0, spec.frames - 1, 60, 135, 24}};
        videos << FixtureVideo::make(spec);
    }
    return videos;
}

FixtureVideoSpec subtitledVideo(int frames)
{
    FixtureVideoSpec spec;
    spec.frames = frames;
    spec.audio = false;
    spec.subtitles = {{QStringLiteral("字幕 %1").arg(frames), 0, frames - 1, 60, 135, 24}};
    return spec;
}

} // namespace

// The real program: a short and a long task queued at launch, the long one's
// editor shown (its preview holds the audio device), the batch started. Once
// the short task's MP4 is finished, SIGTERM or SIGINT closes the window as its
// close button does (without the question): the program ends soon with code
// 0, the finished MP4 is whole, the stopped task leaves no file behind.
TEST(ProgramClose, TerminationDuringABatchStopsItAndExitsCleanly)
{
    const FixtureVideoSpec shortSpec = subtitledVideo(25);
    const QString shortVideo = FixtureVideo::make(shortSpec);
    const QString longVideo = FixtureVideo::make(subtitledVideo(600));
    ASSERT_FALSE(shortVideo.isEmpty());
    ASSERT_FALSE(longVideo.isEmpty());
    const QString shortName = QFileInfo(shortVideo).completeBaseName() + QStringLiteral(".mp4");

    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        QTemporaryDir home;
        QProcess program;
        QProcessEnvironment env = programEnvironment(home.path());
        env.insert("FENRA_AUTOSTART_VIDEOS", QStringList{shortVideo, longVideo}.join(QDir::listSeparator()));
        env.insert("FENRA_AUTOSTART_EDITOR", "1");
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
        program.start(QCoreApplication::applicationDirPath() + "/fenra", {});
        ASSERT_TRUE(program.waitForStarted(10000)) << name;
        const auto cleanup = qScopeGuard([&] {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished(5000);
            }
        });

        ASSERT_TRUE(QTest::qWaitFor([&] { return output.contains("Fenra: batch of"); }, 60000))
            << name << output.right(2000).constData();
        ASSERT_TRUE(output.contains("Fenra: editor shown, preview on")) << name << output.right(2000).constData();
        ASSERT_TRUE(output.contains("Fenra: batch of 2 tasks started")) << name << output.right(2000).constData();
        const QDir exportDir(home.path() + "/Videos/Fenra/export");
        // The name is reserved (an empty file) when the export starts; the
        // finished file takes its place.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(exportDir.filePath(shortName)).size() > 0; }, 60000))
            << name;
        // The long task is at work now.
        QTest::qWait(300);
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid_t(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(30000)) << name << ": the program did not end";
        EXPECT_LT(sinceSignal.elapsed(), 15000) << name;
        output += program.readAll();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << name << output.right(3000).constData();
        EXPECT_EQ(program.exitCode(), 0) << name;
        EXPECT_FALSE(output.contains("QThread: Destroyed while thread is still running")) << name;

        // The finished MP4 is whole; the stopped task left nothing, not even
        // a hidden part file.
        EXPECT_EQ(exportDir.entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{shortName}) << name;
        const FixtureProbe probe = FixtureVideo::probe(exportDir.filePath(shortName));
        EXPECT_TRUE(probe.ok) << name;
        EXPECT_EQ(probe.frames, shortSpec.frames) << name;
    }
}

// In the process: closing during a batch asks; "No" leaves everything as it
// was, "Yes" stops the batch and keeps every task.
TEST(ProgramClose, ClosingDuringABatchAsksThenStopsItKeepingTheTasks)
{
    useTemporarySettingsHome();
    RecordedDialogs dialogs;
    auto window = std::make_unique<MainWindow>();
    window->show();
    SR_TaskListUI_main* page = window->batchPage();
    page->add_to_obj(twoSubtitledVideos());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isImporting() && page->tasks().size() == 2; }, 30000));
    page->run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->tasks()[0]->getState() == 2; }, 30000));

    dialogs.answerYes = false;
    EXPECT_FALSE(window->close());
    EXPECT_EQ(dialogs.questions.size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(page->isBatchRunning());

    dialogs.answerYes = true;
    EXPECT_TRUE(window->close());
    EXPECT_EQ(dialogs.questions.size(), 2);
    EXPECT_FALSE(page->isBatchRunning());
    ASSERT_EQ(page->tasks().size(), 2); // closing deletes no task
    EXPECT_NE(page->tasks()[0]->getState(), 2);
    EXPECT_NE(page->tasks()[1]->getState(), 2);
    window.reset(); // the page's own shutdown runs again, harmlessly
}

// The real question, asked during a batch that then runs to its end: the
// question goes by itself and the window closes, nothing being left to stop.
TEST(ProgramClose, TheQuestionGoesWhenTheBatchEndsWhileItIsUp)
{
    useTemporarySettingsHome();
    ShellDialogs::instance() = ShellDialogs::real();
    auto window = std::make_unique<MainWindow>();
    window->show();
    SR_TaskListUI_main* page = window->batchPage();
    page->add_to_obj({FixtureVideo::make(subtitledVideo(120))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isImporting() && page->tasks().size() == 1; }, 30000));
    page->run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->tasks()[0]->getState() == 2; }, 30000));

    QString asked;
    bool answeredNo = false;
    QElapsedTimer since;
    since.start();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked = box->text();
        // Still up long after the batch should have ended: "No", so that
        // the test fails rather than hangs.
        if (since.elapsed() > 90000 && !answeredNo) {
            answeredNo = true;
            box->button(QMessageBox::No)->click();
        }
    });
    watch.start(20);
    const bool closed = window->close();
    watch.stop();
    EXPECT_EQ(asked, "批量处理正在运行。停止处理并退出吗？");
    EXPECT_FALSE(answeredNo);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(page->isBatchRunning());
    EXPECT_EQ(page->tasks()[0]->getState(), 3); // the batch ran to its end
    window.reset();
}
