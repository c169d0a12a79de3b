#include "ShellTestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The real program with a FIFO where its settings file belongs: every
// settings store would wait on it for ever. It starts all the same, warns
// with the file's path, and ends cleanly; the FIFO stays as it was.
TEST(ProgramStart, ASettingsFileThatIsAFifoIsWarnedAboutNotWaitedOn)
{
    QTemporaryDir home;
    const QString folder = home.filePath(".config/qerno");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = folder + "/fenra.conf";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QProcess program;
    QProcessEnvironment env = fenra::test::programEnvironment(home.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
    program.start(QCoreApplication::applicationDirPath() + "/fenra", {});
    ASSERT_TRUE(program.waitForStarted(10000));
    const auto cleanup = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });

    const QByteArray warning = QStringLiteral("设置文件不是普通文件(是管道、设备或文件夹),无法读取:%1").arg(fifo).toUtf8();
    ASSERT_TRUE(QTest::qWaitFor([&] { return output.contains(warning); }, 30000))
        << "no warning; the program says:\n" << output.right(2000).constData();
    // Past the warning, the program runs its window and ends on request.
    QTest::qWait(1000);
    ASSERT_EQ(program.state(), QProcess::Running) << output.right(2000).constData();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.right(2000).constData();
    EXPECT_EQ(program.exitCode(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
