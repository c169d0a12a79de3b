// The program's own settings store in a home folder whose name is no text
// (bytes that are no UTF-8, as an older system or another locale named it):
// the file goes into that very folder, and nothing is made under the name
// its text would give.

#include "settings/SettingsFile.h"
#include "settings/Settings_info.h"
#include "support/LinkLayouts.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Run as a child with the home it is given: one change of the program's
// own store.
TEST(SettingsHomeChild, DISABLED_ChangesOnce)
{
    setProgramNames();
    const bool saved = SettingsFile().setValue("changed", "new");
    std::printf("%s\n", saved ? "@saved" : "@refused");
}

TEST(SettingsHome, TheStoreGoesIntoAHomeWhoseNameIsNoText)
{
    QTemporaryDir top;
    const QByteArray root = QFile::encodeName(top.path());
    const QByteArray home = root + "/home-\xff\xfe";
    ASSERT_EQ(::mkdir(home.constData(), 0700), 0);
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("HOME", home.constData(), 1);
        ::setenv("FENRA_TEST_HOME", home.constData(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::execl(program.constData(), program.constData(), "--gtest_also_run_disabled_tests",
                "--gtest_filter=SettingsHomeChild.DISABLED_ChangesOnce", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The store's file is the one file written, under the home's own bytes.
    const QList<QByteArray> entries = fenra::test::snapshot(root);
    QList<QByteArray> files;
    for (const QByteArray& entry : entries)
        if (entry.contains(" f "))
            files << entry;
    ASSERT_EQ(files.size(), 1) << entries.join('\n').toStdString();
    EXPECT_TRUE(files.first().startsWith("/home-\xff\xfe/.config/")) << files.first().toStdString();
    EXPECT_TRUE(files.first().contains("changed=new")) << files.first().toStdString();
    for (const QByteArray& entry : entries)
        EXPECT_FALSE(entry.contains("\xef\xbf\xbd")) << entry.toStdString();
    fenra::test::removeTree(top.path());
}
