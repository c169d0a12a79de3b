// Exports where flock is carried out as a whole-file POSIX write lock, as
// over NFS: this program's flock is one, so a working file must be open for
// writing to be locked, and the lock belongs to the process (closing any
// descriptor of the file lets it go). The working files of exports that were
// killed are removed; those of live exports, in another program or in this
// one, are kept.

#include "TaskFixture.h"
#include "document/OutputFile.h"
#include "document/VideoExporter.h"
#include "support/FixtureVideo.h"
#include "support/FlockOverNfs.h"
#include "support/MltTestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QStringList entriesIn(const QString& folder)
{
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    found.sort();
    return found;
}

void write(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("left by a killed export");
}

// Another program holding the lock of a live export's working file, until
// this object goes.
class OtherExport
{
public:
    explicit OtherExport(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_release, O_CLOEXEC) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            // Only the ends it uses: it ends when this program does.
            ::close(ready[0]);
            ::close(m_release[1]);
            const int fd = ::open(native.constData(), O_RDWR);
            const char held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            char done;
            (void)!::read(m_release[0], &done, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        m_release[0] = -1;
        char held = 'n';
        m_held = m_child > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~OtherExport()
    {
        if (m_child > 0) {
            const char done = 'x';
            (void)!::write(m_release[1], &done, 1);
            ::waitpid(m_child, nullptr, 0);
        }
        ::close(m_release[1]);
    }
    bool held() const { return m_held; }

private:
    int m_release[2] = {-1, -1};
    pid_t m_child = -1;
    bool m_held = false;
};

bool isPartName(const char* name)
{
    return name[0] == '.' && std::strstr(name, ".fenra-part-");
}

// Another program's export into the same folder, in a child process: at
// each call of sweep() it removes the parts of exports it can lock (a
// whole-file POSIX write lock), which it takes for the leftovers of exports
// that were killed. It uses the system alone (no state of this program).
class OtherSweeper
{
public:
    explicit OtherSweeper(const QString& folder)
    {
        const QByteArray native = QFile::encodeName(folder);
        if (::pipe2(m_ask, O_CLOEXEC) != 0 || ::pipe2(m_answer, O_CLOEXEC) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            // Only the ends it uses: it ends when this program lets go of its own.
            ::syscall(SYS_close, m_ask[1]);
            ::syscall(SYS_close, m_answer[0]);
            char ask;
            while (::read(m_ask[0], &ask, 1) == 1) {
                int counts[2] = {0, 0}; // parts found, removed
                if (DIR* list = ::opendir(native.constData())) {
                    while (const dirent* entry = ::readdir(list)) {
                        if (!isPartName(entry->d_name))
                            continue;
                        ++counts[0];
                        const QByteArray path = native + '/' + entry->d_name;
                        const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW);
                        struct flock lock {};
                        lock.l_type = F_WRLCK;
                        lock.l_whence = SEEK_SET;
                        if (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 && ::unlink(path.constData()) == 0)
                            ++counts[1];
                        if (fd >= 0)
                            ::syscall(SYS_close, fd);
                    }
                    ::closedir(list);
                }
                if (::write(m_answer[1], counts, sizeof counts) != sizeof counts)
                    break;
            }
            ::_exit(0);
        }
        ::syscall(SYS_close, m_ask[0]);
        ::syscall(SYS_close, m_answer[1]);
        m_ask[0] = m_answer[1] = -1;
    }
    ~OtherSweeper()
    {
        for (int fd : {m_ask[0], m_ask[1], m_answer[0], m_answer[1]})
            if (fd >= 0)
                ::syscall(SYS_close, fd);
        if (m_child > 0)
            ::waitpid(m_child, nullptr, 0);
    }
    bool running() const { return m_child > 0; }

    // Sweeps now; returns when the other program is done.
    void sweep()
    {
        const std::lock_guard<std::mutex> one(m_mutex);
        int counts[2] = {0, 0};
        const char ask = 's';
        if (::write(m_ask[1], &ask, 1) != 1 || ::read(m_answer[0], counts, sizeof counts) != sizeof counts)
            return;
        m_found += counts[0];
        m_removed += counts[1];
    }
    int found() const { return m_found; }
    int removed() const { return m_removed; }

private:
    std::mutex m_mutex;
    int m_ask[2] = {-1, -1};
    int m_answer[2] = {-1, -1};
    pid_t m_child = -1;
    std::atomic<int> m_found{0};
    std::atomic<int> m_removed{0};
};

// While one lives, every close of a descriptor of a part in `folder` by this
// program is followed at once by the other program's sweep: the moment a
// process-wide lock would be let go.
class SweepAfterEachClose
{
public:
    SweepAfterEachClose(const QString& folder, OtherSweeper& sweeper)
        : m_folder(QFile::encodeName(folder))
        , m_sweeper(sweeper)
    {
        current().store(this);
    }
    ~SweepAfterEachClose() { current().store(nullptr); }

    static std::atomic<SweepAfterEachClose*>& current()
    {
        static std::atomic<SweepAfterEachClose*> watching{nullptr};
        return watching;
    }
    // Whether `fd` is a descriptor of a part in the folder.
    bool isPart(int fd) const
    {
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))
            return false;
        bool part = false;
        if (DIR* list = ::opendir(m_folder.constData())) {
            while (const dirent* entry = ::readdir(list)) {
                struct stat named {};
                part = part
                    || (isPartName(entry->d_name) && ::fstatat(::dirfd(list), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
                        && named.st_dev == held.st_dev && named.st_ino == held.st_ino);
            }
            ::closedir(list);
        }
        return part;
    }
    void sweep() { m_sweeper.sweep(); }

private:
    QByteArray m_folder;
    OtherSweeper& m_sweeper;
};

} // namespace

extern "C" int close(int fd)
{
    SweepAfterEachClose* watch = SweepAfterEachClose::current().load();
    const bool part = watch && watch->isPart(fd);
    const int result = int(::syscall(SYS_close, fd));
    if (part)
        watch->sweep();
    return result;
}

// A killed export's reservation and part were never removed: the look for
// them opened each read-only, where a write lock cannot be taken. Now the
// batch's reservation and the export each remove them, and keep this
// program's own reservation and another program's live part.
TEST(ExportOverNfs, AKilledExportsWorkingFilesAreRemoved)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString live = dir.filePath(QStringLiteral(".live.mp4.fenra-part-Zz9999.mp4"));
    write(live);
    const OtherExport other(live);
    ASSERT_TRUE(other.held());
    write(dir.filePath(QStringLiteral(".clip.mp4.fenra-reserved")));
    write(dir.filePath(QStringLiteral(".clip.mp4.fenra-part-AbC123.mp4")));

    // The stale reservation no longer keeps its name from the batch.
    OutputFile::Reservation reservation;
    QString error;
    ASSERT_TRUE(reservation.reserve(folder, QStringLiteral("clip"), QStringLiteral("mp4"), &error))
        << error.toStdString();
    EXPECT_EQ(reservation.path(), dir.filePath(QStringLiteral("clip.mp4")));
    // A second reservation of this program keeps the first's, though the
    // process holds both locks.
    OutputFile::Reservation second;
    ASSERT_TRUE(second.reserve(folder, QStringLiteral("clip"), QStringLiteral("mp4"), &error)) << error.toStdString();
    EXPECT_EQ(second.path(), dir.filePath(QStringLiteral("clip_1.mp4")));
    EXPECT_EQ(entriesIn(folder), QStringList({".clip.mp4.fenra-reserved", ".clip_1.mp4.fenra-reserved",
                                              ".live.mp4.fenra-part-Zz9999.mp4"}));

    // Another killed export's part, removed by the export; the reservation
    // this program holds is its own, live.
    write(dir.filePath(QStringLiteral(".old.mp4.fenra-part-Qq1234.mp4")));
    fenra::test::FixtureVideoSpec spec;
    spec.frames = 10;
    const QString source = fenra::test::FixtureVideo::make(spec);
    ASSERT_FALSE(source.isEmpty());
    const auto task = fenra::test::importTask(source);
    VideoExporter exporter(task->profile, task->saveXML(), task->model->getDuration(), reservation.path());
    ASSERT_EQ(exporter.run(), VideoExporter::Finished) << exporter.error().toStdString();
    EXPECT_EQ(fenra::test::FixtureVideo::probe(reservation.path()).frames, spec.frames);
    EXPECT_EQ(entriesIn(folder), QStringList({".clip.mp4.fenra-reserved", ".clip_1.mp4.fenra-reserved",
                                              ".live.mp4.fenra-part-Zz9999.mp4", "clip.mp4"}));
}

// Another program's export sweeps the folder before every frame and at each
// moment this program closes a descriptor of its part: the part, written
// and checked through the one descriptor that holds its lock, is never
// taken for a killed export's, and the finished video has all its frames.
TEST(ExportOverNfs, ThePartStaysLockedForItsExportsWholeLife)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    OtherSweeper other(folder);
    ASSERT_TRUE(other.running());
    fenra::test::FixtureVideoSpec spec;
    spec.frames = 12;
    spec.background = fenra::test::FixtureBackground::Pan;
    const QString source = fenra::test::FixtureVideo::make(spec);
    ASSERT_FALSE(source.isEmpty());
    const auto task = fenra::test::importTask(source);
    const QString target = dir.filePath(QStringLiteral("clip.mp4"));
    VideoExporter exporter(task->profile, task->saveXML(), task->model->getDuration(), target);
    exporter.setFrameGate([&](int, Mlt::Tractor&, const std::atomic<bool>&) {
        other.sweep();
        return true;
    });
    VideoExporter::Result result = VideoExporter::Failed;
    {
        const SweepAfterEachClose closes(folder, other);
        result = exporter.run();
    }
    ASSERT_EQ(result, VideoExporter::Finished) << exporter.error().toStdString();
    EXPECT_EQ(fenra::test::FixtureVideo::probe(target).frames, spec.frames);
    EXPECT_GE(other.found(), spec.frames);
    EXPECT_EQ(other.removed(), 0);
    EXPECT_EQ(entriesIn(folder), QStringList{QStringLiteral("clip.mp4")});
}
