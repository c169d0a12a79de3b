/*
 * Parses keyframe clipboard text into records, joins records back into text and writes them to an
 * MLT property. Each record carries both its numbers and its cleaned text, so joining returns the
 * text as it was written instead of formatting the floats again.
 */
#include "filters/KeyframeText.h"

#include "engines/StorableText.h"

#include <QStringList>

QList<KeyframeRecord> parseKeyframeText(const QString& text)
{
    QList<KeyframeRecord> records;
    const QStringList parts = text.split(QLatin1Char(';'));
    for (const QString& part : parts) {
        // Pasted text: the record is kept as written, less what a task could not keep.
        const QString record = storableText(part).trimmed();
        if (record.isEmpty())
            continue;
        const QStringList sides = record.split(QStringLiteral("~="));
        if (sides.size() != 2)
            continue;
        // Skipping empty parts lets several spaces separate two numbers. "12~=10 20  300 200 1"
        // gives frame 12 and the rectangle 10, 20, 300, 200, 1.
        const QStringList numbers = sides[1].trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (numbers.size() < 5)
            continue;
        KeyframeRecord r;
        bool ok = false;
        r.frame = sides[0].trimmed().toInt(&ok, 10);
        if (!ok)
            r.frame = 0;
        float values[5];
        // toFloat() gives 0 for a number it cannot read, so such a record is still accepted.
        for (int i = 0; i < 5; ++i)
            values[i] = numbers[i].toFloat();
        r.rect = mlt_rect{values[0], values[1], values[2], values[3], values[4]};
        r.text = record;
        records.append(r);
    }
    return records;
}

QString joinKeyframeText(const QList<KeyframeRecord>& records)
{
    QStringList texts;
    for (const KeyframeRecord& r : records)
        texts.append(r.text);
    return texts.join(QLatin1Char(';'));
}

void setRectKeyframes(Mlt::Properties& properties, const char* name, const QList<KeyframeRecord>& records)
{
    for (const KeyframeRecord& r : records)
        properties.anim_set(name, r.rect, r.frame, 0, mlt_keyframe_linear);
}
