#include "settings/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Where the system keeps a file's access ACL (the same bytes on every file
// system that has ACLs).
constexpr char kAccessAcl[] = "system.posix_acl_access";
// Links followed at the end of one name before the system says ELOOP.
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

// The folder open as `fd`, as the kernel names it; where /proc is missing,
// `walked`, a name the kernel's walk takes to the same folder.
QByteArray folderPath(int fd, const QByteArray& walked)
{
    QByteArray text(4096, '\0');
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), text.data(), size_t(text.size()));
    return n > 0 && n < text.size() && text.startsWith('/') ? text.left(n) : walked;
}

// A new file in `folder` under `pattern` with its XXXXXX made unique, opened
// with `mode` as the system narrows it (mkostemp would make it 0600, which a
// default ACL turns into a mask that lets no one else in). -1 with errno on
// failure.
int openAside(int folder, QByteArray& pattern, mode_t mode)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int round = 0; round < 100; ++round) {
        for (qsizetype i = pattern.size() - 6; i < pattern.size(); ++i)
            pattern[i] = letters[QRandomGenerator::global()->bounded(62)];
        const int fd = ::openat(folder, pattern.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether the caller may write the file `name` in `folder`, as the system
// decides it for him, ACLs included: 0, kReadOnlyFile, or the errno that
// tells why not. Root, whom the system lets write anything, is held to the
// owner's bit: a file its owner made read-only stays so.
int writability(int folder, const QByteArray& name, const struct stat& st)
{
    if (::geteuid() == 0)
        return st.st_mode & S_IWUSR ? 0 : kReadOnlyFile;
    if (::faccessat(folder, name.constData(), W_OK, AT_EACCESS) == 0)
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

// A name cut as the kernel cuts it: the folders before its last component,
// that component, and whether slashes follow it.
struct NameParts
{
    QByteArray folder;
    QByteArray last;
    bool slash = false;
};

NameParts partsOf(const QByteArray& name)
{
    qsizetype end = name.size();
    while (end > 1 && name.at(end - 1) == '/')
        --end;
    NameParts parts;
    parts.slash = end < name.size();
    const QByteArray kept = name.left(end);
    const qsizetype cut = kept.lastIndexOf('/');
    if (cut < 0) {
        parts.folder = ".";
        parts.last = kept;
    } else {
        parts.folder = cut == 0 ? QByteArray("/") : kept.left(cut);
        parts.last = kept.mid(cut + 1);
    }
    return parts;
}

QByteArray linkText(int folder, const QByteArray& name)
{
    QByteArray text(4096, '\0');
    const ssize_t n = ::readlinkat(folder, name.constData(), text.data(), size_t(text.size()));
    return n > 0 && n < text.size() ? text.left(n) : QByteArray();
}

// Where the write of `native` goes: the folder part opened by the kernel's
// path walk, then a link at the end followed one step at a time, each step
// first allowed by the kernel (protected links, loops) and its folder part
// again opened by the kernel. What the kernel would create is created in the
// folder its last link leads into, as open(O_CREAT) does.
void resolve(const QByteArray& native, ReplacedFile& old)
{
    NameParts parts = partsOf(native);
    old.folder = Descriptor(::open(parts.folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (old.folder.get() < 0) {
        old.error = errno;
        old.missingFolder = errno == ENOENT;
        return;
    }
    // The folder's name as walked: each link's text from the folder it lies
    // in names what the kernel opened from there.
    QByteArray walked = parts.folder.startsWith('/') ? parts.folder
                                                     : QFile::encodeName(QDir::currentPath()) + '/' + parts.folder;
    for (int links = 0;; ++links) {
        old.name = parts.last;
        const QByteArray at = folderPath(old.folder.get(), walked);
        old.path = QFile::decodeName(at == "/" ? "/" + old.name : at + '/' + old.name);
        // open(O_CREAT) says EISDIR to a name ending in a slash, ".", ".." or
        // the root before it looks at what has the name.
        if (parts.slash || parts.last.isEmpty() || parts.last == "." || parts.last == "..") {
            old.error = EISDIR;
            return;
        }
        struct stat st {};
        if (::fstatat(old.folder.get(), old.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                old.error = errno;
            return;
        }
        if (!S_ISLNK(st.st_mode)) {
            old.exists = true;
            old.device = st.st_dev;
            old.inode = st.st_ino;
            if (S_ISDIR(st.st_mode))
                old.error = EISDIR;
            else if (!S_ISREG(st.st_mode))
                old.error = kNotRegularFile;
            if (old.error)
                return;
            old.regular = true;
            old.mode = st.st_mode & 07777;
            old.owner = st.st_uid;
            old.group = st.st_gid;
            old.acl = accessAcl(QFile::encodeName(old.path));
            old.error = writability(old.folder.get(), old.name, st);
            return;
        }
        // Whether the link may be followed at all is the kernel's to say (a
        // protected link, loops). What lies where it leads, missing or no
        // folder, the steps below ask as open(O_CREAT) asks it.
        const int probe = ::openat(old.folder.get(), old.name.constData(), O_PATH | O_CLOEXEC);
        if (probe >= 0)
            ::close(probe);
        else if (errno != ENOENT && errno != ENOTDIR) {
            old.error = errno;
            return;
        }
        const QByteArray target = linkText(old.folder.get(), old.name);
        if (links >= kMaxLinks || target.isEmpty()) {
            old.error = target.isEmpty() ? ENOENT : ELOOP;
            return;
        }
        parts = partsOf(target);
        Descriptor next(::openat(old.folder.get(), parts.folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (next.get() < 0) {
            old.error = errno;
            return;
        }
        old.folder = std::move(next);
        walked = parts.folder.startsWith('/') ? parts.folder : walked + '/' + parts.folder;
    }
}

// The ACL entries as the system stores them (posix_acl_xattr).
struct AclEntry
{
    quint16 tag;
    quint16 perm;
    quint32 id;
};
constexpr quint32 kAclVersion = 2;
constexpr quint16 kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;

QList<AclEntry> aclEntries(const QByteArray& acl)
{
    QList<AclEntry> entries;
    for (qsizetype at = 4; at + 8 <= acl.size(); at += 8) {
        AclEntry entry {};
        std::memcpy(&entry.tag, acl.constData() + at, 2);
        std::memcpy(&entry.perm, acl.constData() + at + 2, 2);
        std::memcpy(&entry.id, acl.constData() + at + 4, 4);
        entries << entry;
    }
    return entries;
}

QByteArray aclBytes(QList<AclEntry> entries)
{
    std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    QByteArray acl(reinterpret_cast<const char*>(&kAclVersion), 4);
    for (const AclEntry& entry : entries)
        acl.append(reinterpret_cast<const char*>(&entry.tag), 2)
            .append(reinterpret_cast<const char*>(&entry.perm), 2)
            .append(reinterpret_cast<const char*>(&entry.id), 4);
    return acl;
}

// The ACL and mode of `old` once its owner is another: the previous owner
// named with the access his owner bits gave him; every other entry of the
// group class narrowed to what its mask let through, so that the mask,
// widened for the new entry, lets no one in further than before. The
// others' bits and the owner's bits stay; nothing is added when the others'
// bits already give the previous owner all he had.
void keepPreviousOwner(const ReplacedFile& old, QByteArray& acl, mode_t& mode)
{
    const quint16 ownerBits = (old.mode >> 6) & 7;
    if ((ownerBits & ~old.mode & 7) == 0)
        return;
    QList<AclEntry> entries = aclEntries(old.acl);
    if (entries.isEmpty())
        entries = {{kUserObj, ownerBits, quint32(-1)},
                   {kGroupObj, quint16((old.mode >> 3) & 7), quint32(-1)},
                   {kOther, quint16(old.mode & 7), quint32(-1)}};
    quint16 oldMask = 7;
    for (const AclEntry& entry : entries)
        if (entry.tag == kMask)
            oldMask = entry.perm;
    QList<AclEntry> kept;
    quint16 mask = ownerBits;
    for (AclEntry entry : entries) {
        if (entry.tag == kMask || (entry.tag == kUser && entry.id == old.owner))
            continue;
        if (entry.tag == kUser || entry.tag == kGroupObj || entry.tag == kGroup) {
            entry.perm &= oldMask;
            mask |= entry.perm;
        }
        kept << entry;
    }
    kept << AclEntry{kUser, ownerBits, quint32(old.owner)} << AclEntry{kMask, mask, quint32(-1)};
    acl = aclBytes(kept);
    mode = (old.mode & ~mode_t(070)) | mode_t(mask) << 3;
}

// Puts the file `aside` of `folder` under the name of `old`, replacing only
// the file `old` was (swapped, so that what comes out can be checked), or
// nothing when nothing had the name. EEXIST when another file took the name
// meanwhile, the name then left as it was.
int putInPlace(int folder, const QByteArray& aside, const ReplacedFile& old)
{
    const auto unsupported = [] { return errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP; };
    const char* name = old.name.constData();
    if (!old.exists) {
        if (::renameat2(folder, aside.constData(), folder, name, RENAME_NOREPLACE) == 0)
            return 0;
        if (!unsupported())
            return errno;
        if (::linkat(folder, aside.constData(), folder, name, 0) != 0)
            return errno;
        ::unlinkat(folder, aside.constData(), 0);
        return 0;
    }
    if (::renameat2(folder, aside.constData(), folder, name, RENAME_EXCHANGE) != 0) {
        if (!unsupported())
            return errno;
        return ::renameat(folder, aside.constData(), folder, name) == 0 ? 0 : errno;
    }
    struct stat out {};
    if (::fstatat(folder, aside.constData(), &out, AT_SYMLINK_NOFOLLOW) == 0 && out.st_dev == old.device
        && out.st_ino == old.inode) {
        ::unlinkat(folder, aside.constData(), 0);
        return 0;
    }
    ::renameat2(folder, aside.constData(), folder, name, RENAME_EXCHANGE);
    return EEXIST;
}

} // namespace

QByteArray asidePrefix(int folder, const QByteArray& name)
{
    const long limit = ::fpathconf(folder, _PC_NAME_MAX);
    const int room = (limit > 0 ? int(limit) : 255) - 8; // '.' before, ".XXXXXX" after
    return "." + QFile::encodeName(fitName(QFile::decodeName(name), room)) + ".";
}

ReplacedFile replacedFile(const QString& path)
{
    ReplacedFile old;
    if (path.isEmpty()) {
        old.error = ENOENT;
        return old;
    }
    resolve(QFile::encodeName(path), old);
    return old;
}

QString fileBehind(const QString& path)
{
    const ReplacedFile old = replacedFile(path);
    if (old.missingFolder)
        return QFileInfo(path).absoluteFilePath();
    return old.error && old.error != EISDIR && old.error != kNotRegularFile && old.error != kReadOnlyFile
        ? QString()
        : old.path;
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
    QByteArray acl = old.acl;
    mode_t mode = old.mode;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return errno;
    // Root reaches his files whatever they say: only another previous owner
    // needs an entry.
    if (now.st_uid != old.owner && old.owner != 0)
        keepPreviousOwner(old, acl, mode);
    // The ACL, then the mode, whose group bits are the ACL's mask: together
    // they are the old file's permissions, whoever they name. An ACL that
    // cannot be set fails the write: the mode alone might let in someone the
    // ACL kept out. A file that had none gets none, whatever the folder's
    // default gave the new file.
    if (!acl.isEmpty()) {
        if (::fsetxattr(fd, kAccessAcl, acl.constData(), size_t(acl.size()), 0) != 0) {
            if (errno != EOPNOTSUPP)
                return errno;
            mode = old.mode; // no ACL here: a widened mask would be the group's bits
        }
    } else if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != EOPNOTSUPP) {
        return errno;
    }
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

void syncFolder(const QString& folder)
{
    const Descriptor fd(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        syncFolder(fd.get());
}

void syncFolder(int folder)
{
    // Best effort, as the new name already stands: a file system that cannot
    // flush a folder says so here, and the write is not undone for it.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    const ReplacedFile old = replacedFile(path);
    if (old.error)
        return old.error;
    const int folder = old.folder.get();
    QByteArray aside = asidePrefix(folder, old.name) + "XXXXXX";
    const int fd = openAside(folder, aside, asideMode(old));
    if (fd < 0)
        return errno;
    // Mode, owner and ACL after the bytes: a write by a user clears set-id bits.
    int error = writeAll(fd, bytes);
    if (!error)
        error = takePlaceOf(fd, old);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && check && !check(QFileInfo(old.path).path() + QLatin1Char('/') + QFile::decodeName(aside)))
        error = ECANCELED;
    if (!error)
        error = putInPlace(folder, aside, old);
    if (error) {
        ::unlinkat(folder, aside.constData(), 0);
        return error;
    }
    syncFolder(folder);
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
