#pragma once

// The translation languages, read once from "al_language_info.json" beside
// the program: { "1": {"zh": ..., "en": ..., "code": ...}, ... }, ordered by
// the numbers of the member names.

#include "subtitles/Al_Language.h"

#include <QList>
#include <QString>

class MyTranslate_Language
{
public:
    // The table beside the program, read on the first call.
    static MyTranslate_Language& shared();
    static QString defaultPath();

    // Reads the table from `path`; a missing or broken file leaves it empty.
    explicit MyTranslate_Language(const QString& path);

    QList<Al_Language> GET_Al_Language() const;
    // "auto" is the built-in automatic detection; a code the table lacks
    // stands for its own names (id -1).
    Al_Language get_Al_Language_fromCode(const QString& code) const;

    QList<Al_Language> languages;
};
