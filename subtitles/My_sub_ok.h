#pragma once

// One caption block of a subtitle document: its times, its source text and
// its translations, keyed by target language code.

#include <QMap>
#include <QString>
#include <QtGlobal>

struct My_sub_ok
{
    qint64 start_ms = 0;
    qint64 end_ms = 0;
    QString text;
    // Identity inside the document: a fresh braced, lower-case UUID for
    // every block, also for those read from a draft, whose segments may share
    // one caption material or name none.
    QString uuid = newUuid();
    QMap<QString, QString> translations;
    // For a block read from an outside editor's draft: its segment, as the
    // index of the caption track among the draft's caption tracks and the
    // segment's index in that track; -1 for other blocks. The draft writer
    // maps segments to blocks by this link.
    int draft_track = -1;
    int draft_segment = -1;

    static QString newUuid();
};
