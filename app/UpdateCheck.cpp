/*
 * Runs the version check on a pool thread and comes back to the GUI thread through a future
 * watcher, which shows the dialog when the result is true. One manager object links the two sides:
 * the worker calls it, and the dialog reads versions, notes and page address from it once that
 * call has returned.
 */
#include "app/UpdateCheck.h"

#include "settings/Settings_info.h"
#include "app/ShellDialogs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// A pool of its own, never destroyed: quitting never waits for a request
// that is still trying to reach the server.
QThreadPool* updatePool()
{
    static QThreadPool* pool = new QThreadPool;
    return pool;
}

void showUpdateDialog(UpdateManager* manager)
{
    const QString text = updateDialogText(manager->localVersion(), manager->latestVersion(),
                                          QString::fromStdString(manager->releaseNotes()));
    const QStringList buttons = {QObject::tr("去更新"), QObject::tr("跳过本版本更新"), QObject::tr("下次再说")};
    // The cases are positions in the buttons list above, so reordering the labels means reordering
    // the cases; a -1 from a box closed otherwise falls to default and does nothing.
    switch (ShellDialogs::instance().choose(QObject::tr("检测到新版本"), text, buttons)) {
    case 0:
        QDesktopServices::openUrl(QUrl(QString::fromUtf8(manager->pageAddress().c_str())));
        break;
    case 1:
        manager->save_skip_version();
        break;
    case 2:
        qDebug() << "cancel!";
        break;
    default:
        break;
    }
}

} // namespace

QString updateDialogText(double localVersion, double latestVersion, const QString& notes)
{
    // Versions show one decimal: 1.4 stays "1.4", 2 becomes "2.0".
    return QObject::tr("检测到新版本") + QStringLiteral("\n\n") + QObject::tr("本地版本") + QStringLiteral(" : ")
           + QString::asprintf("%.1lf", localVersion) + QStringLiteral("\n") + QObject::tr("最新版本")
           + QStringLiteral(" : ") + QString::asprintf("%.1lf", latestVersion) + QStringLiteral("\n\n")
           + QObject::tr("更新内容") + QStringLiteral(": ") + notes;
}

void UpdateManager_to_init()
{
    UpdateManager_to_init(UpdateCheckSetup::standard());
}

void UpdateManager_to_init(const UpdateCheckSetup& setup, std::function<void()> finished)
{
    // The application version must be set before this runs, as an empty string converts to 0.
    const double local = QCoreApplication::applicationVersion().toDouble();
    // The record lives for the rest of the run, as a worker may still use it.
    auto* manager = new UpdateManager(local, setup);
    MyUpdateManager_obj = manager;
    auto* watcher = new QFutureWatcher<bool>(qApp);
    // Connected before setFuture, so that even a check that ends at once is reported.
    QObject::connect(watcher, &QFutureWatcher<bool>::finished, qApp, [watcher, manager, finished] {
        const bool hasUpdate = watcher->result();
        watcher->deleteLater();
        if (hasUpdate)
            showUpdateDialog(manager);
        if (finished)
            finished();
    });
    watcher->setFuture(QtConcurrent::run(updatePool(), [manager] { return manager->my_init_license(); }));
}
