#pragma once

// The text of a settings file in Qt's INI format, made and read without a
// QSettings on the file itself: a QSettings that writes a file takes a lock
// file beside it and keeps changes it failed to write, to write them later
// unguarded. iniText writes what QSettings would write for the same keys (a
// file it reads back as the same values); readIniText reads as QSettings
// reads, by Qt's own reader.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

// Keys as QSettings takes them: no leading, trailing or doubled '/'.
QString normalizedSettingsKey(const QString& key);

// The INI text of `values` (normalized keys), as QSettings writes a new file
// holding them: the keys without a group under [General], then one section
// per group, each in the order of its name.
QByteArray iniText(const QMap<QString, QVariant>& values);

// The keys and values QSettings reads from INI `text`. False, with `why`
// the reason in the user's words, when the text could not be handed to
// Qt's reader; never an empty read in place of a failed one.
bool readIniText(const QByteArray& text, QMap<QString, QVariant>& values, QString* why = nullptr);

// Whether the two values are written as the same INI text: a change from
// one to the other leaves the file as it is.
bool sameIniValue(const QVariant& a, const QVariant& b);
