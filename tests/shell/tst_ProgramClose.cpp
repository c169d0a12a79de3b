/*
 * Checks what closing the program does to a running batch, once from outside and once from inside.
 * The first test launches the built executable as a child process, waits for its log line, sends
 * SIGTERM and judges the exit status, the output and the export folder. The second builds the main
 * window in the test process, starts a batch on its page and closes the window twice with opposite
 * answers. Both use the same two short videos and wait on conditions with time limits, because
 * import and processing go on while the event loop runs.
 */
#include "ShellTestKit.h"
#include "app/shell/MainWindow.h"
#include "document/DraftContentObj.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/SR_TaskListUI_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>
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
        // The range ends at frames - 1, the last frame index: 0 to 119 for the first video and 0
        // to 120 for the second.
        spec.subtitles = {{QStringLiteral("字幕 %1").arg(i), 0, spec.frames - 1, 60, 135, 24}};
        videos << FixtureVideo::make(spec);
    }
    return videos;
}

} // namespace

// The real program: a batch started at launch, then SIGTERM, which closes the
// window as its close button does (without the question).
TEST(ProgramClose, TerminationDuringABatchStopsItAndExitsCleanly)
{
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    // Inherited XDG folders would take precedence over HOME and lead the child to the user's real
    // settings and data.
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "dummy");
    env.insert("FENRA_AUTOSTART_VIDEOS", twoSubtitledVideos().join(QDir::listSeparator()));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
    program.start(QCoreApplication::applicationDirPath() + "/fenra", {});
    ASSERT_TRUE(program.waitForStarted(10000));
    // A failed ASSERT returns from the test at once; this guard then ends the child, so no stray
    // process outlives it.
    const auto cleanup = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });

    ASSERT_TRUE(QTest::qWaitFor([&] { return output.contains("Fenra: batch of"); }, 60000)) << output.right(2000).constData();
    // The wait above accepts any count, so a wrong one fails here at once with the output instead
    // of running into the time limit.
    ASSERT_TRUE(output.contains("Fenra: batch of 2 tasks started")) << output.right(2000).constData();
    QTest::qWait(1500); // inside the first task
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
    output += program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.right(3000).constData();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(output.contains("QThread: Destroyed while thread is still running"));
    // Nothing half-written is left as a finished file.
    const QStringList exports =
        QDir(home.path() + "/Videos/Fenra/export").entryList({"*.mp4"}, QDir::Files);
    for (const QString& file : exports)
        EXPECT_FALSE(file.startsWith('.')) << file.toStdString();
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
    // State 2 stands for a task being worked on: the test waits for it before closing and requires
    // afterwards that neither task has it.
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
