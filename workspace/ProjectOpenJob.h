#pragma once

// Reads a project file off the GUI thread: its tasks are made on a few
// threads at once (each opens its media, which takes longer than the GUI
// thread may be blocked, and mostly waits for FFmpeg's probes) and come back
// to the GUI thread in the file's order, with the progress; cancelling stops
// the reading within a task. The rows' pictures are read afterwards, also a
// few at once, and handed over as they come; a new start leaves the pictures
// still being read to end on their own, and hands over none of them.

#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

class DraftContentObj;

class ProjectOpenJob : public QObject
{
    Q_OBJECT

public:
    explicit ProjectOpenJob(QObject* parent = nullptr);
    ~ProjectOpenJob() override;

    // Starts reading `path`, once the previous run's tasks are all sent.
    void start(const QString& path);
    // Ends the reading (and the pictures) between two tasks.
    void cancel();
    // Blocks until every run has ended (after cancel, a task or a picture
    // per reader at most).
    void wait();
    // The receiver of `read` owns its task from then on.
    void delivered(DraftContentObj* task);

    // How many tasks, or pictures, are read at once.
    static int readers();

    // What opening a project may really take, read as it goes: the
    // process's resident memory over what it held when the run began, and
    // the processor time of all its threads since. Past either, the tasks
    // not yet read are kept as read, with the reason; past the memory, no
    // more pictures are drawn. The first task is always read. By default the project's
    // bounds (DraftContentObj::kMaxProjectMemoryKb, kMaxProjectOpenMs).
    void setBounds(qint64 memoryKb, qint64 processorMs);
    static QString pastBoundsReason(qint64 memoryKb, qint64 processorMs);

signals:
    void counted(int total);
    void read(DraftContentObj* task, int done, int total);
    // error: every refusal and skipped entry, one a line.
    void finished(bool cancelled, const QString& error);
    // A task's picture, of the latest run only; the receiver checks that it
    // still holds the task.
    void thumbnail(DraftContentObj* task, const QImage& image);

private:
    struct Run
    {
        int generation = 0;
        std::atomic<bool> cancel{false};
        std::atomic<bool> listed{false};  // every task sent
    };
    void run(const std::shared_ptr<Run>& state, const QString& path, qint64 memoryKb, qint64 processorMs);

    qint64 m_memoryKb;
    qint64 m_processorMs;
    std::shared_ptr<Run> m_run;
    std::unique_ptr<QThread> m_thread;
    std::vector<std::unique_ptr<QThread>> m_retired;  // earlier runs still reading pictures
    QThread* m_target;
    QMutex m_transitLock;
    QList<DraftContentObj*> m_inTransit;  // made, not yet received
};
