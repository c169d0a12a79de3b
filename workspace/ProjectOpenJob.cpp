/*
 * Runs one project opening at a time on its own thread and reports through signals emitted from
 * that thread. Tasks handed out by the opening stay listed in m_inTransit until the receiver calls
 * delivered(), so the destructor can delete those nobody took over.
 */
#include "workspace/ProjectOpenJob.h"

#include "document/DraftContentObj.h"
#include "document/ProjectFile.h"
#include "document/ProjectOpening.h"

#include <QByteArray>
#include <string>
#include <utility>

ProjectOpenJob::ProjectOpenJob(QObject* parent)
    : QObject(parent)
    , m_memoryKb(ProjectFile::kMaxProjectMemoryKb)
    , m_processorMs(ProjectFile::kMaxProjectReadingMs)
    , m_target(thread())
{
    // Queued signals between threads can carry only registered types.
    qRegisterMetaType<DraftContentObj*>();
}

ProjectOpenJob::~ProjectOpenJob()
{
    // The run appends to m_inTransit, so it must have ended before the list is emptied without the
    // lock.
    cancel();
    wait();
    // Tasks still queued for a receiver that is gone.
    qDeleteAll(m_inTransit);
}

void ProjectOpenJob::setBounds(qint64 memoryKb, qint64 processorMs)
{
    m_memoryKb = memoryKb;
    m_processorMs = processorMs;
}

void ProjectOpenJob::delivered(DraftContentObj* task)
{
    QMutexLocker locker(&m_transitLock);
    m_inTransit.removeOne(task);
}

void ProjectOpenJob::start(const QString& path)
{
    cancel();
    wait();
    // Cleared only after the wait; earlier, the old run could miss its cancellation.
    m_cancel = false;
    m_thread.reset(QThread::create([this, path, memoryKb = m_memoryKb, processorMs = m_processorMs] {
        run(path, memoryKb, processorMs);
    }));
    m_thread->start();
}

void ProjectOpenJob::run(const QString& path, qint64 memoryKb, qint64 processorMs)
{
    ProjectOpening opening;
    opening.memoryKb = memoryKb;
    opening.processorMs = processorMs;
    opening.target = m_target;
    opening.counted = [this](int total) { emit counted(total); };
    opening.read = [this](DraftContentObj* task, int done, int total) {
        {
            // Listed before the signal goes out, and unlocked before it, since a directly
            // connected receiver may call delivered(), which takes the same lock.
            QMutexLocker locker(&m_transitLock);
            m_inTransit << task;
        }
        emit read(task, done, total);
    };
    std::string error;
    QByteArray data = ProjectFile::projectFileBytes(path, error);
    if (error.empty())
        error = opening.open(std::move(data), path, m_cancel);
    emit finished(m_cancel.load(), QString::fromStdString(error));
}

void ProjectOpenJob::cancel()
{
    m_cancel = true;
}

void ProjectOpenJob::wait()
{
    if (m_thread)
        m_thread->wait();
}
