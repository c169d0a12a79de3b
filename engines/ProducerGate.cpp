#include "engines/ProducerGate.h"

#include "engines/TaskServices.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <framework/mlt.h>
#include <mutex>
#include <sys/stat.h>
#include <utility>

// Whether this thread's reading was told to stop (ProducersStopWhen).
bool stopsProducer();
// The same, asked at most every 20 ms.
bool stopsReading();

namespace {

std::once_flag g_installed;
std::atomic<int> g_refused{0};
QMutex g_lastMutex;
QString g_last;
thread_local bool t_ownXml = false;
thread_local ProducersStopWhen* t_stop = nullptr;

// Readers of MLT documents and command files: a task never needs them, and
// what they read is not checked.
bool isDocumentReader(const QByteArray& service)
{
    static const QSet<QByteArray> readers{"xml", "xml-nogl", "xml-clip", "melt", "melt_file", "consumer"};
    return readers.contains(service);
}

QString shown(const char* input)
{
    const QString text = QString::fromUtf8(input ? input : "").left(80);
    return QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

void onProducerRequest(mlt_properties, void*, mlt_event_data data)
{
    auto* request = static_cast<mlt_factory_event_data*>(mlt_event_data_to_object(data));
    if (!request || !request->service)
        return;
    auto* slot = static_cast<mlt_producer*>(request->service);
    if (*slot)
        return;
    if (stopsProducer()) {
        if (mlt_producer standIn = mlt_producer_new(nullptr)) {
            mlt_properties_set(MLT_PRODUCER_PROPERTIES(standIn), "mlt_service", "stopped");
            *slot = standIn;
        }
        return;
    }
    const char* input = static_cast<const char*>(request->input);
    if (t_ownXml && request->name && std::strcmp(request->name, "xml-string") == 0) {
        t_ownXml = false;
        return;
    }
    const QString why = producerRefusal(request->name, input);
    if (why.isEmpty())
        return;
    ++g_refused;
    const QString line = QStringLiteral("%1 \"%2\": %3").arg(QString::fromUtf8(request->name ? request->name : ""),
                                                            shown(input), why);
    {
        QMutexLocker lock(&g_lastMutex);
        g_last = line;
    }
    qWarning().noquote() << "MLT producer refused:" << line;
    mlt_producer standIn = mlt_producer_new(nullptr);
    if (!standIn)
        return;
    mlt_properties properties = MLT_PRODUCER_PROPERTIES(standIn);
    mlt_properties_set(properties, "mlt_service", "refused");
    mlt_properties_set(properties, "resource", request->name);
    *slot = standIn;
}

// MLT's XML reader adds each entry of a playlist in time that grows with
// their number, and asks for no producer meanwhile: thousands of entries take
// seconds. What libxml2 allocates while it reads (each element's attributes)
// is where a reading told to stop ends: it gets no more memory, and libxml2
// ends the document there, as out of memory. Other threads, and readings not
// told to stop, allocate as before.
void* readerAllocation(size_t size)
{
    if (stopsReading())
        return nullptr;
    return std::malloc(size);
}

void* readerReallocation(void* memory, size_t size)
{
    return std::realloc(memory, size);
}

void readerRelease(void* memory)
{
    std::free(memory);
}

char* readerCopy(const char* text)
{
    if (stopsReading())
        return nullptr;
    return strdup(text);
}

// libxml2 is MLT's XML module's, loaded with it: its allocation is set once
// it is there (the functions above hand out what malloc does, so memory
// allocated before is released alike).
void installReaderAllocation()
{
    void* const library = dlopen("libxml2.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return;
    using Setup = int (*)(void (*)(void*), void* (*)(size_t), void* (*)(void*, size_t), char* (*)(const char*));
    if (auto setup = reinterpret_cast<Setup>(dlsym(library, "xmlMemSetup")))
        setup(readerRelease, readerAllocation, readerReallocation, readerCopy);
    dlclose(library);
}

qint64 coarseClockUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace

bool stopsReading()
{
    ProducersStopWhen* const stop = t_stop;
    if (!stop)
        return false;
    if (stop->m_stopped)
        return true;
    const qint64 now = coarseClockUs();
    if (now - stop->m_askedUs < 20000)
        return false;
    stop->m_askedUs = now;
    return stopsProducer();
}

bool stopsProducer()
{
    ProducersStopWhen* const stop = t_stop;
    if (!stop)
        return false;
    if (!stop->m_stopped && stop->m_stop())
        stop->m_stopped = true;
    return stop->m_stopped;
}

ProducersStopWhen::ProducersStopWhen(std::function<bool()> stop)
    : m_stop(std::move(stop))
    , m_outer(t_stop)
{
    t_stop = this;
}

ProducersStopWhen::~ProducersStopWhen()
{
    t_stop = m_outer;
}

QString producerRefusal(const char* service, const char* input)
{
    const QByteArray name(service ? service : "");
    if (isDocumentReader(name))
        return QStringLiteral("MLT documents are read only after the task check");
    const bool text = input && *input;
    if (name == "xml-string") {
        if (!text)
            return QString();
        const TaskXmlScan scan = scanTaskXml(QString::fromUtf8(input));
        return scan.error.isEmpty() ? taskBoundsProblem(scan.counts) : scan.error;
    }
    struct stat st {};
    const bool exists = text && ::stat(input, &st) == 0;
    if (name.startsWith("avformat")) {
        if (!text)
            return QString();
        // MLT's services ask its loader for "qtext:" and "blank:" (services
        // this program does not load), and the loader then asks FFmpeg: no
        // format, device or protocol has those names, so it opens nothing,
        // and the service goes on to its fallback.
        if (std::strcmp(input, "qtext:") == 0 || std::strcmp(input, "blank:") == 0)
            return QString();
        // MLT takes what stands before a colon for an FFmpeg format or device
        // ("lavfi:", "pulse:", "x11grab:") whenever FFmpeg cannot open the
        // whole text, and FFmpeg for a protocol ("pipe:", "fd:", "http:"),
        // whatever follows; so only an absolute path may hold a colon, and
        // then it must be a file that is there.
        const bool colon = std::strchr(input, ':') != nullptr;
        if (colon && (input[0] != '/' || !exists))
            return QStringLiteral("FFmpeg opens only regular files, no format, device or protocol");
        if (exists && !S_ISREG(st.st_mode))
            return QStringLiteral("not a regular file");
        return QString();
    }
    // A FIFO or a device would block the reader for good.
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)))
        return QStringLiteral("not a regular file");
    return QString();
}

OwnMltXml::OwnMltXml()
{
    t_ownXml = true;
}

OwnMltXml::~OwnMltXml()
{
    t_ownXml = false;
}

void installProducerGate()
{
    std::call_once(g_installed, [] {
        mlt_events_listen(mlt_factory_event_object(), nullptr, "producer-create-request", onProducerRequest);
        installReaderAllocation();
    });
}

int refusedProducerCount()
{
    return g_refused.load();
}

QString lastProducerRefusal()
{
    QMutexLocker lock(&g_lastMutex);
    return g_last;
}
