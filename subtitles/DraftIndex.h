#pragma once

// The outside editors' index of their drafts, "root_meta_info.json": where
// it lies under the home folder and its entries. The page says the failures.

#include "subtitles/DraftsInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>

class DraftIndex
{
public:
    enum Source { JianyingPro = 0, CapCut = 1 };
    enum class Status { Read, CannotOpen, Refused, NotAnObject, TooManyEntries, NameTooLong, PathTooLong };

    // <home>/AppData/Local/<JianyingPro|CapCut>/User Data/Projects/com.lveditor.draft/root_meta_info.json
    static QString indexPath(int source);
    // One entry per element of "all_draft_store", in order; a missing array
    // gives none. `entries` is replaced only when the result is Read. An
    // index that is no regular file, is larger than DraftFile::kIndexBound,
    // holds more than DraftFile::kIndexEntryBound drafts, a name longer
    // than DraftFile::kNameBound or a path (content file or cover) longer
    // than DraftFile::kPathBound is Refused, with the reason in `reason`.
    static Status readFile(const QString& path, QList<DraftsInfo>* entries, QString* reason = nullptr);
    // Read as a stream: only the six fields of each entry are kept, however
    // large the rest of the index is. The reading stops at the first entry
    // beyond DraftFile::kIndexEntryBound: TooManyEntries; at the first name
    // beyond DraftFile::kNameBound: NameTooLong; at the first path beyond
    // DraftFile::kPathBound: PathTooLong.
    static Status parse(const QByteArray& bytes, QList<DraftsInfo>* entries);
};
