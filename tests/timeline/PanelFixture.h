#pragma once

// A timeline panel bound to a task opened from a generated clip, shown
// offscreen, with the item model tester watching the task's model, and the
// mouse helpers that drive its view through QTest.

#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/TimelineTestKit.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/GraphicsScene.h"
#include "timeline/GraphicsView.h"
#include "timeline/Indicator.h"
#include "timeline/TimeLine.h"
#include "timeline/VideoTimeVC.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMenu>
#include <algorithm>
#include <cstdlib>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace fenra::test {

inline FixtureVideoSpec smallClip(int frames = 60, bool audio = false)
{
    FixtureVideoSpec spec;
    spec.width = 160;
    spec.height = 96;
    spec.frames = frames;
    spec.audio = audio;
    return spec;
}

inline std::unique_ptr<DraftContentObj> openTask(const QString& path)
{
    auto task = std::make_unique<DraftContentObj>();
    task->initMultitrackModel();
    task->setUrl(path.toStdString());
    return task;
}

// Row of the clip track (the bottom video row) and of the overlay track above it.
inline int clipRow(DraftContentObj& task)
{
    return task.model->clipTrack().row;
}

// A removal filter over in..out (inclusive) on the clip track, as the analysis adds them.
inline void addRemoval(DraftContentObj& task, int in, int out, QRect rect = QRect(40, 30, 60, 30))
{
    QList<QRect> rects{rect};
    ASSERT_EQ(task.create_FilterToObj(in, out, rects, 160, 96), 0);
}

struct Panel
{
    explicit Panel(const FixtureVideoSpec& spec = smallClip())
        : task(openTask(FixtureVideo::make(spec)))
    {
    }
    // Over the video at `path`.
    explicit Panel(const QString& path)
        : task(openTask(path))
    {
    }

    // Binds after the test has shaped the task; waits for the lane layout.
    void bind()
    {
        checker = std::make_unique<ModelChecker>(task->model.get());
        panel.resize(1200, 420);
        panel.setDraftContentObj(task.get());
        panel.show();
        settle();
    }

    // Queued rebuilds done and the lane layout that follows them run.
    void settle()
    {
        QTest::qWait(5);
        QTest::qWaitFor([this] { return !panel.scene->layoutTimer.isActive(); }, 120000);
        QTest::qWait(1);
    }

    ~Panel()
    {
        if (checker)
            EXPECT_EQ(ModelChecker::complaints(), QStringList());
    }

    QWidget* viewport() { return panel.view->viewport(); }
    QPoint toView(QPointF scenePoint) { return panel.view->mapFromScene(scenePoint); }

    // Scene point inside a segment: fx, fy fractions of its rectangle.
    QPoint at(BasicSegmentItem* s, double fx, double fy = 0.5)
    {
        const QRectF r = s->rect();
        return toView(s->mapToScene(QPointF(r.x() + r.width() * fx, r.y() + r.height() * fy)));
    }

    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mousePress(viewport(), Qt::LeftButton, mods, from);
        const int steps = 4;
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(viewport(), from + (to - from) * i / steps);
        QTest::mouseRelease(viewport(), Qt::LeftButton, mods, to);
        settle();
    }

    void contextMenu(QPoint at)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &event);
    }

    // Answers the next context menu with the entry of that text.
    void chooseFromMenu(const QString& text)
    {
        panel.runMenu = [text, this](QMenu* menu, const QPoint&) -> QAction* {
            lastMenu.clear();
            QAction* found = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                lastMenu << QStringLiteral("%1%2").arg(action->text(), action->isEnabled() ? "" : "(off)");
                if (action->text() == text)
                    found = action;
            }
            return found;
        };
    }

    QList<BasicSegmentItem*> ofType(int type)
    {
        QList<BasicSegmentItem*> list;
        for (BasicSegmentItem* s : panel.segments())
            if (s->clipType == type)
                list << s;
        std::sort(list.begin(), list.end(),
                  [](BasicSegmentItem* a, BasicSegmentItem* b) { return a->start < b->start; });
        return list;
    }

    void selectOnly(const QList<BasicSegmentItem*>& chosen)
    {
        panel.scene->clearSelection();
        for (BasicSegmentItem* s : chosen)
            s->setSelected(true);
    }

    std::unique_ptr<DraftContentObj> task;
    std::unique_ptr<ModelChecker> checker;
    VideoTimeVC panel;
    QStringList lastMenu;
};

// A task's timeline frame at the tests' small render size.
inline QImage renderTask(DraftContentObj& task, int frame)
{
    return renderRgba(*task.model->tractor(), frame, 160, 96);
}

} // namespace fenra::test
