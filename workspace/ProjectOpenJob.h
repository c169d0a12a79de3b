#pragma once

// Reads a project file off the GUI thread (document/ProjectOpening): its
// tasks, each with its row's picture, come back to the GUI thread in the
// file's order, with the progress; `finished` comes after the last picture.
// Cancelling ends the opening within 20 ms, or once the file being opened is.

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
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

    // Starts reading `path`, once the previous run has ended (cancelled).
    void start(const QString& path);
    // Ends the reading, within 20 ms or once the file being opened is.
    void cancel();
    // Blocks until the run has ended.
    void wait();
    // The receiver of `read` owns its task from then on.
    void delivered(DraftContentObj* task);

    // What opening a project may really take, read as it goes: the memory
    // the run's own threads made resident and the picture helpers hold, and
    // the processor time of the run's own threads. Past either, the tasks
    // not yet read are kept as read, with the reason; a picture being drawn
    // shows the placeholder. The first task is always read. By default the
    // project's bounds (ProjectFile::kMaxProjectMemoryKb,
    // kMaxProjectReadingMs).
    void setBounds(qint64 memoryKb, qint64 processorMs);

signals:
    void counted(int total);
    void read(DraftContentObj* task, int done, int total);
    // error: every refusal and skipped entry, one a line.
    void finished(bool cancelled, const QString& error);

private:
    void run(const QString& path, qint64 memoryKb, qint64 processorMs);

    qint64 m_memoryKb;
    qint64 m_processorMs;
    std::atomic<bool> m_cancel{false};
    std::unique_ptr<QThread> m_thread;
    QThread* m_target;
    QMutex m_transitLock;
    QList<DraftContentObj*> m_inTransit;  // made, not yet received
};
