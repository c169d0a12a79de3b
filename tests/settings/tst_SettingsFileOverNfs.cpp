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
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/syscall.h>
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

namespace {

// A look for leftovers of this program, on another thread, that finds a
// working file the moment its exclusive create has made it: should it open
// the file, it holds its look's lock until the file's maker has locked it
// too, and then closes its descriptor (the moment a lock of the process would
// be let go).
struct LookAtBirth
{
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id maker;
    std::thread::id looker;
    std::thread look;
    bool started = false;
    bool lookLocked = false;
    bool lookDone = false;
    bool makerLocked = false;

    static std::atomic<LookAtBirth*>& current()
    {
        static std::atomic<LookAtBirth*> race{nullptr};
        return race;
    }
    void wait(const std::function<bool()>& until)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Only a guard against a hang: each side reaches its step or ends.
        changed.wait_for(lock, std::chrono::seconds(60), until);
    }
    void made(int folder, const char* name)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (started || std::this_thread::get_id() != maker || !std::strstr(name, kWorkingMark))
                return;
            started = true;
        }
        const int at = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        look = std::thread([this, at, name = QByteArray(name)] {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                looker = std::this_thread::get_id();
            }
            removeIfDead(at, name);
            ::close(at);
            const std::lock_guard<std::mutex> lock(mutex);
            lookDone = true;
            changed.notify_all();
        });
        wait([this] { return lookLocked || lookDone; });
    }
    void locked(int operation)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (std::this_thread::get_id() == looker && (operation & LOCK_NB)) {
            lookLocked = true;
            changed.notify_all();
            lock.unlock();
            wait([this] { return makerLocked; });
        } else if (std::this_thread::get_id() == maker && !(operation & LOCK_NB)) {
            makerLocked = true;
            changed.notify_all();
        }
    }
};

} // namespace

extern "C" int openat(int folder, const char* name, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    const int fd = int(::syscall(SYS_openat, folder, name, flags, mode));
    if (LookAtBirth* race = LookAtBirth::current().load(); race && fd >= 0 && (flags & O_EXCL)) {
        const int error = errno;
        race->made(folder, name);
        errno = error;
    }
    return fd;
}

// A look for leftovers of this program that finds a new working file before
// its maker has marked it as its own never opens it: where the lock is the
// process's, closing that look's descriptor let the new file's lock go, and
// another program then took the live file for a killed write's.
TEST(SettingsFileOverNfs, ALookAtANewWorkingFileLeavesItLocked)
{
    QTemporaryDir dir;
    const Descriptor folder(::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    LookAtBirth race;
    race.maker = std::this_thread::get_id();
    LookAtBirth::current().store(&race);
    fenra::test::afterFlock = [](int, int operation) {
        if (LookAtBirth* race = LookAtBirth::current().load())
            race->locked(operation);
    };
    NewFile file;
    const int made = file.create(folder.get(), "p.fenrapro", 0600);
    if (race.look.joinable())
        race.look.join();
    fenra::test::afterFlock = nullptr;
    LookAtBirth::current().store(nullptr);
    ASSERT_EQ(made, 0);
    ASSERT_TRUE(race.started);
    ASSERT_TRUE(race.lookDone);
    EXPECT_EQ(file.name(), QByteArray(".p.fenrapro.fenra-part-000001"));

    // Another program finds it locked.
    const QByteArray path = QFile::encodeName(dir.filePath(QString::fromLatin1(file.name())));
    const pid_t other = ::fork();
    if (other == 0) {
        const int fd = ::open(path.constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        ::_exit(fd < 0 ? 2 : ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file's lock was let go";
}
