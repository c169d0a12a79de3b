/*
 * Runs shot detection and task building on a worker thread, one run at a time. start clears the
 * last results and hands the worker its own copies of the inputs; run publishes the outcome under
 * m_lock, where the getters read it. Stopping is a flag that the worker polls.
 */
#include "remix/RemixJob.h"

#include "document/DraftContentObj.h"

#include <QMutexLocker>
#include <sys/resource.h>
#include <unistd.h>

RemixJob::RemixJob(QObject* parent)
    : QObject(parent)
    , m_target(thread())
{
}

// The worker uses this object, so it must have ended before the members are destroyed.
RemixJob::~RemixJob()
{
    stop();
    wait();
}

bool RemixJob::start(const QString& path, const VideorRemixingOBJ& builder, const ProducerGroup* library)
{
    if (isRunning())
        return false;
    // The old thread must be fully finished before m_thread is replaced below, because destroying
    // a running QThread aborts the program.
    wait();
    m_stop = false;
    // At -1 even the first 0 percent counts as a change and is reported.
    m_percent = -1;
    {
        QMutexLocker locker(&m_lock);
        m_task.reset();
        m_error.clear();
        m_stopped = false;
        m_shots = 0;
        m_joined = 0;
    }
    std::optional<ProducerGroup> copy;
    if (library)
        copy = *library;
    m_thread.reset(QThread::create([this, path, builder, copy] { run(path, builder, copy); }));
    connect(m_thread.get(), &QThread::finished, this, &RemixJob::finished);
    m_thread->start();
    return true;
}

void RemixJob::run(QString path, VideorRemixingOBJ builder, std::optional<ProducerGroup> library)
{
    // The decode is background work: this thread and the decoder threads it
    // starts (they inherit the nice value) give way to the window's thread.
    setpriority(PRIO_PROCESS, id_t(gettid()), 10);
    // Points the builder at this run's own copy, so the caller may change or free its tree
    // meanwhile.
    builder.m_library = library ? &*library : nullptr;
    QString error;
    const RemixShots shots = VideorRemixingOBJ::detectShots(
        path, [this] { return m_stop.load(); },
        [this](float p) {
            const int percent = int(p * 100);
            // Emits only when the whole percent changes: 0.426 and 0.429 both give 42, so the
            // second stays silent.
            if (m_percent.exchange(percent) != percent)
                emit progress(p);
        },
        &error);
    std::unique_ptr<DraftContentObj> task;
    if (!shots.empty() && !m_stop) {
        task = std::make_unique<DraftContentObj>();
        task->initMultitrackModel();
        if (!builder.buildFromShots(*task, path, shots, &error))
            task.reset();
    }
    QMutexLocker locker(&m_lock);
    // The flag is read once, so the result and m_stopped agree; a stop that arrived during the
    // build still discards the task.
    m_stopped = m_stop;
    if (m_stopped) {
        task.reset();
        m_error = QStringLiteral("镜头检测已停止");
    } else {
        m_error = error;
    }
    if (task) {
        // Qt lets an object be pushed only from the thread it lives in, so the move happens here,
        // before the task is published.
        task->moveWholeToThread(m_target);
        m_shots = int(shots.size());
        m_joined = builder.m_joinedShots;
    }
    m_task = std::move(task);
}

// Returns at once; call wait to be sure the run has ended.
void RemixJob::stop()
{
    m_stop = true;
}

bool RemixJob::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

void RemixJob::wait()
{
    if (m_thread)
        m_thread->wait();
}

// Ownership passes to the caller, and a second call returns null. A task not taken is deleted by
// the next start.
DraftContentObj* RemixJob::takeTask()
{
    QMutexLocker locker(&m_lock);
    return m_task.release();
}

QString RemixJob::errorText() const
{
    QMutexLocker locker(&m_lock);
    return m_error;
}

int RemixJob::shotCount() const
{
    QMutexLocker locker(&m_lock);
    return m_shots;
}

int RemixJob::joinedShots() const
{
    QMutexLocker locker(&m_lock);
    return m_joined;
}

// Tells a stopped run from a failed one, since both leave an error text and no task.
bool RemixJob::wasStopped() const
{
    QMutexLocker locker(&m_lock);
    return m_stopped;
}
