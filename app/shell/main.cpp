// The program's entry: framework, MLT and the filter catalogue, version,
// the update check 2 s later, the main window, the event loop.

#include "app/Settings_info.h"
#include "app/shell/MainWindow.h"
#include "app/shell/QuitSignals.h"
#include "app/shell/ShellResources.h"
#include "app/shell/UpdateCheck.h"
#include "document/DraftContentObj.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <memory>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Before any settings store exists.
    setProgramNames();
    DraftContentObj::initMlt();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4"));
    QTimer::singleShot(2000, Qt::CoarseTimer, &app, [] { UpdateManager_to_init(); });

    initShellResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/new/1_1image/Resource/image/fenra.svg")));
    // Destroyed before the application object, so the pages' shutdown runs.
    std::unique_ptr<MainWindow> window(MainWindow::singleton());
    window->show();
    QuitSignals quitSignals([&window](int) { window->closeWithoutAsking(); });

    const int result = app.exec();
    window.reset();
    return result;
}
