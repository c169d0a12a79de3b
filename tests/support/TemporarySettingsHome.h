#pragma once

// Settings and data folders under a temporary home, once per test program,
// so that no test reads or writes the user's own.

#include "settings/Settings_info.h"

#include <QStandardPaths>
#include <QTemporaryDir>

namespace fenra::test {

inline QString useTemporarySettingsHome()
{
    static QTemporaryDir temporary;
    static bool done = false;
    if (!done) {
        done = true;
        qputenv("HOME", temporary.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        QStandardPaths::setTestModeEnabled(true);
        setProgramNames();
    }
    return temporary.path();
}

} // namespace fenra::test
