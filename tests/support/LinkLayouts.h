#pragma once

// Folders, files and links laid out under a root from a few lines of text,
// and what the kernel itself does when a name there is opened for writing:
// the yardstick every writer of the program is held to.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace fenra::test {

// The user that plants links in another user's way.
constexpr uid_t kPlanter = 65534;

// Makes the entries `lines` under `root`, each one of
//   "d path"         a folder
//   "f path"         a regular file holding "old"
//   "s path"         a sticky folder all may write (as /tmp)
//   "l path target"  a link; "@" at the start of the target stands for the root
//   "u path target"  a link as "l", owned by kPlanter
//   "p path"         a FIFO
//   "k path"         a socket
//   "c path"         a character device (the one /dev/null is)
// in order. False when one could not be made; `why` says which.
inline bool makeLayout(const QString& root, const QStringList& lines, QString* why = nullptr)
{
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + parts.value(1));
        QByteArray target = QFile::encodeName(parts.value(2));
        if (target.startsWith('@'))
            target = QFile::encodeName(root) + target.mid(1);
        bool made = false;
        switch (parts.value(0).at(0).toLatin1()) {
        case 'd': made = ::mkdir(path.constData(), 0755) == 0; break;
        case 's': made = ::mkdir(path.constData(), 0755) == 0 && ::chmod(path.constData(), 01777) == 0; break;
        case 'f': {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            made = fd >= 0 && ::write(fd, "old", 3) == 3;
            if (fd >= 0)
                ::close(fd);
            break;
        }
        case 'l': made = ::symlink(target.constData(), path.constData()) == 0; break;
        case 'u':
            made = ::symlink(target.constData(), path.constData()) == 0
                && ::lchown(path.constData(), kPlanter, kPlanter) == 0;
            break;
        case 'p': made = ::mkfifo(path.constData(), 0666) == 0; break;
        case 'c': made = ::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0; break;
        case 'k': {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            made = fd >= 0 && size_t(path.size()) < sizeof address.sun_path;
            if (made) {
                std::copy(path.begin(), path.end(), address.sun_path);
                made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            }
            if (fd >= 0)
                ::close(fd);
            break;
        }
        }
        if (!made) {
            if (why)
                *why = line + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
            return false;
        }
    }
    return true;
}

// The regular files under `root` (links not followed) holding `bytes`, by
// their path from it, sorted.
inline QStringList filesHolding(const QString& root, const QByteArray& bytes)
{
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll() == bytes)
            found << QDir(root).relativeFilePath(path);
    }
    found.sort();
    return found;
}

// What the kernel does when `name` (from `root`) is opened for writing as
// any program would open it, and `bytes` written there.
struct KernelWrite
{
    int error = 0;        // the errno of its refusal
    bool regular = true;  // what it opened is a regular file
    QStringList written;  // the files (from root) then holding `bytes`
};

inline KernelWrite kernelWrites(const QString& root, const QString& name, const QByteArray& bytes)
{
    KernelWrite result;
    const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + name);
    // A FIFO would wait for a reader and a socket cannot be opened: what the
    // kernel finds at the name says what it is.
    struct stat found {};
    if (::stat(path.constData(), &found) == 0 && (S_ISFIFO(found.st_mode) || S_ISSOCK(found.st_mode))) {
        result.regular = false;
        return result;
    }
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    struct stat st {};
    result.regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (result.regular && (::ftruncate(fd, 0) != 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()))
        result.error = errno;
    ::close(fd);
    result.written = filesHolding(root, bytes);
    return result;
}

// The kernel's protection of links in sticky folders (fs.protected_symlinks)
// on while it lives: Debian turns it on, and where a machine has it off, root
// turns it on for the while and back off after. The setting is the whole
// machine's: test programs running side by side that compare with the kernel
// through such links hold it one at a time (a lock the kernel lets go of
// when a holder dies). Not `on()` where it is off and cannot be turned on.
class ProtectedLinks
{
public:
    ProtectedLinks()
    {
        m_lock = ::open("/tmp/.fenra-tests-protected-symlinks.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_lock >= 0)
            while (::flock(m_lock, LOCK_EX) != 0 && errno == EINTR) {
            }
        m_was = setting();
        if (m_was == '0' && put('1'))
            m_restore = true;
    }
    ~ProtectedLinks()
    {
        if (m_restore)
            put(m_was);
        if (m_lock >= 0)
            ::close(m_lock);
    }
    ProtectedLinks(const ProtectedLinks&) = delete;
    ProtectedLinks& operator=(const ProtectedLinks&) = delete;
    bool on() const { return setting() == '1'; }

private:
    static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
    static char setting()
    {
        char value = 0;
        const int fd = ::open(kSetting, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::read(fd, &value, 1) != 1)
            value = 0;
        if (fd >= 0)
            ::close(fd);
        return value;
    }
    static bool put(char value)
    {
        const int fd = ::open(kSetting, O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && ::write(fd, &value, 1) == 1;
        if (fd >= 0)
            ::close(fd);
        return done && setting() == value;
    }
    int m_lock = -1;
    char m_was = 0;
    bool m_restore = false;
};

} // namespace fenra::test
