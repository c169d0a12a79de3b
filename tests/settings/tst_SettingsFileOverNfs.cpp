// The settings stores where flock is carried out as a whole-file POSIX
// write lock, as over NFS: this program's flock is one, so the lock file
// must be open for writing, and the lock, owned by the process, is let go
// when any descriptor of the file closes. Changes are saved, and those of
// threads at once each kept.

#include "settings/IniText.h"
#include "settings/SettingsFile.h"
#include "settings/Settings_info.h"
#include "settings/WholeFile.h"
#include "support/SettingsSaid.h"
#include "support/FlockOverNfs.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>
#include <thread>
#include <vector>

using fenra::test::bytesOf;

using fenra::test::Said;
using fenra::test::inFile;

// Every change was refused ("Bad file descriptor") with the lock file open
// only for reading.
TEST(SettingsFileOverNfs, AChangeIsSaved)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("nfs.ini");
    Said said;
    EXPECT_TRUE(SettingsFile(path).setValue("kept", "old"));
    EXPECT_TRUE(SettingsFile(path).setValue("changed", "new"));
    EXPECT_EQ(inFile(path), (QMap<QString, QVariant>{{"kept", "old"}, {"changed", "new"}}));
    EXPECT_TRUE(said.texts.isEmpty()) << said.texts.join('\n').toStdString();
}

// Threads of one program changing the file at once: each change is kept,
// though the lock belongs to the process, not to a thread's descriptor.
TEST(SettingsFileOverNfs, ThreadsKeepEveryChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("threads.ini");
    constexpr int kThreads = 4;
    constexpr int kCount = 50;
    Said said;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&path, t] {
            for (int i = 0; i < kCount; ++i)
                EXPECT_TRUE(SettingsFile(path).setValue(QStringLiteral("t%1/%2").arg(t).arg(i), i));
        });
    for (std::thread& thread : threads)
        thread.join();
    const QMap<QString, QVariant> file = inFile(path);
    EXPECT_EQ(file.size(), kThreads * kCount);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kCount; ++i)
            EXPECT_EQ(file.value(QStringLiteral("t%1/%2").arg(t).arg(i)).toInt(), i);
    EXPECT_TRUE(said.texts.isEmpty()) << said.texts.join('\n').toStdString();
}

// The shared writer's new file stays locked from its making to its end: it
// is written and checked through one descriptor, so no other one's closing
// lets the process's lock go. Another program's write of the same file,
// made while this one's is checked, takes it for live and leaves it; this
// write then finds the file it was to replace replaced, and leaves the
// other's.
TEST(SettingsFileOverNfs, AnotherProgramsWriteLeavesALiveWritesFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.fenrapro");
    ASSERT_EQ(writeWholeFile(path, "old"), 0);
    int theirs = -1;
    nlink_t links = 0;
    const int ours = writeWholeFile(path, "ours", [&](const QString& written) {
        // As if it had been written for long: older than any age a
        // leftover is given.
        const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), old, 0), 0);
        const pid_t other = ::fork();
        if (other == 0)
            ::_exit(writeWholeFile(path, "theirs") == 0 ? 0 : 1);
        int status = -1;
        if (other > 0 && ::waitpid(other, &status, 0) == other && WIFEXITED(status))
            theirs = WEXITSTATUS(status);
        struct stat st {};
        if (::stat(QFile::encodeName(written).constData(), &st) == 0)
            links = st.st_nlink;
        return true;
    });
    EXPECT_EQ(theirs, 0);
    EXPECT_EQ(links, 1u);
    EXPECT_EQ(ours, EEXIST);
    EXPECT_EQ(bytesOf(path), "theirs");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"p.fenrapro"});
}
