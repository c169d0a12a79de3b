#pragma once

// Reads a project file off the GUI thread: its tasks are made one by one on a
// thread of their own (each opens its media, which takes longer than the GUI
// thread may be blocked) and come back to the GUI thread in order, with the
// progress; cancelling stops between two tasks. The rows' pictures are read
// afterwards, on the same thread, and handed over as they come.

#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>

class DraftContentObj;

class ProjectOpenJob : public QObject
{
    Q_OBJECT

public:
    explicit ProjectOpenJob(QObject* parent = nullptr);
    ~ProjectOpenJob() override;

    // Starts reading `path`, after the previous run has ended.
    void start(const QString& path);
    // Ends the reading (and the pictures) between two tasks.
    void cancel();
    // Blocks until the thread has ended (after cancel, one task at most).
    void wait();
    // The receiver of `read` owns its task from then on.
    void delivered(DraftContentObj* task);

signals:
    void counted(int total);
    void read(DraftContentObj* task, int done, int total);
    // error: every refusal and skipped entry, one a line.
    void finished(bool cancelled, const QString& error);
    // A task's picture; the receiver checks that it still holds the task.
    void thumbnail(DraftContentObj* task, const QImage& image);

private:
    std::unique_ptr<QThread> m_thread;
    QThread* m_target;
    QMutex m_transitLock;
    QList<DraftContentObj*> m_inTransit;  // made, not yet received
    std::atomic<bool> m_cancel{false};
};
