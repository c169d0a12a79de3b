#include "document/ProjectOpening.h"

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/ProjectFile.h"
#include "document/RowPictures.h"
#include "document/TaskXmlGuard.h"
#include "engines/ProducerGate.h"
#include "engines/TaskServices.h"
#include "engines/TimelineReader.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <malloc.h>
#include <mlt++/Mlt.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A row's picture is decoration: one that takes more than this of a core is
// ended and the row shows the placeholder; past the second, all pictures
// together, the rows left show it. Neither sets a task aside.
constexpr qint64 kMostPictureUs = 3 * 1000 * 1000;
constexpr qint64 kMostPicturesUs = ProjectFile::kMaxProjectOpenMs * 1000;

// Whether a clip of the task text names a local file that is not there (a
// moved video): told without opening any.
bool namesAMissingFile(const QString& text)
{
    const TaskXmlScan scan = scanTaskXml(text);
    if (!scan.error.isEmpty())
        return false;
    for (const TaskXmlElement& e : scan.elements) {
        if (e.kind != QLatin1String("producer") || !e.service.startsWith(QLatin1String("avformat")))
            continue;
        const QString file = qualifiedResource(scan.root, e.properties.value(QStringLiteral("resource")));
        if (!file.isEmpty() && !hasUrlScheme(file) && !QFileInfo::exists(file))
            return true;
    }
    return false;
}

// A task whose reading frees this much text (in characters) hands the
// memory back at once: each reader's malloc arena would keep it apart.
constexpr qsizetype kLargeTaskText = 256 * 1024;

// Pages thread `tid` of this process has made resident so far: the faults
// that gave it memory of its own (minor) or read a file's pages (major).
qint64 pagesFaultedBy(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis: state first,
    // minflt the 8th, majflt the 10th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 9 ? fields[7].toLongLong() + fields[9].toLongLong() : 0;
}

// A fault may map a huge page (2 MB) where the system makes them without
// being asked: what the process holds of them counts whole.
bool hugePagesUnasked()
{
    static const bool always = [] {
        QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
        return mode.open(QIODevice::ReadOnly) && mode.readAll().contains("[always]");
    }();
    return always;
}

qint64 hugePagesKb()
{
    if (!hugePagesUnasked())
        return 0;
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("AnonHugePages:"))
            return line.mid(14).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

qint64 clockUs(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

clockid_t thisThreadsClock()
{
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    pthread_getcpuclockid(pthread_self(), &clock);
    return clock;
}

// What an opening really took since it began, against its bounds: the
// processor time of its own threads, which read the tasks (the pictures
// are bounded apart), and the memory its own threads made resident (the
// tasks they read, and what reading them held) and the helpers hold. A
// preview playing meanwhile, or another job, takes nothing of either, and
// what they free gives the opening no room.
// Once past, it stays past.
class OpeningCost
{
public:
    OpeningCost(qint64 memoryKb, qint64 processorMs, const RowPictures::Drawing& drawing)
        : m_memoryKb(memoryKb)
        , m_processorUs(processorMs * 1000)
        , m_drawing(drawing)
        , m_pageKb(sysconf(_SC_PAGESIZE) / 1024)
        , m_hugeStartKb(hugePagesKb())
        , m_ownClock(thisThreadsClock())
        , m_ownStartUs(clockUs(m_ownClock))
        , m_ownTid(gettid())
        , m_ownStartPages(pagesFaultedBy(m_ownTid))
    {
    }

    bool past() { return memoryPast() || timePast(); }
    bool memoryPast()
    {
        if (!m_memoryPast.load()) {
            const qint64 kb = pages() * m_pageKb + std::max<qint64>(0, hugePagesKb() - m_hugeStartKb)
                + m_drawing.residentKb();
            m_memoryPast = kb > m_memoryKb;
        }
        return m_memoryPast.load();
    }
    bool timePast()
    {
        if (!m_timePast.load())
            m_timePast = processorUs() > m_processorUs;
        return m_timePast.load();
    }

    // What the picture helpers took so far, apart: pictures have bounds of
    // their own, and never set a task aside.
    qint64 picturesUs() const { return m_drawing.processorUs(); }

    // A reader thread counts from its start to its end.
    void threadStarts()
    {
        const pid_t tid = gettid();
        const qint64 before = pagesFaultedBy(tid);
        const std::lock_guard<std::mutex> locked(m_lock);
        m_threads.push_back(thisThreadsClock());
        m_readers.push_back({tid, before});
    }
    void threadEnds()
    {
        const clockid_t clock = thisThreadsClock();
        const pid_t tid = gettid();
        const qint64 faulted = pagesFaultedBy(tid);
        const std::lock_guard<std::mutex> locked(m_lock);
        m_endedUs += clockUs(clock);
        m_threads.erase(std::remove(m_threads.begin(), m_threads.end(), clock), m_threads.end());
        for (auto reader = m_readers.begin(); reader != m_readers.end(); ++reader) {
            if (reader->first == tid) {
                m_endedPages += faulted - reader->second;
                m_readers.erase(reader);
                break;
            }
        }
    }

private:
    // The pages the opening's threads made resident since it began.
    qint64 pages()
    {
        qint64 faulted = pagesFaultedBy(m_ownTid) - m_ownStartPages;
        const std::lock_guard<std::mutex> locked(m_lock);
        faulted += m_endedPages;
        for (const auto& [tid, before] : m_readers)
            faulted += pagesFaultedBy(tid) - before;
        return faulted;
    }

    qint64 processorUs()
    {
        qint64 us = clockUs(m_ownClock) - m_ownStartUs;
        {
            const std::lock_guard<std::mutex> locked(m_lock);
            us += m_endedUs;
            for (const clockid_t clock : m_threads)
                us += clockUs(clock);
        }
        return us;
    }

    const qint64 m_memoryKb;
    const qint64 m_processorUs;
    const RowPictures::Drawing& m_drawing;
    const qint64 m_pageKb;
    const qint64 m_hugeStartKb;
    // The opening's own thread, which lives as long as it.
    const clockid_t m_ownClock;
    const qint64 m_ownStartUs;
    const pid_t m_ownTid;
    const qint64 m_ownStartPages;
    std::mutex m_lock;
    std::vector<clockid_t> m_threads;
    // The readers running, with the pages each had faulted when it began.
    std::vector<std::pair<pid_t, qint64>> m_readers;
    qint64 m_endedUs = 0;
    qint64 m_endedPages = 0;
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

ProjectOpening::ProjectOpening()
    : memoryKb(ProjectFile::kMaxProjectMemoryKb)
    , processorMs(ProjectFile::kMaxProjectReadingMs)
    , target(QThread::currentThread())
{
}

int ProjectOpening::readers()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

int ProjectOpening::drawers()
{
    // Each helper holds MLT and a decoder's frames of its own (100 MB at 4K).
    return std::clamp(QThread::idealThreadCount() / 4, 1, 2);
}

QString ProjectOpening::pastBoundsReason(qint64 memoryKb, qint64 processorMs)
{
    return QStringLiteral("打开工程实际所占已超过上限（约 %1 MB 内存，或 %2 秒处理器时间），此任务未打开")
        .arg(memoryKb >> 10)
        .arg(processorMs / 1000);
}

std::string ProjectOpening::open(QByteArray data, const QString& path, const std::atomic<bool>& cancelled) const
{
    RowPictures::Drawing drawing(std::max(1, std::min(drawers(), readers())));
    // The weighing of each task before it is read is a model; this is what
    // the opening really takes, so that no shape the model misses takes the
    // machine.
    OpeningCost cost(memoryKb, processorMs, drawing);
    const QString pastBounds = pastBoundsReason(memoryKb, processorMs);
    std::string error;
    const QStringList texts = ProjectFile::projectTaskTexts(data, error);
    // The file's bytes go once its texts are out.
    data = QByteArray();
    const int total = int(texts.size());
    // Told before the weighing, which probes every file.
    if (counted)
        counted(total);
    // The weighing probes each file the tasks name: bounded as the rest of
    // the opening, the tasks it did not reach are kept as read.
    const QStringList refusals = ProjectFile::projectBoundsRefusals(
        texts, [&] { return cancelled.load(); }, [&] { return cost.past(); }, pastBounds);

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
    // The row's picture, drawn before the task is sent: its clip's key frame
    // nearest the middle, or, when no clip shows there, its timeline drawn.
    // One that passes its own bound, the pictures' or the opening's mid-way
    // is ended: the row shows the placeholder, the task opens all the same.
    const auto drawPicture = [&](DraftContentObj* task, int i) {
        const QImage picture = drawing.draw(
            task->model->tractor(), task->profile, task->model->getDuration(), texts[i], cancelled,
            [&](qint64 pictureUs) {
                return cancelled.load() || cost.past() || pictureUs > kMostPictureUs
                    || cost.picturesUs() > kMostPicturesUs;
            });
        if (!picture.isNull())
            task->thumbnail = picture;
    };
    // Past the bound a task is set aside, unless it has a reason of its own
    // (a moved video, to be pointed at again; a bound as written).
    const auto setAside = [&](int i) {
        if (refusals[i] == pastBounds) {
            // Not weighed: its files were never probed, and are not now.
            // One gone is its own reason, told by the reader.
            return DraftContentObj::readProjectTask(texts[i], path,
                                                    namesAMissingFile(texts[i]) ? QString() : pastBounds);
        }
        // Weighed: its files' probes are kept, so the reader's check costs nothing more.
        const bool own = !refusals[i].isEmpty() || !checkTaskXml(texts[i]).error.isEmpty();
        return DraftContentObj::readProjectTask(texts[i], path, own ? refusals[i] : pastBounds);
    };
    {
        const Crew crew(std::min(readers(), total), [&] {
            cost.threadStarts();
            for (int i = next++; i < total && !cancelled.load(); i = next++) {
                Made one;
                const bool past = i > 0 && refusals[i].isEmpty() && cost.past();
                {
                    // Stopped between two of its files when cancelled or
                    // past the bounds (the first task only by a cancel).
                    const ProducersStopWhen stop([&] { return cancelled.load() || (i > 0 && cost.past()); });
                    one.task = past ? setAside(i) : DraftContentObj::readProjectTask(texts[i], path, refusals[i]);
                    if (stop.stopped()) {
                        // What was read stands in for files never opened: kept as read.
                        delete one.task;
                        one.task = setAside(i);
                    }
                }
                // What reading a large task freed goes back, not to this thread's arena.
                if (texts[i].size() > kLargeTaskText)
                    malloc_trim(0);
                if (!one.task->isUnopened()) {
                    // The clips' decoders (frames of 4K and their pools) open again when the task is used.
                    if (Mlt::Tractor* tractor = one.task->model->tractor())
                        TimelineReader::releaseDecoders(*tractor);
                    drawPicture(one.task, i);
                }
                one.task->moveWholeToThread(here);
                one.ready = true;
                {
                    const std::lock_guard<std::mutex> locked(lock);
                    made[size_t(i)] = std::move(one);
                }
                madeOne.notify_all();
            }
            cost.threadEnds();
        });
        for (int done = 0; done < total;) {
            Made one;
            {
                std::unique_lock<std::mutex> locked(lock);
                // Polled: a cancel does not wake the wait.
                while (!made[size_t(done)].ready && !cancelled.load())
                    madeOne.wait_for(locked, std::chrono::milliseconds(20));
                if (cancelled.load())
                    break;
                std::swap(one, made[size_t(done)]);
            }
            one.task->moveWholeToThread(target);
            ++done;
            if (read)
                read(one.task, done, total);
            else
                delete one.task;
        }
    }
    // The readers have ended: what they made and was never sent goes.
    for (const Made& one : made)
        delete one.task;
    return error;
}
