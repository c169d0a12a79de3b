#pragma once

// Writing a file whole or not at all, as every writer of the program does:
// the bytes go into a new hidden file beside the target, every write checked,
// flushed to the disk and closed, and only then does that file take the
// target's name. A full disk, an error part-way or a crash leaves the old file
// as it was and nothing beside it. (A buffered writer that hears of a full
// disk only in its last flush would put a short file in the old one's place.)
// A file its user may not write is not replaced, and a replaced file's mode
// and group pass to the new one. writeErrorText says a failure to the user.

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

// The failure of a write in place of a file its user may not write (its
// owner made it read-only). No errno says that alone: EACCES is also a
// folder that cannot be written. writeErrorText says "文件为只读".
constexpr int kReadOnlyFile = 0x10000;

// What has a target's name before a new file takes it.
struct ReplacedFile
{
    int error = 0;         // kReadOnlyFile, EISDIR, or the errno of looking at it
    bool regular = false;  // a regular file; otherwise nothing or a link, which is replaced
    mode_t mode = 0;       // the regular file's permissions
    gid_t group = gid_t(-1);
};

// Looks at what `path` names (a link itself, not what it points to).
ReplacedFile replacedFile(const QString& path);

// Gives the new file open as `fd` the mode of the regular file it replaces,
// and its group where the user may set it; usualFileMode() when it replaces
// none. 0, or the errno of the failure.
int takePlaceOf(int fd, const ReplacedFile& old);

// Puts a file holding `bytes` at `path` in place of whatever has that name: a
// link is replaced, never written through; a regular file its user may not
// write is refused (kReadOnlyFile). The new file takes the mode and group of
// the regular file it replaces (takePlaceOf). `check`, when given,
// is asked with the written file's path before it takes the name; false
// abandons the write (ECANCELED). 0, or the errno of the failure, when the
// old file is intact and nothing is left beside it.
int writeWholeFile(const QString& path, const QByteArray& bytes,
                   const std::function<bool(const QString& written)>& check = {});

// Creates `path` holding `bytes` with `mode`, only when nothing has that name
// (a dangling link included); 0, or the errno of the failure (EEXIST when an
// entry has that name), when nothing is left there.
int createWholeFile(const QString& path, const QByteArray& bytes, mode_t mode);

// Writes all of `bytes` to `fd`, flushes them to the disk and closes it; 0,
// or the errno of the first failure.
int finishWrite(int fd, const QByteArray& bytes);

// The longest file name, in bytes, that `folder` takes.
int nameLimit(const QString& folder);

// `name` shortened at its end, never within a character, to at most `bytes`
// bytes in the file system's encoding.
QString fitName(const QString& name, int bytes);

// The mode any new file of the user gets: 0666 less the process's umask.
mode_t usualFileMode();
