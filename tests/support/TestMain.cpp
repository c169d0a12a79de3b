#include <QGuiApplication>
#include <gtest/gtest.h>

// Every test binary runs with a GUI application object (offscreen under CTest),
// so that QImage, fonts and queued signals work as in the program.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
