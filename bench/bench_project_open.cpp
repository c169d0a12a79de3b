// A project of many tasks opened on the batch page as a user opens it, and a
// batch of short clips run one after another as the batch processor runs them
// (the batch first, so that its figures are its own). Prints the seconds until
// the tasks are read and until every row is shown (goal: under 10 s for 500
// tasks), the longest time the GUI thread was blocked meanwhile (the window
// never blocked; the CPU time within the longest block tells the program's own
// work from a busy machine's) and when the rows' pictures are all there,
// against the reader on the GUI thread over a few tasks, the resident memory
// before and after the open, then the blocks of opening it again over the
// whole page; and the resident
// memory that each finished task keeps over the batch (goal: under 5 MB per
// task; 300 clips under 1 GB). Usage: bench_project_open [tasks, default 500]
// [clips, default 300; 0: no batch].

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/ProjectFile.h"
#include "document/MultitrackModel.h"
#include "support/FixtureVideo.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/WorkspaceDesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <vector>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

std::unique_ptr<DraftContentObj> importTask(const QString& path)
{
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    task->setUrl(path.toStdString());
    return task;
}

double loadAverage()
{
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

// The longest gap between turns of the GUI thread's event loop while it runs,
// and the most CPU time the thread spent within one gap: on a shared machine
// a gap also counts the turns the scheduler gave to others.
class BlockWatch
{
public:
    BlockWatch()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { note(); });
        m_clock.start();
        m_cpu = threadCpuMs();
        m_timer.start();
    }
    qint64 longest() const { return std::max(m_longest, m_clock.elapsed()); }
    double busiest() const { return std::max(m_busiest, threadCpuMs() - m_cpu); }

private:
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    }
    void note()
    {
        const double cpu = threadCpuMs();
        m_longest = std::max(m_longest, m_clock.restart());
        m_busiest = std::max(m_busiest, cpu - m_cpu);
        m_cpu = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
    double m_cpu = 0;
    double m_busiest = 0;
};

// A project file of `count` copies of one task.
QString projectOf(const QString& video, int count, const QString& folder)
{
    auto task = importTask(video);
    const QString path = folder + QStringLiteral("/many.fenrapro");
    ProjectFile::saveProject({task.get()}, path.toStdString());
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QJsonValue entry = root.value(QStringLiteral("project_contents")).toArray().first();
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(entry);
    root[QStringLiteral("project_contents")] = list;
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(QJsonDocument(root).toJson());
    return path;
}

void runOnWorker(DraftContentObj& task)
{
    std::atomic<bool> done{false};
    std::unique_ptr<QThread> thread(QThread::create([&] {
        task.runMain();
        done = true;
    }));
    thread->start();
    while (!done) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    thread->wait();
}

double trimmedResident()
{
    malloc_trim(0);
    return fenra::bench::residentMegabytes();
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp<QApplication> app(argc, argv);
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    // 0 clips leaves the batch out.
    const int clips = argc > 2 ? std::atoi(argv[2]) : 300;

    FixtureVideoSpec spec;
    spec.width = 1280;
    spec.height = 720;
    spec.frames = 250;
    const QString video = FixtureVideo::make(spec);
    if (video.isEmpty())
        return 1;
    QTemporaryDir dir;
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    desktop.askYesNo = [](QWidget*, const QString&, const QString&) { return true; };
    desktop.warn = [](QWidget*, const QString&, const QString& text) {
        std::printf("warning: %s\n", qPrintable(text.left(200)));
    };

    // A batch of short clips, each analysed, inpainted where AI regions are,
    // exported; the finished tasks stay in the list as on the page.
    FixtureVideoSpec clip;
    clip.width = 320;
    clip.height = 180;
    clip.frames = 25;
    clip.subtitles = {{QStringLiteral("中文字幕"), 0, 24, 100, 130, 22}};
    const QString short1 = FixtureVideo::make(clip);
    std::vector<std::unique_ptr<DraftContentObj>> finished;
    const int warm = 10;
    double base = 0;
    const auto t1 = fenra::bench::Clock::now();
    for (int i = 0; clips >= 20 && i < clips; ++i) {
        auto task = importTask(short1);
        task->setOutPathDir(dir.filePath(QStringLiteral("out")).toStdString());
        runOnWorker(*task);
        if (task->getState() != 3)
            std::printf("clip %d ended in state %d: %s\n", i, task->getState(), task->getOutInfo().c_str());
        finished.push_back(std::move(task));
        if (i + 1 == warm)
            base = trimmedResident();
    }
    const double end = trimmedResident();
    if (clips >= 20)
        std::printf("batch of %d one-second clips: %.1f s; resident %.1f MB at the end, peak %.1f MB (goal < 1 GB); kept per "
                "finished task %.2f MB (goal < 5 MB) [load %.1f]\n",
                clips, fenra::bench::seconds(t1), end, fenra::bench::peakMegabytes(), (end - base) / (clips - warm),
                loadAverage());

    // The reader on the GUI thread, over a few tasks: its whole time is a block.
    const int few = 10;
    {
        const QString path = projectOf(video, few, dir.path());
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray data = file.readAll();
        std::string error;
        const auto t0 = fenra::bench::Clock::now();
        std::vector<TaskBasis*> read = ProjectFile::readProjectData(data, path, error);
        const double seconds = fenra::bench::seconds(t0);
        std::printf("reader on the GUI thread: %d tasks in %.2f s (%.0f ms per task, all of it blocking; %d tasks "
                    "would block %.1f s) [load %.1f]\n",
                    few, seconds, 1000 * seconds / few, count, seconds / few * count, loadAverage());
        for (TaskBasis* t : read)
            delete t;
    }

    {
        const QString path = projectOf(video, count, dir.path());
        desktop.openFileName = [path](QWidget*, const QString&, const QString&, const QString&) { return path; };
        SR_TaskListUI_main page;
        page.resize(1006, 700);
        page.show();
        QCoreApplication::processEvents();
        std::printf("resident before the open %.0f MB [load %.1f]\n", fenra::bench::residentMegabytes(), loadAverage());
        BlockWatch watch;
        const double cpu0 = fenra::bench::cpuSeconds();
        const auto t0 = fenra::bench::Clock::now();
        page.readProject();
        const double open = fenra::bench::seconds(t0);
        while (page.listWidget()->count() < int(page.tasks().size()) && fenra::bench::seconds(t0) < 600) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        const double rows = fenra::bench::seconds(t0);
        const qint64 block = watch.longest();
        const double busy = watch.busiest();
        const auto pictured = [&page] {
            for (DraftContentObj* task : page.tasks())
                if (task->thumbnail.width() != 320)
                    return false;
            return true;
        };
        while (!pictured() && fenra::bench::seconds(t0) < 600) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        const double pictures = fenra::bench::seconds(t0);
        const double resident = fenra::bench::residentMegabytes();
        std::printf("project open of %d tasks on the page: %.2f s read, every row shown after %.2f s (goal < 10 s); "
                    "longest GUI-thread block %lld ms, of which at most %.0f ms on the CPU; rows' pictures all there "
                    "after %.1f s; %d tasks; %.1f CPU s; resident %.0f MB (%.0f MB trimmed), peak %.0f MB [load %.1f]\n",
                    count, open, rows, static_cast<long long>(block), busy, pictures, int(page.tasks().size()),
                    fenra::bench::cpuSeconds() - cpu0, resident, trimmedResident(), fenra::bench::peakMegabytes(),
                    loadAverage());
        // Another project over the whole page, and once more while that one's
        // pictures come: the old tasks and rows go, the pictures still being
        // read are left to end.
        BlockWatch again;
        for (int i = 0; i < 2; ++i) {
            page.readProject();
            while (page.listWidget()->count() < int(page.tasks().size()) && fenra::bench::seconds(t0) < 900) {
                QCoreApplication::processEvents();
                QThread::msleep(1);
            }
        }
        std::printf("opened again over the %d tasks, and again while the pictures come: longest GUI-thread block "
                    "%lld ms, of which at most %.0f ms on the CPU [load %.1f]\n",
                    count, static_cast<long long>(again.longest()), again.busiest(), loadAverage());
        page.shutdown();
    }

    return 0;
}
