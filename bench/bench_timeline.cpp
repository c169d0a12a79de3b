// Segment timeline: painting the ruler of a two-hour timeline at the default
// zoom, and rebuilding a timeline that holds 300 filter segments.
//
// Goals: a ruler paint under 2 ms; a rebuild under 50 ms. Figures are wall
// time on a shared machine; the ratios are measured interleaved in one run.

#include "bench/BenchSupport.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "support/FixtureVideo.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/GraphicsScene.h"
#include "timeline/GraphicsView.h"
#include "timeline/TimeLine.h"
#include "timeline/TimeScaleItem.h"
#include "timeline/VideoTimeVC.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionGraphicsItem>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using fenra::bench::Clock;
using fenra::bench::seconds;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double paintRuler(TimeScaleItem& ruler, QImage& image, const QRectF& exposed, double scrollX)
{
    QPainter painter(&image);
    painter.translate(-scrollX, 45);
    QStyleOptionGraphicsItem option;
    option.exposedRect = exposed;
    const auto start = Clock::now();
    ruler.paint(&painter, &option, nullptr);
    return seconds(start) * 1000;
}

} // namespace

int main(int argc, char** argv)
{
    fenra::bench::BenchApp<QApplication> app(argc, argv);

    // --- Ruler of 180 000 frames, a 1600-pixel window at zoom 1.
    {
        GraphicsScene scene;
        GraphicsView view(&scene);
        TimeLine timeline(&view);
        timeline.setMaxFrame_number(180000, 2);
        TimeScaleItem& ruler = *timeline.ruler;
        QImage image(1600, 100, QImage::Format_ARGB32_Premultiplied);
        std::vector<double> window;
        std::vector<double> whole;
        for (int i = 0; i < 40; ++i) {
            const double x = 100000.0 * (i % 17);
            window.push_back(paintRuler(ruler, image, QRectF(x, 0, 1600, 50), x));
            if (i % 8 == 0)  // every tick of the whole ruler, as before
                whole.push_back(paintRuler(ruler, image, ruler.boundingRect(), x));
        }
        view.resize(1600, 400);
        view.show();
        std::vector<double> viewPaint;
        for (int i = 0; i < 20; ++i) {
            view.centerOn(90000.0 * (i % 19), 0);
            // The paint event's own path, which hands items their exposed part.
            const auto start = Clock::now();
            const QPixmap shot = view.viewport()->grab();
            viewPaint.push_back(seconds(start) * 1000);
        }
        std::printf("ruler, 180000 frames, 1600 px window at zoom 1: %.3f ms a paint (goal < 2 ms)\n",
                    median(window));
        std::printf("ruler painting every tick of the timeline:      %.1f ms a paint (%.0fx the window)\n",
                    median(whole), median(whole) / median(window));
        std::printf("whole view (ruler, playhead, background):       %.3f ms a paint\n", median(viewPaint));
    }

    // --- A task with 300 removal filters: the panel's rebuild.
    {
        fenra::test::FixtureVideoSpec spec;
        spec.width = 160;
        spec.height = 96;
        spec.frames = 750;
        spec.audio = false;
        const QString path = fenra::test::FixtureVideo::make(spec);
        DraftContentObj task;
        task.initMultitrackModel();
        task.setUrl(path.toStdString());
        for (int i = 0; i < 300; ++i) {
            QList<QRect> rects{QRect(10 + i % 50, 10, 40, 20)};
            task.create_FilterToObj(2 * i, 2 * i + 40, rects, 160, 96);
        }
        VideoTimeVC panel;
        panel.resize(1600, 500);
        panel.setDraftContentObj(&task);
        panel.show();
        QApplication::processEvents();
        auto* refresh = panel.findChild<QToolButton*>(QStringLiteral("toolButton_Refresh_timelin"));
        std::vector<double> rebuild;
        std::vector<double> layout;
        for (int i = 0; i < 15; ++i) {
            auto start = Clock::now();
            refresh->click();
            rebuild.push_back(seconds(start) * 1000);
            start = Clock::now();
            panel.scene->advanceFilterClipSegment();
            layout.push_back(seconds(start) * 1000);
            QApplication::processEvents();
        }
        std::printf("rebuild of a timeline with %lld filter segments: %.1f ms (goal < 50 ms)\n",
                    static_cast<long long>(panel.segments().size() - 1), median(rebuild));
        std::printf("lane layout pass over them:                 %.1f ms\n", median(layout));
    }
    std::fflush(nullptr);
    _exit(0);
}
