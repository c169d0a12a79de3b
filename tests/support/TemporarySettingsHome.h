#pragma once

// Settings and data folders under a temporary home, once per test program,
// so that no test reads or writes the user's own. A child process that must
// see its parent's stores is given the parent's home in FENRA_SETTINGS_HOME.
// Call before the first store is made.

#include "settings/Settings_info.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace fenra::test {

inline QString useTemporarySettingsHome()
{
    static QString home;
    if (home.isEmpty()) {
        // Inside the test program's own home, which goes with it.
        static QTemporaryDir temporary(qEnvironmentVariable("FENRA_TEST_HOME", QDir::tempPath())
                                       + QStringLiteral("/settings-XXXXXX"));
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

} // namespace fenra::test
