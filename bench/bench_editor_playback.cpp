// Playback of a 1080p task in the editor window: frames shown per second,
// frames dropped (never shown), and the GUI thread's CPU time per shown
// frame, without a region, with one median-blur region over the bottom
// fifth, and with that region clicked on the timeline, so that the preview
// shows its rectangle and the attribute panel its form, both following every
// frame. Goals: the source's 25 fps with the region, under 10 ms of GUI
// thread a frame; the form in the panel costs no frames. The runs alternate,
// so a loaded machine weighs on all of them.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "support/FixtureVideo.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/VideoTimeVC.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/VideoDisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <mlt++/Mlt.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Serves the GUI thread's events for ms milliseconds without spinning.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Figures
{
    double fps = 0;
    int dropped = 0;  // frames of the played range never shown
    int unseen = 0;   // of these, converted but replaced by a newer one before the GUI thread came
    double guiMsPerFrame = 0;
};

Figures play(SmartRemovalMain& window, DraftContentObj& task, double secondsToPlay)
{
    VideoDisplay* preview = window.preview();
    QList<int> positions;
    QMetaObject::Connection watch =
        QObject::connect(&task, &DraftContentObj::frameDisplayed, &window, [&](int p) { positions << p; });
    task.seek(0);
    wait(500);
    positions.clear();
    const long shownBefore = preview->shownFrames();
    const long unseenBefore = preview->droppedFrames();
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    task.play(1.0);
    wait(int(secondsToPlay * 1000));
    task.pause();
    const double elapsed = clock.elapsed() / 1000.0;
    const double cpu = threadCpuSeconds() - cpuBefore;
    const long shown = preview->shownFrames() - shownBefore;
    QObject::disconnect(watch);
    Figures f;
    f.fps = shown / elapsed;
    const int played = positions.isEmpty() ? 0 : positions.last() - positions.first() + 1;
    f.dropped = int(std::max<long>(0, played - shown));
    f.guiMsPerFrame = shown > 0 ? cpu * 1000 / shown : 0;
    f.unseen = int(preview->droppedFrames() - unseenBefore);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp<QApplication> app(argc, argv);

    const FixtureVideoSpec spec = fenra::bench::fullHdSpec(250);
    const QString source = FixtureVideo::make(spec);
    if (source.isEmpty()) {
        std::printf("could not make the 1080p fixture\n");
        return 1;
    }

    auto plain = fenra::bench::openTask(source, false);
    auto withRegion = fenra::bench::openTask(source, true);
    auto withForm = fenra::bench::openTask(source, true);
    SmartRemovalMain plainWindow;
    SmartRemovalMain regionWindow;
    SmartRemovalMain formWindow;
    plainWindow.loadOBJ(plain.get());
    regionWindow.loadOBJ(withRegion.get());
    formWindow.loadOBJ(withForm.get());
    // The region clicked on the timeline: its rectangle in the preview, its form in the panel.
    formWindow.show();
    wait(300);
    bool clicked = false;
    for (BasicSegmentItem* segment : formWindow.segmentTimeline()->segments()) {
        if (segment->clipType == BasicSegmentItem::FilterSegment) {
            emit formWindow.segmentTimeline()->clicked_FilterClit_sig(segment);
            clicked = true;
            break;
        }
    }
    formWindow.close();
    if (!clicked) {
        std::printf("no region segment to click\n");
        return 1;
    }

    const char* names[3] = {"no region:", "median region (1/5):", "region with its form:"};
    SmartRemovalMain* windows[3] = {&plainWindow, &regionWindow, &formWindow};
    DraftContentObj* tasks[3] = {plain.get(), withRegion.get(), withForm.get()};
    const int rounds = 3;
    const double playSeconds = 4.0;
    Figures sum[3];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            SmartRemovalMain& window = *windows[k];
            window.show();
            const Figures f = play(window, *tasks[k], playSeconds);
            window.close();
            std::printf("round %d %-22s %6.1f fps  %3d dropped (%d in the preview)  %5.2f ms GUI thread a frame\n",
                        round + 1, names[k], f.fps, f.dropped, f.unseen, f.guiMsPerFrame);
            sum[k].fps += f.fps / rounds;
            sum[k].dropped += f.dropped;
            sum[k].guiMsPerFrame += f.guiMsPerFrame / rounds;
        }
    }
    std::printf("\n1080p25 source, %d rounds of %.0f s each, interleaved (absolute figures depend on the machine's load)\n",
                rounds, playSeconds);
    for (int k = 0; k < 3; ++k)
        std::printf("%-22s %6.1f fps, %3d dropped, %5.2f ms GUI thread a frame\n", names[k], sum[k].fps,
                    sum[k].dropped, sum[k].guiMsPerFrame);
    std::printf("goal: 25 fps with the region, < 10 ms GUI thread a frame; the form costs no frames\n");
    std::printf("region / no region fps ratio:          %.2f\n", sum[0].fps > 0 ? sum[1].fps / sum[0].fps : 0.0);
    std::printf("region with form / region fps ratio:   %.2f\n", sum[1].fps > 0 ? sum[2].fps / sum[1].fps : 0.0);
    std::printf("GUI ms a frame, with form / without:   %.2f\n",
                sum[1].guiMsPerFrame > 0 ? sum[2].guiMsPerFrame / sum[1].guiMsPerFrame : 0.0);
    std::fflush(nullptr);
    _exit(0);
}
