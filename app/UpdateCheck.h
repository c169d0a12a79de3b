#pragma once

// The whole update check: the request on a worker thread, then, back on the
// GUI thread, the dialog when a newer version is offered.

#include "settings/UpdateManager.h"

#include <QString>
#include <functional>

// The check against the maker's site, as the start-up runs it.
void UpdateManager_to_init();
// The same against another server or for another system; finished, when
// given, runs on the GUI thread once the check and its dialog are over.
void UpdateManager_to_init(const UpdateCheckSetup& setup, std::function<void()> finished = {});

// The dialog's text for these versions and notes.
QString updateDialogText(double localVersion, double latestVersion, const QString& notes);
