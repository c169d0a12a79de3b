// The batch page with many tasks: adding 200 videos through the page (the
// longest time the GUI thread is blocked), then 500 rows: a full rebuild,
// the rebuild after one more task, one 500 ms poll refresh, memory per row.
// Absolute times depend on the machine's load; the ratios come from one run.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "support/FixtureVideo.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/WorkspaceDesktop.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

using fenra::bench::Clock;
using fenra::bench::residentMegabytes;
using fenra::bench::seconds;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

// Longest gap between two turns of the GUI thread's event loop while `busy`.
struct Heartbeat
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    int over50 = 0;

    Heartbeat()
    {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 gap = now - last;
            last = now;
            longest = std::max(longest, gap);
            over50 += gap > 50'000'000 ? 1 : 0;
        });
    }
    void start()
    {
        clock.start();
        last = 0;
        timer.start();
    }
};

double ms(Clock::time_point since)
{
    return seconds(since) * 1000.0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    fenra::bench::BenchApp<QApplication> app(argc, argv);
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    desktop.warn = [](QWidget*, const QString&, const QString&) {};
    desktop.note = [](const QString&) {};

    const int videos = 200;
    const int rows = 500;
    FixtureVideoSpec spec;
    spec.frames = 25;
    const QString video = FixtureVideo::make(spec);
    const QString folder = home.filePath(QStringLiteral("videos"));
    QDir().mkpath(folder);
    for (int i = 0; i < videos; ++i)
        QFile::link(video, QStringLiteral("%1/v%2.mp4").arg(folder).arg(i, 3, 10, QLatin1Char('0')));

    SR_TaskListUI_main page;
    page.resize(1006, 747);
    page.show();
    settle();

    // Adding: probing runs off the GUI thread, one task is made per turn.
    const double rssBefore = residentMegabytes();
    Heartbeat beat;
    beat.start();
    const auto addStart = Clock::now();
    page.add_to_obj({folder});
    while (page.isImporting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double addSeconds = seconds(addStart);
    beat.timer.stop();
    settle();
    const double rssTasks = residentMegabytes() - rssBefore;
    std::printf("adding %d videos: %.1f s, %lld tasks; longest GUI block %.1f ms (goal < 50), blocks over 50 ms: %d;"
                " %.1f MB per task with its row\n",
                videos, addSeconds, static_cast<long long>(page.tasks().size()), beat.longest / 1e6, beat.over50,
                rssTasks / std::max<qsizetype>(1, page.tasks().size()));

    // 500 rows over the tasks made above (rows, not task documents, are measured).
    QList<DraftContentObj*> shown;
    for (int i = 0; i < rows; ++i)
        shown << page.tasks()[i % page.tasks().size()];
    SR_TaskQListWidget list;
    list.resize(1000, 700);
    list.addData(&shown);
    list.show();
    settle();

    std::vector<double> rebuild;
    std::vector<double> append;
    std::vector<double> polls;
    std::vector<double> pollsAllChanged;
    std::vector<double> pollsPainted;
    double perRow = 0.0;
    DraftContentObj* running = shown[0];
    for (int round = 0; round < 3; ++round) {
        list.clear();
        settle();
        const double before = residentMegabytes();
        auto t = Clock::now();
        list.reloadData();
        rebuild.push_back(ms(t));
        settle();
        perRow = (residentMegabytes() - before) * 1024.0 / rows;

        // One running task whose progress moves, as in a batch.
        running->set_State(2);
        for (int p = 0; p < 10; ++p) {
            running->setProgress(0.1 * p + 0.01 * round);
            t = Clock::now();
            list.updataUI();
            polls.push_back(ms(t));
            t = Clock::now();
            settle();
            pollsPainted.push_back(ms(t));
        }
        // Every row changes its state word and dot.
        for (int p = 0; p < 4; ++p) {
            for (DraftContentObj* task : page.tasks())
                task->set_State(p % 2 ? 3 : 1);
            t = Clock::now();
            list.updataUI();
            pollsAllChanged.push_back(ms(t));
        }
        running->set_State(1);

        shown << page.tasks()[round];
        t = Clock::now();
        list.reloadData();
        append.push_back(ms(t));
        shown.removeLast();
        list.reloadData();
    }
    const double poll = median(polls);
    std::printf("%d rows: full rebuild %.1f ms (%.3f ms a row); rebuild after one more task %.2f ms\n", rows,
                median(rebuild), median(rebuild) / rows, median(append));
    std::printf("poll refresh, one task running: %.3f ms (goal < 5), its repaint %.2f ms; every row changed %.2f ms\n",
                poll, median(pollsPainted), median(pollsAllChanged));
    std::printf("ratios in this run: full rebuild / poll refresh %.0fx; rebuild after one task / full rebuild %.3f\n",
                median(rebuild) / std::max(poll, 1e-6), median(append) / std::max(median(rebuild), 1e-6));
    std::printf("memory: %.0f KB a row\n", perRow);
    return 0;
}
