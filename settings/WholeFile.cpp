#include "settings/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Where the system keeps a file's access ACL (the same bytes on every file
// system that has ACLs).
constexpr char kAccessAcl[] = "system.posix_acl_access";
// Links followed in one path before the system says ELOOP.
constexpr int kMaxLinks = 40;

int writeAll(int fd, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += n;
        left -= n;
    }
    return 0;
}

// A hidden name beside `target` ending in XXXXXX, within the folder's limit
// on a name's length.
QByteArray asidePattern(const QFileInfo& target)
{
    const int room = nameLimit(target.path()) - 8; // '.' before, ".XXXXXX" after
    return QFile::encodeName(target.path()) + "/." + QFile::encodeName(fitName(target.fileName(), room)) + ".XXXXXX";
}

// A new file under `pattern` with its XXXXXX made unique, opened with `mode`
// as the system narrows it (mkostemp would make it 0600, which a default ACL
// turns into a mask that lets no one else in). -1 with errno on failure.
int openAside(QByteArray& pattern, mode_t mode)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int round = 0; round < 100; ++round) {
        for (qsizetype i = pattern.size() - 6; i < pattern.size(); ++i)
            pattern[i] = letters[QRandomGenerator::global()->bounded(62)];
        const int fd = ::open(pattern.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether the caller may write the file, as the system decides it for him,
// ACLs included: 0, kReadOnlyFile, or the errno that tells why not. Root,
// whom the system lets write anything, is held to the owner's bit: a file
// its owner made read-only stays so.
int writability(const QByteArray& native, const struct stat& st)
{
    if (::geteuid() == 0)
        return st.st_mode & S_IWUSR ? 0 : kReadOnlyFile;
    if (::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) == 0)
        return 0;
    switch (errno) {
    case EACCES:
    case EPERM: // immutable
        return kReadOnlyFile;
    case ETXTBSY: // a program being run: replaced, never written into
        return 0;
    default:
        return errno;
    }
}

// The access ACL of the file at `native`; empty when it has none beyond
// its mode or the file system keeps none.
QByteArray accessAcl(const QByteArray& native)
{
    for (int round = 0; round < 3; ++round) {
        const ssize_t size = ::lgetxattr(native.constData(), kAccessAcl, nullptr, 0);
        if (size <= 0)
            return QByteArray();
        QByteArray acl(qsizetype(size), '\0');
        const ssize_t got = ::lgetxattr(native.constData(), kAccessAcl, acl.data(), size_t(size));
        if (got >= 0) {
            acl.truncate(qsizetype(got));
            return acl;
        }
        if (errno != ERANGE) // ERANGE: it grew meanwhile
            return QByteArray();
    }
    return QByteArray();
}

QByteArray parentOf(const QByteArray& folder)
{
    return folder.left(std::max<qsizetype>(0, folder.lastIndexOf('/')));
}

} // namespace

QString fileBehind(const QString& path)
{
    if (path.isEmpty())
        return QString();
    // `at` is where the components taken so far lead, "" for the root: each
    // one looked at in the folder it really lies in, as the system does, so
    // that ".." after a link goes up from where the link leads. Once a
    // component is missing, the rest are folders to be made and a file,
    // joined as they stand.
    const QByteArray native = QFile::encodeName(path);
    QByteArray at = native.startsWith('/') ? QByteArray() : QFile::encodeName(QDir::currentPath());
    if (at == "/")
        at.clear();
    std::deque<QByteArray> rest;
    for (const QByteArray& part : native.split('/'))
        rest.push_back(part);
    bool missing = false;
    int links = 0;
    while (!rest.empty()) {
        const QByteArray part = rest.front();
        rest.pop_front();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            at = parentOf(at);
            continue;
        }
        const QByteArray next = at + '/' + part;
        struct stat st {};
        if (!missing && ::lstat(next.constData(), &st) != 0) {
            // Missing; or it cannot be looked at, and the write there says why.
            missing = errno == ENOENT;
            st.st_mode = 0;
        }
        if (missing || !S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        if (++links > kMaxLinks)
            return QString();
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t length = ::readlink(next.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size()) {
            at = next; // changed meanwhile: taken as it stands
            continue;
        }
        target.truncate(qsizetype(length));
        const QList<QByteArray> parts = target.split('/');
        rest.insert(rest.begin(), parts.begin(), parts.end());
        if (target.startsWith('/'))
            at.clear();
    }
    return QFile::decodeName(at.isEmpty() ? QByteArray("/") : at);
}

ReplacedFile replacedFile(const QString& path)
{
    ReplacedFile old;
    old.path = fileBehind(path);
    if (old.path.isEmpty()) {
        old.error = ELOOP;
        return old;
    }
    const QByteArray native = QFile::encodeName(old.path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            old.error = errno;
        return old;
    }
    old.exists = true;
    if (S_ISDIR(st.st_mode))
        old.error = EISDIR;
    if (!S_ISREG(st.st_mode))
        return old;
    old.regular = true;
    old.mode = st.st_mode & 07777;
    old.owner = st.st_uid;
    old.group = st.st_gid;
    old.acl = accessAcl(native);
    old.error = writability(native, st);
    return old;
}

mode_t asideMode(const ReplacedFile& old)
{
    return old.regular ? 0600 : 0666;
}

int takePlaceOf(int fd, const ReplacedFile& old)
{
    if (!old.regular)
        return 0;
    // Owner and group first: a change of either may clear the set-id bits.
    // Root keeps the owner (a user's file he saves stays the user's); a user
    // becomes the owner of what he writes, and keeps the group where he is
    // in it. (EINVAL: an id this process cannot name, as in a container.)
    const auto notHis = [] { return errno == EPERM || errno == EINVAL; };
    if (::fchown(fd, old.owner, old.group) != 0) {
        if (!notHis())
            return errno;
        if (::fchown(fd, uid_t(-1), old.group) != 0 && !notHis())
            return errno;
    }
    // The ACL, then the mode, whose group bits are the ACL's mask: together
    // they are the old file's permissions, whoever they name. An ACL that
    // cannot be set fails the write: the mode alone might let in someone the
    // ACL kept out.
    if (!old.acl.isEmpty() && ::fsetxattr(fd, kAccessAcl, old.acl.constData(), size_t(old.acl.size()), 0) != 0
        && errno != EOPNOTSUPP)
        return errno;
    return ::fchmod(fd, old.mode) == 0 ? 0 : errno;
}

void syncFolder(const QString& folder)
{
    // Best effort, as the new name already stands: a file system that cannot
    // flush a folder says so here, and the write is not undone for it.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

int nameLimit(const QString& folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? int(limit) : 255;
}

QString fitName(const QString& name, int bytes)
{
    // Every character takes a byte at least: only the first `bytes` can fit,
    // so a name of any length costs no more than a short one.
    const auto bytesOf = [](const QString& text) { return QFile::encodeName(text).size(); };
    QString fitted = name.left(std::max(0, bytes));
    if (!fitted.isEmpty() && fitted.back().isHighSurrogate())
        fitted.chop(1);
    while (!fitted.isEmpty() && bytesOf(fitted) > bytes) {
        fitted.chop(1);
        if (!fitted.isEmpty() && fitted.back().isHighSurrogate())
            fitted.chop(1);
    }
    return fitted;
}

// Written, on the disk and closed: a full disk may show only at the end.
int finishWrite(int fd, const QByteArray& bytes)
{
    int error = writeAll(fd, bytes);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

int writeWholeFile(const QString& path, const QByteArray& bytes, const std::function<bool(const QString&)>& check)
{
    if (QFileInfo(path).fileName().isEmpty())
        return EISDIR;
    const ReplacedFile old = replacedFile(path);
    if (old.error)
        return old.error;
    const QFileInfo target(old.path);
    QByteArray aside = asidePattern(target);
    const int fd = openAside(aside, asideMode(old));
    if (fd < 0)
        return errno;
    int error = takePlaceOf(fd, old);
    if (error)
        ::close(fd);
    else
        error = finishWrite(fd, bytes);
    if (!error && check && !check(QFile::decodeName(aside)))
        error = ECANCELED;
    if (!error && ::rename(aside.constData(), QFile::encodeName(old.path).constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(aside.constData());
        return error;
    }
    syncFolder(target.path());
    return 0;
}

int createWholeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    const int error = finishWrite(fd, bytes);
    if (error)
        ::unlink(native.constData());
    else
        syncFolder(QFileInfo(path).path());
    return error;
}

mode_t usualFileMode()
{
    // The umask without changing it (umask(2) alone would race other threads
    // creating files); Linux shows it in the process status.
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}
