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
#include <dirent.h>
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

// `text` as the kernel's bytes, where "\\xHH" stands for the byte HH (a name
// that is no text, as another system may have left it).
inline QByteArray nativeName(const QString& text)
{
    QByteArray name = QFile::encodeName(text);
    for (qsizetype at = name.indexOf("\\x"); at >= 0 && at + 4 <= name.size(); at = name.indexOf("\\x", at + 1)) {
        bool ok = false;
        const char byte = char(name.mid(at + 2, 2).toUInt(&ok, 16));
        if (ok)
            name.replace(at, 4, QByteArray(1, byte));
    }
    return name;
}

// Every entry below `root` as the kernel names it, with what it is: a
// folder, a link and its text, a regular file and its bytes, or another node.
inline QList<QByteArray> snapshot(const QByteArray& root, const QByteArray& under = QByteArray())
{
    QList<QByteArray> found;
    DIR* dir = ::opendir((root + under).constData());
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray relative = under + '/' + name;
        const QByteArray path = root + relative;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            found << relative + " d";
            found << snapshot(root, relative);
        } else if (S_ISLNK(st.st_mode)) {
            char text[4096];
            const ssize_t n = ::readlink(path.constData(), text, sizeof text);
            // The same layout made under another root reads the same.
            found << relative + " l " + QByteArray(text, n < 0 ? 0 : int(n)).replace(root, "@");
        } else if (S_ISREG(st.st_mode)) {
            QByteArray bytes;
            if (const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                char buffer[4096];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    bytes.append(buffer, int(n));
                ::close(fd);
            }
            found << relative + " f " + bytes;
        } else {
            found << relative + " node";
        }
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

// Removes `root` and all below it, names that are no text included (which
// QDir cannot name).
inline void removeNative(const QByteArray& path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::chmod(path.constData(), 0700);
    if (DIR* dir = ::opendir(path.constData())) {
        QList<QByteArray> names;
        while (const dirent* entry = ::readdir(dir))
            if (QByteArray(entry->d_name) != "." && QByteArray(entry->d_name) != "..")
                names << QByteArray(entry->d_name);
        ::closedir(dir);
        for (const QByteArray& name : names)
            removeNative(path + '/' + name);
    }
    ::rmdir(path.constData());
}

inline void removeTree(const QString& root)
{
    removeNative(QFile::encodeName(root));
}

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
        const QByteArray path = nativeName(root + QLatin1Char('/') + parts.value(1));
        QByteArray target = nativeName(parts.value(2));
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
    const QByteArray path = nativeName(root + QLatin1Char('/') + name);
    // A FIFO would wait for a reader and a socket cannot be opened: what the
    // kernel finds at the name says what it is.
    struct stat found {};
    if (::stat(path.constData(), &found) == 0 && (S_ISFIFO(found.st_mode) || S_ISSOCK(found.st_mode))) {
        result.regular = false;
        return result;
    }
    // A file named as a folder ("file/", a link to it): opening the file
    // that has the name says so before making one is tried.
    if (const int existing = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); existing >= 0) {
        ::close(existing);
    } else if (errno == ENOTDIR) {
        result.error = ENOTDIR;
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
class KernelProtection
{
public:
    // `setting`: the name under /proc/sys/fs.
    explicit KernelProtection(const QByteArray& name)
        : m_setting("/proc/sys/fs/" + name)
    {
        const QByteArray lock = "/tmp/.fenra-tests-" + QByteArray(name).replace('_', '-') + ".lock";
        m_lock = ::open(lock.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_lock >= 0)
            while (::flock(m_lock, LOCK_EX) != 0 && errno == EINTR) {
            }
        m_was = setting();
        if (m_was == '0' && put('1'))
            m_restore = true;
    }
    ~KernelProtection()
    {
        if (m_restore)
            put(m_was);
        if (m_lock >= 0)
            ::close(m_lock);
    }
    KernelProtection(const KernelProtection&) = delete;
    KernelProtection& operator=(const KernelProtection&) = delete;
    bool on() const { return setting() == '1' || setting() == '2'; }

private:
    char setting() const
    {
        char value = 0;
        const int fd = ::open(m_setting.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::read(fd, &value, 1) != 1)
            value = 0;
        if (fd >= 0)
            ::close(fd);
        return value;
    }
    bool put(char value) const
    {
        const int fd = ::open(m_setting.constData(), O_WRONLY | O_CLOEXEC);
        const bool done = fd >= 0 && ::write(fd, &value, 1) == 1;
        if (fd >= 0)
            ::close(fd);
        return done && setting() == value;
    }
    QByteArray m_setting;
    int m_lock = -1;
    char m_was = 0;
    bool m_restore = false;
};

class ProtectedLinks : public KernelProtection
{
public:
    ProtectedLinks() : KernelProtection("protected_symlinks") {}
};

// The same for regular files in sticky folders (fs.protected_regular): an
// open that may create a file there is refused on another user's file.
class ProtectedRegularFiles : public KernelProtection
{
public:
    ProtectedRegularFiles() : KernelProtection("protected_regular") {}
};

} // namespace fenra::test
