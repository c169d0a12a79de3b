#pragma once

// Writing a file whole or not at all, as every writer of the program does:
// the bytes go into a new hidden file beside the target, every write checked,
// flushed to the disk and closed, and only then does that file take the
// target's name; the folder is then flushed too, so that the new name
// outlives a crash. A full disk, an error part-way or a crash leaves the old
// file as it was and nothing beside it. (A buffered writer that hears of a
// full disk only in its last flush would put a short file in the old one's
// place.)
//
// A name is resolved by the system's own path walk, never by reading links
// by hand: the folder part is opened by the kernel, and a link at the end is
// followed only as far as the kernel lets it be followed (a link another user
// planted in a sticky folder, links in a circle). Where the kernel refuses
// the name (a missing folder before "..", a file used as a folder, a
// protected link, another user's file in a sticky folder where it protects
// such files), the write is refused with its reason. The file written is
// the one the kernel opens for that name, and the link stays. Only a regular
// file is ever replaced: a device, a FIFO or a socket is refused. It is held
// open from the moment it is looked at until the new file has its name, and
// only that very file is replaced: should another take the name meanwhile,
// the write fails and leaves it (where the file system cannot swap two
// files, what has the name is checked just before the rename; where it can
// neither rename without replacing nor link, a new file is made by an
// exclusive create). Names are the kernel's bytes throughout. What is
// written there is decided as if that file had been named: the system's own
// check says whether the user may write it (its ACL included); a file he may
// not write is refused, never replaced. The new file keeps the replaced
// file's mode, ACL, owner and group as far as the user may set them (set
// after its bytes, so that no write clears a set-id bit; a previous owner the
// user cannot keep keeps his access by a named ACL entry, a previous group
// its access by a named group entry, while the group that now owns it gains
// nothing; a set-id bit stays only with its owner or group); a file where none
// was gets what the system gives a new file there (the umask, or the folder's
// default ACL). No file is ever written in place: a folder that takes no new
// file refuses the write. writeErrorText says a failure to the user.

#include "settings/Descriptor.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

// The failure of a write in place of a file its user may not write (its
// owner made it read-only). No errno says that alone: EACCES is also a
// folder that cannot be written. writeErrorText says "文件为只读".
constexpr int kReadOnlyFile = 0x10000;

// The failure of a write in place of something that is not a regular file
// (a device, a FIFO, a socket). writeErrorText says "不是普通文件".
constexpr int kNotRegularFile = 0x10001;

// The failure of a write whose working file's name no longer holds the file
// it wrote (another took that name). writeErrorText says "临时文件已被另一个文件替换".
constexpr int kWorkingFileReplaced = 0x10002;

// The file a write of a path replaces, as the kernel resolves the name and
// as it is before the write.
struct ReplacedFile
{
    // kReadOnlyFile, kNotRegularFile, EISDIR, or the errno of the kernel's
    // refusal of the name (ENOENT, ENOTDIR, EACCES, ELOOP...)
    int error = 0;
    // The file written: the real folder as the kernel names it and the name
    // there, as the kernel's bytes; empty when the folder's name cannot be
    // told. With `missingFolder`, where it will be once they are made.
    QByteArray nativePath;
    // The same as text; empty where those bytes are no text.
    QString path;
    Descriptor folder;     // the real folder (O_PATH), when found
    QByteArray name;       // the file's name in it
    // ENOENT in the folders before the last name, which may be made (no
    // ".." climbs back out of a missing one, which the kernel refuses)
    bool missingFolder = false;
    bool exists = false;   // something has that name (a regular file, a FIFO...)
    bool regular = false;  // a regular file, whose mode, ACL, owner and group pass on
    mode_t mode = 0;       // the regular file's mode bits
    uid_t owner = uid_t(-1);
    gid_t group = gid_t(-1);
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray acl;        // its access ACL as the system stores it; empty when the mode says all
    // The regular file itself, held open while it is replaced: its device
    // and inode stay its own (the kernel gives no other file them meanwhile).
    Descriptor file;
};

// Looks at the file a write of `path` replaces.
ReplacedFile replacedFile(const QString& path);
// The same, for a path given as the kernel's bytes.
ReplacedFile replacedNativeFile(const QByteArray& path);

// The path of the file a write of `path` replaces (ReplacedFile::path);
// when folders on the way are missing, where it will be once they are made.
// A name that cannot be told as text is `path` made absolute, which the
// kernel takes to the same file. Empty when the kernel refuses the name
// otherwise (links in a circle, a protected link, "gone/..").
QString fileBehind(const QString& path);

// The mode a new file that is to take the place of `old` is opened with: only
// the user's while it is written when it replaces a file (takePlaceOf then
// gives it that file's); else 0666, which the system narrows by the umask or
// the folder's default ACL, as for any new file.
mode_t asideMode(const ReplacedFile& old);

// Gives the new file open as `fd` (made with asideMode), once its bytes are
// written, the owner, group, ACL and mode of the regular file it replaces,
// each where the user may set it; a previous owner who cannot stay the owner
// keeps his access by a named ACL entry. A replaced file without an ACL
// gives one without, whatever the folder's default. A previous group that
// cannot stay keeps exactly its access by a named entry, the new group gets
// what it had before; set-user-id stays only with the owner, set-group-id
// only with the group. Nothing when it replaces none. 0, or the errno of
// the failure.
int takePlaceOf(int fd, const ReplacedFile& old);

// Flushes the entries of `folder` (a new name there) to the disk.
void syncFolder(const QString& folder);
void syncFolder(int folder);

// What every working file of the program has in its name, after "." and
// its target's name: "." + name + kWorkingMark + a slot of six digits (an
// export killed under an earlier release left six letters or digits and
// ".mp4"). Only names of this form, of files no running write holds, are
// ever removed as what a killed write left.
constexpr char kWorkingMark[] = ".fenra-part-";

// A file as the system tells one from another while it is held open.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
};

// The working files this process holds: where flock is a POSIX lock of the
// process (as NFS carries it out), a look at one of them from this process
// would find its lock free, and closing that look's descriptor would let
// the lock go. Looks for leftovers pass over them.
void markWorking(int fd, bool live);
bool isWorking(dev_t device, ino_t inode);

// Makes `name` in `folder` by an exclusive create with `mode` (as the system
// narrows a new file's), open for reading and writing, one of this process's
// working files (markWorking) and locked before any look for leftovers of
// this process can take it for another's: the one way a working file is
// made. The descriptor, or -1 with errno set.
int createWorkingFile(int folder, const QByteArray& name, mode_t mode);

// Removes `name` in `folder` when it is what a write killed part-way left:
// a regular file of this user, of that one name (no other link), none of
// this process's working files, whose lock no running write holds (each
// holds its own on the one descriptor it writes through, from the file's
// making to its end). Never opens anything but a regular file. True when
// removed.
bool removeIfDead(int folder, const QByteArray& name);

// Puts the file `from` of `folder` (the file `written`) under the name `to`
// there. It replaces only `replaceable` (a file decided on and held open
// since), swapped with it so that what comes out can be checked (where the
// file system cannot swap, checked just before a plain rename); without
// one, or when that file has gone meanwhile, only where nothing has the
// name (without rename flags a hard link, without links the name first
// taken by an exclusive create). 0; EEXIST when another file has the name,
// which is left to it (should that file have come out of a swap and not go
// back, `displaced` is set: it has the name `from` now); else the errno of
// the failure, `from` then as it was. Nothing is removed but `from` once it
// has taken the name, and the file decided on.
int putInPlace(int folder, const QByteArray& from, FileIdentity written, const QByteArray& to,
               const FileIdentity* replaceable, bool* displaced = nullptr);

// A new file made beside its target to take its place whole (as a
// QSaveFile): hidden, named "." + the target's name + kWorkingMark + a slot
// number ("000001", the first free), locked on the one descriptor
// it is written through from its making until it has the target's name or
// is gone. Its making removes what killed writes of the same target left in
// those slots, and looks at nothing else in the folder. Removed when the
// object goes, unless it has taken the name.
class NewFile
{
public:
    NewFile() = default;
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Makes it in `folder` beside `target` (shortened to fit the folder's
    // name limit), with `mode` as the system narrows a new file's; 0, or
    // the errno of the failure.
    int create(int folder, const QByteArray& target, mode_t mode);
    int descriptor() const { return m_fd.get(); }
    // The folder it was made in, held.
    int folder() const { return m_folder.get(); }
    const QByteArray& name() const { return m_name; }
    // Takes its lock again: where flock is a POSIX lock of the process, a
    // look at the file through another descriptor (a check that read it)
    // let it go when that descriptor was closed.
    void relock() const;
    // putInPlace of this file under `to`; once it has the name, this object
    // no longer removes it.
    int putInPlace(const QByteArray& to, const FileIdentity* replaceable, bool* displaced = nullptr);

private:
    Descriptor m_folder;
    Descriptor m_fd;
    QByteArray m_name;
    FileIdentity m_id;
    bool m_placed = false;
};

// Puts a file holding `bytes` where a write of `path` goes (fileBehind) in
// place of whatever has that name, as the header says: a file its user may
// not write is refused (kReadOnlyFile), anything not a regular file too
// (kNotRegularFile, EISDIR); a name the kernel refuses is refused with its
// errno; should another file take the name meanwhile, EEXIST (the other
// file stays). `check`, when given, is asked with a path of the written
// file before it takes the name; false abandons the write (ECANCELED). 0, or
// the errno of the failure, when the old file is intact and nothing is left
// beside it. What writes of the same name killed part-way left beside it
// (NewFile) goes; nothing else in the folder is looked at.
int writeWholeFile(const QString& path, const QByteArray& bytes,
                   const std::function<bool(const QString& written)>& check = {});

// Creates `path` holding `bytes` with `mode` (narrowed as any new file's),
// only when nothing has that name (a dangling link included); 0, or the
// errno of the failure (EEXIST when an entry has that name), when nothing is
// left there.
int createWholeFile(const QString& path, const QByteArray& bytes, mode_t mode);

// Writes all of `bytes` to `fd`, flushes them to the disk and closes it; 0,
// or the errno of the first failure.
int finishWrite(int fd, const QByteArray& bytes);

// The longest file name, in bytes, that `folder` takes.
int nameLimit(const QString& folder);

// `name` shortened at its end, never within a character, to at most `bytes`
// bytes in the file system's encoding.
QString fitName(const QString& name, int bytes);

// The mode any new file of the user gets where no default ACL says
// otherwise: 0666 less the process's umask.
mode_t usualFileMode();
