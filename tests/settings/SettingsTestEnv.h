#pragma once

#include "settings/Settings_info.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

// Every settings store of a test process lives below a temporary home in Qt's
// test locations (or below FENRA_SETTINGS_HOME, for a child process that must
// see its parent's stores); call before the first store is made.
inline QString useTemporarySettingsHome()
{
    static QTemporaryDir temporary;
    static QString home;
    if (home.isEmpty()) {
        home = qEnvironmentVariableIsSet("FENRA_SETTINGS_HOME") ? qEnvironmentVariable("FENRA_SETTINGS_HOME")
                                                                 : temporary.path();
        qputenv("HOME", home.toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        QStandardPaths::setTestModeEnabled(true);
        setProgramNames();
    }
    return home;
}
