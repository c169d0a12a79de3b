// The editor window: binding a task once, the transport keys and buttons,
// closing, and the read-only state while the batch runs the task.

#include "document/MultitrackModel.h"
#include "document/TaskFixture.h"
#include "timeline/BasicSegmentItem.h"
#include "timeline/GraphicsView.h"
#include "timeline/Indicator.h"
#include "timeline/TimeLine.h"
#include "timeline/VideoTimeVC.h"
#include "workspace/CropItem.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "ui_VideoAnalyseVC.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/TimeSpinBox.h"
#include "workspace/VideoAnalyseVC.h"
#include "workspace/VideoAttributeVC.h"
#include "workspace/VideoDisplay.h"
#include "workspace/VideoPlayToolBar.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using fenra::test::FixtureVideo;
using fenra::test::FixtureVideoSpec;
using fenra::test::importTask;

namespace {
QString fixturePath()
{
    FixtureVideoSpec spec;
    spec.frames = 100;
    return FixtureVideo::make(spec);
}

// Ten seconds at 25 frames a second, for times typed in the time box.
QString typedTimesVideo()
{
    FixtureVideoSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.fps = 25;
    spec.frames = 250;
    return FixtureVideo::make(spec);
}

struct NotADocument : TaskBasis
{
    NotADocument() : TaskBasis("x", "") {}
    void openEdit() override {}
};

// A shown window bound to `task`, resting on its first frame.
void openOn(SmartRemovalMain& window, DraftContentObj& task)
{
    ASSERT_EQ(window.loadOBJ(&task), 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.preview()->shownFrames() > 0; }, 120000));
}
} // namespace

TEST(SmartRemovalMain, BindsOneTaskForItsWholeLife)
{
    auto first = importTask(fixturePath());
    first->setName("第一个任务");
    auto second = importTask(fixturePath());
    second->setName("second");
    NotADocument record;

    SmartRemovalMain window;
    EXPECT_EQ(window.windowTitle(), "Form");
    EXPECT_EQ(window.loadOBJ(nullptr), -1);
    EXPECT_EQ(window.loadOBJ(&record), -1);
    openOn(window, *first);
    EXPECT_EQ(window.windowTitle(), "第一个任务");
    EXPECT_EQ(window.loadOBJ(second.get()), -1);
    EXPECT_EQ(window.windowTitle(), "第一个任务");
    EXPECT_EQ(window.task(), first.get());
    EXPECT_FALSE(second->previewEnabled.load());
    // The first frame is shown and the position box reads 0.
    EXPECT_EQ(first->currentFrame.load(), 0);
    EXPECT_EQ(window.playerBar()->positionSpinner()->value(), 0);
    EXPECT_EQ(window.playerBar()->durationLabel()->text(), " / 00:00:04:00");
    // None of the placeholder texts shows.
    for (QLabel* label : window.findChildren<QLabel*>())
        for (const char* text : {"素材区", "视频预览区", "属性区", "时间线区"})
            if (label->text() == text)
                EXPECT_FALSE(label->isVisible()) << text;
}

TEST(SmartRemovalMain, KeysAndButtonsDriveTheTask)
{
    auto task = importTask(fixturePath());
    SmartRemovalMain window;
    openOn(window, *task);

    struct Step
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        double speed;
    };
    const QList<Step> steps{
        {Qt::Key_Space, {}, 1.0}, {Qt::Key_Space, {}, 0.0},   // play, pause
        {Qt::Key_L, {}, 1.0},     {Qt::Key_L, {}, 2.0},       // forward, doubled
        {Qt::Key_L, Qt::ControlModifier, 4.0},                // modifiers are not looked at
        {Qt::Key_Space, {}, 1.0},                             // from fast forward: normal play
        {Qt::Key_J, Qt::ShiftModifier, -1.0},                 // backward
        {Qt::Key_Space, {}, 1.0}, {Qt::Key_Space, {}, 0.0},
        {Qt::Key_K, {}, 0.0},                                 // not a transport key
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        QTest::keyClick(&window, Qt::Key(step.key), step.modifiers);
        EXPECT_EQ(task->get_speed(), step.speed);
    }

    task->seek(40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.playerBar()->positionSpinner()->value() == 40; }, 120000));
    QTest::keyClick(&window, Qt::Key_Right);
    EXPECT_TRUE(QTest::qWaitFor([&] { return task->currentFrame == 41; }, 120000));
    QTest::keyClick(&window, Qt::Key_Left);
    QTest::keyClick(&window, Qt::Key_Left);
    EXPECT_TRUE(QTest::qWaitFor([&] { return task->currentFrame == 39; }, 120000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.playerBar()->positionSpinner()->value() == 39; }, 120000));

    // The buttons do what the keys do.
    auto* bar = window.playerBar();
    QTest::mouseClick(bar->findChild<QToolButton*>("toolButton_playForward"), Qt::LeftButton);
    EXPECT_EQ(task->get_speed(), 1.0);
    QTest::mouseClick(bar->findChild<QToolButton*>("toolButton_palyBackwards"), Qt::LeftButton);
    EXPECT_EQ(task->get_speed(), -1.0);
    QTest::mouseClick(bar->findChild<QToolButton*>("toolButton_PlayPauses"), Qt::LeftButton);
    EXPECT_EQ(task->get_speed(), 1.0);
    // Playing moves the position box.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->positionSpinner()->value() > 45; }, 120000))
        << bar->positionSpinner()->value() << " " << task->currentFrame << " " << task->get_speed();
    QTest::mouseClick(bar->findChild<QToolButton*>("toolButton_PlayPauses"), Qt::LeftButton);
    EXPECT_EQ(task->get_speed(), 0.0);
}

TEST(SmartRemovalMain, ClosingPausesAndReopeningShowsTheSameTask)
{
    auto task = importTask(fixturePath());
    SmartRemovalMain window;
    openOn(window, *task);
    QTest::keyClick(&window, Qt::Key_Space);
    ASSERT_EQ(task->get_speed(), 1.0);
    window.close();
    EXPECT_EQ(task->get_speed(), 0.0);
    const int stoppedAt = task->currentFrame;
    QTest::qWait(300);
    EXPECT_LE(std::abs(task->currentFrame - stoppedAt), 1);
    EXPECT_EQ(window.loadOBJ(task.get()), -1);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.task(), task.get());
}

TEST(SmartRemovalMain, ReadOnlyWhileTheBatchRunsTheTask)
{
    auto task = importTask(fixturePath());
    SmartRemovalMain window;
    openOn(window, *task);
    auto* analyse = window.attributePanel()->analyseTab();
    task->set_State(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isReadOnly(); }, 120000));
    QTest::keyClick(&window, Qt::Key_Space);
    QTest::keyClick(&window, Qt::Key_L);
    EXPECT_EQ(task->get_speed(), 0.0);
    EXPECT_FALSE(analyse->form()->toolButton->isEnabled());
    EXPECT_FALSE(window.playerBar()->positionSpinner()->isEnabled());
    EXPECT_FALSE(window.segmentTimeline()->isEnabled());
    EXPECT_FALSE(window.preview()->filterCropItem()->isEnabled());
    bool noteShown = false;
    for (QLabel* label : window.findChildren<QLabel*>())
        noteShown = noteShown || (label->isVisible() && label->text().contains(QStringLiteral("批量处理")));
    EXPECT_TRUE(noteShown);

    task->set_State(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isReadOnly(); }, 120000));
    EXPECT_TRUE(analyse->form()->toolButton->isEnabled());
    EXPECT_TRUE(window.segmentTimeline()->isEnabled());
    EXPECT_TRUE(window.preview()->filterCropItem()->isEnabled());
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_EQ(task->get_speed(), 1.0);
    QTest::keyClick(&window, Qt::Key_Space);
}

TEST(SmartRemovalMain, DurationFollowsEdits)
{
    auto task = importTask(fixturePath());
    SmartRemovalMain window;
    openOn(window, *task);
    QLabel* duration = window.playerBar()->durationLabel();
    EXPECT_EQ(duration->text(), " / 00:00:04:00");
    task->pause();
    task->stopPreview();
    task->model->trimClipOut(task->model->rowCount() - 1, 0, 50, true, false);
    task->previewConsumer->start();
    EXPECT_EQ(duration->text(), " / 00:00:02:00");
}

// The project keeps the task's metadata in the timeline: neither saving nor
// opening the project makes the task a frame longer, and the last position
// is the video's last picture, not the background after it.
TEST(SmartRemovalMain, ASavedAndReopenedTaskKeepsItsLength)
{
    auto task = importTask(fixturePath());
    ASSERT_EQ(task->model->tractor()->get_length(), 100);
    QTemporaryDir dir;
    const std::string project = dir.filePath(QStringLiteral("p.fenrapro")).toStdString();
    ASSERT_EQ(ProjectFile::saveProject({task.get()}, project), 0);
    EXPECT_EQ(task->model->tractor()->get_length(), 100);
    std::string error;
    const std::vector<TaskBasis*> read = ProjectFile::readProject(project, error);
    ASSERT_EQ(read.size(), 1u) << error;
    std::unique_ptr<DraftContentObj> reopened(dynamic_cast<DraftContentObj*>(read[0]));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->model->tractor()->get_length(), 100);

    SmartRemovalMain window;
    openOn(window, *reopened);
    EXPECT_EQ(window.playerBar()->durationLabel()->text(), " / 00:00:04:00");
    // Asked past the end, the editor rests on the last frame.
    window.playerBar()->positionSpinner()->setValue(105);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reopened->currentFrame.load() == 99; }, 120000))
        << reopened->currentFrame.load();
    QTest::qWait(200);
    EXPECT_EQ(reopened->currentFrame.load(), 99);
    EXPECT_EQ(window.playerBar()->positionSpinner()->value(), 99);
}

TEST(SmartRemovalMain, TheTimelineRunsAlongTheBottomBoundToTheTask)
{
    auto task = importTask(fixturePath());
    QList<QRect> rects{QRect(40, 140, 240, 30)};
    ASSERT_EQ(task->create_FilterToObj(10, 39, rects, 320, 180), 0);
    SmartRemovalMain window;
    openOn(window, *task);
    VideoTimeVC* timeline = window.segmentTimeline();
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(timeline->task, task.get());
    int regions = 0;
    for (BasicSegmentItem* s : timeline->segments())
        regions += s->clipType == BasicSegmentItem::FilterSegment;
    EXPECT_EQ(regions, 1);

    // Preview and panel side by side (2 : 1) above the timeline (rows 3 : 2).
    const QRect preview = window.preview()->geometry();
    const QRect panel = window.attributePanel()->geometry();
    const QRect bar = window.playerBar()->geometry();
    const QRect bottom = timeline->geometry();
    EXPECT_LT(preview.right(), panel.left());
    EXPECT_LE(preview.bottom(), bar.top());
    EXPECT_LT(bar.bottom(), bottom.top());
    EXPECT_LT(panel.bottom(), bottom.top());
    EXPECT_NEAR(double(preview.width()) / panel.width(), 2.0, 0.25);
    const double upper = bottom.top() - preview.top();
    EXPECT_NEAR(upper / bottom.height(), 1.5, 0.3);

    // The playhead follows the shown frame.
    task->seek(25);
    EXPECT_TRUE(QTest::qWaitFor([&] { return timeline->timeline->indicator->frame == 25; }, 120000));

    // Keys the timeline does not use reach the player bar through the window.
    timeline->view->setFocus();
    QTest::keyClick(timeline->view, Qt::Key_Space);
    EXPECT_EQ(task->get_speed(), 1.0);
    QTest::keyClick(timeline->view, Qt::Key_Space);
    EXPECT_EQ(task->get_speed(), 0.0);
    task->seek(30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timeline->timeline->indicator->frame == 30; }, 120000));
    QTest::keyClick(timeline->view, Qt::Key_Right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timeline->timeline->indicator->frame == 31; }, 120000));
    // Its own keys stay with it: I sets the export range's in-point, and does not play.
    QTest::keyClick(timeline->view, Qt::Key_I);
    int in = -1;
    int out = -1;
    task->get_OutRegionInOut(in, out);
    EXPECT_EQ(in, 31);
    EXPECT_EQ(task->get_speed(), 0.0);
}

// The time box places the playhead, the preview plays, and 添加字幕 puts a
// caption over frames the preview has just shown: round after round, the
// blend of the caption over the video never takes the program down.
TEST(SmartRemovalMain, CaptionsAddedAtATypedTimeWhilePlaying)
{
    FixtureVideoSpec spec;
    spec.width = 640;
    spec.height = 360;
    spec.frames = 150;
    spec.subtitles = {{QStringLiteral("烧录的字幕 Burned in"), 0, 149, 160, 300, 28}};
    auto task = importTask(FixtureVideo::make(spec));
    SmartRemovalMain window;
    openOn(window, *task);
    VideoTimeVC* timeline = window.segmentTimeline();
    QStringList messages;
    timeline->showMessage = [&](QWidget*, const QString& text) { messages << text; };
    TimeSpinBox* box = window.playerBar()->positionSpinner();
    auto* play = window.playerBar()->findChild<QToolButton*>("toolButton_PlayPauses");
    auto* add = timeline->findChild<QToolButton*>("add_subtitles_toolButton");
    ASSERT_TRUE(play && add);
    int lastShown = -1;
    QObject::connect(task.get(), &DraftContentObj::frameDisplayed, &window, [&](int position) { lastShown = position; });

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const QString time = round % 2 ? QStringLiteral("00:00:02:00") : QStringLiteral("00:00:05:24");
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, time);
        QTest::keyClick(box, Qt::Key_Return);
        const int typed = round % 2 ? 50 : 149;
        // As a person clicks on: once the frame typed is on show.
        ASSERT_TRUE(QTest::qWaitFor([&] { return lastShown == typed; }, 120000)) << lastShown;
        QTest::mouseClick(play, Qt::LeftButton);
        const long shown = window.preview()->shownFrames();
        QTest::mouseClick(add, Qt::LeftButton);
        QList<BasicSegmentItem*> captions;
        for (BasicSegmentItem* s : timeline->segments())
            if (s->isSubtitle)
                captions << s;
        ASSERT_EQ(captions.size(), 1);
        const qint64 first = captions[0]->start;
        const qint64 end = first + captions[0]->duration;
        // The preview shows a frame under the caption.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.preview()->shownFrames() > shown && task->currentFrame >= first && task->currentFrame < end; },
            120000))
            << task->currentFrame << " " << first << " " << end;

        // The caption goes again, so that the next one has room.
        for (BasicSegmentItem* s : timeline->segments())
            s->setSelected(s == captions[0]);
        timeline->deleteSelected();
    }
    EXPECT_EQ(messages, QStringList());
}

// Every edit "at the playhead" acts on the frame the user put it at, also
// before the preview has shown that frame (a loaded machine): with the
// preview's consumer held still, a time typed in the time box and Return,
// then the edit. At 25 frames a second 00:00:04:20 is frame 120.
TEST(SmartRemovalMain, EditsAtThePlayheadActOnTheTimeTypedBeforeItIsShown)
{
    const QString video = typedTimesVideo();
    const int typed = 4 * 25 + 20;

    struct Door
    {
        const char* name;
        std::function<void(VideoTimeVC*)> act;
        // The frame the edit acted on, read from the task and the timeline.
        std::function<int(DraftContentObj&, VideoTimeVC*)> frame;
    };
    const auto newest = [](VideoTimeVC* timeline, int kind, bool subtitle) {
        int start = -1;
        for (BasicSegmentItem* s : timeline->segments())
            if (s->clipType == kind && bool(s->isSubtitle) == subtitle)
                start = std::max<int>(start, int(s->start));
        return start;
    };
    const QList<Door> doors{
        {"添加字幕",
         [](VideoTimeVC* t) { t->findChild<QToolButton*>("add_subtitles_toolButton")->click(); },
         [&](DraftContentObj&, VideoTimeVC* t) { return newest(t, BasicSegmentItem::ClipSegment, true); }},
        {"添加遮罩滤镜",
         [](VideoTimeVC* t) { t->findChild<QToolButton*>("toolButton_addFilter")->click(); },
         [&](DraftContentObj&, VideoTimeVC* t) { return newest(t, BasicSegmentItem::FilterSegment, false); }},
        {"分割 (H)",
         [](VideoTimeVC* t) {
             for (BasicSegmentItem* s : t->segments())
                 s->setSelected(s->clipType == BasicSegmentItem::ClipSegment);
             QTest::keyClick(t->view, Qt::Key_H);
         },
         [&](DraftContentObj&, VideoTimeVC* t) { return newest(t, BasicSegmentItem::ClipSegment, false); }},
        {"设置选区入点 (I)", [](VideoTimeVC* t) { QTest::keyClick(t->view, Qt::Key_I); },
         [](DraftContentObj& task, VideoTimeVC*) {
             int in = -1;
             int out = -1;
             task.get_OutRegionInOut(in, out);
             return in;
         }},
    };
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        auto task = importTask(video);
        SmartRemovalMain window;
        openOn(window, *task);
        VideoTimeVC* timeline = window.segmentTimeline();
        QStringList messages;
        timeline->showMessage = [&](QWidget*, const QString& text) { messages << text; };
        {
            // The consumer shows nothing from here on.
            DraftContentObj::PreviewHold still(*task);
            TimeSpinBox* box = window.playerBar()->positionSpinner();
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, QStringLiteral("00:00:04:20"));
            QTest::keyClick(box, Qt::Key_Return);
            QCoreApplication::processEvents();
            ASSERT_NE(task->currentFrame.load(), typed);
            // The playhead stands where it was put.
            EXPECT_EQ(timeline->timeline->indicator->frame, typed);
            door.act(timeline);
            EXPECT_EQ(door.frame(*task, timeline), typed);
        }
        EXPECT_EQ(messages, QStringList());
    }
}

// The preview reports its frames while the user types a time: none of them
// writes the field being typed into, and Return puts the playhead at the
// time typed. The reports come between the keys (after the text is selected,
// between digits, before Return); the preview itself is held still so that
// only these reach the field. In the second case the field already held the
// typed frame when the typing began, and the reports went on from there.
TEST(SmartRemovalMain, ShownFramesLeaveATimeBeingTypedAsTyped)
{
    auto task = importTask(typedTimesVideo());
    SmartRemovalMain window;
    openOn(window, *task);
    TimeSpinBox* box = window.playerBar()->positionSpinner();
    DraftContentObj::PreviewHold still(*task);

    const struct {
        QString typed;
        int frame;
        int shownBefore;
    } cases[] = {{QStringLiteral("00:00:04:20"), 120, 0}, {QStringLiteral("00:00:00:10"), 10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        emit task->frameDisplayed(c.shownBefore);
        ASSERT_EQ(box->value(), c.shownBefore);
        int report = c.shownBefore;
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        emit task->frameDisplayed(++report);
        for (const QChar key : c.typed) {
            QTest::keyClick(box, key.toLatin1());
            emit task->frameDisplayed(++report);
        }
        EXPECT_EQ(box->text().toStdString(), c.typed.toStdString());
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(box->value(), c.frame);
        EXPECT_EQ(task->playhead(), c.frame);
        EXPECT_EQ(window.segmentTimeline()->timeline->indicator->frame, c.frame);
        // Once the time is taken, the field follows the frames again.
        emit task->frameDisplayed(c.frame + 3);
        EXPECT_EQ(box->value(), c.frame + 3);
    }
}

// Pausing a timeline that plays from where it was put, before the preview
// has shown any frame of it, leaves it there, not after the frame shown
// before the seek.
TEST(SmartRemovalMain, PauseBeforeAnyFrameOfThePlayIsShownRestsWhereItWasPut)
{
    auto task = importTask(fixturePath());
    SmartRemovalMain window;
    openOn(window, *task);
    ASSERT_EQ(task->currentFrame.load(), 0);
    DraftContentObj::PreviewHold still(*task);
    task->seek(60);
    task->play(1.0);
    QCoreApplication::processEvents();
    task->pause();
    EXPECT_EQ(task->get_speed(), 0.0);
    EXPECT_EQ(task->gerPosition(), 60);
    EXPECT_EQ(window.segmentTimeline()->timeline->indicator->frame, 60);
}
