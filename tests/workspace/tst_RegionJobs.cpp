// The region jobs of the attribute panel on generated videos: tracking that
// moves a region's keys along a moving square, AI inpainting of one region
// with its patches shown, cancel, refusals, the strict reading of tracking
// results into the task's store, and jobs meeting the batch page.

#include "DesktopRecorder.h"
#include "document/DraftContentObj.h"
#include "engines/STTN_onnx_strategy.h"
#include "filters/MotionTrackerDialog.h"
#include "filters/catalogue/FilterConfig.h"
#include "timeline/PanelFixture.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskProcessor_QT.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/SmartRemovalMain.h"
#include "workspace/TrackingRuns.h"
#include "workspace/VideoAttributeVC.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <thread>

using namespace fenra::test;

namespace {

// One recorded call of the panel's tell hook. Tests read the list by index, so the order of the
// messages counts as much as their number.
struct Message
{
    QString title;
    QString text;
};

// 320 x 180 with one subtitle over the whole clip.
FixtureVideoSpec subtitledVideo(int frames)
{
    // Frame numbers are zero-based and the last one is included, so a clip of 12 frames carries
    // its subtitle from 0 to 11.
    FixtureVideoSpec spec;
    spec.frames = frames;
    spec.audio = false;
    spec.background = FixtureBackground::Pan;
    spec.subtitles = {{QStringLiteral("中文字幕测试"), 0, frames - 1, 70, 130, 26}};
    return spec;
}

// A timeline and a panel on one task, connected as the editor window
// connects them; messages are recorded instead of shown.
struct JobEditor
{
    // The tell hook captures this, so a JobEditor must stay where it was built; a copied or moved
    // one would record into the old object.
    explicit JobEditor(const FixtureVideoSpec& spec)
        : p(spec)
    {
        attr.tell = [this](QWidget*, const QString& title, const QString& text) { messages.append({title, text}); };
    }

    // A removal region over in..out with the given rectangle (fractions).
    std::shared_ptr<Mlt::Filter> addRegion(int in, int out, QRectF r, int pixtype = 0)
    {
        // The rectangle is given in fractions of the frame: 0.15, 0.6, 0.7, 0.2 on 320 x 180 is x
        // 48, y 108, 224 wide and 36 high. The returned handle lets a test read what a job later
        // writes into the region.
        auto region = std::make_shared<Mlt::Filter>(p.task->profile, "Fenra.fullPixType");
        region->set("pixtype", pixtype);
        setRegionRect(*region, r.x(), r.y(), r.width(), r.height());
        EXPECT_GE(p.task->model->playlistAddFilter(clipRow(*p.task), *region), 0);
        p.task->model->setFilterIn_Out(region.get(), in, out);
        p.task->model->ensureHasUuid(*region);
        return region;
    }

    // Tests that need a region add it before this call. Afterwards a click on a segment reaches
    // the attribute panel through the connection, which press() depends on.
    void bind()
    {
        p.bind();
        attr.resize(420, 700);
        attr.setDraftContentObj(p.task.get());
        QObject::connect(&p.panel, &VideoTimeVC::clicked_FilterClit_sig, &attr,
                         &VideoAttributeVC::setModelfromFilter_clip);
        attr.show();
    }

    // Clicks the region's segment and then the button of that text in its form.
    void press(const QString& text)
    {
        // Takes the first filter segment, so it suits tests with a single region. The ASSERTs here
        // leave only press(), not the calling test, which is why callers check runningJobs() or
        // the messages themselves.
        BasicSegmentItem* segment = p.ofType(BasicSegmentItem::FilterSegment).value(0);
        ASSERT_NE(segment, nullptr);
        QTest::mouseClick(p.viewport(), Qt::LeftButton, Qt::NoModifier, p.at(segment, 0.5));
        p.settle();
        // Searched only after the click has settled, because the click is what brings up the form.
        // The visibility test skips buttons of the same text on forms that are not showing.
        QPushButton* found = nullptr;
        for (QPushButton* b : attr.findChildren<QPushButton*>())
            if (b->text() == text && b->isVisible())
                found = b;
        ASSERT_NE(found, nullptr) << text.toStdString();
        QTest::mouseClick(found, Qt::LeftButton);
    }

    // Waits by running the event loop, so what a job posts to the panel still arrives; a plain
    // sleep would hold that back. Returns false when the time runs out with a job still counted.
    bool waitJobsDone(int ms = 60000)
    {
        return QTest::qWaitFor([this] { return attr.runningJobs() == 0; }, ms);
    }

    // Declared before attr, so it is destroyed after it: the panel holds a bare pointer to the
    // task that p owns.
    Panel p;
    VideoAttributeVC attr;
    QList<Message> messages;
};

// Counts the PNG files in the folder named on the region. A region without a folder gives 0 at
// once, since QDir with an empty path means the working directory and would count unrelated files.
int patchCount(Mlt::Filter& region)
{
    const QString dir = QString::fromUtf8(region.get("AIpatchingPatchDir"));
    return dir.isEmpty() ? 0 : int(QDir(dir).entryList({QStringLiteral("*.png")}, QDir::Files).size());
}

} // namespace

// An entry is frame~=x y w h opacity, and entries are separated by semicolons. A bad entry is
// dropped alone and its neighbours are kept.
TEST(TrackingResults, OnlyWholeEntriesAreRead)
{
    struct Case
    {
        const char* text;
        QList<QList<double>> records;  // frame, x, y, w, h, opacity
    };
    // Refused are entries with fewer than five numbers, no separator or two of them, a frame that
    // is no number or too large for a 32-bit int, and values such as x or nan. Runs of blanks and
    // tabs are accepted, and numbers after the fifth are ignored: "1 2   3 4 5 6 7" reads as 1 2 3
    // 4 5. In the long case, 10 and 11 survive while the empty entry, the short 12 and the bare
    // word fall out.
    const Case cases[] = {
        {"10~=100 200 50 40 1", {{10, 100, 200, 50, 40, 1}}},
        {"12~=3 4 5 6", {}},
        {"abc", {}},
        {"5~=1~=2 3 4 5 6", {}},
        {"abc~=1 2 3 4 5", {}},
        {"99999999999~=1 2 3 4 5", {}},
        {"7~=1 2 3 4 x", {}},
        {"7~=1 2 3 nan 1", {}},
        {"7~=1  2 3 4 5", {{7, 1, 2, 3, 4, 5}}},
        {" 8 ~=\t1 2   3 4 5 6 7", {{8, 1, 2, 3, 4, 5}}},
        {"10~=1 2 3 4 1;11~=2 3 4 5 1;;12~=3 4 5 6;nothing", {{10, 1, 2, 3, 4, 1}, {11, 2, 3, 4, 5, 1}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const QList<KeyframeRecord> records = parseTrackingResults(QString::fromLatin1(c.text));
        QList<QList<double>> got;
        // Records are flattened into plain lists so that gtest can compare them whole. Exact
        // comparison works because small whole numbers have exact doubles.
        for (const KeyframeRecord& r : records)
            got.append({double(r.frame), r.rect.x, r.rect.y, r.rect.w, r.rect.h, r.rect.o});
        EXPECT_EQ(got, c.records) << c.text;
    }
}

TEST(TrackingResults, ProgressNeverDividesByZero)
{
    // Each row is position, total and expected result. 45 of 100 gives 45, while a position that
    // has reached the total, a total of zero or a negative position gives -1, meaning there is no
    // percentage to show.
    const int cases[][3] = {{45, 100, 45}, {99, 100, 99}, {100, 100, -1}, {3, 0, -1}, {0, 0, -1}, {-1, 10, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(trackingPercent(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

TEST(TrackingResults, RunsOfOneSecondKeepDistinctNames)
{
    Mlt::Properties bag;
    // A fixed time makes the three stores below fall within the same second, which is what forces
    // the numbered names.
    const QDateTime when(QDate(2026, 12, 14), QTime(10, 30, 0));
    // Both entries fail, one for lack of a separator and the other with four numbers instead of
    // five, so the returned name is empty and the bag stays untouched.
    EXPECT_EQ(storeTrackingRun(bag, QStringLiteral("x;12~=3 4 5 6"), when), QString());
    EXPECT_EQ(bag.count(), 0) << "nothing parsed: no store";

    EXPECT_EQ(storeTrackingRun(bag, QStringLiteral("10~=1 2 3 4 1;11~=2 3 4 5 1"), when),
              "2026-12-14 10:30:00");
    EXPECT_EQ(storeTrackingRun(bag, QStringLiteral("20~=5 6 7 8 1"), when), "2026-12-14 10:30:00 (2)");
    EXPECT_EQ(storeTrackingRun(bag, QStringLiteral("30~=5 6 7 8 1"), when), "2026-12-14 10:30:00 (3)");
    std::unique_ptr<Mlt::Properties> store = trackingStore(bag);
    ASSERT_EQ(store->count(), 3);
    // The run's name is used twice: it finds the run's own properties in the store, and inside
    // those it names the animated rectangle.
    std::unique_ptr<Mlt::Properties> first(store->get_props("2026-12-14 10:30:00"));
    ASSERT_TRUE(first && first->is_valid());
    const char* name = "2026-12-14 10:30:00";
    // MLT parses an animation string only when a value is asked for at a position. Without this
    // read get_animation would have nothing to return.
    first->anim_get_rect(name, 0);
    Mlt::Animation keys(first->get_animation(name));
    ASSERT_TRUE(keys.is_valid());
    EXPECT_EQ(keys.key_count(), 2);
    EXPECT_EQ(keys.key_get_frame(0), 10);
    EXPECT_EQ(keys.key_get_frame(1), 11);
    // Frame 11 came from "2 3 4 5 1", so its width is the third number, 4.
    EXPECT_DOUBLE_EQ(first->anim_get_rect(name, 11).w, 4.0);
}

TEST(RegionJobs, TrackingMovesTheRectangleAlongTheSquare)
{
    const FixtureVideoSpec spec = FixtureVideo::movingSquare(30);
    JobEditor e(spec);
    const QRect start = FixtureVideo::squareAt(spec, 0);
    // The region starts exactly on the square at frame 0, turned from pixels into fractions, so
    // the tracker has the right target from its first frame.
    const auto region = e.addRegion(0, 29,
                                    QRectF(double(start.x()) / spec.width, double(start.y()) / spec.height,
                                           double(start.width()) / spec.width, double(start.height()) / spec.height));
    e.bind();
    e.press(QStringLiteral("开始跟踪目标"));
    // Checked before the event loop runs again: the job must be counted, and its dialog exist, by
    // the time the click returns.
    ASSERT_EQ(e.attr.runningJobs(), 1);
    QProgressDialog* dialog = e.attr.jobDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(), "正在跟踪目标... 请等待");
    EXPECT_TRUE(e.p.task->isBusy());
    ASSERT_TRUE(e.waitJobsDone());

    EXPECT_FALSE(e.p.task->isBusy());
    EXPECT_TRUE(region->is_anim("av.x"));
    // The keys hold fractions, so they are scaled back to pixels, x by the width and y by the
    // height. Three pixels of error are allowed at frames well away from the start, where a
    // rectangle that had not moved would show.
    for (int q : {5, 15, 25}) {
        const QRect truth = FixtureVideo::squareAt(spec, q);
        EXPECT_NEAR(region->anim_get_double("av.x", q) * spec.width, truth.x(), 3) << q;
        EXPECT_NEAR(region->anim_get_double("av.y", q) * spec.height, truth.y(), 3) << q;
    }
    EXPECT_TRUE(e.messages.isEmpty());
}

TEST(RegionJobs, TrackerResultsAreStoredAndOfferedByTheDialog)
{
    const FixtureVideoSpec spec = FixtureVideo::movingSquare(30);
    JobEditor e(spec);
    e.bind();
    // A tracker on the clip's cut, opened from the clip's segment.
    QList<BasicSegmentItem*> clips = e.p.ofType(BasicSegmentItem::ClipSegment);
    ASSERT_EQ(clips.size(), 1);
    int track = -1;
    int index = -1;
    // Fills track and index as well, but only the cut is needed. The tracker is attached to that
    // cut, not to the playlist as addRegion does with a region.
    std::unique_ptr<Mlt::ClipInfo> info = e.p.task->model->findClipByUuid(clips[0]->uuid, track, index);
    ASSERT_TRUE(info && info->cut);
    Mlt::Filter tracker(e.p.task->profile, "Fenra.tracker");
    ASSERT_TRUE(tracker.is_valid());
    const QRect start = FixtureVideo::squareAt(spec, 0);
    // Unlike a region's rectangle, the tracker's is in pixels, with the opacity as fifth value.
    tracker.set("rect", QStringLiteral("%1 %2 %3 %4 1").arg(start.x()).arg(start.y()).arg(start.width())
                            .arg(start.height()).toUtf8().constData());
    ASSERT_EQ(info->cut->attach(tracker), 0);
    // Called directly in place of a click, now that the tracker hangs on the cut.
    e.attr.setModelfromFilter_clip(clips[0]);

    e.attr.runMotionTrackersUI(&tracker);
    ASSERT_TRUE(e.waitJobsDone());
    ASSERT_FALSE(QString::fromUtf8(tracker.get("results")).isEmpty());
    // Runs are kept in the task's own properties, apart from the tracker's results string, so a
    // second run adds to them instead of replacing the first.
    std::unique_ptr<Mlt::Properties> store = trackingStore(e.p.task->private_fenras_Properties);
    ASSERT_EQ(store->count(), 1);
    // A second run within the same second keeps both.
    e.attr.runMotionTrackersUI(&tracker);
    ASSERT_TRUE(e.waitJobsDone());
    EXPECT_EQ(trackingStore(e.p.task->private_fenras_Properties)->count(), 2);

    // Away from the screen's corner, where a window without a place goes.
    e.attr.move(700, 250);
    e.attr.loadsKeyframesFromMotionTracking(&tracker);
    MotionTrackerDialog* dialog = nullptr;
    // The call does not hand back its dialog, so it is looked up among the visible top-level
    // windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<MotionTrackerDialog*>(w); d && d->isVisible())
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    // One choice for each stored run, hence the two runs above.
    EXPECT_EQ(dialog->findChild<QComboBox*>()->count(), 2);
    // It sits over its editor.
    EXPECT_TRUE(e.attr.frameGeometry().contains(dialog->frameGeometry().center()))
        << dialog->frameGeometry().center().x() << "," << dialog->frameGeometry().center().y();
    // The guarded pointer turns null once the dialog is deleted, so this asks that closing
    // destroys it and does not merely hide it.
    QPointer<MotionTrackerDialog> watched = dialog;
    dialog->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 120000));
}

TEST(RegionJobs, AIJobWritesThePatchesThatThePreviewShows)
{
    JobEditor e(subtitledVideo(12));
    QTemporaryDir out;
    // The patches need a place to go. The temporary folder lives as long as the test and is
    // cleared with it.
    e.p.task->outPathDir = out.path().toStdString();
    const auto region = e.addRegion(0, 11, QRectF(0.15, 0.6, 0.7, 0.2), 5);
    e.bind();
    // Lies inside the region, which covers x 48 to 272 and y 108 to 144. Measuring only here keeps
    // the untouched picture around it from thinning out the difference.
    const QRect area(60, 112, 200, 28);
    // What the preview would show before: the region has no patches yet.
    const QImage before = renderRgba(*e.p.task->model->tractor(), 6, 320, 180);
    // Set up before the click so that no emission is missed. Several are allowed; only the first
    // argument of the last one is checked.
    QSignalSpy ended(&e.attr, &VideoAttributeVC::frameDisplayed);
    e.press(QStringLiteral("AI消除"));
    ASSERT_EQ(e.attr.runningJobs(), 1);
    EXPECT_EQ(e.attr.jobDialog()->labelText(), "正在AI消除... 请等待");
    ASSERT_TRUE(e.waitJobsDone(120000));

    // One patch for each frame of the region, 0 to 11.
    EXPECT_EQ(patchCount(*region), 12);
    EXPECT_EQ(region->get_int("AIpatchingStatus"), 0);
    EXPECT_TRUE(DraftContentObj::hasAllAIPatches(*region, e.p.task->timelineLength()));
    EXPECT_TRUE(e.messages.isEmpty()) << e.messages.value(0).text.toStdString();
    ASSERT_GE(ended.count(), 1);
    EXPECT_EQ(ended.last().value(0).toInt(), 1);
    // The preview is asked again, and its frame now carries the patches.
    EXPECT_TRUE(e.p.task->refreshTimer.isActive());
    const QImage after = renderRgba(*e.p.task->model->tractor(), 6, 320, 180);
    EXPECT_GT(meanDifference(before, after, area), 3.0);
    EXPECT_FALSE(e.p.task->isBusy());
}

TEST(RegionJobs, CancelLeavesTheRegionPending)
{
    // The clip is long enough that work is left when cancel comes after 200 ms. If every patch
    // were written by then, the checks for a pending region would fail.
    JobEditor e(subtitledVideo(100));
    QTemporaryDir out;
    e.p.task->outPathDir = out.path().toStdString();
    const auto region = e.addRegion(0, 99, QRectF(0.15, 0.6, 0.7, 0.2), 5);
    e.bind();
    e.press(QStringLiteral("AI消除"));
    // Guarded, because cancelling may delete the dialog while the test still holds it.
    QPointer<QProgressDialog> dialog = e.attr.jobDialog();
    ASSERT_TRUE(dialog);
    // The user presses the dialog's cancel button.
    QPushButton* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "取消");
    QTest::qWait(200);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The dialog may already be gone after the click; -1 then stands for no value and passes the
    // upper bound below.
    const int shownAtCancel = dialog ? dialog->value() : -1;
    ASSERT_TRUE(e.waitJobsDone());
    // Patches written before the cancel do not make the region done: it counts as pending until
    // the whole set exists.
    EXPECT_TRUE(DraftContentObj::isPendingAIRegion(*region));
    EXPECT_FALSE(DraftContentObj::hasAllAIPatches(*region, e.p.task->timelineLength()));
    EXPECT_TRUE(e.messages.isEmpty()) << "a cancelled run is no error";
    EXPECT_FALSE(e.p.task->isBusy());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.isNull(); }, 120000));
    EXPECT_LE(shownAtCancel, 100);
}

TEST(RegionJobs, AIJobWithoutItsPatchesShowsTheDriversReason)
{
    // No output folder and no project: the patches have nowhere to go.
    JobEditor e(subtitledVideo(8));
    const auto region = e.addRegion(0, 7, QRectF(0.15, 0.6, 0.7, 0.2), 5);
    e.bind();
    e.press(QStringLiteral("AI消除"));
    ASSERT_TRUE(e.waitJobsDone());
    ASSERT_EQ(e.messages.size(), 1);
    EXPECT_EQ(e.messages[0].title, "错误");
    EXPECT_TRUE(e.messages[0].text.contains("补丁文件夹无法创建")) << e.messages[0].text.toStdString();
    EXPECT_TRUE(DraftContentObj::isPendingAIRegion(*region));

    // "渲染所有AI填充" says the same for the regions it could not finish.
    e.messages.clear();
    e.press(QStringLiteral("渲染所有AI填充"));
    ASSERT_TRUE(e.waitJobsDone());
    ASSERT_EQ(e.messages.size(), 1);
    EXPECT_EQ(e.messages[0].title, "错误");
    EXPECT_TRUE(e.messages[0].text.contains("补丁文件夹无法创建")) << e.messages[0].text.toStdString();
}

TEST(RegionJobs, RefusedWhileTheDriverOrTheBatchHasIt)
{
    JobEditor e(subtitledVideo(8));
    QTemporaryDir out;
    e.p.task->outPathDir = out.path().toStdString();
    const auto region = e.addRegion(0, 7, QRectF(0.15, 0.6, 0.7, 0.2), 5);
    e.bind();
    {
        // Another run holds the driver.
        const auto other = STTN_onnx_strategy::instance()->tryReserveRun();
        ASSERT_TRUE(other);
        e.press(QStringLiteral("AI消除"));
        EXPECT_EQ(e.attr.runningJobs(), 0);
        ASSERT_EQ(e.messages.size(), 1);
        EXPECT_EQ(e.messages[0].text, "AI消除正在被其他任务使用，请稍后再试。");
        EXPECT_FALSE(e.p.task->isBusy());
    }
    // The batch runs the task: no job of any kind; the driver is free again.
    e.p.task->set_State(2);
    e.press(QStringLiteral("AI消除"));
    e.press(QStringLiteral("开始跟踪目标"));
    EXPECT_EQ(e.attr.runningJobs(), 0);
    // One message from the reserved driver and one for each of the two presses under the batch, so
    // index 2 belongs to the tracking button.
    ASSERT_EQ(e.messages.size(), 3);
    EXPECT_EQ(e.messages[2].text, "批量处理正在运行此任务，请稍后再试。");
    EXPECT_FALSE(e.p.task->hasJob());
    // The AI button was refused because of the task's state, and must not have kept the driver
    // reserved. The reservation made here is dropped at the end of the statement.
    EXPECT_TRUE(STTN_onnx_strategy::instance()->tryReserveRun() != nullptr);
    EXPECT_EQ(patchCount(*region), 0);
}

TEST(RegionJobs, BatchWaitsForTheJobOfItsTask)
{
    DraftContentObj task;
    // State 1 marks a task that waits for the batch; the walk moves it to 2 when it takes it.
    task.set_State(1);
    ASSERT_TRUE(task.tryBeginJob());
    QList<DraftContentObj*> list{&task};
    QMutex lock;
    std::atomic<bool> stop{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> jobWasOver{false};
    // The walk blocks until the job ends, so it needs its own thread while this one ends the job.
    // The flags are atomic because both threads use them.
    std::thread batch([&] {
        SR_TaskProcessor_QT::walk<DraftContentObj>(&list, &lock, &stop, [&](DraftContentObj* t) {
            // Recorded inside the callback, since only there does it prove the order: after the
            // join the job is over in any case.
            jobWasOver = !t->hasJob();
            ran = true;
        });
    });
    QTest::qWait(150);
    // EXPECT, not ASSERT: leaving the test here would destroy a thread that was not joined, and
    // that terminates the program.
    EXPECT_FALSE(ran.load());
    task.endJob();
    batch.join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(jobWasOver.load());
    // While the batch has the task, no job starts.
    EXPECT_EQ(task.getState(), 2);
    EXPECT_FALSE(task.tryBeginJob());

    // A stop while waiting ends the walk without running the task.
    task.set_State(1);
    ASSERT_TRUE(task.tryBeginJob());
    ran = false;
    std::thread stopped([&] {
        SR_TaskProcessor_QT::walk<DraftContentObj>(&list, &lock, &stop, [&](DraftContentObj*) { ran = true; });
    });
    QTest::qWait(50);
    stop = true;
    stopped.join();
    EXPECT_FALSE(ran.load());
    // A stopped walk leaves the task waiting, so a later batch can still pick it up.
    EXPECT_EQ(task.getState(), 1);
    task.endJob();
}

// The page refuses what would touch a task under a job, and closing the
// program stops the job and waits for it before the tasks go.
TEST(RegionJobs, BatchPageDuringAJobAndClosing)
{
    DesktopRecorder desktop;
    QTemporaryDir out;
    auto page = std::make_unique<SR_TaskListUI_main>();
    desktop.files = {FixtureVideo::make(subtitledVideo(120))};
    page->openFile();
    // The import finishes after openFile has returned, so the task is awaited before it is used.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->tasks().size() == 1; }, 120000));
    DraftContentObj* task = page->tasks()[0];
    task->outPathDir = out.path().toStdString();
    // A state set by hand, so that a reset slipping through the refusals below would show as a
    // change.
    task->set_State(3);
    auto* region = new Mlt::Filter(task->profile, "Fenra.fullPixType");
    region->set("pixtype", 5);
    setRegionRect(*region, 0.15, 0.6, 0.7, 0.2);
    ASSERT_GE(task->model->playlistAddFilter(task->model->rowCount() - 1, *region), 0);
    task->model->setFilterIn_Out(region, 0, 119);
    task->model->ensureHasUuid(*region);

    auto* window = qobject_cast<SmartRemovalMain*>(page->listWidget()->editors().editorFor(task));
    ASSERT_NE(window, nullptr);
    VideoAttributeVC* attr = window->attributePanel();
    QList<Message> messages;
    // Captures the local list, which is destroyed before page at the end of the scope. The
    // explicit page.reset() below ends the panel while the list still exists.
    attr->tell = [&](QWidget*, const QString& title, const QString& text) { messages.append({title, text}); };
    attr->runAnalyze_v2(region, Property_QT_UI::AIInpaintAll);
    // Only this handle goes. The model and the running job must keep their own hold on the region.
    delete region;
    ASSERT_EQ(attr->runningJobs(), 1);
    ASSERT_TRUE(task->isBusy());

    // The row is selected so that the deletion has a task to act on and the refusal is put to the
    // test.
    page->listWidget()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    page->del_obj();
    page->listWidget()->resetObj(0);
    desktop.yes = true;
    desktop.openName = QStringLiteral("/nonexistent.fenrapro");
    page->readProject();
    EXPECT_EQ(page->tasks().size(), 1);
    EXPECT_EQ(task->getState(), 3);
    // One warning each for the deletion, the reset and the opening of a project.
    EXPECT_EQ(desktop.warnings.size(), 3);
    EXPECT_EQ(attr->runningJobs(), 1) << "the job still runs";
    // A rebuild of the list keeps the window the job reports to.
    page->listWidget()->reloadData();
    // Uses existing() instead of editorFor(), so the check looks for the window already open.
    EXPECT_EQ(page->listWidget()->editors().existing(task), window);
    EXPECT_EQ(attr->runningJobs(), 1);

    // Closing the program: the page goes, with its windows and tasks.
    QElapsedTimer clock;
    clock.start();
    // The task, window and attr pointers dangle from here on, so the checks below use only the
    // clock, the messages and the driver.
    page.reset();
    // The limit covers stopping the job and waiting for it.
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(STTN_onnx_strategy::instance()->tryReserveRun() != nullptr) << "the driver is free again";
}

namespace {

// The forms the panel holds, as guarded pointers.
QList<QPointer<QWidget>> formsOf(VideoAttributeVC& attr)
{
    // A form is recognised by the "this" property on the widget inside a scroll area; other scroll
    // areas are passed over. The guarded pointers can be asked later whether the forms still
    // exist.
    QList<QPointer<QWidget>> forms;
    for (QScrollArea* area : attr.findChildren<QScrollArea*>())
        if (area->widget() && area->widget()->property("this").isValid())
            forms << QPointer<QWidget>(area->widget());
    return forms;
}

// True while even one form is alive. An empty list gives false as well, so callers first assert
// that they found forms.
bool anyLeft(const QList<QPointer<QWidget>>& forms)
{
    return std::any_of(forms.cbegin(), forms.cend(), [](const QPointer<QWidget>& f) { return !f.isNull(); });
}

} // namespace

// 删除 on a region's segment, or on a caption's, while its form shows in
// 滤镜属性: the form goes with it, and so does the filter's editor.
TEST(RegionJobs, ADeletedSegmentsFormGoesWithIt)
{
    for (const bool caption : {false, true}) {
        SCOPED_TRACE(caption ? "caption" : "region");
        JobEditor e(subtitledVideo(60));
        if (!caption)
            e.addRegion(0, 59, QRectF(0.15, 0.6, 0.7, 0.2));
        e.bind();
        // A caption is made through the panel's own button and so needs the bound panel, while the
        // region had to be there before bind().
        if (caption) {
            e.p.panel.findChild<QToolButton*>(QStringLiteral("add_subtitles_toolButton"))->click();
            e.p.settle();
        }
        BasicSegmentItem* segment = nullptr;
        for (BasicSegmentItem* s : e.p.panel.segments())
            if (caption ? s->isSubtitle != 0 : s->clipType == BasicSegmentItem::FilterSegment)
                segment = s;
        ASSERT_NE(segment, nullptr);
        QTest::mouseClick(e.p.viewport(), Qt::LeftButton, Qt::NoModifier, e.p.at(segment, 0.5));
        e.p.settle();
        const QList<QPointer<QWidget>> forms = formsOf(e.attr);
        ASSERT_FALSE(forms.isEmpty());
        // The test's own reference keeps the filter alive after its segment is deleted, so the
        // second lookup still asks about a valid object.
        std::unique_ptr<Mlt::Filter> filter;
        if (caption) {
            std::unique_ptr<Mlt::Producer> clip(segment->producer ? new Mlt::Producer(*segment->producer) : nullptr);
            ASSERT_TRUE(clip && clip->filter_count() > 0);
            filter.reset(clip->filter(0));
        } else {
            filter = std::make_unique<Mlt::Filter>(*segment->filter);
        }
        // Proves that the editor was registered, without which the null after the deletion would
        // mean nothing.
        ASSERT_NE(FilterConfig::instance().get_Property_QT_UI_from_Properties(*filter), nullptr);

        // Sets the selection on every segment, so that deleteSelected() takes this one and no
        // other.
        for (BasicSegmentItem* s : e.p.panel.segments())
            s->setSelected(s == segment);
        e.p.panel.deleteSelected();
        // Lets the events posted by the deletion run before the forms are checked.
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(anyLeft(forms));
        EXPECT_EQ(FilterConfig::instance().get_Property_QT_UI_from_Properties(*filter), nullptr);
        EXPECT_TRUE(e.messages.isEmpty());
    }
}

// The region of a running AI消除 is deleted: the job stops, and the patches
// it wrote go; the region's folder held none before.
TEST(RegionJobs, AJobOfADeletedRegionStopsAndRemovesWhatItWrote)
{
    JobEditor e(subtitledVideo(100));
    QTemporaryDir out;
    e.p.task->outPathDir = out.path().toStdString();
    const auto region = e.addRegion(0, 99, QRectF(0.15, 0.6, 0.7, 0.2), 5);
    e.bind();
    e.press(QStringLiteral("AI消除"));
    ASSERT_EQ(e.attr.runningJobs(), 1);
    // Copied now, while the region is still in the timeline; the job has set the folder by the
    // time the click returns.
    const QString folder = QString::fromUtf8(region->get("AIpatchingPatchDir"));
    ASSERT_FALSE(folder.isEmpty());
    const QList<QPointer<QWidget>> forms = formsOf(e.attr);
    ASSERT_FALSE(forms.isEmpty());

    for (BasicSegmentItem* s : e.p.panel.segments())
        s->setSelected(s->clipType == BasicSegmentItem::FilterSegment);
    e.p.panel.deleteSelected();
    QCoreApplication::sendPostedEvents();
    // The forms must go at once, before the job has finished stopping.
    EXPECT_FALSE(anyLeft(forms));
    ASSERT_TRUE(e.waitJobsDone(120000));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << QDir(folder).entryList(QDir::Files).size();
    // Needed beside the check above, because a missing folder and an empty one both list no files.
    // The folder itself must be gone.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(e.messages.isEmpty()) << e.messages.value(0).text.toStdString();
    EXPECT_FALSE(e.p.task->isBusy());
}
