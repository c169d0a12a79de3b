// A settings file's lock against another program's hold, as the kernel
// queues its waiters: the program waits in that queue once, however many of
// its changes gave up; the change that comes next joins that wait and takes
// the lock the moment the holder lets go; a refused change names the holder;
// and the program's own threads take turns without refusing each other.
// The holders are children of this program taking the lock as a writer of
// the file does (removing the lock file before they let go) or as the flock
// command does (leaving it).

#include "settings/Settings_info.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsLock.h"
#include "support/Bounded.h"
#include "support/LockHolder.h"
#include "support/SettingsSaid.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using fenra::test::bounded;
using fenra::test::inFile;
using fenra::test::LockHolder;

namespace {

const QString kNotSaved = QStringLiteral("\n所做的更改没有保存,已保存的设置保持不变。");

// What the stores tell the user, from any thread.
struct SaidFromThreads
{
    SaidFromThreads()
    {
        setSettingsWarningHandler([this](const QString& text) {
            const QMutexLocker lock(&mutex);
            texts << text;
        });
    }
    ~SaidFromThreads() { setSettingsWarningHandler(nullptr); }
    QStringList all()
    {
        const QMutexLocker lock(&mutex);
        return texts;
    }
    QMutex mutex;
    QStringList texts;
};

// The refusal of a change whose lock `holder` keeps.
QString heldTooLong(const QString& path, pid_t holder)
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QStringLiteral("设置文件无法保存:另一个程序正占用设置文件(%1,进程号 %2),等了5秒仍未放开(锁文件:%3)")
               .arg(program)
               .arg(holder)
               .arg(path + ".lock")
        + kNotSaved;
}

int entriesOf(const char* folder)
{
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// The threads of this process waiting in the kernel's queue of the file
// `lock`, as its table of locks lists them.
int waitsOfThisProgram(const QByteArray& lock)
{
    struct stat st {};
    if (::stat(lock.constData(), &st) != 0)
        return -1;
    QFile table(QStringLiteral("/proc/locks"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int waits = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 7 && words[1] == "->" && words[5].toLongLong() == ::getpid()
            && words[6].split(':').value(2).toULongLong() == quint64(st.st_ino))
            ++waits;
    }
    return waits;
}

// A folder in memory where there is one: the flushes of a save cost nothing.
QTemporaryDir memoryFolder()
{
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QTemporaryDir(QStringLiteral("/dev/shm/fenra-XXXXXX"))
                                                              : QTemporaryDir();
}

} // namespace

// A holder keeps the lock two seconds past a change it made give up; the
// change that comes next takes the lock when the holder lets it go, whether
// it removed its lock file or not, and is saved: twenty files at once. (The
// refused change's wait got the lock and then waited for the next change,
// which waited for it: refused after its full five seconds.) How soon after
// the holder let go each was saved is printed here and measured by
// bench_settings_lock: a loaded machine stretches it.
TEST(SettingsLock, TheChangeAfterARefusalIsSavedAsSoonAsTheHolderLetsGo)
{
    constexpr int kFiles = 20;
    QTemporaryDir dir = memoryFolder();
    ASSERT_TRUE(dir.isValid());
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        paths << dir.filePath(QStringLiteral("trial%1.ini").arg(i));
        ASSERT_TRUE(SettingsFile(paths.back()).setValue("kept", "old"));
    }
    SaidFromThreads said;
    std::vector<fenra::test::ChangeAfterARefusal> changes;
    bounded("changes beside holders that let go", [&] { changes = fenra::test::changesAfterARefusal(paths); }, 120);
    ASSERT_EQ(changes.size(), size_t(kFiles)) << "a holder could not take its lock";

    double latest = 0;
    for (const fenra::test::ChangeAfterARefusal& change : changes) {
        SCOPED_TRACE(change.path.toStdString());
        EXPECT_FALSE(change.firstSaved);
        EXPECT_TRUE(said.all().contains(heldTooLong(change.path, change.holder)));
        EXPECT_TRUE(change.nextSaved);
        ASSERT_TRUE(change.late.has_value()) << "the holder did not say when it let go";
        EXPECT_GE(change.late->count(), 0) << "saved before the lock was let go";
        latest = std::max(latest, change.late->count());
        const QMap<QString, QVariant> file = inFile(change.path);
        EXPECT_EQ(file.value("next"), "saved");
        EXPECT_EQ(file.value("kept"), "old");
        EXPECT_FALSE(file.contains("first"));
    }
    EXPECT_EQ(said.all().size(), kFiles);
    std::printf("%d changes after a refusal: saved at most %.0f ms after the lock was let go\n", kFiles, latest);
}

// Two hundred changes refused one after another by a holder that never lets
// go leave one thread of the program waiting in the kernel's queue, and one
// descriptor (each left its own: 201 threads); once the holder is gone, the
// next change is saved.
TEST(SettingsLock, RefusedChangesLeaveOneWaitBehind)
{
    constexpr int kChanges = 200;
    QTemporaryDir dir = memoryFolder();
    const QString path = dir.filePath("held.ini");
    const QByteArray lock = QFile::encodeName(path + ".lock");
    ASSERT_TRUE(SettingsFile(path).setValue("kept", "old"));
    auto holder = std::make_unique<LockHolder>(lock, false);
    ASSERT_TRUE(holder->holds());
    SaidFromThreads said;
    const int threadsBefore = entriesOf("/proc/self/task");
    const int descriptorsBefore = entriesOf("/proc/self/fd");

    // One after another, each starting before the last gave up (five
    // seconds each, one at a time, would take a quarter of an hour).
    std::atomic<int> saved{0};
    bounded("changes beside a holder that never lets go", [&] {
        std::vector<std::thread> changes;
        for (int i = 0; i < kChanges; ++i) {
            changes.emplace_back([&, i] {
                if (SettingsFile(path).setValue(QStringLiteral("key%1").arg(i), i))
                    ++saved;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (std::thread& change : changes)
            change.join();
    }, 120);

    EXPECT_EQ(saved, 0);
    // A thread joined may still be listed for a moment as it ends.
    QElapsedTimer listed;
    listed.start();
    while (entriesOf("/proc/self/task") > threadsBefore + 1 && listed.elapsed() < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(entriesOf("/proc/self/task"), threadsBefore + 1);
    EXPECT_EQ(entriesOf("/proc/self/fd"), descriptorsBefore + 1);
    EXPECT_EQ(waitsOfThisProgram(lock), 1);
    EXPECT_EQ(said.all(), QStringList{heldTooLong(path, holder->pid())});

    holder.reset();
    EXPECT_TRUE(SettingsFile(path).setValue("after", "saved"));
    EXPECT_EQ(inFile(path).value("after"), "saved");
    EXPECT_EQ(inFile(path).size(), 2);
}

// The lock alone, against the kernel's queue: changes that give up leave
// the one wait of the program there, which hands the lock to the change
// that joined it; threads of the program take turns, a turn as long as it
// lasts, and none is refused (one was, as another program).
TEST(SettingsLock, OneWaitInTheKernelsQueueAndTurnsAmongThreads)
{
    QTemporaryDir dir = memoryFolder();
    const QByteArray file = QFile::encodeName(dir.filePath("lone.ini"));
    const std::chrono::milliseconds shortWait(50);
    LockHolder holder(file + ".lock", true);
    ASSERT_TRUE(holder.holds());
    for (int i = 0; i < 20; ++i) {
        const SettingsLock refused(file, shortWait);
        EXPECT_TRUE(refused.refusal().startsWith(QStringLiteral("设置文件无法保存:另一个程序正占用设置文件(")))
            << refused.refusal().toStdString();
    }
    EXPECT_EQ(waitsOfThisProgram(file + ".lock"), 1);

    // The next change joins that wait: no other is queued for it.
    QString joined = QStringLiteral("not taken");
    std::thread joiner([&] { joined = SettingsLock(file).refusal(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waitsOfThisProgram(file + ".lock"), 1);
    EXPECT_TRUE(holder.letGo().has_value());
    joiner.join();
    EXPECT_EQ(joined, QString());
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(file + ".lock")));

    // A turn three times as long as the wait for another program.
    std::atomic<bool> holding{false};
    QString second = QStringLiteral("not taken");
    std::thread first([&] {
        const SettingsLock lock(file, shortWait);
        EXPECT_EQ(lock.refusal(), QString());
        holding = true;
        std::this_thread::sleep_for(shortWait * 3);
    });
    while (!holding)
        std::this_thread::yield();
    std::thread next([&] { second = SettingsLock(file, shortWait).refusal(); });
    first.join();
    next.join();
    EXPECT_EQ(second, QString());
}
