// Adding videos to the batch: the file dialog, drag and drop, the probe off
// the GUI thread and the tasks made from the files that passed it.

#include "workspace/SR_TaskListUI_main.h"

#include "document/DraftContentObj.h"
#include "ui_SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/VideoImportJob.h"
#include "workspace/WorkspaceDesktop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressDialog>
#include <QTimer>

void SR_TaskListUI_main::openFile()
{
    const QStringList files = WorkspaceDesktop::instance().chooseFiles(this, tr("选择视频文件"), dialogFolder());
    if (!files.isEmpty())
        add_to_obj(files);
}

void SR_TaskListUI_main::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void SR_TaskListUI_main::dropEvent(QDropEvent* event)
{
    QList<QString> paths;
    for (const QUrl& url : event->mimeData()->urls())
        paths << url.toLocalFile();
    if (!paths.isEmpty())
        add_to_obj(paths);
}

QString SR_TaskListUI_main::rejectedText(const QStringList& rejected)
{
    QString text = tr("以下文件不能导入") + QLatin1Char('\n');
    // Caps the list at kRejectedListed lines and counts the rest: with a limit of 3, five rejected
    // files would give three lines and "2" in the closing one.
    const int listed = std::min<int>(kRejectedListed, int(rejected.size()));
    for (int i = 0; i < listed; ++i)
        text += rejected.at(i) + QLatin1Char('\n');
    if (rejected.size() > listed)
        text += tr("……另有 %1 个文件不能导入").arg(rejected.size() - listed) + QLatin1Char('\n');
    return text;
}

QString SR_TaskListUI_main::rejectedLine(const QString& path, const QString& reason)
{
    return reason.isEmpty() ? path : tr("%1（%2）").arg(path, reason);
}

// Each call queues its files as one batch, and batches run one at a time: files added during an
// import wait until finishImportIfDone starts the next.
void SR_TaskListUI_main::add_to_obj(QList<QString> paths)
{
    if (m_shutDown)
        return;
    m_queuedImports.append(paths);
    if (!m_importing)
        startImport();
}

void SR_TaskListUI_main::startImport()
{
    if (m_queuedImports.isEmpty())
        return;
    m_importing = true;
    m_probingDone = false;
    m_rejected.clear();
    // Shown only when the work takes a while.
    delete m_progress.data();
    // The 0, 0 range shows a busy bar until onProbed supplies the real total.
    m_progress = new QProgressDialog(tr("正在读取视频文件…"), tr("取消"), 0, 0, this);
    m_progress->setWindowTitle(tr("添加视频"));
    m_progress->setMinimumDuration(500);
    // Left on, these two would hide the dialog once done reaches total, while probed tasks may
    // still wait in m_toAdd.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    // Cancelling drops the waiting batches and the tasks still in m_toAdd; those createNextTask
    // has already taken are kept.
    connect(m_progress, &QProgressDialog::canceled, this, [this] {
        m_queuedImports.clear();
        qDeleteAll(m_toAdd);
        m_toAdd.clear();
        m_import->cancel();
    });
    m_import->start(m_queuedImports.takeFirst());
}

void SR_TaskListUI_main::onProbed(const QString& path, bool loadable, DraftContentObj* task, int done, int total,
                                  const QString& reason)
{
    if (task)
        m_import->delivered(task);
    if (m_progress) {
        m_progress->setRange(0, total);
        m_progress->setValue(done);
    }
    if (!loadable) {
        m_rejected.append(rejectedLine(path, reason));
        return;
    }
    if (!task) {
        // No task made off the GUI thread: make it here.
        task = new DraftContentObj;
        task->initMultitrackModel();
        task->setUrl(path.toUtf8().toStdString());
    }
    m_toAdd.append(task);
    // Starting a running timer restarts its interval, so probes arriving quickly could keep
    // putting off its tick.
    if (!m_createTimer.isActive())
        m_createTimer.start();
}

void SR_TaskListUI_main::onImportFinished(bool)
{
    // Probing can end before or after the last task is added, so both this and createNextTask try
    // to finish the import.
    m_probingDone = true;
    finishImportIfDone();
}

void SR_TaskListUI_main::createNextTask()
{
    if (m_toAdd.isEmpty()) {
        m_createTimer.stop();
        finishImportIfDone();
        return;
    }
    DraftContentObj* task = m_toAdd.takeFirst();
    // Until now the task waited in m_toAdd, whose contents a cancel deletes; from here the page
    // owns it as its QObject parent.
    task->setParent(this);
    task->setOutPathDir(m_outPath.toUtf8().toStdString());
    if (!m_projectPath.isEmpty())
        task->Project_setProject_out_filePATH(m_projectPath);
    add_task(task);
}

void SR_TaskListUI_main::finishImportIfDone()
{
    // Passes once per import: clearing m_importing below turns a later call into a no-op.
    if (!m_probingDone || !m_toAdd.isEmpty() || !m_importing)
        return;
    m_createTimer.stop();
    m_importing = false;
    // Gone before the message about the import: a later deletion would wait
    // for the message's end, and the dialog show over it meanwhile.
    delete m_progress.data();
    QTimer::singleShot(2000, ui->listWidget, &SR_TaskQListWidget::updataUI);
    // Copied and cleared first, because an import started while the message is open fills
    // m_rejected anew.
    const QStringList rejected = m_rejected;
    m_rejected.clear();
    update_Drag_ui();
    if (!rejected.isEmpty())
        WorkspaceDesktop::instance().warn(this, tr("以下文件不能导入"), rejectedText(rejected));
    // Checked again because files added while the message is open start an import at once,
    // m_importing being false by then.
    if (!m_importing && !m_queuedImports.isEmpty())
        startImport();
}
