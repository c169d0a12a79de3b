// Tracking results turned into keyframes: a real tracker's "results" pasted on
// a keyframe strip, and runs stored in the task applied by the dialog.

#include "FormFixture.h"
#include "filters/KeyframeText.h"
#include "filters/MotionTrackerDialog.h"
#include "filters/QmlFilter.h"
#include "filters/Widget_filter_animation.h"
#include "filters/Widget_filter_rect.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

using namespace fenra::test;

namespace {
// Serves as the run's key in the bag and is also the text expected in the dialog's list.
const char* const kRunName = "2026-12-14 10:30:00";

// One stored run in the task's bag, as the attribute panel stores it.
void storeRun(Mlt::Properties& bag, const char* name, const QString& results)
{
    // The name is used twice: for the keyframed rectangle inside the run and for the run inside
    // the bag. The bag keeps the set after this local wrapper is gone.
    Mlt::Properties run;
    setRectKeyframes(run, name, parseKeyframeText(results));
    bag.set(name, run);
}

// Gives the keyframe frames of a filter's property in order, or an empty list when it has no
// animation. The animated read comes first because MLT parses the text on that occasion.
std::vector<int> keyFrames(Mlt::Filter& filter, const char* name)
{
    std::vector<int> frames;
    filter.anim_get_double(name, 0, 0);
    Mlt::Animation animation(filter.get_animation(name));
    for (int i = 0; animation.is_valid() && i < animation.key_count(); ++i)
        frames.push_back(animation.key_get_frame(i));
    return frames;
}

class TrackerTest : public FormTest
{
protected:
    // Replaces the flat clip of the base class: tracking needs something that moves, and
    // squareAt() gives its true place at each frame.
    FixtureVideoSpec video() const override { return FixtureVideo::movingSquare(30); }

    // The "results" of a real tracking run over the clip, from the square at frame 0.
    QString trackSquare()
    {
        Mlt::Playlist track = clipTrack(*task);
        std::unique_ptr<Mlt::ClipInfo> info(track.clip_info(0));
        // ASSERT cannot be used in a function that returns a value. The empty text returned below
        // parses to no records, so the callers stop at their own size check.
        EXPECT_TRUE(info && info->cut);
        if (!info || !info->cut)
            return {};
        Mlt::Producer cut(info->cut);
        Mlt::Filter tracker(task->profile, "Fenra.tracker");
        const QRect start = FixtureVideo::squareAt(spec, 0);
        tracker.set("rect", mlt_rect{double(start.x()), double(start.y()), double(start.width()),
                                     double(start.height()), 0});
        // Gives the tracker the uuid of the clip it works on, creating one if the cut has none
        // yet.
        tracker.set("_fenraFilter::rootClip", task->model->ensureHasUuid(cut).toString().toUtf8().constData());
        // Attached to the cut for the run and detached afterwards, so that the tests start with a
        // clip that does not carry the tracker.
        cut.attach(tracker);
        task->runMotionTrackers(&tracker, [] { return false; }, [](int, int) {});
        // Copied into a QString while the tracker still exists, since get() returns the property's
        // own text.
        const QString results = QString::fromUtf8(tracker.get("results"));
        cut.detach(tracker);
        return results;
    }

    // A dialog as the attribute panel opens it.
    MotionTrackerDialog* openDialog(Mlt::Filter& filter, Mlt::Properties& bag, int position)
    {
        // Has to be on the heap, because WA_DeleteOnClose deletes the dialog when it closes.
        // Callers hold it in a QPointer, which turns null at that moment.
        auto* dialog = new MotionTrackerDialog;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog keeps plain pointers to the filter and the bag, so both have to outlive it.
        // They are set before loadProperties(), which reads them.
        dialog->m_filter = &filter;
        dialog->m_motionTrackers = &bag;
        dialog->loadProperties();
        dialog->m_position = position;
        dialog->m_qmlFilter = new QmlFilter(filter, dialog);
        dialog->show();
        return dialog;
    }
};
} // namespace

TEST_F(TrackerTest, RealResultsPastedOnTheRegionsStrips)
{
    const QString results = trackSquare();
    const QList<KeyframeRecord> records = parseKeyframeText(results);
    // Stops on an empty or very short track, with which the comparisons below would pass while
    // proving little.
    ASSERT_GE(records.size(), 5) << results.toStdString();
    std::unique_ptr<Mlt::Filter> region = addRegion(0, 29);
    int at = 0;
    Property_QT_UI* editor = editorOf(*region, &at);
    ASSERT_TRUE(editor);
    // Owns the form from here on. Declared after the filter, so the form is destroyed while the
    // filter still exists.
    std::unique_ptr<QWidget> form(editor->form());
    QApplication::clipboard()->setText(results);
    // av.w is pasted on as well, to show that a size strip ignores the tracking text.
    for (const char* name : {"av.x", "av.y", "av.w"}) {
        Widget_filter_animation* strip = nullptr;
        // The strips are of one class, so the dynamic property "identifier" is what tells which
        // parameter a strip edits.
        for (auto* s : form->findChildren<Widget_filter_animation*>())
            if (s->property("identifier").toString() == name)
                strip = s;
        ASSERT_TRUE(strip) << name;
        strip->pasteKeyframes();
    }
    std::vector<int> frames;
    for (const KeyframeRecord& r : records)
        frames.push_back(r.frame);
    EXPECT_EQ(keyFrames(*region, "av.x"), frames);
    EXPECT_EQ(keyFrames(*region, "av.y"), frames);
    EXPECT_FALSE(region->is_anim("av.w"));  // the size strips take nothing
    for (const KeyframeRecord& r : records) {
        const QRect truth = FixtureVideo::squareAt(spec, r.frame);
        // The region stores fractions of the picture and the tracker gives pixels. Multiplying by
        // the clip's size makes them comparable, with 3 pixels allowed for the tracker's own
        // error.
        EXPECT_NEAR(region->anim_get_double("av.x", r.frame, 0) * spec.width, truth.x(), 3) << r.frame;
        EXPECT_NEAR(region->anim_get_double("av.y", r.frame, 0) * spec.height, truth.y(), 3) << r.frame;
    }
}

TEST_F(TrackerTest, DialogAppliesAStoredRealRunAsKeyframes)
{
    const QString results = trackSquare();
    const QList<KeyframeRecord> records = parseKeyframeText(results);
    ASSERT_GE(records.size(), 5);
    Mlt::Properties bag;
    storeRun(bag, kRunName, results);
    std::unique_ptr<Mlt::Filter> region = addRegion(0, 29);
    // Plain values at first; with position and size both applied they become keyframes like av.x
    // and av.y.
    region->set("av.w", 0.5);
    region->set("av.h", 0.5);

    // The position of 100 must have no effect here: without radioButton_cutime the keyframes stay
    // at the run's own frames.
    QPointer<MotionTrackerDialog> dialog = openDialog(*region, bag, 100);
    auto* combo = dialog->findChild<QComboBox*>("comboBox");
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), kRunName);
    dialog->findChild<QRadioButton*>("radioButton_xywh")->setChecked(true);
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_add"), Qt::LeftButton);
    // Closing schedules the deletion with deleteLater(), and no event loop runs in the test to
    // carry it out, so the pending deletions are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());  // applied and closed

    std::vector<int> frames;
    for (const KeyframeRecord& r : records)
        frames.push_back(r.frame);
    for (const char* name : {"av.x", "av.y", "av.w", "av.h"})
        EXPECT_EQ(keyFrames(*region, name), frames) << name;
    for (const KeyframeRecord& r : records) {
        const QRect truth = FixtureVideo::squareAt(spec, r.frame);
        EXPECT_NEAR(region->anim_get_double("av.x", r.frame, 0) * spec.width, truth.x(), 3) << r.frame;
        EXPECT_NEAR(region->anim_get_double("av.y", r.frame, 0) * spec.height, truth.y(), 3) << r.frame;
        EXPECT_NEAR(region->anim_get_double("av.w", r.frame, 0) * spec.width, truth.width(), 3) << r.frame;
    }
}

// Starts the run at the current position and adds the offset in pixels before dividing by the
// picture size. Frame 0 of the run lands on 100 with x = (160 + 10) / 320, and frame 2 on 102 with
// y = (92 - 5) / 180.
TEST_F(TrackerTest, PositionOnlyShiftedAndWithAnOffset)
{
    Mlt::Properties bag;
    storeRun(bag, kRunName, "0~=160 90 32 18 1;1~=163 91 32 18 1;2~=166 92 32 18 1");
    std::unique_ptr<Mlt::Filter> region = addRegion(0, 200);
    region->set("av.w", 0.25);
    region->set("av.h", 0.5);
    QPointer<MotionTrackerDialog> dialog = openDialog(*region, bag, 100);
    dialog->findChild<QRadioButton*>("radioButton_cutime")->setChecked(true);
    auto* offset = dialog->findChild<Widget_filter_rect*>();
    offset->findChild<QSpinBox*>("spinBox_x")->setValue(10);
    offset->findChild<QSpinBox*>("spinBox_y")->setValue(-5);
    dialog->on_addButton_clicked();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(keyFrames(*region, "av.x"), (std::vector<int>{100, 101, 102}));
    EXPECT_DOUBLE_EQ(region->anim_get_double("av.x", 100, 0), 170.0 / 320);
    EXPECT_DOUBLE_EQ(region->anim_get_double("av.y", 102, 0), 87.0 / 180);
    // Compared as text: a size that had been rewritten, even as a keyframe with the same value,
    // would differ.
    EXPECT_STREQ(region->get("av.w"), "0.25");  // the region moves and keeps its size
    EXPECT_STREQ(region->get("av.h"), "0.5");
}

TEST_F(TrackerTest, RectangleParameterKeepsItsSizeWithPositionOnly)
{
    Mlt::Properties bag;
    storeRun(bag, kRunName, "0~=100 50 32 18 1;5~=120 40 32 18 1");
    Mlt::Filter tracker(task->profile, "Fenra.tracker");
    // Has keyframes at 0 and 10, while the run has 0 and 5: one is replaced, one is added, and the
    // one at 10 must be left as it is.
    tracker.set("rect", "0~=10 10 80 60 1;10~=20 20 80 60 1");
    QPointer<MotionTrackerDialog> dialog = openDialog(tracker, bag, 0);
    // No option is chosen first, so this also fixes the default: position only, at the run's own
    // frames.
    dialog->on_addButton_clicked();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QmlFilter access(tracker);
    // The corner moves to the track, width and height stay 80 x 60, never negative.
    EXPECT_EQ(access.getRect("rect", 0), QRectF(100, 50, 80, 60));
    // The old rectangle at frame 5 lies between its two keyframes. The corner comes from the run
    // and 80 x 60 from the rectangle, not the run's 32 x 18.
    EXPECT_EQ(access.getRect("rect", 5), QRectF(120, 40, 80, 60));
    EXPECT_EQ(access.getRect("rect", 10), QRectF(20, 20, 80, 60));
}

TEST_F(TrackerTest, DeletedRunsAndFiltersWithoutSizeWriteNothing)
{
    Mlt::Properties bag;
    storeRun(bag, kRunName, "0~=100 50 32 18 1");
    storeRun(bag, "2026-12-14 11:00:00", "3~=100 50 32 18 1");
    std::unique_ptr<Mlt::Filter> region = addRegion(0, 29);
    QPointer<MotionTrackerDialog> dialog = openDialog(*region, bag, 0);
    auto* combo = dialog->findChild<QComboBox*>("comboBox");
    ASSERT_EQ(combo->count(), 2);
    // Takes the place of the question box, which would wait for a user, and checks its words. It
    // agrees each time, so two clicks delete both runs.
    dialog->askYesNo = [](QWidget*, const QString& title, const QString& text) {
        EXPECT_EQ(title, "删除跟踪目标");
        EXPECT_TRUE(text.startsWith("删除跟踪目标 2026-12-14"));
        return true;
    };
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_del"), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton_del"), Qt::LeftButton);
    EXPECT_EQ(combo->count(), 0);
    // The run has to be gone from the bag too, not just from the list. Either a null pointer or an
    // invalid wrapper counts as gone.
    std::unique_ptr<Mlt::Properties> cleared(bag.get_props(kRunName));
    EXPECT_TRUE(!cleared || !cleared->is_valid());
    dialog->on_addButton_clicked();  // nothing to apply: stays open
    EXPECT_FALSE(dialog.isNull());
    EXPECT_FALSE(region->is_anim("av.x"));
    // The dialog did not close, so it is deleted by hand. The QPointer is null afterwards and can
    // take the next dialog.
    delete dialog.data();

    // A removal filter on a profile without a size: no division, nothing written.
    Mlt::Profile empty;
    empty.set_width(0);
    empty.set_height(0);
    Mlt::Filter sizeless(empty, "Fenra.fullPixType");
    Mlt::Properties other;
    storeRun(other, kRunName, "0~=100 50 32 18 1");
    dialog = openDialog(sizeless, other, 0);
    dialog->on_addButton_clicked();
    // A null text means the property was never set, which is stricter than finding no keyframes.
    EXPECT_EQ(sizeless.get("av.x"), nullptr);
    delete dialog.data();
    // A percent rectangle cannot be turned into pixels there either.
    Mlt::Filter tracker(empty, "Fenra.tracker");
    // Percentages become pixels through the picture size, which is zero here, so the stored text
    // has to stay as it was.
    tracker.set("rect", "10% 10% 50% 50%");
    dialog = openDialog(tracker, other, 0);
    dialog->on_addButton_clicked();
    EXPECT_STREQ(tracker.get("rect"), "10% 10% 50% 50%");
    delete dialog.data();
}
