// Building a remix of a one-minute 1080p clip from the remixing page, every
// option on with the built-in library: the whole build (shot detection and
// timeline), the detection's frames per second, and the longest time the
// GUI thread went without turning its event loop while the build ran (goal:
// 50 ms). For comparison, the same build made synchronously on the calling
// thread, as a build without a worker would block the window.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "remix/RemixDialogs.h"
#include "remix/VideorRemixingVCmain.h"
#include "settings/Settings_info.h"
#include "support/FixtureVideo.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using namespace fenra::bench;

int main(int argc, char** argv)
{
    // The page keeps its options in the settings: a home of its own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    BenchApp<QApplication> app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    setProgramNames();
    QSettings options(ORGANIZATION_Name, APPLICATION_Name);
    for (const char* key : {"is_add_PNG_TT", "is_add_PNG_FILL", "is_add_BJ_MP3", "is_add_Filter_affine_xy",
                            "is_add_mirror"})
        options.setValue(QStringLiteral("VideorRemixing/") + QLatin1String(key), true);
    options.sync();

    FixtureVideoSpec spec = fullHdSpec(1500, FixtureBackground::Shots);
    spec.cuts = {240, 510, 800, 1050, 1300};
    const QString path = FixtureVideo::make(spec);
    if (path.isEmpty())
        return 1;
    RemixDialogs::instance().openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return path; };
    RemixDialogs::instance().message = [](QWidget*, QMessageBox::Icon, const QString&, const QString& text) {
        std::fprintf(stderr, "message: %s\n", qPrintable(text));
    };

    VideorRemixingVCmain page;
    page.show();
    QTest::qWaitForWindowExposed(&page);

    // The event loop's turns: a 5 ms timer notes every gap between two of
    // its ticks longer than 50 ms, and when it happened.
    QElapsedTimer sinceTick;
    QElapsedTimer clock;
    QList<QPair<qint64, qint64>> blocks;  // (ms since the start, length in ms)
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    Clock::time_point detected{};
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        longestGap = std::max(longestGap, gap);
        if (gap > 50)
            blocks.append({clock.elapsed() - gap, gap});
        // The detection has ended when its progress shows 100 %.
        QProgressDialog* progress = page.progressDialog();
        if (progress && progress->value() >= 100 && detected == Clock::time_point{})
            detected = Clock::now();
    });

    // The same watch over ten idle seconds: what the machine's load alone
    // costs the event loop.
    clock.start();
    sinceTick.start();
    ticker.start();
    QTest::qWait(10000);
    const qint64 idleLongest = longestGap;
    const int idleBlocks = int(blocks.size());
    blocks.clear();
    longestGap = 0;

    std::unique_ptr<DraftContentObj> task;
    QEventLoop loop;
    QObject::connect(&page, &VideorRemixingVCmain::task_to_list, [&](DraftContentObj* t) {
        task.reset(t);
        loop.quit();
    });

    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    clock.restart();
    sinceTick.restart();
    QTimer::singleShot(0, [&] {
        page.findChild<QPushButton*>(QStringLiteral("pushButton_build"))->click();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    loop.exec();
    ticker.stop();
    const double total = seconds(start);
    const double cpu = cpuSeconds() - cpuBefore;
    if (!task) {
        std::fprintf(stderr, "no task was built\n");
        return 1;
    }
    const double detection = std::chrono::duration<double>(detected - start).count();
    const QString load = loadAverage();

    // The same build on the calling thread: how long the window would freeze.
    VideorRemixingOBJ builder = page.m_remixer;
    builder.m_library = page.selectedLibrary();
    DraftContentObj synchronous;
    synchronous.initMultitrackModel();
    QString source = path;
    const auto syncStart = Clock::now();
    const bool built = builder.run_from_filePath(synchronous, source);
    const double blocked = seconds(syncStart);

    std::printf("remix of %d frames at %dx%d, every option (%d tracks): %.2f s (detection %.2f s, %.0f frames/s; "
                "timeline %.2f s); %.1f CPU s\n",
                spec.frames, spec.width, spec.height, task->model->rowCount(), total, detection,
                spec.frames / detection, total - detection, cpu);
    std::printf("longest GUI block while it ran: %lld ms (goal 50 ms), %d turns over 50 ms in %.0f s; idle for "
                "10 s under the same load: longest %lld ms, %d over 50 ms\n",
                static_cast<long long>(longestGap), int(blocks.size()), total, static_cast<long long>(idleLongest),
                idleBlocks);
    for (const auto& block : std::as_const(blocks))
        std::printf("  %lld ms at %.2f s\n", static_cast<long long>(block.second), block.first / 1000.0);
    std::printf("the same build on the GUI thread would block it %.0f ms (%s), %.0f times the longest block\n",
                blocked * 1000, built ? "built" : "failed", blocked * 1000 / std::max<qint64>(1, longestGap));
    std::printf("load average %s\n", qPrintable(load));
    return 0;
}
