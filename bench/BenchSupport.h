#pragma once

// What every benchmark shares: a headless application with MLT started and the
// program's log lines silenced, a stopwatch, the process's peak memory, and
// tasks opened and run as the batch page does.

#include "document/TaskFixture.h" // the tests' own, in tests/document
#include "platform/SttnInfernOnnxClass.h"
#include "support/FixtureVideo.h"
#include "support/RegionRect.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/resource.h>

namespace fenra::bench {

using Clock = std::chrono::steady_clock;

// Runs `wait`, which blocks until work on other threads ends, on a thread of
// its own while this one turns the event loop, so that what that work hands
// to the main thread is taken; returns once `wait` has.
inline void waitTurningEvents(const std::function<void()>& wait)
{
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        wait();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    waiter.join();
}

inline double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU seconds (user and system) used so far by this process (RUSAGE_SELF) or
// by its finished children (RUSAGE_CHILDREN): where the time goes when the
// machine is shared.
inline double cpuSeconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A window benchmark names QApplication as App. Headless unless a platform is
// given (QT_QPA_PLATFORM=xcb to watch a window benchmark), silent previews.
template <class App = QGuiApplication>
class BenchApp
{
public:
    BenchApp(int& argc, char** argv)
        : app((setDefaultEnvironment(), argc), argv)
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.warning=false"));
        DraftContentObj::initMlt();
    }

private:
    static void setDefaultEnvironment()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
            qputenv("SDL_AUDIODRIVER", "dummy");
    }

    App app;
};

// The benchmarks' 1080p clip (25 fps, with sound unless told otherwise).
inline fenra::test::FixtureVideoSpec fullHdSpec(int frames,
                                                fenra::test::FixtureBackground background = fenra::test::FixtureBackground::TestSrc2)
{
    fenra::test::FixtureVideoSpec spec;
    spec.width = 1920;
    spec.height = 1080;
    spec.frames = frames;
    spec.background = background;
    return spec;
}

// A task of the video, opened as the batch page opens it; with one
// median-blur region over the bottom fifth when `bottomRegion`.
inline std::unique_ptr<DraftContentObj> openTask(const QString& source, bool bottomRegion = false)
{
    auto task = fenra::test::importTask(source);
    if (bottomRegion) {
        std::unique_ptr<Mlt::Filter> region(task->create_Filter(0, task->model->getDuration() - 1));
        fenra::test::setRegionRect(*region, 0.0, 0.8, 1.0, 0.2);
        task->model->playlistAddFilter(task->model->rowCount() - 1, *region, false, false);
    }
    return task;
}

// A task ready for the batch run: its analysis gives its regions the
// treatment `pixtype` (0 median blur, 5 AI inpainting), its export goes to outDir.
inline std::unique_ptr<DraftContentObj> openBatchTask(const QString& source, int pixtype, const QString& outDir)
{
    auto task = openTask(source);
    task->outPathDir = outDir.toStdString();
    Mlt::Properties preset;
    preset.set("pixtype", pixtype);
    task->private_fenras_Properties.set("analyseFullTypePresetProperties", preset);
    return task;
}

// The task's batch run on a thread of its own while this thread serves the
// events the run sends it (the analysis works on the GUI thread); `poll` is
// called between events with the seconds so far. Returns the seconds it took.
inline double runBatch(DraftContentObj& task, const std::function<void(double)>& poll = {})
{
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::unique_ptr<QThread> thread(QThread::create([&] {
        task.runMain();
        done = true;
    }));
    thread->start();
    while (!done) {
        QCoreApplication::processEvents();
        if (poll)
            poll(seconds(start));
        QThread::msleep(2);
    }
    thread->wait();
    return seconds(start);
}

// Decodes a video frame by frame into BGR of `size` through an ffmpeg pipe;
// with `scale` the frames are scaled to that size, otherwise it must be the video's.
class FrameStream
{
public:
    FrameStream(const QString& path, cv::Size size, bool scale = false)
        : m_size(size)
    {
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path};
        if (scale)
            args << QStringLiteral("-s") << QStringLiteral("%1x%2").arg(size.width).arg(size.height);
        args << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt")
             << QStringLiteral("bgr24") << QStringLiteral("-");
        m_ffmpeg.start(QStringLiteral("ffmpeg"), args);
        m_ffmpeg.waitForStarted();
    }
    ~FrameStream()
    {
        m_ffmpeg.kill();
        m_ffmpeg.waitForFinished();
    }
    bool next(cv::Mat& frame)
    {
        frame.create(m_size, CV_8UC3);
        const qint64 wanted = qint64(frame.total() * frame.elemSize());
        qint64 got = 0;
        while (got < wanted) {
            if (m_ffmpeg.bytesAvailable() == 0 && !m_ffmpeg.waitForReadyRead(30000))
                return false;
            const qint64 n = m_ffmpeg.read(reinterpret_cast<char*>(frame.data) + got, wanted - got);
            if (n <= 0)
                return false;
            got += n;
        }
        return true;
    }

private:
    QProcess m_ffmpeg;
    cv::Size m_size;
};

// The AI library's model, made from the parameters beside the program; null,
// with the reason printed, when it is not ready. delete_SttnInfernOnnxClass
// lets go of it.
inline void* openAiModel()
{
    const std::wstring folder = (QCoreApplication::applicationDirPath() + QStringLiteral("/models/AIONNX")).toStdWString();
    bool gpu = false;
    char error[kSttnErrorBufferSize];
    void* model = createSttnInfernOnnxClass(folder.c_str(), folder.c_str(), folder.c_str(), &gpu, error, 0);
    if (!*static_cast<void**>(model)) {
        std::fprintf(stderr, "model not ready: %s\n", error);
        delete_SttnInfernOnnxClass(model);
        return nullptr;
    }
    return model;
}

// The machine's load average over 1, 5 and 15 minutes, to print beside a figure.
inline QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

// The process's resident memory now, in megabytes.
inline double residentMegabytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0;
}

} // namespace fenra::bench
