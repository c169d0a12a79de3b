#include "settings/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <set>
#include <tuple>
#include <unistd.h>

namespace {

// Where the system keeps a file's access ACL (the same bytes on every file
// system that has ACLs).
constexpr char kAccessAcl[] = "system.posix_acl_access";
// Links followed at the end of one name before the system says ELOOP.
constexpr int kMaxLinks = 40;
// The slots of a target's working files looked at by every write of it,
// whether or not they follow one another: a write killed while the slots
// before its own were taken leaves its file there.
constexpr int kSweptSlots = 8;
// More writes of one target at once than this are refused.
constexpr int kMaxSlots = 1000;

using Identity = FileIdentity;

Identity identityOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

bool same(const struct stat& st, Identity id)
{
    return st.st_dev == id.device && st.st_ino == id.inode;
}

// Whether the entry `name` of `folder` is the file `id`, itself (no link).
bool holds(int folder, const QByteArray& name, Identity id)
{
    struct stat st {};
    return ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same(st, id);
}

// Removes the entry `name` of `folder` only while it is the file `id`.
void removeOwn(int folder, const QByteArray& name, Identity id)
{
    if (holds(folder, name, id))
        ::unlinkat(folder, name.constData(), 0);
}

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

// The name of the folder open as `fd` as the kernel's bytes: what /proc
// says, when it names that very folder; else found by climbing from it to
// the root, each step's name read from its parent. Empty when it cannot be
// told (a folder removed, a parent that may not be read).
QByteArray folderPath(int fd)
{
    struct stat self {};
    if (::fstat(fd, &self) != 0)
        return QByteArray();
    QByteArray text(4096, '\0');
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), text.data(), size_t(text.size()));
    struct stat named {};
    if (n > 0 && n < text.size() && text.startsWith('/')) {
        text.truncate(n);
        if (::stat(text.constData(), &named) == 0 && same(named, identityOf(self)))
            return text;
    }
    QByteArray path;
    Descriptor at(::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here = self;
    for (int depth = 0; at.get() >= 0 && depth < 4096; ++depth) {
        const int up = ::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (up < 0)
            return QByteArray();
        struct stat parent {};
        if (::fstat(up, &parent) != 0) {
            ::close(up);
            return QByteArray();
        }
        if (same(parent, identityOf(here)))  {
            ::close(up);
            return path.isEmpty() ? QByteArray("/") : path;
        }
        DIR* list = ::fdopendir(::dup(up));
        QByteArray found;
        while (list && found.isEmpty()) {
            const dirent* entry = ::readdir(list);
            if (!entry)
                break;
            const QByteArray name(entry->d_name);
            struct stat st {};
            if (name != "." && name != ".." && ::fstatat(up, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(st.st_mode) && same(st, identityOf(here)))
                found = name;
        }
        if (list)
            ::closedir(list);
        if (found.isEmpty()) {
            ::close(up);
            return QByteArray();
        }
        path = "/" + found + path;
        at = Descriptor(up);
        here = parent;
    }
    return QByteArray();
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

// The access ACL of the file open as `fd` (or, for a descriptor that only
// holds it, reached through it); empty when it has none beyond its mode or
// the file system keeps none.
QByteArray accessAcl(int fd)
{
    const QByteArray through = "/proc/self/fd/" + QByteArray::number(fd);
    for (int round = 0; round < 3; ++round) {
        const auto get = [&](char* into, size_t size) {
            const ssize_t got = ::fgetxattr(fd, kAccessAcl, into, size);
            return got < 0 && errno == EBADF ? ::getxattr(through.constData(), kAccessAcl, into, size) : got;
        };
        const ssize_t size = get(nullptr, 0);
        if (size <= 0)
            return QByteArray();
        QByteArray acl(qsizetype(size), '\0');
        const ssize_t got = get(acl.data(), size_t(size));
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

// Whether the kernel lets this process open the regular file `name` of
// `folder` as a writer that would create it: in a sticky folder all may
// write, a file neither ours nor the folder owner's may be refused
// (fs.protected_regular), as it is to root. Only there is the file opened,
// without truncating it; the descriptor held is then that open. 0, or the
// errno of the refusal; EEXIST when another file took the name meanwhile.
int kernelLetsReplace(int folder, const QByteArray& name, ReplacedFile& old)
{
    struct stat dir {};
    if (::fstat(folder, &dir) != 0)
        return errno;
    if (!(dir.st_mode & S_ISVTX) || old.owner == ::geteuid() || old.owner == dir.st_uid)
        return 0;
    // Mode 0: should the name be gone by now, what this open makes is known
    // as ours and removed again.
    const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0)
        return errno == ETXTBSY ? 0 : errno == EPERM ? kReadOnlyFile : errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!same(st, {old.device, old.inode})) {
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0 && st.st_size == 0)
            removeOwn(folder, name, identityOf(st));
        ::close(fd);
        return EEXIST;
    }
    old.file = Descriptor(fd);
    return 0;
}

// Opens for real the regular file `path` holds (O_PATH), through that very
// descriptor where /proc is: a file system that keeps its files by name
// (FUSE) keeps this one, and its inode, only while it is open. `path` is
// left as it is where it may be neither read nor written.
void holdOpen(int folder, const QByteArray& name, Descriptor& path)
{
    struct stat was {};
    if (::fstat(path.get(), &was) != 0)
        return;
    const QByteArray through = "/proc/self/fd/" + QByteArray::number(path.get());
    for (const int access : {O_RDONLY, O_WRONLY}) {
        const int flags = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::open(through.constData(), flags);
        if (fd < 0 && errno == ENOENT)
            fd = ::openat(folder, name.constData(), flags | O_NOFOLLOW);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && same(st, identityOf(was))) {
            path = Descriptor(fd);
            return;
        }
        if (fd >= 0)
            ::close(fd);
    }
}

// The folders of `parts`, missing from `from` on: makeable when nothing
// after the first missing one climbs back (the kernel refuses "gone/.."),
// and then the name of where the file will be once they are made.
bool missingFolders(const QByteArray& folder, ReplacedFile& old)
{
    const QList<QByteArray> steps = folder.split('/');
    Descriptor at(::open(folder.startsWith('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    qsizetype i = 0;
    for (; i < steps.size(); ++i) {
        if (steps[i].isEmpty() || steps[i] == ".")
            continue;
        const int next = ::openat(at.get(), steps[i].constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            break;
        at = Descriptor(next);
    }
    if (i == steps.size() || errno != ENOENT)
        return false;
    QByteArray rest;
    for (qsizetype j = i; j < steps.size(); ++j) {
        if (steps[j] == "..")
            return false;
        if (!steps[j].isEmpty() && steps[j] != ".")
            rest += '/' + steps[j];
    }
    const QByteArray real = folderPath(at.get());
    if (real.isEmpty())
        return false;
    old.nativePath = (real == "/" ? QByteArray() : real) + rest + '/' + old.name;
    return true;
}

// Where the write of `native` goes: the folder part opened by the kernel's
// path walk, then a link at the end followed one step at a time, each step
// first allowed by the kernel (protected links, loops) and its folder part
// again opened by the kernel. What the kernel would create is created in the
// folder its last link leads into, as open(O_CREAT) does. The regular file
// found is held open: its identity cannot pass to another file meanwhile.
void resolve(const QByteArray& native, ReplacedFile& old)
{
    NameParts parts = partsOf(native);
    old.folder = Descriptor(::open(parts.folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (old.folder.get() < 0) {
        old.error = errno;
        old.name = parts.last;
        if (old.error == ENOENT)
            old.missingFolder = missingFolders(parts.folder, old);
        return;
    }
    // The kernel found a loop on the way: its answer, unless a link further
    // on names a folder (open(O_CREAT) stops there, see below).
    bool loop = false;
    for (int links = 0;; ++links) {
        old.name = parts.last;
        // A name ending in a slash, ".", ".." or the root names a folder:
        // the kernel says ENOTDIR where a file has that name (opening it),
        // else EISDIR (making one there).
        if (parts.slash || parts.last.isEmpty() || parts.last == "." || parts.last == "..") {
            // A link there to "file/" is a file used as a folder too.
            struct stat named {};
            const bool file = parts.slash
                && (::fstatat(old.folder.get(), parts.last.constData(), &named, 0) == 0 ? !S_ISDIR(named.st_mode)
                                                                                         : errno == ENOTDIR);
            old.error = file ? ENOTDIR : EISDIR;
            return;
        }
        struct stat st {};
        if (::fstatat(old.folder.get(), old.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || loop)
                old.error = loop ? ELOOP : errno;
            return;
        }
        if (loop && !S_ISLNK(st.st_mode)) {
            old.error = ELOOP;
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
            // Held by a descriptor that opens nothing (no device, no FIFO
            // is ever opened for real), then looked at through it.
            old.file = Descriptor(::openat(old.folder.get(), old.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat held {};
            if (old.file.get() < 0 || ::fstat(old.file.get(), &held) != 0 || !same(held, identityOf(st))) {
                old.error = old.file.get() < 0 && errno != ENOENT && errno != ELOOP ? errno : EEXIST;
                return;
            }
            holdOpen(old.folder.get(), old.name, old.file);
            old.regular = true;
            old.mode = held.st_mode & 07777;
            old.owner = held.st_uid;
            old.group = held.st_gid;
            old.error = writability(old.folder.get(), old.name, held);
            if (!old.error)
                old.error = kernelLetsReplace(old.folder.get(), old.name, old);
            old.acl = accessAcl(old.file.get());
            return;
        }
        // Whether the link may be followed at all is the kernel's to say (a
        // protected link, loops). What lies where it leads, missing or no
        // folder, the steps below ask as open(O_CREAT) asks it.
        // A link to a name ending in a slash, "." or "..": open(O_CREAT)
        // never walks into that last name, so loops past it are not its.
        const QByteArray target = linkText(old.folder.get(), old.name);
        const NameParts ahead = partsOf(target);
        const bool endsAtAFolder = ahead.slash || ahead.last.isEmpty() || ahead.last == "." || ahead.last == "..";
        const int probe = ::openat(old.folder.get(), old.name.constData(), O_PATH | O_CLOEXEC);
        if (probe >= 0)
            ::close(probe);
        else if (errno == ELOOP && !endsAtAFolder)
            loop = true;
        else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
            old.error = errno;
            return;
        }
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

// The ACL and mode of `old` once it belongs to `owner` and `group`: a
// previous owner or group that cannot stay keeps exactly what it had by a
// named entry, and the group that now owns the file gets what it had before
// (its named entry, else the others' bits), never the previous group's.
// Every entry of the group class is narrowed to what its mask let through,
// so that the mask, widened for the new entries, lets no one in further
// than before. The others' bits and the owner's bits stay; an entry the
// others' bits already give is not added. An empty ACL when none is needed.
void keepPreviousAccess(const ReplacedFile& old, uid_t owner, gid_t group, QByteArray& acl, mode_t& mode)
{
    const quint16 ownerBits = (old.mode >> 6) & 7;
    const quint16 otherBits = old.mode & 7;
    const bool ownerGone = owner != old.owner && old.owner != 0 && (ownerBits & ~otherBits) != 0;
    const bool groupGone = group != old.group;
    if (!ownerGone && !groupGone)
        return;
    QList<AclEntry> entries = aclEntries(old.acl);
    if (entries.isEmpty())
        entries = {{kUserObj, ownerBits, quint32(-1)},
                   {kGroupObj, quint16((old.mode >> 3) & 7), quint32(-1)},
                   {kOther, otherBits, quint32(-1)}};
    quint16 oldMask = 7;
    for (const AclEntry& entry : entries)
        if (entry.tag == kMask)
            oldMask = entry.perm;
    quint16 groupBits = 0; // what the previous group had
    bool newGroupNamed = false;
    quint16 namedBits = 0;
    for (const AclEntry& entry : entries) {
        if (entry.tag == kGroupObj || (entry.tag == kGroup && entry.id == old.group))
            groupBits |= entry.perm & oldMask;
        if (entry.tag == kGroup && entry.id == group) {
            newGroupNamed = true;
            namedBits = entry.perm & oldMask;
        }
    }
    // What the group that now owns it had: its named entry, which stays (the
    // owning group's entry then gives it nothing beyond), else the others'.
    const quint16 newGroupBits = newGroupNamed ? groupBits & namedBits : otherBits;
    QList<AclEntry> kept;
    bool named = false;
    for (AclEntry entry : entries) {
        if (entry.tag == kMask || (ownerGone && entry.tag == kUser && entry.id == old.owner)
            || (groupGone && entry.tag == kGroup && entry.id == old.group))
            continue;
        if (entry.tag == kGroupObj)
            entry.perm = groupGone ? newGroupBits : entry.perm & oldMask;
        else if (entry.tag == kUser || entry.tag == kGroup)
            entry.perm &= oldMask;
        named = named || entry.tag == kUser || entry.tag == kGroup;
        kept << entry;
    }
    if (ownerGone)
        kept << AclEntry{kUser, ownerBits, quint32(old.owner)};
    if (groupGone && groupBits != otherBits)
        kept << AclEntry{kGroup, groupBits, quint32(old.group)};
    named = named || ownerGone || (groupGone && groupBits != otherBits);
    quint16 mask = 0;
    for (const AclEntry& entry : kept)
        if (entry.tag == kUser || entry.tag == kGroupObj || entry.tag == kGroup)
            mask |= entry.perm;
    if (named) {
        kept << AclEntry{kMask, mask, quint32(-1)};
        acl = aclBytes(kept);
    } else {
        acl.clear();
    }
    mode = (old.mode & ~mode_t(070)) | mode_t(mask) << 3;
}

// What may go wrong at a write's last step on a file system that lacks
// rename's flags or hard links (many FUSE servers): its answers.
bool unsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}
bool noHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

struct WorkingFiles
{
    QMutex mutex;
    std::set<std::pair<dev_t, ino_t>> ids;
    // The names being made (folder and name) whose files are not marked yet.
    std::multiset<std::tuple<dev_t, ino_t, QByteArray>> making;
};
WorkingFiles& workingFiles()
{
    static WorkingFiles files;
    return files;
}

// The regular file `name` of `folder`, the file `looked` (as fstatat saw
// it), opened for reading and writing (a whole-file POSIX write lock, as
// over NFS, needs it); -1 when the name holds anything else by now. It is
// held first without being opened (O_PATH) and checked, so that nothing
// else (a device) is ever opened.
int openRegularForWriting(int folder, const QByteArray& name, const struct stat& looked)
{
    const Descriptor path(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat held {};
    if (path.get() < 0 || ::fstat(path.get(), &held) != 0 || !S_ISREG(held.st_mode) || !same(held, identityOf(looked)))
        return -1;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(path.get());
    int fd = ::open(self.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) // no /proc
        fd = ::openat(folder, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || !same(opened, identityOf(looked)))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// `name` cut to at most `bytes` bytes, never within a UTF-8 character (a
// name that is no text keeps its own bytes).
QByteArray fitBytes(const QByteArray& name, int bytes)
{
    QByteArray fitted = name.left(std::max(0, bytes));
    while (!fitted.isEmpty() && fitted.size() < name.size() && (uchar(name.at(fitted.size())) & 0xC0) == 0x80
           && (uchar(fitted.back()) & 0x80))
        fitted.chop(1);
    return fitted;
}

} // namespace

void markWorking(int fd, bool live)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    WorkingFiles& files = workingFiles();
    const QMutexLocker lock(&files.mutex);
    if (live)
        files.ids.emplace(st.st_dev, st.st_ino);
    else
        files.ids.erase({st.st_dev, st.st_ino});
}

namespace {
bool beingMade(int folder, const QByteArray& name)
{
    struct stat in {};
    if (::fstat(folder, &in) != 0)
        return false;
    WorkingFiles& files = workingFiles();
    const QMutexLocker lock(&files.mutex);
    return files.making.count(std::make_tuple(in.st_dev, in.st_ino, name)) > 0;
}
} // namespace

bool isWorking(dev_t device, ino_t inode)
{
    WorkingFiles& files = workingFiles();
    const QMutexLocker lock(&files.mutex);
    return files.ids.count({device, inode}) > 0;
}

int createWorkingFile(int folder, const QByteArray& name, mode_t mode)
{
    struct stat in {};
    if (::fstat(folder, &in) != 0)
        return -1;
    // Named as being made before it has the name, and so until it is marked
    // and locked: a look for leftovers that finds it passes over it whichever
    // it asks first (where a lock is the process's, opening it and closing
    // that look's descriptor would let its lock go).
    const auto key = std::make_tuple(in.st_dev, in.st_ino, name);
    WorkingFiles& files = workingFiles();
    {
        const QMutexLocker lock(&files.mutex);
        files.making.insert(key);
    }
    const int fd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                            mode);
    const int error = errno;
    if (fd >= 0) {
        markWorking(fd, true);
        ::flock(fd, LOCK_EX);
    }
    {
        const QMutexLocker lock(&files.mutex);
        files.making.erase(files.making.find(key));
    }
    errno = error;
    return fd;
}

bool removeIfDead(int folder, const QByteArray& name)
{
    struct stat looked {};
    if (::fstatat(folder, name.constData(), &looked, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(looked.st_mode)
        || looked.st_uid != ::geteuid() || looked.st_nlink != 1 || beingMade(folder, name)
        || isWorking(looked.st_dev, looked.st_ino))
        return false;
    const Descriptor fd(openRegularForWriting(folder, name, looked));
    struct stat held {};
    if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || held.st_nlink != 1
        || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    // Removed only while the name still holds the file found unlocked, and
    // no write of this process has made it its own meanwhile.
    return !isWorking(looked.st_dev, looked.st_ino) && holds(folder, name, identityOf(looked))
        && ::unlinkat(folder, name.constData(), 0) == 0;
}

int putInPlace(int folder, const QByteArray& from, FileIdentity written, const QByteArray& to,
               const FileIdentity* replaceable, bool* displaced)
{
    // What is put in place is the file written, through what holds it: a
    // working name that holds another file by now is never renamed.
    if (!holds(folder, from, written))
        return kWorkingFileReplaced;
    const char* source = from.constData();
    const char* target = to.constData();
    const auto present = [&] {
        struct stat st {};
        return ::fstatat(folder, target, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    };
    if (replaceable) {
        // Nothing is moved while the name holds another file than the one
        // decided on; a name left free meanwhile takes the file as new.
        if (!holds(folder, to, *replaceable))
            return present() ? EEXIST : putInPlace(folder, from, written, to, nullptr, displaced);
        // Swapped, so that both names exist at every moment; then the file
        // that came out must be the one decided on, or it goes back.
        if (::renameat2(folder, source, folder, target, RENAME_EXCHANGE) == 0) {
            if (holds(folder, from, *replaceable)) {
                ::unlinkat(folder, source, 0);
                return 0;
            }
            if (::renameat2(folder, source, folder, target, RENAME_EXCHANGE) != 0) {
                // Should it not go back by a swap, it takes the name back
                // from the new file; else it stays where it is, never removed.
                if (!holds(folder, to, written) || ::renameat(folder, source, folder, target) != 0)
                    if (displaced)
                        *displaced = true;
            }
            return EEXIST;
        }
        const int error = errno;
        if (error == ENOENT && !present())
            return putInPlace(folder, from, written, to, nullptr, displaced);
        if (!unsupported(error))
            return error;
        // A file system that cannot swap: what has the name is checked just
        // before it is replaced.
        if (!holds(folder, to, *replaceable))
            return EEXIST;
        return ::renameat(folder, source, folder, target) == 0 ? 0 : errno;
    }
    if (::renameat2(folder, source, folder, target, RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupported(errno))
        return errno;
    // A hard link never replaces either.
    if (::linkat(folder, source, folder, target, 0) == 0) {
        removeOwn(folder, from, written);
        return 0;
    }
    if (!noHardLinks(errno))
        return errno;
    // Neither: the name is taken by an exclusive create, and that very file
    // replaced.
    const Descriptor claim(
        ::openat(folder, target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st {};
    if (claim.get() < 0 || ::fstat(claim.get(), &st) != 0)
        return errno;
    const Identity claimed = identityOf(st);
    if (!holds(folder, to, claimed))
        return EEXIST;
    if (::renameat(folder, source, folder, target) == 0)
        return 0;
    const int error = errno;
    removeOwn(folder, to, claimed);
    return error;
}

NewFile::~NewFile()
{
    if (m_fd.get() < 0)
        return;
    // Only the file this object made: never what took its name.
    if (!m_placed)
        removeOwn(m_folder.get(), m_name, m_id);
    markWorking(m_fd.get(), false);
}

int NewFile::create(int folder, const QByteArray& target, mode_t mode)
{
    m_folder = Descriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (m_folder.get() < 0)
        return errno;
    const long limit = ::fpathconf(folder, _PC_NAME_MAX);
    const QByteArray tail = QByteArray(kWorkingMark) + "000000";
    const QByteArray prefix = '.' + fitBytes(target, (limit > 0 ? int(limit) : 255) - 1 - int(tail.size()))
        + kWorkingMark;
    const auto slotName = [&](int slot) { return prefix + QByteArray::number(slot).rightJustified(6, '0'); };
    int slot = 1;
    for (int round = 0; slot <= kMaxSlots && round < 4 * kMaxSlots; ++round) {
        const QByteArray name = slotName(slot);
        Descriptor fd(createWorkingFile(m_folder.get(), name, mode));
        if (fd.get() < 0) {
            if (errno != EEXIST)
                return errno;
            // A killed write's file gives its slot; a live one's keeps it.
            if (!removeIfDead(m_folder.get(), name))
                ++slot;
            continue;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return errno;
        // Another program's look for leftovers between its making and its
        // lock may have taken it for dead: made again then.
        if (!holds(m_folder.get(), name, identityOf(st))) {
            markWorking(fd.get(), false);
            continue;
        }
        m_fd = std::move(fd);
        m_name = name;
        m_id = identityOf(st);
        // The slots after its own: what writes of this target killed while
        // the slots before were taken left there.
        for (int next = slot + 1; next <= kMaxSlots; ++next) {
            const QByteArray other = slotName(next);
            struct stat there {};
            if (::fstatat(m_folder.get(), other.constData(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
                if (next > kSweptSlots)
                    break;
                continue;
            }
            removeIfDead(m_folder.get(), other);
        }
        return 0;
    }
    return EEXIST;
}

void NewFile::relock() const
{
    if (m_fd.get() >= 0)
        ::flock(m_fd.get(), LOCK_EX);
}

int NewFile::putInPlace(const QByteArray& to, const FileIdentity* replaceable, bool* displaced)
{
    const int error = ::putInPlace(m_folder.get(), m_name, m_id, to, replaceable, displaced);
    m_placed = error == 0;
    return error;
}

ReplacedFile replacedFile(const QString& path)
{
    return replacedNativeFile(QFile::encodeName(path));
}

ReplacedFile replacedNativeFile(const QByteArray& path)
{
    ReplacedFile old;
    if (path.isEmpty()) {
        old.error = ENOENT;
        return old;
    }
    resolve(path, old);
    if (old.folder.get() >= 0) {
        const QByteArray at = folderPath(old.folder.get());
        if (!at.isEmpty())
            old.nativePath = (at == "/" ? QByteArray() : at) + '/' + old.name;
    }
    // The text of the name only where it is that name again.
    const QString text = QFile::decodeName(old.nativePath);
    if (QFile::encodeName(text) == old.nativePath)
        old.path = text;
    return old;
}

QString fileBehind(const QString& path)
{
    const ReplacedFile old = replacedFile(path);
    if (old.error && !old.missingFolder && old.error != EISDIR && old.error != kNotRegularFile
        && old.error != kReadOnlyFile)
        return QString();
    // A name that cannot be told as text (no /proc and a folder that may not
    // be read, bytes that are no text) is named as asked: the kernel takes it
    // to the same file again.
    return old.path.isEmpty() ? QFileInfo(path).absoluteFilePath() : old.path;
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
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return errno;
    // A file system without chown (FAT through FUSE) refuses even what
    // changes nothing: owner and group that already stay need no chown.
    const bool staying = now.st_uid == old.owner && now.st_gid == old.group;
    if (!staying && ::fchown(fd, old.owner, old.group) != 0) {
        if (!notHis())
            return errno;
        if (::fchown(fd, uid_t(-1), old.group) != 0 && !notHis())
            return errno;
    }
    QByteArray acl = old.acl;
    mode_t mode = old.mode;
    if (::fstat(fd, &now) != 0)
        return errno;
    // Root reaches his files whatever they say: only another previous owner
    // needs an entry.
    keepPreviousAccess(old, now.st_uid, now.st_gid, acl, mode);
    // A set-id bit runs the file as its owner or group: kept only where they stay.
    if (now.st_uid != old.owner)
        mode &= ~mode_t(S_ISUID);
    if (now.st_gid != old.group)
        mode &= ~mode_t(S_ISGID);
    // The ACL, then the mode, whose group bits are the ACL's mask: together
    // they are the old file's permissions, whoever they name. An ACL that
    // cannot be set fails the write: the mode alone might let in someone the
    // ACL kept out. A file that had none gets none, whatever the folder's
    // default gave the new file.
    if (!acl.isEmpty()) {
        if (::fsetxattr(fd, kAccessAcl, acl.constData(), size_t(acl.size()), 0) != 0) {
            if (errno != EOPNOTSUPP)
                return errno;
            // No ACL here: a widened mask would be the group's bits, and
            // the group now owning it gets no more than it had.
            const mode_t others = old.mode & 7;
            mode = (mode & ~mode_t(070)) | (old.mode & 070 & (now.st_gid != old.group ? others << 3 : 070));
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
    NewFile file;
    if (const int error = file.create(folder, old.name, asideMode(old)))
        return error;
    // Written, given the old file's access (after the bytes: a write by a
    // user clears set-id bits) and flushed through its one descriptor, which
    // holds its lock to the end.
    const int fd = file.descriptor();
    int error = writeAll(fd, bytes);
    if (!error)
        error = takePlaceOf(fd, old);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (!error && check) {
        // The check reads the very file written, whatever its folder is named.
        const QString through = QStringLiteral("/proc/self/fd/%1").arg(fd);
        const QString seen = QFileInfo::exists(through) || old.path.isEmpty()
            ? through
            : QFileInfo(old.path).path() + QLatin1Char('/') + QFile::decodeName(file.name());
        if (!check(seen))
            error = ECANCELED;
        file.relock();
    }
    if (error)
        return error;
    const Identity decided{old.device, old.inode}; // held open by `old`
    error = file.putInPlace(old.name, old.exists ? &decided : nullptr);
    if (error)
        return error;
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
