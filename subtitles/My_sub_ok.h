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
    // Identity inside the document; a block made here gets a fresh braced,
    // lower-case UUID, a block read from a draft the draft's material id.
    QString uuid = newUuid();
    QMap<QString, QString> translations;

    static QString newUuid();
};
