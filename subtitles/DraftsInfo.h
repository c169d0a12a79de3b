#pragma once

// One draft of the outside editor's index: the index's facts for the list
// row, and once read, the draft and its captions as a subtitle document.
// A plain value; the draft list keeps each one at a stable address.

#include "subtitles/Draft.h"
#include "subtitles/My_video_subORC.h"

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

class DraftsInfo
{
public:
    QString errorText;
    My_video_subORC video_sub;
    Draft draft;
    bool isRead = false;
    QString draft_name;
    QString draft_json_file;
    QString draft_cover;
    qint64 draft_timeline_materials_size = 0;
    qint64 tm_duration = 0;         // microseconds
    qint64 tm_draft_modified = 0;   // microseconds since 1970-01-01 UTC

    // The six index fields from one element of "all_draft_store"; a missing
    // or mistyped member gives "" or 0.
    void setFromJson(const QJsonObject& entry);
    // Reads the draft once and fills video_sub with its captions; true when
    // the draft holds at least one caption track. A failure says why in
    // errorText and is tried again on the next call.
    bool readDraft();
};
