// The settings stores where flock is carried out as a whole-file POSIX
// write lock, as over NFS: this program's flock is one, so the lock file
// must be open for writing, and the lock, owned by the process, is let go
// when any descriptor of the file closes. Changes are saved, and those of
// threads at once each kept.

#include "settings/IniText.h"
#include "settings/SettingsFile.h"
#include "settings/Settings_info.h"
#include "support/SettingsSaid.h"
#include "support/FlockOverNfs.h"
#include "support/SmallDisk.h"

#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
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
