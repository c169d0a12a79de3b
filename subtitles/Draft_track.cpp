/*
 * Copies a track out of its JSON; an element that is no object still becomes an empty segment, so
 * indexes match the file.
 */
#include "subtitles/Draft_track.h"

#include <QJsonArray>

Draft_track::Draft_track(const QJsonObject& track)
    : id(track.value(QLatin1String("id")).toString())
    , type(track.value(QLatin1String("type")).toString())
    , json(track)
{
    const QJsonArray list = track.value(QLatin1String("segments")).toArray();
    segments.reserve(list.size());
    for (const QJsonValue& segment : list)
        segments.append(Draft_segment_text(segment.toObject()));
}
