// Edits on the timeline while the task plays: every structural edit stops the
// preview around it, so the preview's thread never renders a tractor that is
// being changed. Meant to be run under AddressSanitizer as well.

#include "PanelFixture.h"

#include <QSignalSpy>
#include <QToolButton>

using namespace fenra::test;

namespace {

TEST(TimelineStress, EditsWhileThePreviewPlays)
{
    Panel p(smallClip(120));
    addRemoval(*p.task, 0, 29);
    addRemoval(*p.task, 20, 59);
    addRemoval(*p.task, 60, 99);
    p.bind();
    // A caption that would push another past the video's end is refused.
    QStringList messages;
    p.panel.showMessage = [&](QWidget*, const QString& text) { messages << text; };
    ASSERT_EQ(p.task->showPreview(), 0);
    p.task->previewEnabled = true;
    QSignalSpy shown(p.task.get(), &DraftContentObj::frameDisplayed);
    // The next edit comes while the preview plays: two more frames shown
    // (from the start near the end, where the playback stops).
    auto play = [&] {
        const int before = shown.size();
        Mlt::Tractor* timeline = p.task->model->tractor();
        if (timeline->position() >= timeline->get_length() - 10)
            p.task->seek(0);
        p.task->play(1.0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() > before + 1; }, 120000));
    };
    play();

    for (int rounds = 1; rounds <= 8; ++rounds) {
        QList<BasicSegmentItem*> filters = p.ofType(BasicSegmentItem::FilterSegment);
        if (!filters.isEmpty()) {
            // Trim the right end of one filter, then move two together.
            BasicSegmentItem* f = filters.first();
            const QPoint grip = p.at(f, 0.97);
            p.drag(grip, grip + QPoint(rounds % 2 ? 30 : -30, 0));
            play();
            filters = p.ofType(BasicSegmentItem::FilterSegment);
            p.selectOnly(filters.mid(0, 2));
            const QPoint body = p.at(filters.first(), 0.5);
            p.drag(body, body + QPoint(rounds % 2 ? 20 : -20, 0));
            play();
        }
        // Split the clip at the playhead, then undo nothing: more pieces each round.
        QList<BasicSegmentItem*> clips = p.ofType(BasicSegmentItem::ClipSegment);
        p.selectOnly(clips);
        p.panel.timeline->indicator->SetFrame(7 * rounds + 3);
        p.chooseFromMenu(QStringLiteral("分割"));
        p.contextMenu(QPoint(5, 5));
        play();
        // Trim the left end of the last clip piece.
        clips = p.ofType(BasicSegmentItem::ClipSegment);
        if (!clips.isEmpty() && clips.last()->duration > 4) {
            const QPoint grip = p.at(clips.last(), 0.001);
            p.drag(grip, grip + QPoint(20, 0));
            play();
        }
        // Delete one filter and add a region in its place; rebuild.
        filters = p.ofType(BasicSegmentItem::FilterSegment);
        if (filters.size() > 1) {
            p.selectOnly({filters.last()});
            p.chooseFromMenu(QStringLiteral("删除"));
            p.contextMenu(QPoint(5, 5));
        }
        QList<QRect> rects{QRect(10, 10, 50, 20)};
        p.task->create_FilterToObj(5 * rounds, 5 * rounds + 20, rects, 160, 96);
        p.panel.findChild<QToolButton*>(QStringLiteral("toolButton_Refresh_timelin"))->click();
        play();
        if (rounds % 4 == 0) {
            p.task->currentFrame = 3 * rounds;
            p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
            play();
        }
        p.settle();
    }
    // The preview still plays after all of it (from the start: it may have
    // reached the end of the timeline).
    const int before = shown.size();
    p.task->seek(0);
    play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() > before + 3; }, 120000));
    p.task->pause();
    // The model still reads consistently.
    EXPECT_GE(p.ofType(BasicSegmentItem::ClipSegment).size(), 2);
}

} // namespace
