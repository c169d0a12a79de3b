#pragma once

// One segment of a caption track of an outside editor's draft: its id, the
// caption material it shows and its place on the timeline in microseconds.

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

class Draft_segment_text
{
public:
    QString id;
    QString material_id;
    qint64 start = 0;
    qint64 duration = 0;
    QJsonObject json;

    Draft_segment_text() = default;
    explicit Draft_segment_text(const QJsonObject& segment);
};
