// SIGTERM always ends the program: a child whose GUI thread is blocked (a
// shutdown that waits for ever) ends by the watchdog's deadline, at once on a
// second signal, with 128 + the signal's number.

#include "app/QuitSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

// The child: the signals handled, then the GUI thread stuck, as in a
// shutdown that never returns. The deadline comes from the parent.
TEST(QuitSignals, DISABLED_BlockedChild)
{
    const int deadline = qEnvironmentVariableIntValue("FENRA_QUIT_DEADLINE_MS");
    bool acted = false;
    QuitSignals quit([&acted](int) { acted = true; }, nullptr, deadline);
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(120));
    ADD_FAILURE() << "still running";
}

namespace {

// Starts the child with `deadlineMs`, sends `count` SIGTERMs 100 ms apart,
// and returns how long it took to end after the first; -1 when it did not
// end within 15 s.
qint64 terminate(int deadlineMs, int count, int* exitCode)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FENRA_QUIT_DEADLINE_MS"), QString::number(deadlineMs));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=QuitSignals.DISABLED_BlockedChild")});
    if (!child.waitForStarted(120000))
        return -1;
    QByteArray output;
    QElapsedTimer ready;
    ready.start();
    while (!output.contains("ready") && ready.elapsed() < 30000 && child.state() == QProcess::Running) {
        child.waitForReadyRead(200);
        output += child.readAllStandardOutput();
    }
    if (!output.contains("ready")) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid_t(child.processId()), SIGTERM);
    }
    if (!child.waitForFinished(15000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    *exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return clock.elapsed();
}

} // namespace

TEST(QuitSignals, TheProgramEndsEvenWhenItsShutdownIsStuck)
{
    int code = 0;
    const qint64 afterDeadline = terminate(500, 1, &code);
    ASSERT_GE(afterDeadline, 0) << "the child did not end";
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_GE(afterDeadline, 400);  // the shutdown had its time first

    // A second signal does not wait for the deadline.
    code = 0;
    const qint64 twice = terminate(60000, 2, &code);
    ASSERT_GE(twice, 0) << "the child did not end";
    EXPECT_EQ(code, 128 + SIGTERM);
}
