#include <QApplication>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

// Widget tests run with a full QApplication (offscreen under CTest), so that
// QTest can click, drag and type on real widgets.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    // As in the headless test main: MLT's pango producer leaves a thread behind.
    std::fflush(nullptr);
    _exit(result);
}
