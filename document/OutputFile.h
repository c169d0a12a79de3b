#pragma once

// Where a task's export goes: a free file name in the task's output folder,
// built from the task's name so that no name can point outside that folder;
// the name reserved before the export and the finished file put under it
// without ever replacing a file that is not the export's to replace.

#include <QString>
#include <string>
#include <sys/types.h>

namespace OutputFile {

// The task's name as a plain file name's base: no folders, no leading dots
// (no hidden file, no "..": "a.part1" stays "a.part1", so that tasks named
// apart export apart); "output" when nothing is left.
QString baseName(const std::string& taskName);

// folder/base.ext when nothing has that name, else the first free
// folder/base_1.ext, folder/base_2.ext, ... The base is shortened (never
// within a character) so that each name fits the folder's name length limit.
QString freePath(const QString& folder, const QString& base, const QString& extension);

// Creates the folder when it is missing; false, with the reason, when there
// is none or it cannot be written.
bool prepareFolder(const QString& folder, QString* error);

// The longest file name, in bytes, that `folder` takes.
int nameLimit(const QString& folder);

// `name` shortened at its end, never within a character, to at most `bytes`
// bytes in the file system's encoding.
QString fitName(const QString& name, int bytes);

// One entry of a folder, told apart from any entry that later takes its name.
struct FileId
{
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
};
// What `path` names now (a link itself, not what it points to).
FileId identify(const QString& path);

// Puts the finished `part` under `target`'s name, in the same folder. The
// only file it may replace is `replaceable`, what the target was when the
// export began (the empty file that reserved the name, or a file the user
// chose to overwrite); when the name was free, or another file has taken it
// since, nothing is replaced: false with the reason, `part` left as it is.
bool publish(const QString& part, const QString& target, const FileId& replaceable, QString* error);

// Gives a hidden working file (made owner-only) the mode any new file of
// the user gets: 0666 less the process's umask.
bool giveUsualMode(const QString& path);

// A free name taken before an export, created empty and exclusively, so
// that exports running at once into one folder never pick the same name. The
// empty file is removed again unless the export has put its video there.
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
    // The export has written its file under the name: it stays.
    void keep() { m_kept = true; }

private:
    QString m_path;
    FileId m_id;
    bool m_kept = false;
};

} // namespace OutputFile
