#include <cstdio>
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    TestApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // MLT's pango producer leaves a font-loading thread behind; running the
    // exit handlers (MLT unloads its modules) under it can crash. Leave at once.
    std::fflush(nullptr);
    _exit(result);
}
