/*
 * Holds the task list of the batch page and drives the work around it: adding tasks, running and
 * stopping the batch, deleting tasks and closing down. The batch runs in a processor object on its
 * own thread, reached by queued signals, and reads m_tasks through a pointer together with
 * m_tasksLock. m_running spans the time from run() to batchCompleted(), so a stop is only a
 * request until that slot has run. shutdown() must end the threads before the destructor deletes
 * the tasks they may use.
 */
#include "workspace/SR_TaskListUI_main.h"

#include "settings/Settings_info.h"
#include "document/DraftContentObj.h"
#include "document/SourceFiles.h"
#include "ui_SR_TaskListUI_main.h"
#include "workspace/SR_TaskProcessor_QT.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/ProjectOpenJob.h"
#include "workspace/VideoImportJob.h"
#include "workspace/WorkspaceDesktop.h"
#include "resources/FenraResources.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QDebug>
#include <QAction>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QThread>
#include <algorithm>

SR_TaskListUI_main::SR_TaskListUI_main(QWidget* parent)
    : QWidget(parent)
    , m_processorThread(new QThread)
{
    initFenraResources();
    ui = new Ui_SR_TaskListUI_main;
    ui->setupUi(this);
    initOutPath();

    ui->listWidget->addData(&m_tasks);
    ui->listWidget->setBatchRunning([this] { return m_running; });
    // The editors may call this after the page has gone; the guarded pointer then makes it do
    // nothing.
    ui->listWidget->editors().setSaveProject([page = QPointer<SR_TaskListUI_main>(this)] {
        if (page)
            page->saveProject();
    });
    ui->listWidget->editors().setWindowMade([this](TaskBasis* task) {
        m_changes.watchEditor(dynamic_cast<DraftContentObj*>(task));
    });
    ui->listWidget->reloadData();
    // No writer of the program replaces a file a task reads.
    SourceFiles::add(this, [this] {
        QList<SourceFiles::Source> sources;
        for (DraftContentObj* task : std::as_const(m_tasks))
            sources += SourceFiles::ofTask(*task);
        return sources;
    });

    connect(ui->addpushButton, &QPushButton::clicked, this, &SR_TaskListUI_main::openFile);
    connect(ui->drag_pushButton, &QPushButton::clicked, this, &SR_TaskListUI_main::openFile);
    connect(ui->delpushButton, &QPushButton::clicked, this, &SR_TaskListUI_main::del_obj);
    connect(ui->out_path_pushButton, &QPushButton::clicked, this, &SR_TaskListUI_main::setOutPath);
    connect(ui->outpath_label_pushButton, &QPushButton::clicked, this, &SR_TaskListUI_main::openOutPath);
    connect(ui->runpushButton, &QPushButton::clicked, this, &SR_TaskListUI_main::run);
    connect(ui->stoppushButton, &QPushButton::clicked, this, &SR_TaskListUI_main::stop);
    connect(ui->listWidget, &SR_TaskQListWidget::editpushButt, this, [](int row) { qDebug() << "编辑行" << row; });

    // Made without a parent, because Qt does not move an object with a parent to another thread.
    // shutdown() therefore deletes it by hand.
    m_processor = new SR_TaskProcessor_QT(nullptr, &m_stop);
    m_processor->moveToThread(m_processorThread);
    m_processorThread->start(QThread::InheritPriority);
    // Queued, so run and stop execute on the processor's thread and batchCompleted on the page's.
    // The address of m_stop given above lets a stop be seen without waiting for that thread's
    // event loop.
    connect(this, &SR_TaskListUI_main::runSig, m_processor, &SR_TaskProcessor_QT::run, Qt::QueuedConnection);
    connect(this, &SR_TaskListUI_main::stopSig, m_processor, &SR_TaskProcessor_QT::stop, Qt::QueuedConnection);
    connect(m_processor, &SR_TaskProcessor_QT::completedSig, this, &SR_TaskListUI_main::batchCompleted,
            Qt::QueuedConnection);
    connect(&m_pollTimer, &QTimer::timeout, ui->listWidget, &SR_TaskQListWidget::updataUI);
    connect(ui->listWidget, &SR_TaskQListWidget::delitemSig, this, &SR_TaskListUI_main::update_Drag_ui);
    connect(ui->listWidget, &SR_TaskQListWidget::delitemSig, this, [this] { m_changes.listChanged(); });

    ui->Cancel_pIndicator->setColor(Qt::gray);
    // The spinner is started once here and hidden; stop() and batchCompleted() merely show and
    // hide it.
    ui->Cancel_pIndicator->startAnimation();
    ui->Cancel_pIndicator->hide();

    setAcceptDrops(true);
    ui->listWidget->setAcceptDrops(true);

    m_projectJob = new ProjectOpenJob(this);
    m_import = new VideoImportJob(this);
    connect(m_import, &VideoImportJob::probed, this, &SR_TaskListUI_main::onProbed);
    connect(m_import, &VideoImportJob::finished, this, &SR_TaskListUI_main::onImportFinished);
    // One task per turn of the event loop: the page stays responsive while
    // many videos are added.
    m_createTimer.setInterval(0);
    connect(&m_createTimer, &QTimer::timeout, this, &SR_TaskListUI_main::createNextTask);
    m_disposalTimer.setInterval(0);
    connect(&m_disposalTimer, &QTimer::timeout, this, &SR_TaskListUI_main::disposeSome);

    update_Drag_ui();
}

SR_TaskListUI_main::~SR_TaskListUI_main()
{
    shutdown();
    // The rows go before the tasks they show.
    ui->listWidget->clear();
    // The wait below processes events, and whatever they call finds an empty m_tasks rather than
    // tasks about to be deleted.
    const QList<DraftContentObj*> tasks = m_tasks;
    m_tasks.clear();
    // A job the windows could not end (a timeline export or shot split) is
    // asked to stop and waited for: no task is deleted under a job.
    for (DraftContentObj* task : tasks)
        if (task->hasJob() && task->stopFlag)
            task->stopFlag->store(true);
    const QDeadlineTimer deadline(60000);
    const auto anyJob = [&tasks] {
        return std::any_of(tasks.begin(), tasks.end(), [](DraftContentObj* t) { return t->hasJob(); });
    };
    // Events are processed between the checks so that a job whose end is reported through the
    // event loop can finish. After 60 seconds the wait gives up.
    while (anyJob() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    for (DraftContentObj* task : tasks) {
        if (task->hasJob()) {
            qWarning() << "A job of task" << QString::fromStdString(task->getName())
                       << "did not end; the task is left to the end of the process";
            // Without a parent, the task is not deleted along with one while its job still runs.
            task->setParent(nullptr);
            continue;
        }
        delete task;
    }
    // This frees only the struct of pointers; the widgets are children of the page and go with it.
    delete ui;
}

SR_TaskQListWidget* SR_TaskListUI_main::listWidget() const
{
    return ui->listWidget;
}

void SR_TaskListUI_main::shutdown()
{
    if (m_shutDown)
        return;
    // Set before anything is stopped, so that run() refuses a new batch and disposeLater() deletes
    // at once instead of starting its timer again.
    m_shutDown = true;
    m_createTimer.stop();
    m_queuedImports.clear();
    // These tasks were made but never joined m_tasks, so the destructor would not reach them.
    qDeleteAll(m_toAdd);
    m_toAdd.clear();
    // Bounded: a probe that never returns must not keep the program open.
    m_import->finish(VideoImportJob::kShutdownWaitMs);
    m_projectJob->cancel();
    m_projectJob->wait();
    delete m_progress.data();
    m_disposalTimer.stop();
    qDeleteAll(m_disposal);
    m_disposal.clear();

    m_stop = true;
    m_pollTimer.stop();
    // quit() takes effect when the slot in progress has returned, which is why m_stop is set
    // first. The processor is deleted after the wait, when its thread can no longer be using it.
    m_processorThread->quit();
    m_processorThread->wait();
    delete m_processor;
    m_processor = nullptr;
    delete m_processorThread;
    m_processorThread = nullptr;
    m_running = false;
    ui->listWidget->editors().closeAll();
}

void SR_TaskListUI_main::disposeLater(const QList<DraftContentObj*>& tasks)
{
    // The disposal timer is already stopped for good, so nothing would empty the list later.
    if (m_shutDown) {
        qDeleteAll(tasks);
        return;
    }
    m_disposal << tasks;
    if (!m_disposal.isEmpty())
        m_disposalTimer.start();
}

void SR_TaskListUI_main::disposeSome()
{
    QElapsedTimer turn;
    turn.start();
    // Deletes at least one task a turn and looks at the clock only between deletions. At 3 ms
    // each, the third ends at 9 ms and the rest wait for the next turn.
    do {
        if (!m_disposal.isEmpty())
            delete m_disposal.takeLast();
    } while (!m_disposal.isEmpty() && turn.elapsed() < 8);
    if (m_disposal.isEmpty())
        m_disposalTimer.stop();
}

void SR_TaskListUI_main::run()
{
    if (m_running || m_shutDown)
        return;
    // Finished and cancelled tasks keep their state; a batch with nothing to
    // run would end without a word. Tasks still being added join the batch.
    const bool anyWaiting = std::any_of(m_tasks.cbegin(), m_tasks.cend(),
                                        [](const DraftContentObj* task) { return task->getState() == 1; });
    if (!anyWaiting && !m_importing) {
        WorkspaceDesktop::instance().warn(
            this, tr("提示"),
            m_tasks.isEmpty() ? tr("列表中没有任务。请先添加视频。")
                              : tr("没有等待处理的任务。\n要再次处理已完成或已取消的任务，请在任务上点右键，"
                                   "选择“仅重置导出状态”（或“重置分析和导出状态”），再点“开始”。"));
        return;
    }
    m_running = true;
    // Clears the stop left by an earlier batch; it has to happen before runSig is emitted.
    m_stop = false;
    const std::string folder = m_outPath.toUtf8().toStdString();
    for (DraftContentObj* task : std::as_const(m_tasks))
        task->setOutPathDir(folder);
    // The processor gets the page's own list, not a copy, so tasks appended during the batch are
    // in the list it sees. Both pointers are set before the signal that starts it.
    m_processor->tasks = &m_tasks;
    m_processor->tasksLock = &m_tasksLock;
    m_pollTimer.start(500);
    emit runSig();
}

void SR_TaskListUI_main::stop()
{
    if (!m_running)
        return;
    // The flag and the signal only ask for the end. m_running stays true and the spinner stays
    // visible until batchCompleted().
    m_stop = true;
    emit stopSig();
    ui->Cancel_pIndicator->show();
}

void SR_TaskListUI_main::stopAndWait()
{
    if (!m_running)
        return;
    QEventLoop loop;
    // Connected before stop(), so the end of the batch cannot be missed. The second test of
    // m_running keeps the loop from starting when the batch is already over, since nothing would
    // then quit it.
    connect(this, &SR_TaskListUI_main::batchEnded, &loop, &QEventLoop::quit);
    stop();
    // The spinner turns; no click starts anything meanwhile.
    if (m_running)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void SR_TaskListUI_main::batchCompleted()
{
    // A last refresh, as the poll timer stops here and the rows could otherwise keep a state up to
    // 500 ms old. batchEnded comes last, so its listeners find the page idle.
    ui->listWidget->updataUI();
    m_running = false;
    ui->Cancel_pIndicator->hide();
    m_pollTimer.stop();
    emit batchEnded();
}

void SR_TaskListUI_main::del_obj()
{
    ui->listWidget->del();
}

void SR_TaskListUI_main::add_task(DraftContentObj* task)
{
    if (!task)
        return;
    {
        // The processor thread may be reading the list through its pointer. The lock covers the
        // append alone, so the widget updates below do not hold up the batch.
        QMutexLocker locker(&m_tasksLock);
        m_tasks.append(task);
    }
    m_changes.listChanged();
    ui->listWidget->setSelect_row(m_tasks.size() - 1);
    ui->listWidget->reloadData();
    update_Drag_ui();
}

bool SR_TaskListUI_main::hasUnsavedChanges()
{
    if (m_tasks.isEmpty())
        return false;
    // The two flags come first: while a batch or an import runs, the answer is yes without
    // comparing the tasks.
    return m_running || m_importing || m_changes.changed(m_tasks);
}

void SR_TaskListUI_main::update_Drag_ui()
{
    const bool hasTasks = !m_tasks.isEmpty();
    ui->listWidget->setVisible(hasTasks);
    ui->Drag_ui_widget->setVisible(!hasTasks);
}

bool SR_TaskListUI_main::anyTaskBusy(QString* name) const
{
    // Stops at the first busy task and writes its name, so name must not be null. When no task is
    // busy it is left untouched.
    for (DraftContentObj* task : m_tasks) {
        if (task->isBusy()) {
            *name = QString::fromStdString(task->getName());
            return true;
        }
    }
    return false;
}

// Whether an action of the window holding the page answers these keys (the
// main window's 文件 menu does, wherever the focus is in it): the page then
// leaves them to that action, so that one key never saves or opens twice.
static bool windowActionCarries(const QWidget* page, const QKeySequence& keys)
{
    const QWidget* window = page->window();
    // A page that is its own window has no surrounding menu, so it handles the keys itself.
    if (window == page)
        return false;
    const QList<QAction*> actions = window->findChildren<QAction*>();
    return std::any_of(actions.begin(), actions.end(),
                       [&](const QAction* action) { return action->shortcuts().contains(keys); });
}

void SR_TaskListUI_main::keyPressEvent(QKeyEvent* event)
{
    qDebug() << "按键" << event->key();
    // Control must be the only modifier: Ctrl+Shift+S is not a save here. Keys passed to QWidget
    // are ignored by it and so travel on to the parent widget.
    const bool control = event->modifiers() == Qt::ControlModifier;
    const bool saveKey = control && event->key() == Qt::Key_S;
    const bool openKey = control && event->key() == Qt::Key_I;
    if ((saveKey || openKey) && windowActionCarries(this, QKeySequence(event->keyCombination())))
        QWidget::keyPressEvent(event);
    else if (saveKey)
        saveProject();
    else if (openKey)
        readProject();
    else if (event->key() == Qt::Key_Delete)
        ui->listWidget->del();
    else
        QWidget::keyPressEvent(event);
}
