/*
 * Walks, probes and makes tasks on a worker thread, and reports each result by signal. The job and
 * its thread share one block, kept alive by both: its lock guards jobAlive and the list of tasks
 * on their way, so a signal goes out only while the job is there. A receiver calls delivered() for
 * a task it takes; what is still listed is deleted with the job.
 */
#include "workspace/VideoImportJob.h"

#include "document/DraftContentObj.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

VideoImportJob::VideoImportJob(QObject* parent)
    : QObject(parent)
    , probe([](const QString& path, QString* reason) {
        std::string why;
        const bool loadable = DraftContentObj::isLoadOK(path.toStdString(), &why) == 0;
        if (reason)
            *reason = QString::fromStdString(why);
        return loadable;
    })
    , make([](const QString& path, QThread* target) {
        // Set up first and moved last: after the move the task belongs to the target thread.
        auto* task = new DraftContentObj;
        task->initMultitrackModel();
        task->setUrl(path.toUtf8().toStdString());
        task->moveWholeToThread(target);
        return task;
    })
    , m_target(thread())
{
    // The made tasks cross to the receiver's thread in queued signals.
    qRegisterMetaType<DraftContentObj*>();
}

namespace {
std::atomic<int> g_abandoned{0};
}

VideoImportJob::~VideoImportJob()
{
    // Afterwards the thread has ended or jobAlive is false, so nothing more can enter the list
    // emptied below.
    finish(kShutdownWaitMs);
    // Results still queued for a receiver that is gone.
    QMutexLocker locker(&m_shared->lock);
    qDeleteAll(m_shared->inTransit);
    m_shared->inTransit.clear();
}

void VideoImportJob::delivered(DraftContentObj* task)
{
    QMutexLocker locker(&m_shared->lock);
    m_shared->inTransit.removeOne(task);
}

void VideoImportJob::getFileList(const QString& folder, QStringList* files, QSet<QString>* visited,
                                 const std::atomic<bool>* cancel)
{
    const QFileInfo info(folder);
    if (!info.isDir())
        return;
    // Links are resolved here, so a link back to a parent folder is found in visited and the
    // recursion ends.
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || visited->contains(real))
        return;
    visited->insert(real);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                                                             QDir::Name | QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        if (cancel && cancel->load())
            return;
        if (entry.isDir())
            getFileList(entry.filePath(), files, visited, cancel);
        else
            files->append(entry.filePath());
    }
}

QStringList VideoImportJob::gather(const QStringList& paths, const std::atomic<bool>* cancel)
{
    QStringList files;
    // One set serves all paths: given a/b and then a, the files of b are listed once, at their
    // first place. Plain files are not compared with it.
    QSet<QString> visited;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isDir())
            getFileList(path, &files, &visited, cancel);
        else if (info.isFile())
            files.append(path);
    }
    return files;
}

bool VideoImportJob::start(const QStringList& paths)
{
    // The caller starts a run only after the last one reported its end, so
    // its thread is at most returning.
    if (m_thread)
        m_thread->wait();
    std::shared_ptr<Shared> shared = m_shared;
    shared->cancel = false;
    shared->threadDone = false;
    // The thread works on copies: the job may be gone before it returns.
    m_thread.reset(QThread::create([this, shared, paths, probe = probe, make = make, target = m_target] {
        // Tells the job, unless it is gone.
        auto report = [&](const std::function<void()>& signal) {
            // Held through the whole emit: finish() needs this lock to clear jobAlive, so it
            // cannot give the thread up in the middle of a signal.
            QMutexLocker locker(&shared->lock);
            if (shared->jobAlive)
                signal();
            return shared->jobAlive;
        };
        const QStringList files = gather(paths, &shared->cancel);
        const int total = int(files.size());
        report([&] { emit gathered(total); });
        int done = 0;
        for (const QString& file : files) {
            if (shared->cancel.load())
                break;
            QString reason;
            const bool loadable = probe(file, &reason);
            // A cancel during the probe skips the making, but the file still counts: cancelled in
            // the second probe of three, it reports done 2, total 3 and a null task, then the loop
            // stops.
            DraftContentObj* task = loadable && make && !shared->cancel.load() ? make(file, target) : nullptr;
            ++done;
            // A task made for a job that is gone lives on its receiver's
            // thread: it is left alone as the program ends.
            report([&] {
                // Listed before the emit, because a directly connected receiver calls delivered()
                // inside it.
                if (task)
                    shared->inTransit << task;
                emit probed(file, loadable, task, done, total, reason);
            });
        }
        report([&] { emit finished(shared->cancel.load()); });
        QMutexLocker locker(&shared->lock);
        shared->threadDone = true;
        if (!shared->jobAlive)
            --g_abandoned;
    }));
    m_thread->start();
    return true;
}

void VideoImportJob::cancel()
{
    m_shared->cancel = true;
}

bool VideoImportJob::isRunning() const
{
    // Can still be true for a moment after finished(), which is emitted before the thread returns.
    return m_thread && m_thread->isRunning();
}

void VideoImportJob::wait()
{
    if (m_thread)
        m_thread->wait();
}

bool VideoImportJob::finish(int msecs)
{
    cancel();
    if (!m_thread || m_thread->wait(QDeadlineTimer(msecs)))
        return true;
    {
        QMutexLocker locker(&m_shared->lock);
        // The thread may have passed its last block since the timeout. Only its return remains
        // then, so this wait is short; counted as abandoned, it would never be taken off the count
        // again.
        if (m_shared->threadDone) {
            locker.unlock();
            m_thread->wait();
            return true;
        }
        m_shared->jobAlive = false;
        ++g_abandoned;
    }
    qWarning() << "VideoImportJob: the import thread did not end in" << msecs << "ms; left to end on its own";
    // Its QThread must outlive the thread: destroying a running one aborts.
    (void)m_thread.release();
    return false;
}

int VideoImportJob::abandonedThreads()
{
    return g_abandoned.load();
}
