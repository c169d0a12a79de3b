#pragma once

// One entry of the language table: the code the translation service and
// the subtitle document use, and the names the pages show.

#include <QMetaType>
#include <QString>

struct Al_Language
{
    int id = 0;
    QString zh;
    QString en;
    QString code;
};

// The language lists keep one entry as each item's data.
Q_DECLARE_METATYPE(Al_Language)
