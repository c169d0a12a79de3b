// The program's settings store when its folder (~/.config, as dotfile
// managers make it) is a link, and links inside lead on with "..": a change
// goes to the file the system reaches through them, each step taken from
// the folder it really lies in, and is there at the next start; nothing is
// made anywhere else. Each start is a fresh copy of this program on the
// case's home.

#include "support/FileTree.h"
#include "support/TemporarySettingsHome.h"
#include "settings/IniText.h"
#include "settings/SettingsFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

// One start of the program on FENRA_SETTINGS_HOME: sets FENRA_SET_VALUE
// under "k" when given, and prints what the store then holds.
TEST(SettingsInLinkedFolders, DISABLED_Start)
{
    fenra::test::useTemporarySettingsHome();
    SettingsFile store;
    if (qEnvironmentVariableIsSet("FENRA_SET_VALUE"))
        std::printf("SET=%d\n", int(store.setValue("k", qEnvironmentVariable("FENRA_SET_VALUE"))));
    std::printf("VALUE=%s\n", qPrintable(store.value("k", "none").toString()));
    std::fflush(stdout);
}

using fenra::test::tree;

namespace {

// What one start on `home` printed.
QString start(const QString& home, const QString& setValue = QString())
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FENRA_SETTINGS_HOME", home);
    if (!setValue.isNull())
        env.insert("FENRA_SET_VALUE", setValue);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=SettingsInLinkedFolders.DISABLED_Start"});
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        return "<timed out>";
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    QStringList said;
    for (const QString& line : out.split('\n'))
        if (line.startsWith("SET=") || line.startsWith("VALUE="))
            said << line;
    return said.join(' ');
}

bool makeLink(const QString& link, const char* target)
{
    return QDir().mkpath(QFileInfo(link).path()) && ::symlink(target, QFile::encodeName(link).constData()) == 0;
}

void put(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(SettingsInLinkedFolders, AChangeGoesWhereTheLinksLeadAndIsThereAtTheNextStart)
{
    // The store's file from the home, as QSettings names it: <folder>/<org>/<app>.conf.
    const QString ownHome = fenra::test::useTemporarySettingsHome();
    const QString file = QDir(ownHome).relativeFilePath(SettingsFile().fileName());
    const QString settingsFolder = QFileInfo(QFileInfo(file).path()).path(); // ~/.config
    const QString organisation = QFileInfo(QFileInfo(file).path()).fileName();
    const QString name = QFileInfo(file).fileName();
    ASSERT_FALSE(settingsFolder.isEmpty());
    // Links are made from `at`, the folder holding the settings folder.
    const struct
    {
        const char* name;
        std::function<void(const QString& at)> make;
        const char* real; // the store's file, from `at` ("<org>", "<name>": the organisation's folder, the file's name)
        bool existed;
    } cases[] = {
        {"the settings folder a link, the store not made yet",
         [&](const QString& at) {
             ASSERT_TRUE(QDir().mkpath(at + "/dotfiles/config"));
             ASSERT_TRUE(makeLink(at + "/" + QFileInfo(settingsFolder).fileName(), "dotfiles/config"));
         },
         "dotfiles/config/<org>/<name>", false},
        {"the settings folder a link, the store a relative link climbing out of it",
         [&](const QString& at) {
             ASSERT_TRUE(makeLink(at + "/" + QFileInfo(settingsFolder).fileName(), "dotfiles/config"));
             ASSERT_TRUE(makeLink(QStringLiteral("%1/dotfiles/config/%2/%3").arg(at, organisation, name),
                                  "../../shared/store.conf"));
             put(at + "/dotfiles/shared/store.conf", "[General]\nk=old\n");
         },
         "dotfiles/shared/store.conf", true},
        {"the same link to a store not made yet",
         [&](const QString& at) {
             ASSERT_TRUE(makeLink(at + "/" + QFileInfo(settingsFolder).fileName(), "dotfiles/config"));
             ASSERT_TRUE(makeLink(QStringLiteral("%1/dotfiles/config/%2/%3").arg(at, organisation, name),
                                  "../../shared/store.conf"));
             ASSERT_TRUE(QDir().mkpath(at + "/dotfiles/shared"));
         },
         "dotfiles/shared/store.conf", false},
        {"the settings folder a link climbing out of a linked folder, the organisation's a relative link",
         [&](const QString& at) {
             ASSERT_TRUE(makeLink(at + "/stow/current", "v2/inner"));
             ASSERT_TRUE(QDir().mkpath(at + "/stow/v2/inner"));
             ASSERT_TRUE(makeLink(at + "/" + QFileInfo(settingsFolder).fileName(), "stow/current/../config"));
             ASSERT_TRUE(makeLink(at + "/stow/v2/config/" + organisation, "../../fenra"));
             put(QStringLiteral("%1/stow/fenra/%2").arg(at, name), "[General]\nk=old\n");
         },
         "stow/fenra/<name>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir top;
        const QString home = top.filePath("home");
        const QString at = QDir(home).filePath(QFileInfo(settingsFolder).path());
        ASSERT_TRUE(QDir().mkpath(at));
        c.make(at);
        const QString real =
            at + "/" + QString::fromUtf8(c.real).replace("<org>", organisation).replace("<name>", name);
        const QStringList before = tree(top.path());

        EXPECT_EQ(start(home), c.existed ? "VALUE=old" : "VALUE=none");
        EXPECT_EQ(start(home, "new"), "SET=1 VALUE=new");
        EXPECT_EQ(start(home), "VALUE=new");
        QMap<QString, QVariant> values;
        QFile written(real);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << real.toStdString();
        ASSERT_TRUE(readIniText(written.readAll(), values));
        EXPECT_EQ(values.value("k"), "new");
        // Only the store's file and, when it was not made yet, its folder.
        QStringList expected = before;
        const QString madeFile = QDir(top.path()).relativeFilePath(real);
        if (!c.existed) {
            expected << madeFile;
            const QString folder = QFileInfo(madeFile).path();
            if (!expected.contains(folder))
                expected << folder;
        }
        expected.sort();
        EXPECT_EQ(tree(top.path()), expected);
    }
}
