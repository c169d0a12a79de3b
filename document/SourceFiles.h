#pragma once

// The files the program reads from: the media of every task of the batch
// (videos, sound files, pictures) and the SRT file a subtitle page imported.
// No writer of the program puts a file in place of one of them. Their owners
// (the batch page, the SRT page) list them here; a writer asks before it
// writes and refuses a source, saying whose it is, and its dialog proposes a
// name that is none. Files are told apart by device and inode, never by name:
// a link or a hard link to a source is that source. The owners' lists are
// kept and asked, and tasks read, on the GUI thread (add, at, ofTask); the
// rest serves any thread.

#include "document/OutputFile.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class DraftContentObj;
class QObject;

namespace SourceFiles {

struct Source
{
    QString what;                   // whose it is, for the user: "任务“x”的源文件"
    QString path;                   // the name it was read under
    QList<OutputFile::FileId> ids;  // the entry at that name and, for a link, the file it leads to
};

// The identities `path` has now: the entry at the name and, when it is a
// link, the file it leads to. Empty when nothing has the name.
QList<OutputFile::FileId> idsOf(const QString& path);

// A source read under `path`, identified now.
Source source(const QString& what, const QString& path);

// The files `task` reads (DraftContentObj::mediaFiles), as its sources.
QList<Source> ofTask(DraftContentObj& task);

// Lists the sources `list` gives, asked anew at each look, until `owner` goes.
void add(QObject* owner, std::function<QList<Source>()> list);

// Whether `path` is `source` (as it was identified).
bool is(const QString& path, const Source& source);

// The source `path` is: the first of `own` it matches, else of the owners'
// lists; none when it is no source.
std::optional<Source> at(const QString& path, const QList<Source>& own = {});

// Why a writer does not write at `path`: it is `source`.
QString refusal(const QString& path, const Source& source);

// What a save dialog proposes in place of `wanted`: `wanted` itself when
// nothing has that name, else a free name beside it (OutputFile::freePath):
// never a file that exists, so never a link nor a source.
QString proposal(const QString& wanted);

} // namespace SourceFiles
