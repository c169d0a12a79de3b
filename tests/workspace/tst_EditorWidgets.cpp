// The editor's small widgets on their own: range slider, time spin box,
// crop rectangle item, value delegate.

#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "workspace/CropItem.h"
#include "workspace/MySlider.h"
#include "workspace/TimeSpinBox.h"
#include "workspace/ValueDelegate.h"
#include "workspace/VideoDisplay.h"

#include <QDoubleSpinBox>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <cmath>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {
// Drives each widget as a user would, with mouse and key events, and checks both the value it ends
// with and the signals it sends on the way. The slider and crop tests share drag(), which presses,
// moves once and releases; what is checked is the state after that single move. Widgets that take
// input are shown and exposed first, and their spies are made after the setup, so that they count
// only what the test does. The time code and crop calculations are also called directly, without a
// window.
void drag(QWidget* w, QPoint from, QPoint to)
{
    QTest::mousePress(w, Qt::LeftButton, {}, from);
    // The move has no button of its own but lists the left one as held, which is how a handler
    // tells a drag from a hover.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), w->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    QTest::mouseRelease(w, Qt::LeftButton, {}, to);
}
} // namespace

TEST(MySlider, DragsClampAndKeepInBeforeOut)
{
    MySlider slider;
    slider.setOrientation(Qt::Horizontal);
    slider.resize(220, 30);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    QSignalSpy in(&slider, &MySlider::inTimeUpdate);
    QSignalSpy out(&slider, &MySlider::outTimeUpdate);
    const QRect g = MySlider::grooveRect(220, 30);  // 10 .. 209, 200 wide

    slider.setOutTime_r(0.5);
    // Painted at once, not queued, so that the drag starts from a slider drawn with the ratios
    // just set.
    slider.repaint();
    // In marker past the out marker stops at the out ratio.
    drag(&slider, QPoint(g.left() + 3, 20), QPoint(g.left() + 180, 20));
    EXPECT_DOUBLE_EQ(slider.inRatio(), 0.5);
    // Stops the test here if nothing was sent, since last() needs a non-empty list.
    ASSERT_FALSE(in.isEmpty());
    EXPECT_DOUBLE_EQ(in.last().at(0).toDouble(), 0.5);
    // Back beyond the groove's left end clamps to 0.
    slider.setInTime_r(0.0);
    slider.repaint();
    drag(&slider, QPoint(g.left() + 3, 20), QPoint(-50, 20));
    EXPECT_DOUBLE_EQ(slider.inRatio(), 0.0);
    // Out marker past the right end clamps to 1.
    slider.repaint();
    // The out marker is gripped a few pixels left of its position, as the in marker is a few
    // pixels right of its own.
    const int outX = MySlider::positionOf(g, 0.5) - 5;
    drag(&slider, QPoint(outX, 20), QPoint(400, 20));
    EXPECT_DOUBLE_EQ(slider.outRatio(), 1.0);
    EXPECT_DOUBLE_EQ(out.last().at(0).toDouble(), 1.0);
    // A press between the markers moves nothing and says nothing.
    slider.repaint();
    // Both spies still hold the signals of the earlier drags, so the sum is compared, not tested
    // for empty.
    const int before = int(in.size() + out.size());
    drag(&slider, QPoint(110, 20), QPoint(150, 20));
    EXPECT_EQ(int(in.size() + out.size()), before);
    // setInTime_r above the out ratio takes the out ratio.
    slider.setOutTime_r(0.3);
    // The in ratio gives way, not the out ratio: 0.9 becomes 0.3.
    slider.setInTime_r(0.9);
    EXPECT_DOUBLE_EQ(slider.inRatio(), 0.3);
}

TEST(MySlider, IgnoresDragsWhileTheGrooveHasNoWidth)
{
    MySlider slider;
    slider.setOrientation(Qt::Horizontal);
    slider.setMinimumWidth(0);
    // The groove leaves 20 px of the width free (220 gives 200), so 20 leaves nothing, and a ratio
    // taken over that width would divide by zero.
    slider.setFixedSize(20, 30);  // groove width 0
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    slider.repaint();
    QSignalSpy in(&slider, &MySlider::inTimeUpdate);
    QSignalSpy out(&slider, &MySlider::outTimeUpdate);
    drag(&slider, QPoint(12, 20), QPoint(15, 20));
    EXPECT_DOUBLE_EQ(slider.inRatio(), 0.0);
    EXPECT_DOUBLE_EQ(slider.outRatio(), 1.0);
    EXPECT_TRUE(std::isfinite(slider.inRatio()));
    EXPECT_TRUE(in.isEmpty());
    EXPECT_TRUE(out.isEmpty());
}

TEST(TimeSpinBox, TypedTimeCodesLandOnTheirOwnFrame)
{
    struct Rate
    {
        int num, den, frames;
    };
    // At 30000/1001 and 60000/1001 a second is not a whole number of frames, so a rounding slip
    // could land on the neighbouring frame. The 20000 frames cover about 11 and 5.5 minutes.
    for (const Rate rate : {Rate{25, 1, 4000}, Rate{30000, 1001, 20000}, Rate{60000, 1001, 20000}}) {
        SCOPED_TRACE(rate.num);
        DraftContentObj task;
        task.profile.set_frame_rate(rate.num, rate.den);
        TimeSpinBox box;
        box.setDraftContentObj(&task);
        // Counted rather than expected frame by frame, so a broken conversion gives one failure
        // for each rate, not thousands.
        int wrong = 0;
        for (int f = 0; f < rate.frames; ++f)
            if (box.valueFromText(box.textFromValue(f)) != f)
                ++wrong;
        EXPECT_EQ(wrong, 0);
    }
    // Before a task is set: no text, and typed text gives 0.
    TimeSpinBox unbound;
    EXPECT_TRUE(unbound.textFromValue(30).isEmpty());
    EXPECT_EQ(unbound.valueFromText(QStringLiteral("00:00:01:05")), 0);
}

TEST(TimeSpinBox, TypingOnATaskSeeksOnlyWhenTheEditIsDone)
{
    FixtureVideoSpec spec;
    spec.frames = 60;
    spec.audio = false;
    auto task = importTask(FixtureVideo::make(spec));
    TimeSpinBox box;
    // Without this, valueChanged would come with the keys typed, before Return.
    box.setKeyboardTracking(false);
    box.setDraftContentObj(task.get());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // One second and five frames: 25 + 5 = 30 at the clip's 25 frames a second.
    EXPECT_EQ(box.textFromValue(30), "00:00:01:05");
    QSignalSpy changed(&box, &QSpinBox::valueChanged);
    QSignalSpy accepted(&box, &TimeSpinBox::accepted);
    box.setFocus();
    // Selected so that the typed text replaces what the box shows.
    box.selectAll();
    QTest::keyClicks(&box, QStringLiteral("00:00:01:05"));
    EXPECT_TRUE(changed.isEmpty());
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.value(), 30);
    EXPECT_EQ(accepted.size(), 1);
    // Page keys do not step; letters are refused.
    QTest::keyClick(&box, Qt::Key_PageUp);
    EXPECT_EQ(box.value(), 30);
    QString letter = QStringLiteral("00:0a");
    int pos = 0;
    EXPECT_EQ(box.validate(letter, pos), QValidator::Invalid);
    // The box must not change its width with its value, here from frame 30 to 59, the clip's last.
    const int width = box.width();
    box.setValue(59);
    EXPECT_EQ(box.width(), width);
}

TEST(CropItem, HandlesFollowTheCurrentRectangle)
{
    QGraphicsScene scene(0, 0, 800, 600);
    CropItem item;
    scene.addItem(&item);
    // A first rectangle elsewhere, so that handles left over from it would show at (12, 12) below.
    item.setRect(QRectF(10, 10, 100, 60));
    // Handles come from the rectangle as it is now, painted or not.
    item.setRect(QRectF(300, 200, 200, 100));
    EXPECT_EQ(item.modeAt(QPoint(302, 202)), 30);        // top-left corner
    EXPECT_EQ(item.modeAt(QPoint(497, 297)), 70);        // bottom-right corner
    EXPECT_EQ(item.modeAt(QPoint(400, 250)), 0);         // inside: a move
    EXPECT_EQ(item.modeAt(QPoint(12, 12)), 0);           // where it was
    EXPECT_EQ(item.type(), QGraphicsItem::UserType + 1);

    QGraphicsView view(&scene);
    // Larger than the 800 x 600 scene and not scaled, so a drag of 40 view pixels is 40 scene
    // units.
    view.resize(820, 620);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy update(&item, &CropItem::cropUpdate);
    // A drag from the right edge resizes from the current rectangle.
    const QPoint edge = view.mapFromScene(QPointF(497, 250));
    drag(view.viewport(), edge, edge + QPoint(40, 0));
    ASSERT_EQ(update.size(), 1);
    // The edge goes to the pointer, not 40 further: the drag ends at x = 537, and a QRect from 300
    // to 537, both included, is 238 wide.
    EXPECT_EQ(update.last().at(0).toRect(), QRect(300, 200, 238, 100));
    // A press inside moves it, keeping its size.
    const QPoint inside = view.mapFromScene(QPointF(400, 250));
    drag(view.viewport(), inside, inside + QPoint(-30, 20));
    // Only the corner moves: 300 - 30 = 270 and 200 + 20 = 220.
    EXPECT_EQ(update.last().at(0).toRect(), QRect(270, 220, 238, 100));
}

TEST(VideoDisplay, CropFromDragRefusesEmptyAreasAndNormalisesInvertedDrags)
{
    // Filled with a value no crop here gives, so that a refused call that writes crop[0] shows.
    double crop[4] = {7, 7, 7, 7};
    EXPECT_FALSE(VideoDisplay::cropFromDrag(QRectF(), QRect(0, 0, 10, 10), crop));
    EXPECT_FALSE(VideoDisplay::cropFromDrag(QRectF(5, 5, 0, 100), QRect(0, 0, 10, 10), crop));
    EXPECT_EQ(crop[0], 7);
    const QRectF b(0, 0, 400, 200);
    // A QRect includes both corners, so this is the full width and the lower half. The results fit
    // a centre and half sizes as shares of the area: centre (200, 150) gives 0.5 and 0.75, half
    // sizes 200 and 50 give 0.5 and 0.25.
    ASSERT_TRUE(VideoDisplay::cropFromDrag(b, QRect(QPoint(0, 100), QPoint(399, 199)), crop));
    EXPECT_DOUBLE_EQ(crop[0], 0.5);
    EXPECT_DOUBLE_EQ(crop[1], 0.75);
    EXPECT_DOUBLE_EQ(crop[2], 0.5);
    EXPECT_DOUBLE_EQ(crop[3], 0.25);
    // The same rectangle dragged right to left and bottom to top.
    double inverted[4];
    QRect r;
    r.setCoords(400, 200, 1, 101);
    ASSERT_TRUE(VideoDisplay::cropFromDrag(b, r, inverted));
    // Normalising an inverted QRect can shift its edges by a pixel; 0.01 allows 4 px of the width
    // and 2 px of the height.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(inverted[i], crop[i], 0.01) << i;
}

TEST(ValueDelegate, OpeningAnEditorWritesNothingAndEachStepWrites)
{
    QStandardItemModel model(3, 2);
    // A spin box holds such a value to its range, so an editor that wrote back on opening would
    // change the model.
    model.setData(model.index(0, 1), 5.0, Qt::EditRole);     // outside 0..1
    model.setData(model.index(1, 1), 1234567, Qt::EditRole);  // outside 0..999999
    model.setData(model.index(2, 1), true, Qt::EditRole);
    QTreeView view;
    ValueDelegate delegate;
    view.setModel(&model);
    view.setItemDelegateForColumn(1, &delegate);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy written(&model, &QAbstractItemModel::dataChanged);

    view.edit(model.index(0, 1));
    auto* spin = view.findChild<QDoubleSpinBox*>();
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->decimals(), 3);
    EXPECT_DOUBLE_EQ(spin->singleStep(), 0.005);
    EXPECT_TRUE(written.isEmpty());
    EXPECT_DOUBLE_EQ(model.data(model.index(0, 1)).toDouble(), 5.0);
    spin->stepDown();
    EXPECT_EQ(written.size(), 1);
    // The step starts from the editor's clamped 1, not from the model's 5: 1 - 0.005 = 0.995.
    EXPECT_DOUBLE_EQ(model.data(model.index(0, 1)).toDouble(), 0.995);
    view.closePersistentEditor(model.index(0, 1));
    view.setCurrentIndex(model.index(2, 1));

    // Drops the step's write and any made on leaving the first editor, so the next check sees the
    // integer's editor alone.
    written.clear();
    view.edit(model.index(1, 1));
    // Lets the event loop run, so that a write queued by the opening would arrive before the
    // check.
    QTest::qWait(10);
    EXPECT_TRUE(written.isEmpty());
    EXPECT_EQ(model.data(model.index(1, 1)).toInt(), 1234567);
}
