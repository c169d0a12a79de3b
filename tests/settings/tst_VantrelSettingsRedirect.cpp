/*
 * Checks which data folder a newly started process picks, depending on the folder recorded under
 * "appdatadir" in the default QSettings. The main test changes that record, then runs this same
 * executable again with FENRA_SETTINGS_HOME set and a filter for the child test, whose DATA= line
 * it reads back. The last test checks the names that decide where the record is kept.
 */
#include "support/TemporarySettingsHome.h"
#include "settings/VantrelSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <cstdio>
#include <gtest/gtest.h>

// singleton() follows the redirect only when it first makes the object, so
// each case runs in a fresh copy of this program that prints appDataLocation().
TEST(VantrelSettingsRedirect, ChildPrintsDataLocation)
{
    // In an ordinary run the variable is unset and this test skips itself.
    if (!qEnvironmentVariableIsSet("FENRA_SETTINGS_HOME"))
        GTEST_SKIP() << "runs as the child of the other test";
    fenra::test::useTemporarySettingsHome();
    std::printf("DATA=%s\n", qPrintable(VantrelSettings::singleton()->appDataLocation()));
    std::fflush(stdout);
}

namespace {

// Failures come back as texts in angle brackets, which equal no folder, so the caller's comparison
// fails and shows the reason.
QString childDataLocation(const QString& home)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FENRA_SETTINGS_HOME", home);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=VantrelSettingsRedirect.ChildPrintsDataLocation"});
    if (!child.waitForFinished(30000)) {
        // The killed child is waited for, so that it has ended before its QProcess is destroyed.
        child.kill();
        child.waitForFinished();
        return QStringLiteral("<timed out>");
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // The test framework prints lines of its own around ours, so the mark is searched for. Adding
    // 5 skips "DATA=", and section() cuts at the line's end.
    const int at = out.indexOf("DATA=");
    return at < 0 ? QStringLiteral("<no output>") : out.mid(at + 5).section('\n', 0, 0);
}

} // namespace

TEST(VantrelSettingsRedirect, FollowsTheRecordedFolderOnlyWhenItHoldsTheStore)
{
    const QString home = fenra::test::useTemporarySettingsHome();
    QSettings defaults;
    // These are ASSERTs because the test writes to this file below: it must stop if the path is
    // not inside the temporary home.
    ASSERT_FALSE(defaults.fileName().contains("Unknown Organization"));
    ASSERT_TRUE(defaults.fileName().startsWith(home)) << defaults.fileName().toStdString();
    const QString local = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    ASSERT_TRUE(local.startsWith(home));

    EXPECT_EQ(childDataLocation(home), local);

    QTemporaryDir moved;
    defaults.setValue("appdatadir", moved.path());
    // The child is another process and sees the record only once it is on disk.
    defaults.sync();
    EXPECT_EQ(childDataLocation(home), local); // no "vantrel.ini" there: ignored

    // setAppDataLocally copies the store and records the folder; the next
    // start follows it.
    VantrelSettings* running = VantrelSettings::singleton();
    running->setTheme("light");
    running->setAppDataLocally(moved.path());
    ASSERT_TRUE(QFile::exists(moved.filePath("vantrel.ini")));
    EXPECT_EQ(QSettings(moved.filePath("vantrel.ini"), QSettings::IniFormat).value("theme").toString(), "light");
    // The running process stays on its old folder; only a new start moves.
    EXPECT_EQ(VantrelSettings::singleton()->appDataLocation(), local);
    EXPECT_EQ(childDataLocation(home), moved.path());
}

TEST(VantrelSettingsRedirect, NamesAreTheProgramsOwn)
{
    fenra::test::useTemporarySettingsHome();
    EXPECT_EQ(QCoreApplication::organizationName(), ORGANIZATION_Name);
    EXPECT_EQ(QCoreApplication::applicationName(), APPLICATION_Name);
    // Default-constructed and explicitly named settings must open one file, or a record written
    // through one would be missed through the other.
    EXPECT_EQ(QSettings().fileName(), QSettings(ORGANIZATION_Name, APPLICATION_Name).fileName());
}
