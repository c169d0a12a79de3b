#pragma once

// What the settings stores tell the user, recorded, and a settings file's
// keys as Qt's INI reader alone reads them: the yardsticks of the settings
// tests.

#include "settings/IniText.h"
#include "settings/Settings_info.h"
#include "support/SmallDisk.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>

namespace fenra::test {

// What the stores tell the user while it lives.
struct Said
{
    Said()
    {
        setSettingsWarningHandler([this](const QString& text) { texts << text; });
    }
    ~Said() { setSettingsWarningHandler(nullptr); }
    QStringList texts;
};

// The keys of the file as Qt's reader alone reads them.
inline QMap<QString, QVariant> inFile(const QString& path)
{
    QMap<QString, QVariant> values;
    QString why;
    EXPECT_TRUE(readIniText(bytesOf(path), values, &why)) << why.toStdString();
    return values;
}

} // namespace fenra::test
