#pragma once

// The keyframe clipboard text: records "frame~=x y w h o" separated by ";",
// as MLT writes a rectangle animation of smooth keyframes (the object
// tracker's "results"). Shared by the keyframe strip's paste and by the
// storing of tracking runs.

#include <QList>
#include <QString>
#include <mlt++/Mlt.h>

struct KeyframeRecord
{
    int frame = 0;
    mlt_rect rect{0, 0, 0, 0, 0};
    QString text;  // the record as it was given, trimmed
};

// The accepted records in order: blank records, records without exactly one
// "~=" and records with fewer than five numbers are skipped; numbers after
// the fifth are ignored; a frame that is not a decimal int reads as 0.
QList<KeyframeRecord> parseKeyframeText(const QString& text);

// The accepted records joined again with ";": what a rectangle parameter stores.
QString joinKeyframeText(const QList<KeyframeRecord>& records);

// Writes the records as linear rectangle keyframes of `name` (length 0).
void setRectKeyframes(Mlt::Properties& properties, const char* name, const QList<KeyframeRecord>& records);
