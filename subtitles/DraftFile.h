#pragma once

// The files of the outside editors' drafts as the draft side touches them.
// Reading: only regular files, and only up to a bound, since the paths come
// from the editor's index: a FIFO would block the page for ever, a device or
// a sparse file would fill the memory. Writing: into new files only, never
// through an entry that exists (a dangling link included), so a write can
// neither follow a link nor cut a file short; a failure names its cause.

#include "settings/RegularFile.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class DraftFile
{
public:
    // The bounds the README states.
    static constexpr qint64 kIndexBound = 128LL << 20;
    static constexpr qint64 kContentBound = 256LL << 20;
    static constexpr qint64 kCoverBound = 16LL << 20;
    // Counts that keep a file within its byte bound under 1 GB in memory,
    // however densely it is written: drafts of an index, caption segments
    // of a content file, and of the content file's JSON, its objects and
    // arrays and its values of any kind.
    static constexpr qsizetype kIndexEntryBound = 100000;
    static constexpr qsizetype kSegmentBound = 200000;
    static constexpr qsizetype kContainerBound = 1000000;
    static constexpr qsizetype kValueBound = 8000000;
    // A draft's name in the index, in UTF-16 units: the list lays it out
    // whole (a 120 MB name takes gigabytes and seconds).
    static constexpr qsizetype kNameBound = 1000;
    // A path of the index (the content file, the cover), in UTF-16 units:
    // Linux opens none longer than 4096 bytes.
    static constexpr qsizetype kPathBound = 4096;
    // The pixels a cover's header may declare: decoded whole, a PNG of
    // 4096 x 4096 takes 64 MB.
    static constexpr qint64 kCoverPixelBound = 4096LL * 4096;
    // Error texts quote a name or path of the index up to this many
    // characters, the middle left out beyond it.
    static constexpr qsizetype kQuotedChars = 200;
    // A single JSON string of a content file, in its bytes as written: Qt
    // holds the text, the string unescaped and its stored copy at once (a
    // 242 MB caption content takes 1.3 GB). A caption content at the
    // counts' limit is some 16 MB.
    static constexpr qsizetype kStringBound = 32LL << 20;

    using Links = FileLinks;
    using Status = RegularFileRead::Status;

    // Reads the whole of the regular file at `path` when it holds at most
    // `bound` bytes. Anything but Read leaves `bytes` empty and says why in
    // `reason` (in the program's words, ending with the path); a FIFO, a
    // device or a folder is refused without being opened.
    static Status read(const QString& path, qint64 bound, Links links, QByteArray* bytes, QString* reason);

    // Replaces the regular file at `path` by one holding `bytes` with the
    // same permissions: written beside it under a new name, then renamed
    // over it. 0, or the errno of the failure; the old file is then intact.
    static int replace(const QString& path, const QByteArray& bytes);
    // A name or path of the index as an error text quotes it: whole up to
    // kQuotedChars characters, else its beginning and end around "…".
    static QString quoted(const QString& field);
};
