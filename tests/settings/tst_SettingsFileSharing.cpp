// One settings file shared, as Qt's settings object lets it be shared:
// threads of one program and programs running at once each keep every
// change they were told was saved, and each sees the others' changes; the
// lock is taken beside the real file and said when it cannot be made; and a
// file is never read as empty because the way to Qt's reader (/proc) is
// missing. The programs are copies of this test program running the
// SettingsFileChild tests.

#include "settings/IniText.h"
#include "settings/Settings_info.h"
#include "settings/SettingsFile.h"
#include "settings/RegularFile.h"
#include "support/Bounded.h"
#include "support/SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using fenra::test::SmallDisk;
using fenra::test::bounded;
using fenra::test::bytesOf;

namespace {

const QString kNotSaved = QStringLiteral("\n所做的更改没有保存,已保存的设置保持不变。");

// What the stores tell the user, recorded.
struct Said
{
    Said()
    {
        setSettingsWarningHandler([this](const QString& text) { texts << text; });
    }
    ~Said() { setSettingsWarningHandler(nullptr); }
    QStringList texts;
};

// The keys of the file as Qt's reader alone reads them.
QMap<QString, QVariant> inFile(const QString& path)
{
    QMap<QString, QVariant> values;
    QString why;
    EXPECT_TRUE(readIniText(bytesOf(path), values, &why)) << why.toStdString();
    return values;
}

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// A child waits here for its parent's word, so that both start at once.
void waitForGo()
{
    char line[32];
    ASSERT_NE(std::fgets(line, sizeof line, stdin), nullptr) << "the parent went away";
}

// A copy of this program running SettingsFileChild.<test> with `env` added.
std::unique_ptr<QProcess> startChild(const QString& test, const QStringList& env,
                                     const QStringList& wrapper = {})
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : env)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    child->setProcessEnvironment(environment);
    const QStringList arguments{QCoreApplication::applicationFilePath(), "--gtest_also_run_disabled_tests",
                                "--gtest_filter=SettingsFileChild." + test};
    if (wrapper.isEmpty())
        child->start(arguments[0], arguments.mid(1));
    else
        child->start(wrapper[0], wrapper.mid(1) + arguments);
    return child;
}

// A copy of this program changing the file at `path` (SettingsFileChild.Changes)
// for each side, with `what` (its count or its rounds) added.
std::vector<std::unique_ptr<QProcess>> startChangers(const QString& path, const QStringList& sides,
                                                     const QString& what)
{
    std::vector<std::unique_ptr<QProcess>> children;
    for (const QString& side : sides)
        children.push_back(
            startChild("DISABLED_Changes", {"FENRA_CHANGE_FILE=" + path, "FENRA_CHANGE_SIDE=" + side, what}));
    return children;
}

// Reads the child's output until it holds `line` or the child ended.
bool waitForLine(QProcess& child, const QByteArray& line, QByteArray& output)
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

void finish(QProcess& child, QByteArray& output)
{
    child.closeWriteChannel();
    while (child.state() != QProcess::NotRunning)
        child.waitForFinished(100);
    output += child.readAllStandardOutput() + child.readAllStandardError();
}

QString sideKey(const QString& side, int i)
{
    return QStringLiteral("%1/%2").arg(side).arg(i);
}

} // namespace

// A program changing the file: FENRA_CHANGE_COUNT keys of its side at once
// (removing one in ten of them again), then FENRA_CHANGE_ROUNDS single
// changes, each when its parent says. Each key it was told was saved is
// then in the file and seen by its stores.
TEST(SettingsFileChild, DISABLED_Changes)
{
    const QString path = qEnvironmentVariable("FENRA_CHANGE_FILE");
    const QString side = qEnvironmentVariable("FENRA_CHANGE_SIDE");
    const int count = qEnvironmentVariableIntValue("FENRA_CHANGE_COUNT");
    const int rounds = qEnvironmentVariableIntValue("FENRA_CHANGE_ROUNDS");
    ASSERT_FALSE(path.isEmpty());
    SettingsFile store(path);
    say("@ready");
    if (count > 0) {
        waitForGo();
        QStringList saved;
        QStringList removed;
        for (int i = 0; i < count; ++i) {
            if (store.setValue(sideKey(side, i), i))
                saved << sideKey(side, i);
            else
                ADD_FAILURE() << "not saved: " << i;
            if (i % 10 == 9 && store.remove(sideKey(side, i - 1))) {
                saved.removeOne(sideKey(side, i - 1));
                removed << sideKey(side, i - 1);
            }
        }
        const QMap<QString, QVariant> file = inFile(path);
        for (const QString& key : saved) {
            EXPECT_TRUE(file.contains(key)) << key.toStdString();
            EXPECT_TRUE(SettingsFile(path).contains(key)) << key.toStdString();
        }
        for (const QString& key : removed)
            EXPECT_FALSE(file.contains(key)) << key.toStdString();
        say("@changed");
    }
    for (int round = 0; round < rounds; ++round) {
        waitForGo();
        EXPECT_TRUE(store.setValue(QStringLiteral("round%1/%2").arg(round).arg(side), side));
        say(QStringLiteral("@done %1").arg(round).toUtf8().constData());
    }
}

// Two programs changing 300 keys each at the same time keep every one of
// both (Qt's settings object merged them under its lock; a store that
// wrote its whole copy kept 0 of one side's); the parent's store, made
// before, keeps its own key and sees theirs.
TEST(SettingsFile, TwoProgramsChangingTheFileAtOnceKeepEveryChange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.ini");
    SettingsFile mine(path);
    ASSERT_TRUE(mine.setValue("parent/before", "kept"));
    constexpr int kCount = 300;
    const QStringList sides{"a", "b"};
    std::vector<std::unique_ptr<QProcess>> children =
        startChangers(path, sides, QStringLiteral("FENRA_CHANGE_COUNT=%1").arg(kCount));
    std::vector<QByteArray> outputs(2);
    bounded("two programs changing one file", [&] {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(waitForLine(*children[i], "@ready", outputs[i])) << outputs[i].constData();
        for (auto& child : children) {
            child->write("go\n");
            child->waitForBytesWritten();
        }
        for (int i = 0; i < 2; ++i) {
            finish(*children[i], outputs[i]);
            EXPECT_EQ(children[i]->exitCode(), 0) << outputs[i].constData();
        }
    });
    const QMap<QString, QVariant> file = inFile(path);
    for (const QString& side : sides) {
        int kept = 0;
        for (int i = 0; i < kCount; ++i) {
            const bool removed = i % 10 == 8;
            EXPECT_EQ(file.contains(sideKey(side, i)), !removed) << sideKey(side, i).toStdString();
            if (!removed && file.value(sideKey(side, i)).toInt() == i)
                ++kept;
        }
        EXPECT_EQ(kept, kCount - kCount / 10) << side.toStdString();
    }
    EXPECT_EQ(file.value("parent/before"), "kept");
    // sync() reads what the others wrote; the parent's next change keeps it.
    EXPECT_TRUE(mine.sync());
    EXPECT_EQ(mine.allKeys().size(), 2 * (kCount - kCount / 10) + 1);
    EXPECT_EQ(mine.value(sideKey("b", kCount - 1)).toInt(), kCount - 1);
    ASSERT_TRUE(mine.setValue("parent/after", "written"));
    EXPECT_EQ(inFile(path).size(), 2 * (kCount - kCount / 10) + 2);
}

// One change each at the same moment, twenty times over: none is lost
// (one in two was, in nine of twenty trials, without a lock every program
// sees).
TEST(SettingsFile, OneChangeEachAtTheSameMomentLosesNone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.ini");
    constexpr int kRounds = 20;
    const QStringList sides{"a", "b"};
    std::vector<std::unique_ptr<QProcess>> children =
        startChangers(path, sides, QStringLiteral("FENRA_CHANGE_ROUNDS=%1").arg(kRounds));
    std::vector<QByteArray> outputs(2);
    QStringList lost;
    bounded("one change each at once", [&] {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(waitForLine(*children[i], "@ready", outputs[i])) << outputs[i].constData();
        for (int round = 0; round < kRounds; ++round) {
            for (auto& child : children)
                child->write("go\n");
            for (auto& child : children)
                child->waitForBytesWritten();
            const QByteArray done = QStringLiteral("@done %1\n").arg(round).toUtf8();
            for (int i = 0; i < 2; ++i)
                ASSERT_TRUE(waitForLine(*children[i], done, outputs[i])) << outputs[i].constData();
            const QMap<QString, QVariant> file = inFile(path);
            for (const QString& side : sides)
                if (file.value(QStringLiteral("round%1/%2").arg(round).arg(side)) != side)
                    lost << QStringLiteral("round %1, %2").arg(round).arg(side);
        }
        for (int i = 0; i < 2; ++i) {
            finish(*children[i], outputs[i]);
            EXPECT_EQ(children[i]->exitCode(), 0) << outputs[i].constData();
        }
    });
    EXPECT_TRUE(lost.isEmpty()) << lost.join("; ").toStdString();
}

// Stores of one file in threads of one program, each its own object, all
// at once: every change is kept, and seen at once by another store of the
// file in the same program (Qt's settings object is reentrant so).
TEST(SettingsFile, ThreadsOfOneProgramKeepEveryChangeAndSeeItAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("threads.ini");
    constexpr int kThreads = 4;
    constexpr int kCount = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&path, t] {
            const QString side = QStringLiteral("t%1").arg(t);
            for (int i = 0; i < kCount; ++i) {
                SettingsFile store(path);
                EXPECT_TRUE(store.setValue(sideKey(side, i), i));
                EXPECT_EQ(SettingsFile(path).value(sideKey(side, i)).toInt(), i);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const QMap<QString, QVariant> file = inFile(path);
    EXPECT_EQ(file.size(), kThreads * kCount);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kCount; ++i)
            EXPECT_EQ(file.value(sideKey(QStringLiteral("t%1").arg(t), i)).toInt(), i);
}

// The lock is made in the real file's folder, after links: a file in a
// folder that takes no new file is refused, saying so, and left as it was;
// a link there to a file in a folder that does is written.
TEST(SettingsFile, TheLockIsBesideTheRealFileAndSaidWhenItCannotBeMade)
{
    SmallDisk noRoom(96, 8);
    if (!noRoom.mounted())
        GTEST_SKIP() << "no small disk to fill: " << noRoom.whyNotMounted().toStdString();
    QTemporaryDir roomy;
    const QString own = noRoom.filePath("own.ini");
    const QString link = noRoom.filePath("link.ini");
    const QString real = roomy.filePath("real.ini");
    ASSERT_TRUE(SettingsFile(own).setValue("kept", "old"));
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(noRoom.fill());
    ASSERT_FALSE(QFile(noRoom.filePath("probe")).open(QIODevice::WriteOnly)) << "the folder still takes files";
    const QByteArray before = bytesOf(own);
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System;
    const QStringList entries = QDir(noRoom.path()).entryList(all);
    Said said;

    EXPECT_FALSE(SettingsFile(own).setValue("changed", "new"));
    EXPECT_EQ(bytesOf(own), before);
    EXPECT_EQ(SettingsFile(own).value("changed"), QVariant());
    EXPECT_EQ(said.texts, QStringList{QStringLiteral("设置文件无法保存:无法在它的文件夹中建立锁文件(%1):%2")
                                          .arg(writeErrorText(ENOSPC), own + ".lock")
                                      + kNotSaved});

    EXPECT_TRUE(SettingsFile(link).setValue("changed", "new"));
    EXPECT_EQ(inFile(real).value("changed"), "new");
    EXPECT_EQ(QDir(roomy.path()).entryList(all), QStringList{"real.ini"});
    EXPECT_EQ(QDir(noRoom.path()).entryList(all), entries);
    EXPECT_EQ(said.texts.size(), 1);
}

// Run where /proc is missing: the file is read all the same, through a
// temporary file, and a change keeps its keys; with no temporary folder
// either, the store says why it cannot read the file and writes nothing
// over it (it was read as empty, and the first change wiped it).
TEST(SettingsFileChild, DISABLED_WithoutProc)
{
    ASSERT_FALSE(QFileInfo::exists("/proc/self/fd")) << "runs where /proc is missing";
    const QString path = qEnvironmentVariable("FENRA_NOPROC_FILE");
    const QByteArray before = bytesOf(path);
    Said said;
    SettingsFile store(path);
    if (qEnvironmentVariable("FENRA_NOPROC_EXPECT") == "read") {
        EXPECT_EQ(store.value("kept"), "old");
        EXPECT_TRUE(store.setValue("changed", "new"));
        EXPECT_TRUE(bytesOf(path).contains("kept=old")) << bytesOf(path).constData();
        EXPECT_TRUE(bytesOf(path).contains("changed=new")) << bytesOf(path).constData();
        EXPECT_TRUE(said.texts.isEmpty()) << said.texts.join('\n').toStdString();
    } else {
        EXPECT_FALSE(store.sync());
        EXPECT_FALSE(store.setValue("changed", "new"));
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(said.texts,
                  QStringList{QStringLiteral("设置文件无法读取(/proc不可用,临时文件也无法建立(%1)):%2")
                                  .arg(QString::fromLocal8Bit(std::strerror(ENOENT)), path)
                              + kNotSaved});
    }
    say("@ran");
}

TEST(SettingsFile, AFileIsNeverReadAsEmptyWhereProcIsMissing)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        QString temporary; // TMPDIR
        const char* expect;
    } cases[] = {
        {"with a temporary folder", dir.path(), "read"},
        {"without one", dir.filePath("missing"), "refuse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.ini").arg(c.expect));
        {
            QSettings raw(path, QSettings::IniFormat);
            raw.setValue("kept", "old");
        }
        // A mount namespace of its own, /proc hidden under an empty folder.
        std::unique_ptr<QProcess> child =
            startChild("DISABLED_WithoutProc",
                       {"FENRA_NOPROC_FILE=" + path, "FENRA_NOPROC_EXPECT=" + QString(c.expect), "TMPDIR=" + c.temporary},
                       {"unshare", "-Urm", "sh", "-c", "mount -t tmpfs none /proc && exec \"$@\"", "sh"});
        QByteArray output;
        bounded("a program without /proc", [&] { finish(*child, output); });
        if (!output.contains("[ RUN      ] SettingsFileChild.DISABLED_WithoutProc"))
            GTEST_SKIP() << "no mount namespace to hide /proc in: " << output.constData();
        EXPECT_EQ(child->exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("@ran")) << output.constData();
    }
}
