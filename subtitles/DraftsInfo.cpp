/*
 * Fills a draft's list row from its index entry, and on demand loads the draft file that entry
 * names and turns it into caption blocks.
 */
#include "subtitles/DraftsInfo.h"

#include <QJsonValue>

void DraftsInfo::setFromJson(const QJsonObject& entry)
{
    draft_name = entry.value(QLatin1String("draft_name")).toString();
    draft_json_file = entry.value(QLatin1String("draft_json_file")).toString();
    draft_cover = entry.value(QLatin1String("draft_cover")).toString();
    draft_timeline_materials_size = entry.value(QLatin1String("draft_timeline_materials_size")).toInteger(0);
    tm_duration = entry.value(QLatin1String("tm_duration")).toInteger(0);
    tm_draft_modified = entry.value(QLatin1String("tm_draft_modified")).toInteger(0);
}

bool DraftsInfo::readDraft()
{
    if (isRead)
        return true;
    if (!draft.readFile(draft_json_file)) {
        errorText = QStringLiteral("打开错误:") + draft.errorText;
        return false;
    }
    if (draft.tracks.isEmpty()) {
        errorText = QStringLiteral("错误:") + QStringLiteral("没有文字轨道");
        return false;
    }
    draft.name = draft_name;
    draft.appendBlocks(video_sub);
    // Set only after video_sub is filled: a failed call leaves it false, and later calls return
    // early instead of filling video_sub again.
    isRead = true;
    return true;
}
