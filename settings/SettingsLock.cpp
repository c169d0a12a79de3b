#include "settings/SettingsLock.h"

#include "settings/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// One lock's changes in this process: at most one of them at the lock (taking
// it or holding it), and at most one thread waiting for it in the kernel.
struct SettingsLock::Queue
{
    std::mutex mutex;
    std::condition_variable changed;
    // A change of this process is at the lock: the others wait their turn.
    bool busy = false;
    // A thread blocks in flock for the process; the file it waits on.
    bool waiting = false;
    dev_t device = 0;
    ino_t inode = 0;
    // Changes waiting for that thread: when none is left as the kernel gives
    // it the lock, it lets the lock go at once.
    int joined = 0;
    // What the thread got (a descriptor holding the lock, or flock's errno),
    // for the first change to come.
    bool handed = false;
    Descriptor fd;
    int error = 0;
};

// What one look at the lock came to.
struct SettingsLock::Step
{
    enum class Kind { Held, Wait, Again, Refused } kind;
    Descriptor fd;
    QString refusal;
};

namespace {

using Step = SettingsLock::Step;

Step again()
{
    return Step{Step::Kind::Again, Descriptor(), QString()};
}

Step refused(const QString& why)
{
    return Step{Step::Kind::Refused, Descriptor(), why};
}

// The name of the user `uid`, as the user is told who owns a lock; his
// number when he has none.
QString userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Whether this user may remove another user's file `file` from its
// folder: he may change the folder, and it is not sticky unless his.
bool mayRemoveIn(const QByteArray& file)
{
    const qsizetype cut = file.lastIndexOf('/');
    const QByteArray folder = cut < 0 ? QByteArray(".") : cut == 0 ? QByteArray("/") : file.left(cut);
    struct stat st {};
    return ::stat(folder.constData(), &st) == 0
        && ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) == 0
        && (!(st.st_mode & S_ISVTX) || st.st_uid == ::geteuid());
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program holding the lock of the file `inode` on `device`, as the
// kernel's table of locks names it ("NAME,进程号 PID"); empty when it names
// none, or several, or one outside our pid namespace, or this program (its
// own wait, given the lock as the change gave up). The table may give
// another device than stat does (btrfs): one holder of that inode on any
// device is then named.
QString holderOf(dev_t device, ino_t inode)
{
    QSet<qint64> onDevice;
    QSet<qint64> elsewhere;
    for (const QByteArray& line : contentOf(QStringLiteral("/proc/locks")).split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // "1: FLOCK ADVISORY WRITE PID MAJ:MIN:INODE 0 EOF"; a waiter has "->" after the number.
        if (words.size() < 6 || words.value(1) == "->")
            continue;
        const QList<QByteArray> place = words[5].split(':');
        bool ok = false;
        const qint64 pid = words[4].toLongLong(&ok);
        if (!ok || place.size() != 3 || place[2].toULongLong() != quint64(inode))
            continue;
        const bool same = place[0].toUInt(nullptr, 16) == ::major(device) && place[1].toUInt(nullptr, 16) == ::minor(device);
        (same ? onDevice : elsewhere).insert(pid);
    }
    const QSet<qint64>& holders = onDevice.isEmpty() ? elsewhere : onDevice;
    if (holders.size() != 1 || *holders.cbegin() <= 0 || *holders.cbegin() == ::getpid())
        return QString();
    const qint64 pid = *holders.cbegin();
    const QString proc = QStringLiteral("/proc/%1/").arg(pid);
    QString name = QFileInfo(QFile::decodeName(contentOf(proc + QStringLiteral("cmdline")).split('\0').value(0))).fileName();
    if (name.isEmpty())
        name = QString::fromLocal8Bit(contentOf(proc + QStringLiteral("comm")).trimmed());
    return name.isEmpty() ? QStringLiteral("进程号 %1").arg(pid) : QStringLiteral("%1,进程号 %2").arg(name).arg(pid);
}

// Waits until what stands at the name `lock` (`seen`) goes or changes, or
// `deadline` passes: a lock we may not open is waited for until its holder
// removes it. False when the wait could not be made.
bool waitForChangeOf(const QByteArray& lock, const struct stat& seen, const QDeadlineTimer& deadline)
{
    const Descriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.get() < 0)
        return false;
    const qsizetype cut = lock.lastIndexOf('/');
    const QByteArray folder = cut < 0 ? QByteArray(".") : cut == 0 ? QByteArray("/") : lock.left(cut);
    const QByteArray name = lock.mid(cut + 1);
    if (::inotify_add_watch(watch.get(), folder.constData(), IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_ONLYDIR) < 0)
        return false;
    // It may have gone or changed before the watch was set.
    struct stat now {};
    if (::lstat(lock.constData(), &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino
        || now.st_ctim.tv_sec != seen.st_ctim.tv_sec || now.st_ctim.tv_nsec != seen.st_ctim.tv_nsec)
        return true;
    alignas(inotify_event) char events[4096];
    pollfd event{watch.get(), POLLIN, 0};
    while (!deadline.hasExpired()) {
        const int n = ::poll(&event, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (n < 0 && errno != EINTR)
            return false;
        const ssize_t got = n > 0 ? ::read(watch.get(), events, sizeof events) : 0;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            if ((e->mask & IN_Q_OVERFLOW) || (e->len > 0 && std::strcmp(e->name, name.constData()) == 0))
                return true;
            at += ssize_t(sizeof(inotify_event) + e->len);
        }
    }
    return true;
}

// Whether `fd` is the one file of the name `path`.
bool sameFile(int fd, const QByteArray& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && held.st_nlink == 1 && ::lstat(path.constData(), &named) == 0
        && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

std::shared_ptr<SettingsLock::Queue> queueOf(const QByteArray& path)
{
    // Kept to the end of the program: a wait that came too late may still
    // let its lock go then.
    static std::mutex* guard = new std::mutex;
    static auto* queues = new QHash<QByteArray, std::shared_ptr<SettingsLock::Queue>>;
    const std::lock_guard<std::mutex> lock(*guard);
    std::shared_ptr<SettingsLock::Queue>& queue = (*queues)[path];
    if (!queue)
        queue = std::make_shared<SettingsLock::Queue>();
    return queue;
}

} // namespace

SettingsLock::SettingsLock(const QByteArray& file, std::chrono::milliseconds wait)
    : m_path(file + ".lock")
    , m_wait(wait)
    , m_queue(queueOf(m_path))
{
    m_refusal = take(QDeadlineTimer(wait));
}

SettingsLock::~SettingsLock()
{
    if (m_fd.get() >= 0) {
        // Removed only while it is the very file held: nobody else removes it.
        if (sameFile(m_fd.get(), m_path))
            ::unlink(m_path.constData());
        m_fd = Descriptor();
    }
    if (m_turn) {
        const std::lock_guard<std::mutex> lock(m_queue->mutex);
        m_queue->busy = false;
        m_queue->changed.notify_all();
    }
}

// The process's changes of the lock take turns here: where flock is a POSIX
// lock its owner is the process, and closing any descriptor of the file
// lets go. A change waits for the turn of another change of the process as
// long as it lasts, and for another program's hold until `deadline`.
QString SettingsLock::take(const QDeadlineTimer& deadline)
{
    Queue& queue = *m_queue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    bool vanished = false;
    for (;;) {
        if (queue.busy) {
            queue.changed.wait(lock);
            continue;
        }
        Step step{Step::Kind::Again, Descriptor(), QString()};
        if (queue.handed) {
            queue.handed = false;
            Descriptor fd = std::move(queue.fd);
            const int error = queue.error;
            queue.busy = true;
            lock.unlock();
            step = afterWait(std::move(fd), error);
        } else if (queue.waiting) {
            ++queue.joined;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline.remainingTime());
            const bool woken = queue.changed.wait_until(lock, until, [&] { return !queue.waiting; });
            --queue.joined;
            if (woken)
                continue;
            const dev_t device = queue.device;
            const ino_t inode = queue.inode;
            lock.unlock();
            return heldTooLong(device, inode);
        } else {
            queue.busy = true;
            lock.unlock();
            step = attempt(deadline, vanished);
        }
        if (step.kind == Step::Kind::Held) {
            m_turn = true;
            m_fd = std::move(step.fd);
            return QString();
        }
        struct stat waited {};
        if (step.kind == Step::Kind::Wait && ::fstat(step.fd.get(), &waited) != 0)
            step = refused(cannotMake(errno));
        lock.lock();
        queue.busy = false;
        queue.changed.notify_all();
        if (step.kind == Step::Kind::Refused)
            return step.refusal;
        if (step.kind == Step::Kind::Again)
            continue;
        // Held by another program: one thread waits for it in the kernel's
        // queue, for this change and those that come while it waits.
        queue.waiting = true;
        queue.device = waited.st_dev;
        queue.inode = waited.st_ino;
        try {
            std::thread([queue = m_queue, fd = step.fd.get()] {
                int locked;
                while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
                }
                const int failure = locked == 0 ? 0 : errno;
                const std::lock_guard<std::mutex> guard(queue->mutex);
                queue->waiting = false;
                if (queue->joined > 0) {
                    queue->handed = true;
                    queue->fd = Descriptor(fd);
                    queue->error = failure;
                } else {
                    // Nobody waits for it any more: let go at once. No change
                    // of the process is at the lock while its thread waits.
                    ::close(fd);
                }
                queue->changed.notify_all();
            }).detach();
            step.fd.release();
        } catch (const std::system_error& e) {
            queue.waiting = false;
            return cannotMake(e.code().value());
        }
    }
}

// One look at the lock by the change at it: held, to be waited for, to be
// looked at again, or refused.
SettingsLock::Step SettingsLock::attempt(const QDeadlineTimer& deadline, bool& vanished)
{
    bool writable = true;
    // A node at the name is refused before it is opened (opening one may act on it).
    if (struct stat named {}; ::lstat(m_path.constData(), &named) == 0 && !S_ISREG(named.st_mode))
        return refused(notRegular());
    Descriptor fd(::open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == EINTR)
            return again();
        if (error != EACCES && error != EPERM)
            return refused(error == ELOOP || error == EISDIR || error == ENXIO ? notRegular() : cannotMake(error));
        // Another user's lock: the kernel's lock on it tells whether it is held.
        writable = false;
        fd = Descriptor(::open(m_path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) {
            const int other = errno;
            if (other == ENOENT && !vanished) {
                // Removed by its holder as we looked: once more.
                vanished = true;
                return again();
            }
            if (other == ELOOP || other == EISDIR || other == ENXIO)
                return refused(notRegular());
            if (other != EACCES && other != EPERM)
                return refused(cannotMake(other == ENOENT ? error : other));
            // Not ours to open: waited for until its holder removes it.
            struct stat named {};
            if (::lstat(m_path.constData(), &named) != 0)
                return again();
            if (!S_ISREG(named.st_mode))
                return refused(notRegular());
            if (deadline.hasExpired() || !waitForChangeOf(m_path, named, deadline) || deadline.hasExpired())
                return refused(notKnown(named.st_uid));
            return again();
        }
    }
    vanished = false;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return refused(cannotMake(errno));
    if (!S_ISREG(opened.st_mode))
        return refused(notRegular());
    if (opened.st_nlink > 1)
        return refused(otherNames());
    if (opened.st_nlink == 0)
        return again(); // removed by its holder as we opened it
    int locked;
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0)
        return held(std::move(fd), writable);
    const int error = errno;
    if (error == EWOULDBLOCK || error == EAGAIN)
        return Step{Step::Kind::Wait, std::move(fd), QString()};
    // Open only for reading, where flock is a POSIX write lock.
    if (!writable && (error == EBADF || error == EINVAL))
        return refused(notKnown(opened.st_uid));
    return refused(cannotMake(error));
}

// The lock as the waiting thread got it for this change.
SettingsLock::Step SettingsLock::afterWait(Descriptor fd, int error)
{
    const int mode = ::fcntl(fd.get(), F_GETFL);
    const bool writable = mode >= 0 && (mode & O_ACCMODE) == O_RDWR;
    if (error == 0)
        return held(std::move(fd), writable);
    struct stat opened {};
    if (!writable && (error == EBADF || error == EINVAL) && ::fstat(fd.get(), &opened) == 0)
        return refused(notKnown(opened.st_uid));
    return refused(cannotMake(error));
}

// `fd` locked: the lock, unless it is no longer the file of its name.
SettingsLock::Step SettingsLock::held(Descriptor fd, bool writable)
{
    struct stat opened {};
    // Removed by the writer before us while we waited: take the next.
    if (::fstat(fd.get(), &opened) != 0 || opened.st_nlink == 0)
        return again();
    if (opened.st_nlink > 1)
        return refused(otherNames());
    if (!sameFile(fd.get(), m_path))
        return again();
    // Marked when taken: what a writer made before is a leftover.
    if (writable && ::futimens(fd.get(), nullptr) == 0 && ::fstat(fd.get(), &opened) == 0)
        m_taken = opened.st_mtim;
    return Step{Step::Kind::Held, std::move(fd), QString()};
}

QString SettingsLock::path() const
{
    return QFile::decodeName(m_path);
}

QString SettingsLock::cannotMake(int error) const
{
    return QStringLiteral("设置文件无法保存:无法在它的文件夹中建立锁文件(%1):%2").arg(writeErrorText(error), path());
}

QString SettingsLock::notRegular() const
{
    return QStringLiteral("设置文件无法保存:锁文件不是普通文件(是链接、管道、设备或文件夹):%1").arg(path());
}

QString SettingsLock::otherNames() const
{
    return QStringLiteral("设置文件无法保存:锁文件另有别的名字(硬链接),不是设置文件的锁:%1").arg(path());
}

QString SettingsLock::heldTooLong(dev_t device, ino_t inode) const
{
    const QString holder = holderOf(device, inode);
    return QStringLiteral("设置文件无法保存:另一个程序正占用设置文件%1,等了%2秒仍未放开(锁文件:%3)")
        .arg(holder.isEmpty() ? QString() : QStringLiteral("(%1)").arg(holder))
        .arg(double(m_wait.count()) / 1000)
        .arg(path());
}

QString SettingsLock::notKnown(uid_t owner) const
{
    // A lock in a folder its owner made too (a run with sudo) is not the
    // user's to delete: he is told who can.
    if (!mayRemoveIn(m_path))
        return QStringLiteral("设置文件无法保存:锁文件属于另一个用户(%1),无法得知是否有程序正占用它;"
                              "它所在的文件夹你无权改动,无法删除它。如果该用户没有程序在运行,"
                              "请让该用户或管理员删除锁文件,或把这个文件夹交还给你:%2")
            .arg(userName(owner), path());
    return QStringLiteral("设置文件无法保存:锁文件属于另一个用户(%1),无法得知是否有程序正占用它;"
                          "如果该用户没有程序在运行,请删除锁文件:%2")
        .arg(userName(owner), path());
}
