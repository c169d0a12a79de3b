// One task end to end, as the batch runs it: a 1080p clip with subtitles,
// analysed, its regions inpainted by the AI method (or median blur for
// comparison) and exported. Frames per second of the whole task and of each
// step, measured in the same run.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "support/FixtureVideo.h"

#include <QTemporaryDir>
#include <cstdio>

using fenra::test::FixtureBackground;
using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;

namespace {

// Seconds of the analysis, the inpainting and the export, read off the
// task's step states and progress while the GUI thread serves the analysis.
void runTask(const QString& video, int pixtype, int frames)
{
    QTemporaryDir dir;
    const auto task = fenra::bench::openBatchTask(video, pixtype, dir.path());
    double marks[2] = {-1, -1};
    const double total = fenra::bench::runBatch(*task, [&](double now) {
        if (marks[0] < 0 && task->analyseState == 3)
            marks[0] = now;
        if (marks[1] < 0 && task->getProgress() >= 2.0 / 3.0 - 1e-9)
            marks[1] = now;
    });
    if (task->getState() != 3) {
        std::printf("  the task ended in state %d: %s\n", task->getState(), task->getOutInfo().c_str());
        return;
    }
    const double analysed = marks[0] < 0 ? total : marks[0];
    const double inpainted = marks[1] < 0 ? total : marks[1];
    const QString inpainting = pixtype == 5
        ? QStringLiteral("AI inpainting %1 s (%2 fps)")
              .arg(inpainted - analysed, 0, 'f', 1)
              .arg(frames / std::max(1e-3, inpainted - analysed), 0, 'f', 1)
        : QStringLiteral("no AI region");
    std::printf("%s: %.2f fps end to end (%.1f s); analysis %.1f s, %s, export %.1f s (%.1f fps)\n",
                pixtype == 5 ? "AI patch" : "median blur", frames / total, total, analysed, qPrintable(inpainting),
                total - inpainted, frames / (total - inpainted));
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp app(argc, argv);

    FixtureVideoSpec spec = fenra::bench::fullHdSpec(150, FixtureBackground::Pan);
    spec.panPixelsPerFrame = 6;
    for (int i = 0; i < 3; ++i)
        spec.subtitles << fenra::test::FixtureSubtitle{QStringLiteral("第%1句测速用的字幕 Benchmark line %1").arg(i + 1),
                                                       i * 50 + 5, i * 50 + 40, 480, 930, 64};
    std::printf("making (once) a 6 s 1080p clip with three subtitles...\n");
    const QString video = FixtureVideo::make(spec);
    if (video.isEmpty())
        return 1;
    runTask(video, 0, spec.frames);
    runTask(video, 5, spec.frames);
    return 0;
}
