#pragma once

// Turns dropped or chosen paths into tasks off the GUI thread: folders are
// walked (sub-folders first, each real folder once, so a link loop ends),
// every file is probed with MLT, a task is made of each video (its detector
// and its import take longer than the GUI thread may be blocked), and the
// results come back to the GUI thread one by one, in order. Cancelling stops
// between two files; going away waits for a probe a bounded time only.

#include <QList>
#include <QRecursiveMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

class DraftContentObj;

class VideoImportJob : public QObject
{
    Q_OBJECT

public:
    explicit VideoImportJob(QObject* parent = nullptr);
    ~VideoImportJob() override;

    // How long the job waits for its thread when it goes away.
    static constexpr int kShutdownWaitMs = 3000;

    // Starts on a thread of its own, after the previous run has finished.
    bool start(const QStringList& paths);
    void cancel();
    bool isRunning() const;
    // Blocks until the thread has ended (after cancel, one probe at most).
    void wait();
    // Cancels and waits at most `msecs` for the thread. A thread still in a
    // probe then (a read that never returns) is left to end on its own: it
    // touches nothing of the job any more, and what it makes is dropped.
    // True when the thread has ended.
    bool finish(int msecs);
    // Threads left running that way, in the whole program.
    static int abandonedThreads();

    // Appends the files of a folder: sub-folders first, then its own files,
    // each in name order; hidden entries left out. `visited` holds the
    // canonical paths of the folders already walked.
    static void getFileList(const QString& folder, QStringList* files, QSet<QString>* visited,
                            const std::atomic<bool>* cancel = nullptr);
    // Folders expanded, plain files kept, anything else dropped.
    static QStringList gather(const QStringList& paths, const std::atomic<bool>* cancel = nullptr);

    // The probe; DraftContentObj::isLoadOK unless a test replaces it. Runs on
    // the job's thread; a refused file's reason goes to `reason`.
    std::function<bool(const QString& path, QString* reason)> probe;
    // The task of a file that passed the probe, made on the job's thread and
    // handed to `target` (null: no task made).
    std::function<DraftContentObj*(const QString& path, QThread* target)> make;
    // The receiver of `probed` owns its task from then on.
    void delivered(DraftContentObj* task);

signals:
    void gathered(int total);
    // `reason`: why a file that is not loadable was refused.
    void probed(const QString& path, bool loadable, DraftContentObj* task, int done, int total, const QString& reason);
    void finished(bool cancelled);

private:
    // What the job and its thread share; the thread keeps it alive.
    struct Shared
    {
        std::atomic<bool> cancel{false};
        QRecursiveMutex lock;  // a receiver connected directly may call delivered()
        bool jobAlive = true;   // false once the job left the thread behind
        bool threadDone = false;
        QList<DraftContentObj*> inTransit;  // made, not yet received
    };

    std::unique_ptr<QThread> m_thread;
    QThread* m_target;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};
