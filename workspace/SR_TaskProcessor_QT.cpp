/*
 * Runs a batch by handing the page's task list, its lock, the stop flag and runTask to walk, then
 * signals completion, even without a list.
 */
#include "workspace/SR_TaskProcessor_QT.h"

#include "document/DraftContentObj.h"

SR_TaskProcessor_QT::SR_TaskProcessor_QT(QObject* parent, std::atomic<bool>* stop)
    : QObject(parent)
    , runTask([](DraftContentObj* task) { task->runMain(); })
    , m_stop(stop)
{
}

void SR_TaskProcessor_QT::run()
{
    if (tasks && tasksLock)
        walk<DraftContentObj>(tasks, tasksLock, m_stop, runTask);
    emit completedSig();
    qDebug() << "结束任务";
}

void SR_TaskProcessor_QT::stop()
{
    qDebug() << "停止";
}
