// Task rows: what each state shows, the shared state dots, the editor window
// made once per task, the base row, and the busy spinner.

#include "document/DraftContentObj.h"
#include "document/TaskBasis.h"
#include "ui_TaskCustomItem.h"
#include "workspace/MyImage.h"
#include "workspace/QProgressIndicator.h"
#include "workspace/SR_TaskCustomItem.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/TaskEditorWindows.h"
#include "workspace/TaskRowLook.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A task whose thumbnail the test sets directly. getThumbnail() hands out the address of the
// member, so the pointer is good only as long as the task lives, and the image is null until a
// test assigns one.
class FakeTask : public TaskBasis
{
public:
    FakeTask() : TaskBasis("clip", "") {}
    void openEdit() override {}
    QImage* getThumbnail() override { return &picture; }
    QImage picture;
};

// Reads one pixel inside the dot rather than comparing whole pixmaps. A label without a pixmap
// gives an invalid QColor, which equals none of the expected colours, so a missing dot fails the
// comparison.
QColor dotColour(const QLabel* label)
{
    const QImage image = label->pixmap().toImage();
    return image.isNull() ? QColor() : image.pixelColor(5, 5);
}

} // namespace

TEST(TaskRow, StateLooks)
{
    struct Case
    {
        int state;
        double progress;
        const char* text;
        int dot;
        bool bar;
        int percent;
    };
    // The percentage is cut, not rounded: 0.4567 gives 45, not 46. It is filled in only for state
    // 2, so the finished task at 1.0 and the cancelled one at 0.3 both expect 0. The dot numbers
    // are not the state numbers; the six states use 0 to 5 once each in another order.
    const Case cases[] = {
        {0, 0.0, "未知状态", 4, false, 0}, {1, 0.0, "读取", 2, false, 0},  {2, 0.4567, "运行中", 5, true, 45},
        {3, 1.0, "完成", 1, false, 0},     {4, 0.3, "取消", 3, false, 0},  {5, 0.0, "错误", 0, false, 0},
    };
    for (const Case& c : cases) {
        TaskRowLook look;
        ASSERT_TRUE(taskRowLook(c.state, c.progress, &look));
        EXPECT_EQ(look.stateText, QString::fromUtf8(c.text));
        EXPECT_EQ(look.dot, c.dot);
        EXPECT_EQ(look.showProgress, c.bar);
        EXPECT_EQ(look.progress, c.percent);
        EXPECT_EQ(look.errorTooltip, c.state == 5);
    }
    TaskRowLook kept;
    EXPECT_FALSE(taskRowLook(6, 0.0, &kept));
    EXPECT_FALSE(taskRowLook(-1, 0.0, &kept));
}

TEST(TaskRow, RowShowsTheTaskAndFollowsItsState)
{
    FakeTask task;
    task.set_State(1);
    // Set before the row is built, because the thumbnail is checked without a reloadData() in
    // between. 320x180 has the same shape as 112x63 (both scaled by 0.35), so the expected size is
    // the full one.
    task.picture = QImage(320, 180, QImage::Format_RGB32);
    task.picture.fill(Qt::blue);
    SR_TaskCustomItem row(&task, 0);
    ASSERT_NE(MYIMAGE_ICON, nullptr);
    // Remembered so that the second row below can be shown to reuse this object instead of making
    // its own.
    MyImage* shared = MYIMAGE_ICON;

    EXPECT_EQ(row.ui->name_label->text(), "clip");
    EXPECT_EQ(row.ui->durationlabel->text(), "00");
    EXPECT_EQ(row.ui->info_label->text(), "info");
    EXPECT_EQ(row.ui->thumbnaillabel->pixmap().size(), QSize(112, 63));
    EXPECT_TRUE(row.ui->Relink_pushButton->isHidden());
    EXPECT_EQ(row.ui->state_label->text(), "读取");
    EXPECT_EQ(dotColour(row.ui->state_image_label), QColor(142, 142, 146));
    EXPECT_TRUE(row.ui->progressBar->isHidden());

    task.set_State(2);
    task.setProgress(0.4567);
    row.reloadData();
    EXPECT_EQ(row.ui->state_label->text(), "运行中");
    EXPECT_EQ(dotColour(row.ui->state_image_label), QColor(78, 201, 176));
    EXPECT_FALSE(row.ui->progressBar->isHidden());
    EXPECT_EQ(row.ui->progressBar->value(), 45);

    task.set_State(5);
    task.setOutInfo("the disk is full");
    row.reloadData();
    EXPECT_EQ(row.ui->state_label->text(), "错误");
    EXPECT_EQ(row.ui->state_label->toolTip(), "the disk is full");
    EXPECT_EQ(dotColour(row.ui->state_image_label), QColor(255, 59, 48));
    EXPECT_TRUE(row.ui->progressBar->isHidden());

    task.set_State(3);
    row.reloadData();
    EXPECT_EQ(row.ui->state_label->text(), "完成");
    // The task still holds the error text here, so the tooltip has to be cleared by the change of
    // state, not by an empty message.
    EXPECT_EQ(row.ui->state_label->toolTip(), "");
    EXPECT_EQ(dotColour(row.ui->state_image_label), QColor(0, 220, 84));

    // A state outside the known ones keeps what the row shows.
    task.set_State(9);
    row.reloadData();
    EXPECT_EQ(row.ui->state_label->text(), "完成");

    SR_TaskCustomItem second(&task, 1);
    EXPECT_EQ(MYIMAGE_ICON, shared);
    // Still seven after two rows: building another row must not append the pictures again.
    EXPECT_EQ(MYIMAGE_ICON->pixmaps.size(), 7);
    EXPECT_EQ(MYIMAGE_ICON->pixmaps.at(6).size(), QSize(112, 63));
}

TEST(TaskRow, EditOpensOneWindowPerTaskThatOutlivesTheRow)
{
    FakeTask task;
    task.set_State(1);
    TaskEditorWindows editors;
    int made = 0;
    // The factory is shared by reference, so replacing it affects every TaskEditorWindows. The
    // replacement counts its calls and then makes the real window.
    auto& factory = TaskEditorWindows::factory();
    const auto saved = factory;
    factory = [&made](TaskBasis* t) {
        ++made;
        return TaskEditorWindows::makeEditorWindow(t);
    };
    {
        // The row lives only in this block, while the editors object outside it keeps the window.
        // The checks after the block therefore run with the row already destroyed.
        SR_TaskCustomItem row(&task, 3, nullptr, &editors);
        QSignalSpy asked(&row, &TaskCustomItem::editpushButt);
        QTest::mouseClick(row.ui->editpushButt, Qt::LeftButton);
        QTest::mouseClick(row.ui->editpushButt, Qt::LeftButton);
        ASSERT_EQ(asked.count(), 2);
        // The signal carries the row's index, the 3 given to the constructor.
        EXPECT_EQ(asked.at(0).at(0).toInt(), 3);
    }
    EXPECT_EQ(made, 1);
    QWidget* window = editors.existing(&task);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "clip");
    // A new row with another index but the same task and editors must find the existing window,
    // since windows are looked up by task.
    SR_TaskCustomItem again(&task, 0, nullptr, &editors);
    again.openEditWin();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(editors.existing(&task), window);
    editors.release(&task);
    EXPECT_EQ(editors.count(), 0);
    // The counting lambda refers to the local counter, so it must not stay installed once this
    // test has returned.
    factory = saved;
}

TEST(TaskRow, BaseRowWithoutTaskHasNoIndexAndItsButtonsDoNothing)
{
    TaskCustomItem row;
    EXPECT_EQ(row.index, -1);
    EXPECT_EQ(row.task, nullptr);
    EXPECT_EQ(row.ui->name_label->text(), "name");
    QSignalSpy asked(&row, &TaskCustomItem::editpushButt);
    QTest::mouseClick(row.ui->editpushButt, Qt::LeftButton);
    EXPECT_EQ(asked.count(), 0);
}

TEST(TaskRow, SpinnerTimerAndGeometry)
{
    QProgressIndicator spinner;
    EXPECT_EQ(spinner.sizeHint(), QSize(20, 20));
    EXPECT_EQ(spinner.heightForWidth(33), 33);
    EXPECT_EQ(spinner.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(spinner.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(spinner.animationDelay(), 40);
    EXPECT_EQ(spinner.color(), QColor(Qt::black));

    spinner.setAnimationDelay(10);  // stopped: starts nothing
    EXPECT_FALSE(spinner.isAnimated());
    spinner.startAnimation();
    EXPECT_TRUE(spinner.isAnimated());
    QTRY_VERIFY_WITH_TIMEOUT(spinner.angle() != 0, 120000);
    spinner.startAnimation();  // back to 0, still one timer
    EXPECT_EQ(spinner.angle(), 0);
    EXPECT_TRUE(spinner.isAnimated());
    // The restart left the angle at 0, which is also a multiple of 30, so the second condition
    // makes the wait last until a timer step has really turned the wheel.
    QTRY_VERIFY_WITH_TIMEOUT(spinner.angle() % 30 == 0 && spinner.angle() != 0, 120000);
    spinner.stopAnimation();
    EXPECT_FALSE(spinner.isAnimated());

    // Stopped, it paints nothing unless asked to show the wheel.
    spinner.resize(40, 40);
    spinner.setColor(Qt::red);
    // Grabbed while stopped and before the display flag is set, as the empty picture to compare
    // the wheel with.
    QImage blank = spinner.grab().toImage();
    spinner.setDisplayedWhenStopped(true);
    QImage wheel = spinner.grab().toImage();
    int red = 0;
    for (int y = 0; y < wheel.height(); ++y)
        for (int x = 0; x < wheel.width(); ++x)
            red += wheel.pixelColor(x, y).red() > 200 && wheel.pixelColor(x, y).green() < 100;
    EXPECT_GT(red, 20);
    EXPECT_NE(blank, wheel);
}

// A list of hundreds of tasks (a project opened) gets its rows a batch per
// turn of the event loop, the first at once, all in the tasks' order.
TEST(TaskRow, ManyRowsComeInBatchesInOrder)
{
    QList<DraftContentObj*> tasks;
    for (int i = 0; i < 300; ++i)
        tasks << new DraftContentObj;
    SR_TaskQListWidget list;
    list.addData(&tasks);
    list.reloadData();
    // No event loop turn has run since reloadData(), so these two checks see the first batch
    // alone: some rows, but not all 300.
    EXPECT_GT(list.count(), 0);
    EXPECT_LT(list.count(), 300);
    QTRY_COMPARE_WITH_TIMEOUT(list.count(), 300, 120000);
    for (int row = 0; row < 300; ++row) {
        ASSERT_NE(list.rowWidget(row), nullptr);
        EXPECT_EQ(list.rowWidget(row)->task, tasks[row]);
        // The index must run on across batches; one that restarted with each batch would fail at
        // the first row of the second.
        EXPECT_EQ(list.rowWidget(row)->index, row);
    }
    // The rows hold plain pointers to the tasks, so they go before the tasks are deleted.
    list.clear();
    qDeleteAll(tasks);
}
