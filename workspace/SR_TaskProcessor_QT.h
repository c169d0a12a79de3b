#pragma once

// The batch worker: on the page's processor thread it walks the page's task
// list in order and runs every waiting task to its end, one after another.
// It reports only the end of the batch; rows poll the tasks' own state.

#include "document/TaskBasis.h"

#include <QDebug>
#include <QList>
#include <QMutex>
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class DraftContentObj;

class SR_TaskProcessor_QT : public QObject
{
    Q_OBJECT

public:
    SR_TaskProcessor_QT(QObject* parent, std::atomic<bool>* stop);

    // Set by the page on the GUI thread while the processor is idle.
    QList<DraftContentObj*>* tasks = nullptr;
    QMutex* tasksLock = nullptr;
    // How one task is run; DraftContentObj::runMain unless a test replaces it.
    std::function<void(DraftContentObj*)> runTask;

    // The walk itself, apart from threads and documents. The count is read
    // anew before every entry (tasks appended meanwhile run in this batch),
    // each read under the lock, never held while a task runs; only waiting
    // tasks run, with the batch's stop flag as their stop pointer for the
    // time of the run; the flag ends the walk after the current entry.
    template <class Task>
    static void walk(QList<Task*>* list, QMutex* lock, std::atomic<bool>* stop,
                     const std::function<void(Task*)>& run)
    {
        for (qsizetype i = 0;; ++i) {
            Task* task = nullptr;
            {
                QMutexLocker locker(lock);
                if (i >= list->size())
                    break;
                task = list->at(i);
            }
            TaskBasis* record = task;
            if (record->getState() == 1) {
                // An editor job of the task (tracking, AI inpainting) ends
                // first: the batch never works on a task under it.
                bool claimed = record->claimForRun();
                while (!claimed && !(stop && stop->load())) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    claimed = record->claimForRun();
                }
                if (claimed) {
                    record->stopFlag = stop;
                    run(task);
                    record->stopFlag = nullptr;
                }
            }
            if (stop && stop->load()) {
                qDebug() << "取消";
                break;
            }
        }
    }

public slots:
    void run();
    void stop();

signals:
    void completedSig();

private:
    std::atomic<bool>* m_stop;
};
