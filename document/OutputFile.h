#pragma once

// Where a task's export goes: a free file name in the task's output folder,
// built from the task's name so that no name can point outside that folder;
// the name reserved before the export and the finished file put under it
// without ever replacing a file that is not the export's to replace.

#include "settings/Descriptor.h"
#include "settings/WholeFile.h"

#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <functional>
#include <string>
#include <sys/types.h>

namespace OutputFile {

// The task's name as a plain file name's base: no folders, no leading dots
// (no hidden file, no "..": "a.part1" stays "a.part1", so that tasks named
// apart export apart); "output" when nothing is left.
QString baseName(const std::string& taskName);

// The folder a file dialog starts in: the user's `where` (Downloads unless
// told), or the home folder when there is none (the dialog would take a
// missing folder's name for the file's).
QString dialogFolder(QStandardPaths::StandardLocation where = QStandardPaths::DownloadLocation);

// The file a save dialog's answer is written under: the answer given
// `suffix` (".srt") when it ends otherwise ("clip.mp4" becomes
// "clip.mp4.srt"); with `otherSuffixes`, only when it has none ("a.mkv"
// stays). Dots at the end of the name are dropped first ("a.srt." is
// "a.srt"). The dialogs ask nothing about a file that exists: the program asks
// about this name, the one it replaces (confirmReplace).
QString savePath(const QString& answer, const QString& suffix, bool otherSuffixes = false);

// Before a save puts a file at `path` (where a link there leads): 0 when
// nothing is there or the user, asked by `askReplace` with that path, lets it
// go; ECANCELED when he keeps the file; without asking, kReadOnlyFile for a
// file he may not write and kNotRegularFile for a device, FIFO or socket. A
// name the kernel refuses is not asked about: the writer refuses it.
int confirmReplace(const QString& path, const std::function<bool(const QString& path)>& askReplace);

// The question before a save replaces the file at `path`.
QString replaceQuestion(const QString& path);

// folder/base.ext when nothing has that name and no export has reserved it,
// else the first free folder/base_1.ext, folder/base_2.ext, ... The base is
// shortened (never within a character) so that each name, and its
// reservation's name, fits the folder's name length limit.
QString freePath(const QString& folder, const QString& base, const QString& extension);

// The hidden files of an export that are not the finished video: its
// reservation of a name and the part it writes. Each is locked (flock, on a
// descriptor open for writing, which NFS's whole-file locks need) while its
// export runs; a killed export leaves them unlocked, and the next export
// into the folder removes them.
QString reservationPath(const QString& path);
// Removes the unlocked working files of exports in `folder` (a descriptor)
// that ended without removing them (killed); returns how many.
int removeStaleWorkingFiles(int folder);
// Holds an exclusive flock on `path` until destroyed: the file is live.
class WorkingFileLock
{
public:
    explicit WorkingFileLock(const QString& path);
    ~WorkingFileLock();
    WorkingFileLock(const WorkingFileLock&) = delete;
    WorkingFileLock& operator=(const WorkingFileLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The folder `path` names, opened (O_PATH) by the kernel's walk; -1 inside
// when it cannot be.
Descriptor openFolder(const QString& path);

// `name` in the folder open as `folder`, named through that descriptor
// (/proc/self/fd/N/name), so that it reaches that folder whatever it is
// renamed to meanwhile; `fallback` where /proc is missing.
QString throughFolder(int folder, const QByteArray& name, const QString& fallback);

// Creates the folder when it is missing; false, with the reason, when there
// is none or it cannot be written.
bool prepareFolder(const QString& folder, QString* error);

// One entry of a folder, told apart from any entry that later takes its name.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
};

// Whether two ids, both of entries that exist, are the same file.
bool same(const FileId& a, const FileId& b);

// The file a name holds, held open (O_PATH) from the moment it is decided
// on: while it is open the kernel gives its inode number to no other file,
// so comparing with it tells whether a name still holds this very file.
class HeldFile
{
public:
    HeldFile() = default;
    // What `name` in `folder` holds now, never what a link there leads to;
    // nothing when the name is free.
    static HeldFile at(int folder, const QByteArray& name);
    // The file open as `fd`, which the object then owns.
    static HeldFile of(int fd);

    bool exists() const { return m_fd.get() >= 0; }
    FileId id() const { return {m_device, m_inode, exists()}; }
    // Whether `name` in `folder` holds this very file.
    bool isAt(int folder, const QByteArray& name) const;

private:
    Descriptor m_fd;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// A hidden working file of an export (the part it writes) beside `fileName`
// in `folder`: the writers' one kind of working file (NewFile), named
// "." + the name + ".fenra-part-" + a slot number, locked from its birth to
// its end through its one descriptor, so that no other export takes it for
// a stale one: it is written and read through that descriptor alone (where
// flock is a POSIX lock of the process, as NFS carries it out, closing any
// descriptor of the file would let the lock go). Removed when this object
// goes, unless it was put into place. It is made with `mode`, as the system
// narrows a new file's (asideMode). It holds its folder to the end: the file
// stays where it was made.
class WorkingFile
{
public:
    // `folderName`: the folder as the user knows it, for messages (else
    // what the system names the descriptor).
    bool create(int folder, const QByteArray& fileName, QString* error, mode_t mode = 0600,
                const QString& folderName = QString());
    // Its path as the user knows it (for messages only: never opened).
    const QString& path() const { return m_path; }
    // Open for reading and writing, locked.
    int descriptor() const { return m_file.descriptor(); }
    const QByteArray& name() const { return m_file.name(); }
    NewFile& file() { return m_file; }

private:
    NewFile m_file;
    QString m_path;
};

// Puts the finished `part` under `name` in its folder. The only file it may
// replace is `replaceable`, held since the export began (a file the user
// chose to overwrite); when the name was free, or another file has taken it
// since, nothing is replaced: false with the reason (naming `target`), `part`
// left as it is. Where the file system cannot swap two names, what has the
// name is checked just before it is replaced; where it can neither keep a
// name from being replaced nor link, the name is first taken by an exclusive
// create. The folder is flushed to the disk once the name is the finished
// file's.
bool publish(WorkingFile& part, const QByteArray& name, const HeldFile& replaceable, const QString& target,
             QString* error);

// A free name taken before an export, so that exports running at once into
// one folder (in this process or another) never pick the same name: a hidden,
// locked reservation file beside it (reservationPath), made exclusively. The
// name itself stays free until the finished video is put there, so an export
// that is killed leaves nothing under it. The reservation goes when this
// object does.
class Reservation
{
public:
    Reservation() = default;
    ~Reservation();
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Takes folder/base.ext or the first free folder/base_k.ext (as freePath).
    bool reserve(const QString& folder, const QString& base, const QString& extension, QString* error);
    const QString& path() const { return m_path; }

private:
    void release();
    QString m_path;
    Descriptor m_folder;
    QByteArray m_reservation; // its name in the folder
    int m_fd = -1;            // holds the reservation's lock
};

} // namespace OutputFile
