#include "app/Program.h"

#include "settings/Settings_info.h"
#include "app/MainWindow.h"
#include "app/QtTranslations.h"
#include "app/QuitSignals.h"
#include "app/ShellDialogs.h"
#include "resources/FenraResources.h"
#include "app/UpdateCheck.h"
#include "account/UserModule.h"
#include "document/DraftContentObj.h"
#include "workspace/VideoImportJob.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

int runFenra(int argc, char** argv, const std::function<void(MainWindow&)>& shown)
{
    QApplication app(argc, argv);
    // Before any settings store exists. The names locate the settings; the
    // display name titles boxes that have no title of their own.
    setProgramNames();
    const QString settingsWarning = setSettingsAsideWhenUnreadable();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Fenra"));
    installQtChineseTranslations(&app);
    DraftContentObj::initMlt();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4"));
    QTimer::singleShot(2000, Qt::CoarseTimer, &app, [] { UpdateManager_to_init(); });
    // Before the account page exists; reading the keychain is bounded, and
    // no answer means signed out.
    if (!MyUserModule_obj)
        MyUserModule_obj = UserModule::instance(nullptr);

    initFenraResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/new/1_1image/Resource/image/fenra.svg")));
    // Destroyed before the application object, so the pages' shutdown runs.
    std::unique_ptr<MainWindow> window(MainWindow::singleton());
    window->show();
    // The settings' warnings, from any thread, in boxes shown from the event
    // loop: the box waits for the user, the program does not.
    setSettingsWarningHandler([w = window.get()](const QString& text) {
        QMetaObject::invokeMethod(
            w, [w, text] { ShellDialogs::instance().message(w, QMessageBox::Warning, QStringLiteral("警告"), text); },
            Qt::QueuedConnection);
    });
    if (!settingsWarning.isEmpty())
        warnAboutSettings(settingsWarning);
    if (shown)
        shown(*window);
    QuitSignals quitSignals([&window](int) { window->closeWithoutAsking(); });

    const int result = app.exec();
    // Editor windows closed while one of their dialogs waited (a signal, a
    // logout) go now, before the tasks they show.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    setSettingsWarningHandler(nullptr);
    window.reset();
    // An import thread left in a read that never returned could wake while
    // the libraries it uses are torn down: end without that teardown.
    if (VideoImportJob::abandonedThreads() > 0) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
