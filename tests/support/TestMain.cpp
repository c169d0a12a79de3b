#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>
#include <gtest/gtest.h>
#include <unistd.h>

// Every test binary runs with an application object (offscreen under CTest), so
// that QImage, fonts and queued signals work as in the program; widget tests
// get a full QApplication so that QTest can click, drag and type.
#ifdef FENRA_WIDGET_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A home of its own: no test reads or writes the user's settings,
    // presets or caches, and test programs running side by side never share
    // a file. A child a test starts keeps the home it is given.
    std::optional<QTemporaryDir> home;
    if (!qEnvironmentVariableIsSet("FENRA_TEST_HOME")) {
        home.emplace(QDir::tempPath() + QStringLiteral("/fenra-test-home-XXXXXX"));
        if (!home->isValid()) {
            std::fprintf(stderr, "no temporary home: %s\n", qPrintable(home->errorString()));
            return 1;
        }
        qputenv("FENRA_TEST_HOME", QFile::encodeName(home->path()));
        qputenv("HOME", QFile::encodeName(home->path()));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            qunsetenv(name);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    TestApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // MLT's pango producer leaves a font-loading thread behind; running the
    // exit handlers (MLT unloads its modules) under it can crash. Leave at once.
    std::fflush(nullptr);
    if (home)
        home->remove();
    _exit(result);
}
