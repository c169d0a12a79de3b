// One settings file shared, as Qt's settings object lets it be shared:
// threads of one program and programs running at once each keep every
// change they were told was saved, and each sees the others' changes; the
// lock is taken beside the real file and said when it cannot be made; and a
// file is never read as empty because the way to Qt's reader (/proc) is
// missing. Another program's lock is waited for a few seconds at most, by
// the change alone; what stands at the lock's name is taken only when it is
// a regular file, and what a dead writer left is removed. The programs are
// copies of this test program running the SettingsFileChild tests.

#include "settings/IniText.h"
#include "settings/Settings_info.h"
#include "settings/SettingsFile.h"
#include "settings/RegularFile.h"
#include "support/Bounded.h"
#include "support/ChildPrograms.h"
#include "support/SettingsSaid.h"
#include "support/SmallDisk.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using fenra::test::SmallDisk;
using fenra::test::bounded;
using fenra::test::finish;
using fenra::test::kill;
using fenra::test::say;
using fenra::test::waitForLine;
using fenra::test::bytesOf;

using fenra::test::Said;
using fenra::test::inFile;

namespace {

const QString kNotSaved = QStringLiteral("\n所做的更改没有保存,已保存的设置保持不变。");

// A child waits here for its parent's word, so that both start at once.
void waitForGo()
{
    char line[32];
    ASSERT_NE(std::fgets(line, sizeof line, stdin), nullptr) << "the parent went away";
}

// A copy of this program running SettingsFileChild.<test>.
std::unique_ptr<QProcess> startChild(const QString& test, const QStringList& env, const QStringList& wrapper = {})
{
    return fenra::test::startChild("SettingsFileChild." + test, env, wrapper);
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

QString sideKey(const QString& side, int i)
{
    return QStringLiteral("%1/%2").arg(side).arg(i);
}

// A copy of this program holding the lock of the settings file at `path`
// (SettingsFileChild.HoldsTheLock), returned once it holds it.
std::unique_ptr<QProcess> startHolder(const QString& path)
{
    std::unique_ptr<QProcess> holder = startChild("DISABLED_HoldsTheLock", {"FENRA_LOCK_FILE=" + path});
    QByteArray output;
    bounded("a program taking the lock", [&] { EXPECT_TRUE(waitForLine(*holder, "@held", output)) << output.constData(); });
    return holder;
}

// The refusal of a change whose lock the program `holder` (a copy of this
// one) keeps, named.
QString heldTooLong(const QString& path, qint64 holder)
{
    return QStringLiteral("设置文件无法保存:另一个程序正占用设置文件(%1,进程号 %2),等了5秒仍未放开(锁文件:%3)")
               .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
               .arg(holder)
               .arg(path + ".lock")
        + kNotSaved;
}

const QDir::Filters kAllEntries = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System;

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

// A program holding the lock of FENRA_LOCK_FILE's settings file (its lock
// file made when missing) until it is killed or its parent goes away.
TEST(SettingsFileChild, DISABLED_HoldsTheLock)
{
    const QByteArray lock = QFile::encodeName(qEnvironmentVariable("FENRA_LOCK_FILE") + ".lock");
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0) << std::strerror(errno);
    say("@held");
    char line[8];
    while (std::fgets(line, sizeof line, stdin)) {
    }
}

// A program that may not open files of other users (none but its own, when
// run by a user) changing FENRA_CHANGE_FILE once, saying how it went.
TEST(SettingsFileChild, DISABLED_ChangesOnce)
{
    Said said;
    const bool saved = SettingsFile(qEnvironmentVariable("FENRA_CHANGE_FILE")).setValue("changed", "new");
    say(saved ? "@saved" : "@refused");
    for (const QString& text : said.texts)
        std::printf("@said %s\n", text.toUtf8().constData());
}

// A program holding the lock and never letting it go, running or stopped
// (Ctrl+Z, a debugger): a change waits a few seconds, is refused and the
// user told, the file left as it was (the change waited as long as the
// holder held on). Once the holder is killed, its lock file left behind,
// the next change is saved and the lock file gone.
TEST(SettingsFile, AChangeGivesUpOnAHolderThatNeverLetsGo)
{
    const struct
    {
        const char* name;
        int signal; // sent to the holder once it holds the lock
    } cases[] = {{"running", 0}, {"stopped", SIGSTOP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("held.ini");
        ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
        const QByteArray before = bytesOf(path);
        std::unique_ptr<QProcess> holder = startHolder(path);
        ASSERT_GT(holder->processId(), 0);
        if (c.signal)
            ::kill(pid_t(holder->processId()), c.signal);
        Said said;

        bounded("a change while another program holds the lock",
                [&] { EXPECT_FALSE(SettingsFile(path).setValue("changed", "new")); }, 120);
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(said.texts, QStringList{heldTooLong(path, holder->processId())});

        kill(*holder);
        EXPECT_TRUE(QFileInfo::exists(path + ".lock"));
        EXPECT_TRUE(SettingsFile(path).setValue("changed", "new"));
        EXPECT_EQ(inFile(path).value("changed"), "new");
        EXPECT_FALSE(QFileInfo::exists(path + ".lock"));
        EXPECT_EQ(said.texts.size(), 1);
    }
}

// While another program holds the lock and a change of this one waits for
// it, a thread reading the file's keys and making stores of it goes on: its
// longest read is far below the change's wait (every read of the program
// waited for as long as the change did).
TEST(SettingsFile, ReadsNeverWaitForAnotherProgramsLock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("read.ini");
    ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
    std::unique_ptr<QProcess> holder = startHolder(path);
    const qint64 holderId = holder->processId();
    Said said;
    std::atomic<bool> changing{true};
    std::atomic<int> reads{0};
    qint64 longestRead = 0;
    std::thread reader([&] {
        const SettingsFile store(path);
        while (changing) {
            QElapsedTimer read;
            read.start();
            EXPECT_EQ(store.value("kept"), "old");
            EXPECT_TRUE(store.allKeys().contains("kept"));
            EXPECT_EQ(SettingsFile(path).value("kept"), "old");
            longestRead = std::max(longestRead, read.elapsed());
            ++reads;
        }
    });
    while (reads == 0)
        std::this_thread::yield();

    std::atomic<bool> changed{false};
    bool saved = true;
    qint64 changeWait = 0;
    int readsBefore = reads;
    int readsDuring = 0;
    std::thread changer([&] {
        QElapsedTimer wait;
        wait.start();
        saved = SettingsFile(path).setValue("changed", "new");
        changeWait = wait.elapsed();
        readsDuring = reads - readsBefore;
        changed = true;
    });
    // Should the change wait on, the holder is killed after two minutes.
    QElapsedTimer bound;
    bound.start();
    while (!changed && bound.elapsed() < 120000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!changed)
        kill(*holder);
    changer.join();
    changing = false;
    reader.join();
    kill(*holder);

    EXPECT_FALSE(saved);
    EXPECT_EQ(said.texts, QStringList{heldTooLong(path, holderId)});
    EXPECT_GT(readsDuring, 0);
    EXPECT_LT(longestRead * 2, changeWait) << "longest read " << longestRead << " ms, change " << changeWait << " ms";
}

// Only a regular file at the lock's name is taken as the lock: a FIFO (the
// change blocked in open() for good), a folder or a link there refuses the
// change at once, saying why, and stays.
TEST(SettingsFile, OnlyARegularFileIsTakenAsTheLock)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        std::function<bool(const QByteArray& lock)> make;
    } cases[] = {
        {"a FIFO", [](const QByteArray& lock) { return ::mkfifo(lock.constData(), 0644) == 0; }},
        {"a folder", [](const QByteArray& lock) { return ::mkdir(lock.constData(), 0755) == 0; }},
        {"a link to a file",
         [&](const QByteArray& lock) {
             return QFile(dir.filePath("elsewhere")).open(QIODevice::WriteOnly)
                 && ::symlink(QFile::encodeName(dir.filePath("elsewhere")).constData(), lock.constData()) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".ini");
        ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
        const QByteArray before = bytesOf(path);
        const QByteArray lock = QFile::encodeName(path + ".lock");
        ASSERT_TRUE(c.make(lock)) << std::strerror(errno);
        struct stat made {};
        ASSERT_EQ(::lstat(lock.constData(), &made), 0);
        Said said;

        bounded("a change with no regular file at the lock's name",
                [&] { EXPECT_FALSE(SettingsFile(path).setValue("changed", "new")); }, 120);
        EXPECT_EQ(bytesOf(path), before);
        EXPECT_EQ(said.texts,
                  QStringList{QStringLiteral("设置文件无法保存:锁文件不是普通文件(是链接、管道、设备或文件夹):%1")
                                      .arg(path + ".lock")
                              + kNotSaved});
        struct stat after {};
        ASSERT_EQ(::lstat(lock.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, made.st_ino);
        EXPECT_EQ(after.st_mode, made.st_mode);
    }
}

// What a change killed while writing left beside the file (its lock, and
// its new file under the program's working name holding the whole new
// text, only the user's) is removed by the next change; hidden files of
// other names (the user's own ".shared.ini.Ab3dE9" among them), other
// users' files, folders and links stay.
TEST(SettingsFile, TheNextChangeRemovesWhatAKilledChangeLeft)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.ini");
    ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
    const auto made = [&](const QString& name, int hoursAgo) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nkept=old\nchanged=half\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_TRUE(file.flush());
        const timespec when[2] = {{::time(nullptr) - hoursAgo * 3600, 0}, {::time(nullptr) - hoursAgo * 3600, 0}};
        EXPECT_EQ(::futimens(file.handle(), when), 0);
    };
    made("shared.ini.lock", 1);
    made(".shared.ini.fenra-part-000001", 1);
    made(".shared.ini.Ab3dE9", 1);
    made(".shared.ini.Zz0000", -1);
    made(".shared.ini.bak", 1);
    made(".shared.ini.ab-cd1", 1);
    made(".other.ini.Ab3dE9", 1);
    ASSERT_TRUE(QDir(dir.path()).mkdir(".shared.ini.Qq1111"));
    ASSERT_TRUE(QFile::link(dir.filePath(".shared.ini.Zz0000"), dir.filePath(".shared.ini.Ll2222")));
    if (::geteuid() == 0) {
        made(".shared.ini.Nb3333", 1);
        ASSERT_EQ(::chown(QFile::encodeName(dir.filePath(".shared.ini.Nb3333")).constData(), 65534, 65534), 0);
    }
    QStringList kept = QDir(dir.path()).entryList(kAllEntries);
    kept.removeAll("shared.ini.lock");
    kept.removeAll(".shared.ini.fenra-part-000001");

    EXPECT_TRUE(SettingsFile(path).setValue("changed", "new"));
    EXPECT_EQ(inFile(path).value("changed"), "new");
    EXPECT_EQ(QDir(dir.path()).entryList(kAllEntries).join(' ').toStdString(), kept.join(' ').toStdString());
}

// Another user's lock file left beside the file (what a run as root
// leaves; its own file with no rights, or only reading, when run by a
// user). One the program may open for reading is asked of the kernel:
// taken when nobody holds it (the change saved, the lock gone), waited for,
// then left, when a program does. One it may not open at all cannot be
// asked (the kernel's table of locks names no holder on another device,
// in another pid namespace or on another NFS client): the change is
// refused, naming the lock and its owner, and the lock stays, held or not
// (it was removed by its name when the table named no holder).
TEST(SettingsFile, AnotherUsersLockIsTakenOnlyWhenTheKernelSaysNobodyHoldsIt)
{
    const struct
    {
        const char* name;
        bool readable;
        bool held;
    } cases[] = {
        {"readable, nobody holds it", true, false},
        {"readable, a program holds it", true, true},
        {"not readable, nobody holds it", false, false},
        {"not readable, a program holds it", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("foreign.ini");
        ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
        const QByteArray before = bytesOf(path);
        const QByteArray lock = QFile::encodeName(path + ".lock");
        const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        std::unique_ptr<QProcess> holder;
        if (c.held)
            holder = startHolder(path);
        // Root may open any file: the change is made by a copy of this
        // program without that right, the lock another user's.
        QStringList wrapper;
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(lock.constData(), 65534, 65534), 0);
            wrapper = QStringList{"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
        }
        ASSERT_EQ(::chmod(lock.constData(), c.readable ? 0444 : 0), 0);
        struct stat left {};
        ASSERT_EQ(::stat(lock.constData(), &left), 0);
        const passwd* owner = ::getpwuid(left.st_uid);
        const QString ownerName = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(left.st_uid);

        std::unique_ptr<QProcess> changer =
            startChild("DISABLED_ChangesOnce", {"FENRA_CHANGE_FILE=" + path}, wrapper);
        QByteArray output;
        bounded("a change beside another user's lock", [&] { finish(*changer, output); }, 120);
        EXPECT_EQ(changer->exitCode(), 0) << output.constData();
        if (c.readable && !c.held) {
            EXPECT_TRUE(output.contains("@saved")) << output.constData();
            EXPECT_EQ(inFile(path).value("changed"), "new");
            EXPECT_FALSE(QFileInfo::exists(path + ".lock"));
            continue;
        }
        const QString said = c.readable
            ? heldTooLong(path, holder->processId())
            : QStringLiteral("设置文件无法保存:锁文件属于另一个用户(%1),无法得知是否有程序正占用它;"
                             "如果该用户没有程序在运行,请删除锁文件:%2")
                      .arg(ownerName, path + ".lock")
                  + kNotSaved;
        EXPECT_TRUE(output.contains("@refused\n@said " + said.toUtf8())) << output.constData();
        EXPECT_EQ(bytesOf(path), before);
        struct stat after {};
        ASSERT_EQ(::stat(lock.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, left.st_ino);
        if (holder)
            kill(*holder);
    }
}

// Another user's lock that nobody may ask about, left by a run with sudo
// in a folder that run made too: the user may not delete it there, and is
// told who can instead.
TEST(SettingsFile, AForeignLockInItsOwnersFolderSaysWhoMayRemoveIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to leave another user's lock in his folder";
    QTemporaryDir dir;
    const QString folder = dir.filePath("made-with-sudo");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + "/foreign.ini";
    ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
    const QByteArray lock = QFile::encodeName(path + ".lock");
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::chown(lock.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(lock.constData(), 0), 0);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const passwd* owner = ::getpwuid(65534);
    const QString ownerName = owner ? QString::fromLocal8Bit(owner->pw_name) : QStringLiteral("65534");

    std::unique_ptr<QProcess> changer = startChild(
        "DISABLED_ChangesOnce", {"FENRA_CHANGE_FILE=" + path},
        QStringList{"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"});
    QByteArray output;
    bounded("a change beside a lock its user may not delete", [&] { finish(*changer, output); }, 120);
    EXPECT_EQ(changer->exitCode(), 0) << output.constData();
    const QString said = QStringLiteral("设置文件无法保存:锁文件属于另一个用户(%1),无法得知是否有程序正占用它;"
                                        "它所在的文件夹你无权改动,无法删除它。如果该用户没有程序在运行,"
                                        "请让该用户或管理员删除锁文件,或把这个文件夹交还给你:%2")
                             .arg(ownerName, path + ".lock")
        + kNotSaved;
    EXPECT_TRUE(output.contains("@refused\n@said " + said.toUtf8())) << output.constData();
    EXPECT_EQ(inFile(path).value("kept"), "old");
}

// A hard link planted at the lock's name (to a file of the user's
// elsewhere) is no lock: the change is refused, saying so, and neither the
// file it leads to (its time was set as the lock's when taken) nor the link
// is touched.
TEST(SettingsFile, AHardLinkAtTheLocksNameIsNeverTouched)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("linked.ini");
    ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
    const QByteArray before = bytesOf(path);
    const QByteArray victim = QFile::encodeName(dir.filePath("victim.txt"));
    const QByteArray lock = QFile::encodeName(path + ".lock");
    {
        QFile file(QFile::decodeName(victim));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("mine\n");
    }
    const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, victim.constData(), anHourAgo, 0), 0);
    ASSERT_EQ(::link(victim.constData(), lock.constData()), 0);
    struct stat planted {};
    ASSERT_EQ(::stat(victim.constData(), &planted), 0);
    Said said;

    EXPECT_FALSE(SettingsFile(path).setValue("changed", "new"));
    EXPECT_EQ(bytesOf(path), before);
    EXPECT_EQ(said.texts,
              QStringList{QStringLiteral("设置文件无法保存:锁文件另有别的名字(硬链接),不是设置文件的锁:%1")
                                  .arg(path + ".lock")
                          + kNotSaved});
    struct stat after {};
    ASSERT_EQ(::lstat(lock.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mtim.tv_sec, planted.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, planted.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, planted.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, planted.st_ctim.tv_nsec);
}

// Programs changing one file at once, many changes each, on a disk (ext4)
// and in memory (tmpfs): each waits its turn and every change is kept, none
// refused (a change that polled for the lock with a growing pause lost its
// turn for five seconds and was refused, once in 600 changes in three of
// four trials). Each program checks its own keys; the file holds them all.
TEST(SettingsFile, ManyProgramsChangingAtOnceEachWaitTheirTurn)
{
    QTemporaryDir disk;
    SmallDisk memory(256 * 1024);
    std::vector<std::pair<const char*, QString>> places{{"ext4", disk.path()}};
    if (memory.mounted())
        places.emplace_back("tmpfs", memory.path());
    else
        std::printf("[ SKIPPED  ] tmpfs: %s\n", memory.whyNotMounted().toUtf8().constData());
    const struct
    {
        int programs;
        int count;
    } loads[] = {{4, 150}, {3, 200}};
    for (const auto& [place, folder] : places) {
        for (const auto& load : loads) {
            SCOPED_TRACE(QStringLiteral("%1: %2 programs x %3").arg(place).arg(load.programs).arg(load.count).toStdString());
            const QString path = QDir(folder).filePath(QStringLiteral("busy%1.ini").arg(load.programs));
            QStringList sides;
            for (int i = 0; i < load.programs; ++i)
                sides << QStringLiteral("p%1").arg(i);
            std::vector<std::unique_ptr<QProcess>> children =
                startChangers(path, sides, QStringLiteral("FENRA_CHANGE_COUNT=%1").arg(load.count));
            std::vector<QByteArray> outputs(children.size());
            bounded("programs changing one file at once", [&] {
                for (size_t i = 0; i < children.size(); ++i)
                    ASSERT_TRUE(waitForLine(*children[i], "@ready", outputs[i])) << outputs[i].constData();
                for (auto& child : children) {
                    child->write("go\n");
                    child->waitForBytesWritten();
                }
                for (size_t i = 0; i < children.size(); ++i) {
                    finish(*children[i], outputs[i]);
                    EXPECT_EQ(children[i]->exitCode(), 0) << outputs[i].constData();
                }
            });
            const QMap<QString, QVariant> file = inFile(path);
            int kept = 0;
            for (const QString& side : sides)
                for (int i = 0; i < load.count; ++i)
                    kept += file.contains(sideKey(side, i)) && file.value(sideKey(side, i)).toInt() == i ? 1 : 0;
            const int expected = load.programs * (load.count - load.count / 10);
            EXPECT_EQ(kept, expected);
            EXPECT_EQ(file.size(), expected);
        }
    }
}
