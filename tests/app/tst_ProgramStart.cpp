#include "ShellTestKit.h"
#include "support/FixtureVideo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As root the program would read a file whatever its mode; without these two
// capabilities it is held to the mode as any other user.
void withoutFileAccessOverride()
{
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

// The effective capabilities of a running process, from /proc.
quint64 effectiveCapabilities(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return ~quint64(0);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    return ~quint64(0);
}

// Starts the real program under `home` (with the extra variables of `env`),
// waits for `warning`, lets it run a moment and ends it as the desktop would.
void startWarnsAndEnds(const QString& home, const QByteArray& warning, const QProcessEnvironment& env = {})
{
    QProcess program;
    QProcessEnvironment environment = fenra::test::programEnvironment(home);
    for (const QString& name : env.keys())
        environment.insert(name, env.value(name));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setChildProcessModifier(withoutFileAccessOverride);
    QByteArray output;
    QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
    // The driven program where videos are queued at launch.
    const bool driven = environment.contains("FENRA_AUTOSTART_VIDEOS");
    program.start(QCoreApplication::applicationDirPath() + (driven ? "/fenra-driven" : "/fenra"), {});
    ASSERT_TRUE(program.waitForStarted(120000));
    const auto cleanup = qScopeGuard([&] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    });
    constexpr quint64 kOverrides = (quint64(1) << CAP_DAC_OVERRIDE) | (quint64(1) << CAP_DAC_READ_SEARCH);
    ASSERT_EQ(effectiveCapabilities(program.processId()) & kOverrides, 0u) << "the program may read any file";

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return output.contains(warning) || program.state() == QProcess::NotRunning; }, 120000));
    ASSERT_TRUE(output.contains(warning)) << "no warning; the program says:\n" << output.right(2000).constData();
    // Past the warning, the program runs its window and ends on request.
    QTest::qWait(1000);
    ASSERT_EQ(program.state(), QProcess::Running) << output.right(2000).constData();
    ::kill(pid_t(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.right(2000).constData();
    EXPECT_EQ(program.exitCode(), 0);
}

} // namespace

// The real program with a settings file it cannot read where its own
// belongs, or where the editor settings keep theirs: every settings store
// would wait on a FIFO for ever, read a huge file whole, or start empty
// without a word and lose what is saved over it. It starts (and opens an
// editor) all the same, warns with the file's path and the reason, and ends
// cleanly; the file stays as it was.
TEST(ProgramStart, ASettingsFileItCannotReadIsWarnedAboutAndLeftAlone)
{
    const struct
    {
        const char* name;
        std::function<bool(const QByteArray& path)> make;
        QString warning; // %1: the file's path
    } cases[] = {
        {"a FIFO", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; },
         QStringLiteral("设置文件不是普通文件(是管道、设备或文件夹),无法读取:%1")},
        // Announces 1 TB and holds nothing.
        {"a sparse file of 1 TB",
         [](const QByteArray& path) {
             QFile file(QFile::decodeName(path));
             return file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 40);
         },
         QStringLiteral("设置文件过大(超过64 MB),无法读取:%1")},
        {"a file nobody may read",
         [](const QByteArray& path) {
             QFile file(QFile::decodeName(path));
             return file.open(QIODevice::WriteOnly) && file.write("[user_info]\nuserEmail=ann@example.com\n") > 0
                 && ::chmod(path.constData(), 0) == 0;
         },
         QStringLiteral("设置文件无法读取(%1):%2").arg(QString::fromLocal8Bit(std::strerror(EACCES)), "%1")},
    };
    // The settings files the program reads: its own at start-up, the editor
    // settings' recent files and store in a data folder of their own when
    // the editor's first window is made (as 编辑 makes it).
    const struct
    {
        const char* name;
        const char* folder; // under the home
        const char* file;
        bool editor;
    } files[] = {
        {"fenra.conf", ".config/qerno", "fenra.conf", false},
        {"recent.ini", ".local/share/qerno/fenra", "recent.ini", true},
        {"vantrel.ini", "moved data", "vantrel.ini", true},
    };
    QString video;
    for (const auto& f : files) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            QTemporaryDir home;
            const QString folder = home.filePath(f.folder);
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + "/" + f.file;
            if (std::string(f.file) == "vantrel.ini") {
                ASSERT_TRUE(QDir().mkpath(home.filePath(".config/qerno")));
                QFile conf(home.filePath(".config/qerno/fenra.conf"));
                ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
                conf.write("[General]\nappdatadir=" + folder.toUtf8() + "\n");
            }
            QProcessEnvironment env;
            if (f.editor) {
                if (video.isEmpty()) {
                    fenra::test::FixtureVideoSpec spec;
                    spec.frames = 25;
                    spec.audio = false;
                    video = fenra::test::FixtureVideo::make(spec);
                    ASSERT_FALSE(video.isEmpty());
                }
                env.insert("FENRA_AUTOSTART_VIDEOS", video);
                env.insert("FENRA_AUTOSTART_EDITOR", "1");
            }
            const QByteArray native = QFile::encodeName(path);
            ASSERT_TRUE(c.make(native));
            struct stat before {};
            ASSERT_EQ(::stat(native.constData(), &before), 0);

            QString warning = c.warning.arg(path);
            if (f.editor)
                warning += QStringLiteral("\n本次运行使用默认设置,所做的设置不会保存。");
            startWarnsAndEnds(home.path(), warning.toUtf8(), env);

            struct stat after {};
            ASSERT_EQ(::stat(native.constData(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        }
    }
}

// The program as it ships takes no directions from its environment: queuing
// videos, showing an editor or opening its dialogs at launch is the driven
// program's (the end-to-end tests'), and the program that draws the rows'
// pictures is the one beside it.
TEST(ProgramStart, TheShippedProgramTakesNoDirectionsFromItsEnvironment)
{
    QFile program(QCoreApplication::applicationDirPath() + "/fenra");
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    for (const char* name : {"FENRA_AUTOSTART", "FENRA_TASK_PICTURE"})
        EXPECT_FALSE(bytes.contains(name)) << name;
}
