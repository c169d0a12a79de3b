#include "workspace/ProjectOpenJob.h"

#include "document/DraftContentObj.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <functional>
#include <malloc.h>
#include <mlt++/Mlt.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// A task whose reading frees this much (its text, in characters, or what it
// takes once opened, in kB) hands the memory back at once: each reader's
// malloc arena would keep it apart from the others'.
constexpr qsizetype kLargeTaskText = 256 * 1024;
constexpr qint64 kLargeTaskKb = 16 * 1024;

// The calling thread yields to the window's: on Linux a thread has a nice
// value of its own, and the decoder threads it starts inherit it.
void runInBackground()
{
#ifdef Q_OS_LINUX
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
}

// The process's resident memory, in kB.
qint64 residentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The processor time of all the process's threads, in microseconds.
qint64 processorUs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// What a run really took since it began, against its bounds; once past,
// it stays past.
class OpeningCost
{
public:
    OpeningCost(qint64 memoryKb, qint64 processorMs)
        : m_memoryKb(memoryKb)
        , m_processorMs(processorMs)
        , m_startKb(residentKb())
        , m_startUs(processorUs())
    {
    }
    bool past() { return memoryPast() || timePast(); }
    bool memoryPast()
    {
        if (!m_memoryPast.load())
            m_memoryPast = residentKb() - m_startKb > m_memoryKb;
        return m_memoryPast.load();
    }
    bool timePast()
    {
        if (!m_timePast.load())
            m_timePast = processorUs() - m_startUs > m_processorMs * 1000;
        return m_timePast.load();
    }

private:
    const qint64 m_memoryKb;
    const qint64 m_processorMs;
    const qint64 m_startKb;
    const qint64 m_startUs;
    std::atomic<bool> m_memoryPast{false};
    std::atomic<bool> m_timePast{false};
};

// `work` on `count` threads at once; going away waits for them.
class Crew
{
public:
    Crew(int count, const std::function<void()>& work)
    {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back(QThread::create(work));
            m_threads.back()->start();
        }
    }
    ~Crew()
    {
        for (const auto& thread : m_threads)
            thread->wait();
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

private:
    std::vector<std::unique_ptr<QThread>> m_threads;
};

} // namespace

ProjectOpenJob::ProjectOpenJob(QObject* parent)
    : QObject(parent)
    , m_memoryKb(DraftContentObj::kMaxProjectMemoryKb)
    , m_processorMs(DraftContentObj::kMaxProjectOpenMs)
    , m_target(thread())
{
    qRegisterMetaType<DraftContentObj*>();
}

ProjectOpenJob::~ProjectOpenJob()
{
    cancel();
    wait();
    // Tasks still queued for a receiver that is gone.
    qDeleteAll(m_inTransit);
}

int ProjectOpenJob::readers()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

void ProjectOpenJob::setBounds(qint64 memoryKb, qint64 processorMs)
{
    m_memoryKb = memoryKb;
    m_processorMs = processorMs;
}

QString ProjectOpenJob::pastBoundsReason(qint64 memoryKb, qint64 processorMs)
{
    return QStringLiteral("打开工程实际所占已超过上限（约 %1 MB 内存，或 %2 秒处理器时间），此任务未打开")
        .arg(memoryKb >> 10)
        .arg(processorMs / 1000);
}

void ProjectOpenJob::delivered(DraftContentObj* task)
{
    QMutexLocker locker(&m_transitLock);
    m_inTransit.removeOne(task);
}

void ProjectOpenJob::start(const QString& path)
{
    const int generation = m_run ? m_run->generation + 1 : 1;
    if (m_run) {
        // Set before `listed` is read (the run does it the other way round):
        // a run still sending tasks sees the cancel before it starts on the
        // pictures, and ends within a task per reader; one reading pictures
        // is left to end on its own.
        m_run->cancel = true;
        if (!m_run->listed.load())
            m_thread->wait();
    }
    if (m_thread && !m_thread->isFinished())
        m_retired.push_back(std::move(m_thread));
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                                   [](const std::unique_ptr<QThread>& t) { return t->isFinished(); }),
                    m_retired.end());
    m_run = std::make_shared<Run>();
    m_run->generation = generation;
    m_thread.reset(QThread::create([this, state = m_run, path, memoryKb = m_memoryKb, processorMs = m_processorMs] {
        run(state, path, memoryKb, processorMs);
    }));
    m_thread->start();
}

void ProjectOpenJob::run(const std::shared_ptr<Run>& state, const QString& path, qint64 memoryKb,
                         qint64 processorMs)
{
    std::atomic<bool>& cancelled = state->cancel;
    // The weighing of each task before it is read is a model; this is what
    // the opening really takes, so that no shape the model misses takes the
    // machine.
    OpeningCost cost(memoryKb, processorMs);
    const QString pastBounds = pastBoundsReason(memoryKb, processorMs);
    std::string error;
    QStringList texts;
    {
        // The file's bytes go once its texts are out.
        const QByteArray data = DraftContentObj::projectFileBytes(path, error);
        if (error.empty())
            texts = DraftContentObj::projectTaskTexts(data, error);
    }
    const QStringList refusals =
        DraftContentObj::projectBoundsRefusals(texts, [&cancelled] { return cancelled.load(); });
    const int total = int(texts.size());
    emit counted(total);

    // A task made by a reader lives on this thread until it is sent, so that
    // one never sent (a cancel) is deleted here.
    struct Made
    {
        DraftContentObj* task = nullptr;
        bool ready = false;
    };
    std::vector<Made> made(static_cast<size_t>(total));
    std::mutex lock;
    std::condition_variable madeOne;
    std::atomic<int> next{0};
    QThread* const here = QThread::currentThread();
    std::vector<std::pair<DraftContentObj*, QString>> opened;
    {
        const Crew crew(std::min(readers(), total), [&] {
            for (int i = next++; i < total && !cancelled.load(); i = next++) {
                Made one;
                const bool past = i > 0 && refusals[i].isEmpty() && cost.past();
                one.task = DraftContentObj::readProjectTask(texts[i], path, false, past ? pastBounds : refusals[i]);
                // What reading a large task freed goes back, not to this thread's arena.
                if (texts[i].size() > kLargeTaskText)
                    malloc_trim(0);
                one.task->moveWholeToThread(here);
                one.ready = true;
                {
                    const std::lock_guard<std::mutex> locked(lock);
                    made[size_t(i)] = std::move(one);
                }
                madeOne.notify_all();
            }
        });
        for (int done = 0; done < total;) {
            Made one;
            {
                std::unique_lock<std::mutex> locked(lock);
                // Polled: cancel() does not wake the wait.
                while (!made[size_t(done)].ready && !cancelled.load())
                    madeOne.wait_for(locked, std::chrono::milliseconds(20));
                if (cancelled.load())
                    break;
                std::swap(one, made[size_t(done)]);
            }
            if (DraftContentObj* task = one.task) {
                task->moveWholeToThread(m_target);
                QMutexLocker locker(&m_transitLock);
                m_inTransit << task;
                if (!task->isUnopened())
                    opened.emplace_back(task, texts[done]);
            }
            emit read(one.task, ++done, total);
        }
    }
    // The readers have ended: what they made and was never sent goes.
    for (const Made& one : made)
        delete one.task;

    const bool ended = cancelled.load();
    emit finished(ended, QString::fromStdString(error));
    // Read after `listed` is set (start() does it the other way round).
    state->listed = true;
    if (ended || cancelled.load())
        return;
    // The pictures come after every task: the list is whole first. Their
    // decoders share the cores, so that the window still gets its turns.
    std::atomic<size_t> nextPicture{0};
    const int pictureReaders = int(std::min<size_t>(size_t(readers()), opened.size()));
    const int decoderThreads = std::max(1, QThread::idealThreadCount() / std::max(1, pictureReaders));
    const int generation = state->generation;
    // The decoders' frames were freed on the readers' threads, whose malloc
    // arenas keep them (a few hundred MB) unless handed back.
    struct TrimAfter
    {
        ~TrimAfter()
        {
            // MLT's pool keeps the frames it handed out for the next ones.
            mlt_pool_purge();
            malloc_trim(0);
        }
    } trim;
    // Each picture reads its task's timeline again: the readers at work
    // together take at most kPictureMemoryKb of what their tasks take once
    // opened (one at a time past it), so that a few large tasks do not read
    // at once on top of the project.
    constexpr qint64 kPictureMemoryKb = DraftContentObj::kMaxProjectDrawingKb;
    std::mutex memoryLock;
    std::condition_variable memoryFreed;
    qint64 memoryFree = kPictureMemoryKb;
    const Crew pictures(pictureReaders, [&] {
        runInBackground();
        for (size_t i = nextPicture++; i < opened.size() && !cancelled.load() && !cost.memoryPast();
             i = nextPicture++) {
            const qint64 weight =
                std::min(kPictureMemoryKb, taskMemoryKb(scanTaskXml(opened[i].second).counts));
            {
                std::unique_lock<std::mutex> locked(memoryLock);
                memoryFreed.wait(locked, [&] { return memoryFree >= weight; });
                memoryFree -= weight;
            }
            const QImage image = DraftContentObj::thumbnailOf(opened[i].second, decoderThreads);
            // What the picture drew is not kept: MLT's pool and this
            // thread's malloc arena would hold it.
            if (weight > kLargeTaskKb) {
                mlt_pool_purge();
                malloc_trim(0);
            }
            {
                const std::lock_guard<std::mutex> locked(memoryLock);
                memoryFree += weight;
            }
            memoryFreed.notify_all();
            if (image.isNull())
                continue;
            DraftContentObj* task = opened[i].first;
            // Handed on by the GUI thread, where a new start may have made
            // this run's tasks (and the addresses they had) a thing of the past.
            QMetaObject::invokeMethod(
                this,
                [this, generation, task, image] {
                    if (m_run && m_run->generation == generation)
                        emit thumbnail(task, image);
                },
                Qt::QueuedConnection);
        }
    });
}

void ProjectOpenJob::cancel()
{
    if (m_run)
        m_run->cancel = true;
}

void ProjectOpenJob::wait()
{
    if (m_thread)
        m_thread->wait();
    for (const auto& thread : m_retired)
        thread->wait();
}
