#pragma once

// One caption track of an outside editor's draft with its segments in file
// order (element i of "segments" is segments[i], whatever it holds).

#include "subtitles/Draft_segment_text.h"

#include <QJsonObject>
#include <QList>
#include <QString>

class Draft_track
{
public:
    QString id;
    QList<Draft_segment_text> segments;
    QString type;
    QJsonObject json;

    Draft_track() = default;
    explicit Draft_track(const QJsonObject& track);
};
