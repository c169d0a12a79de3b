#pragma once

// The program's start-up and run: framework, MLT and the filter catalogue,
// version, the update check 2 s later, the main window, the event loop, and
// the ordered teardown after it.

#include <functional>

class MainWindow;

// Runs the program; the event loop's exit code. `shown` is called once the
// main window is up, before the event loop starts.
int runFenra(int argc, char** argv, const std::function<void(MainWindow&)>& shown = {});
