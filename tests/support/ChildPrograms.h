#pragma once

// Copies of the test program run as other programs would run beside it:
// each runs one disabled test of its own, takes its words on its standard
// input and says what it did on its standard output, a line each.

#include "support/Bounded.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <memory>

namespace fenra::test {

// Says `line` to the parent at once.
inline void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// A copy of this program running the test `test` (its whole name, disabled
// ones included) with `env` added, through `wrapper` when given.
inline std::unique_ptr<QProcess> startChild(const QString& test, const QStringList& env,
                                            const QStringList& wrapper = {})
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : env)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    child->setProcessEnvironment(environment);
    const QStringList arguments{QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                                "--gtest_filter=" + test};
    if (wrapper.isEmpty())
        child->start(arguments[0], arguments.mid(1));
    else
        child->start(wrapper[0], wrapper.mid(1) + arguments);
    return child;
}

// Reads the child's output until it holds `line` or the child ended.
inline bool waitForLine(QProcess& child, const QByteArray& line, QByteArray& output)
{
    while (!output.contains(line)) {
        if (child.state() == QProcess::NotRunning) {
            output += child.readAllStandardOutput();
            return output.contains(line);
        }
        child.waitForReadyRead(100);
        output += child.readAllStandardOutput();
    }
    return true;
}

// Lets the child end (its input closed) and keeps what it said.
inline void finish(QProcess& child, QByteArray& output)
{
    child.closeWriteChannel();
    while (child.state() != QProcess::NotRunning)
        child.waitForFinished(100);
    output += child.readAllStandardOutput() + child.readAllStandardError();
}

// Ends a program, stopped or not, as a crash would.
inline void kill(QProcess& child)
{
    // A program that has ended has no id (0: the whole group).
    if (const qint64 pid = child.processId(); pid > 0)
        ::kill(pid_t(pid), SIGKILL);
    bounded("a killed program", [&] {
        while (child.state() != QProcess::NotRunning)
            child.waitForFinished(100);
    });
}

} // namespace fenra::test
