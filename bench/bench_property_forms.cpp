// Refreshing property forms as the attribute panel does on every shown frame:
// five removal-filter forms, shown, refreshed at 100 positions. Against the
// floor: reading the same values straight from MLT, interleaved in one run.

#include "BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/TaskFixture.h"
#include "filters/Property_QT_UI.h"
#include "filters/catalogue/FilterConfig.h"
#include "support/FixtureVideo.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mlt++/Mlt.h>
#include <vector>

using fenra::bench::Clock;

namespace {
// Properties read for the floor figure. Some are keyframed and some plain, so the timing loop asks
// is_anim for each name before choosing how to read it.
const char* const kValues[] = {"pixtype", "av.x", "av.y", "av.w", "av.h", "medianBlur_ksize", "color",
                               "av.sizeX", "cv_inpaint_type", "cv_inpaint_inpaintRadius", "show_Mask_type",
                               "dilation_size", "Mask_Blur_size", "Mask_key_frame"};

// Takes a copy, so sorting leaves the caller's samples in measuring order. With an even count it
// returns the upper of the two middle values: 1500 samples give index 750. The vector must not be
// empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir dataHome;
    // Set before the application object exists, so that whatever looks up the data folder from
    // then on finds the temporary one.
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    fenra::bench::BenchApp<QApplication> app(argc, argv);

    fenra::test::FixtureVideoSpec spec;
    spec.frames = 100;
    spec.audio = false;
    auto task = fenra::test::importTask(fenra::test::FixtureVideo::make(spec));
    if (!task || !task->model || !task->model->tractor()) {
        std::fprintf(stderr, "no task\n");
        return 1;
    }

    const int forms = 5;
    const int positions = 100;
    std::vector<std::unique_ptr<Mlt::Filter>> filters;
    std::vector<QWidget*> shown;
    for (int i = 0; i < forms; ++i) {
        auto region = std::make_unique<Mlt::Filter>(task->profile, "Fenra.fullPixType");
        task->model->playlistAddFilter(task->model->rowCount() - 1, *region);
        // The out point is inclusive: 0 to 99 covers the 100 positions.
        task->model->setFilterIn_Out(region.get(), 0, positions - 1);
        task->model->ensureHasUuid(*region);
        // Keyframed like a tracked region: a key every 5 frames.
        for (int k = 0; k < positions; k += 5) {
            // Keys fall on 0, 5, ... 95, so av.x runs from 0.1 to 0.575. Four of five positions
            // lie off a key, and up to 95 their values are interpolated.
            region->anim_set("av.x", 0.1 + 0.005 * k, k, 0, mlt_keyframe_linear);
            region->anim_set("av.y", 0.7 + 0.001 * k, k, 0, mlt_keyframe_linear);
        }
        QWidget* form = FilterConfig::instance().getFiltersQWidgets(region.get(), 0);
        form->resize(420, 900);
        form->show();
        shown.push_back(form);
        // Moving the pointer leaves the filter at its address, so the refresh loop passes the same
        // pointer the form was requested with.
        filters.push_back(std::move(region));
    }
    // Handles the events queued by showing the forms, which would otherwise fall into the first
    // round.
    QApplication::processEvents();

    std::vector<double> refresh;  // ms per refresh of one form
    std::vector<double> floor;    // ms to read one filter's values from MLT
    // Sums the values read; the exit code depends on it, so the compiler cannot drop the reads.
    double sink = 0;
    // 3 rounds x 100 positions x 5 filters give 1500 samples in each vector.
    for (int round = 0; round < 3; ++round) {
        for (int p = 0; p < positions; ++p) {
            for (auto& f : filters) {
                auto start = Clock::now();
                FilterConfig::instance().getFiltersQWidgets(f.get(), p);
                refresh.push_back(fenra::bench::seconds(start) * 1000);

                start = Clock::now();
                for (const char* name : kValues)
                    sink += f->is_anim(name) ? f->anim_get_double(name, p, 0) : f->get_double(name);
                floor.push_back(fenra::bench::seconds(start) * 1000);
            }
            // What the panel's repaint would then do.
            QApplication::processEvents();
        }
    }
    const double r = median(refresh);
    const double f = median(floor);
    std::printf("property forms: %d forms x %d positions x 3 rounds (machine shared: absolute figures are rough)\n",
                forms, positions);
    std::printf("  refresh of one form        median %.3f ms  (goal < 2 ms)  max %.3f ms\n", r,
                *std::max_element(refresh.begin(), refresh.end()));
    std::printf("  reading its values in MLT  median %.4f ms\n", f);
    std::printf("  ratio refresh / reading    %.1f\n", f > 0 ? r / f : 0.0);
    // Five times the median of one form, not a measured frame; repaint is excluded.
    std::printf("  all five forms per frame   %.3f ms\n", r * forms);
    // The forms go while the filters and the application still exist, as both are destroyed only
    // when main returns.
    for (QWidget* form : shown)
        delete form;
    return sink < -1 ? 1 : 0;
}
