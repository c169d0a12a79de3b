#pragma once

// What a task's MLT XML can hold. XML 1.0 has no way to write most control
// characters (not even as a character reference) nor U+FFFE, U+FFFF and
// lone surrogates; MLT's writer puts them in raw all the same, and the task
// would then not read back. Every door that puts text into a task cleans it
// here, or refuses a path it cannot keep.

#include <QString>

namespace Mlt {
class Properties;
}

// Whether a code point is one that no file of this program keeps: a
// surrogate (standing alone, UTF-8 has no form for it) or U+FFFE and U+FFFF
// (XML 1.0 has none, so a task cannot hold them; the SRT and draft writers
// put U+FFFD there, so that a caption reads the same in every file). Every
// other code point is text to keep, noncharacters included (UTF-8 and XML
// carry them) and whatever this Qt's Unicode tables do not know yet.
bool isUnwritableCodePoint(char32_t c);

// Where the first character XML cannot hold stands; -1 when there is none.
qsizetype unstorableAt(QStringView text);

// That character written for the user ("U+0001"); empty when there is none.
QString unstorableName(QStringView text);

// `text` as MLT's XML writer writes a property's value: only "&", "<", ">"
// and a carriage return escaped. Quotes stay as they are: MLT's reader takes
// each reference as a piece of its own, and joins the pieces in time that
// grows with their square.
QString xmlText(QString text);

// Typed or pasted text as a task keeps it: a vertical tab or form feed (the
// line break a word processor copies) becomes a line break, every other
// character XML cannot hold is dropped.
QString storableText(const QString& text);

// Why a file at `path` could not be kept in a task (its name would make the
// saved project unreadable); empty when it can.
QString unstorablePathProblem(const QString& path);

// Cleans every name and text value of `properties` (nested sets included)
// with storableText; the number of names and values it changed.
int makeStorable(Mlt::Properties& properties);
