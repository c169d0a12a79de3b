// "拷贝属性" and "粘贴属性" in the batch list: settings go from one task to
// the selected others through the clipboard; foreign clipboard texts and
// busy tasks change nothing.

#include "DesktopRecorder.h"
#include "document/TaskFixture.h"
#include "support/FixtureVideo.h"
#include "document/DraftContentObj.h"
#include "support/MltTestEnv.h"
#include "ui_TaskCustomItem.h"
#include "workspace/AnalysisPresets.h"
#include "workspace/SR_TaskCustomItem.h"
#include "workspace/SR_TaskQListWidget.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {
// Holds a batch list of three tasks, with the settings to copy on the first. Tests select rows,
// call copy_paste_property_f(0) to copy and paste() to paste, then look at the tasks, the rows and
// the recorded messages.
struct ThreeTasks
{
    DraftContentObj a, b, c;
    QList<DraftContentObj*> tasks{&a, &b, &c};
    // Declared after the tasks because members are destroyed in reverse order: the list, which was
    // given a pointer to them, goes first.
    SR_TaskQListWidget list;
    ThreeTasks()
    {
        a.setName("source");
        // Nine characters, longer than the six a message shows, so the shortening is tested too.
        b.setName("一个很长的视频名字");
        c.setName("third");
        for (DraftContentObj* t : tasks) {
            t->profile.set_width(640);
            t->profile.set_height(360);
        }
        // The one size that differs from the source's, so exactly one line of the size warning is
        // expected.
        b.profile.set_width(1920);
        b.profile.set_height(1080);
        a.cropRect = {0.4, 0.9, 0.3, 0.05};
        a.analyseSubRecModeType = 1;
        Mlt::Properties preset;
        preset.set("pixtype", 2);
        AnalysisPresets::store(a, preset);
        list.addData(&tasks);
        list.reloadData();
    }
    void select(std::initializer_list<int> rows)
    {
        // Starts from nothing, so that the rows given are the whole selection.
        list.clearSelection();
        for (int r : rows)
            list.item(r)->setSelected(true);
    }
    // Pastes, pressing "确定" when the dialog shows.
    void paste()
    {
        // Queued before the paste is called, because that call waits in the dialog and the click
        // has to come from the event loop running meanwhile. Without a dialog the click is
        // skipped.
        QTimer::singleShot(0, &list, [this] {
            if (QDialog* dialog = list.pasteDialog())
                if (auto* ok = dialog->findChild<QPushButton*>("pasteOk"))
                    ok->click();
        });
        list.copy_paste_property_f(1);
    }
};
} // namespace

TEST(AnalysisSettingsPaste, CopyOneTaskPasteOnTheSelected)
{
    DesktopRecorder desktop;
    ThreeTasks t;
    t.select({0, 1, 2});
    t.list.copy_paste_property_f(0);
    EXPECT_EQ(desktop.notes.last(), "拷贝完成\n 仅拷贝选中的第一项");
    // Copying clears the selection, so rows have to be selected again before a paste.
    EXPECT_TRUE(t.list.selectedItems().isEmpty());

    t.select({1, 2});
    t.paste();
    for (DraftContentObj* task : {&t.b, &t.c}) {
        EXPECT_EQ(task->cropRect, (QList<double>{0.4, 0.9, 0.3, 0.05}));
        EXPECT_EQ(task->analyseSubRecModeType, 1);
        EXPECT_EQ(AnalysisPresets::stored(*task)->get_int("pixtype"), 2);
    }
    // Only the task of another size is listed.
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].first, "粘贴完成");
    // The second row, index 1, is listed as 2. The third task has the size of the source and is
    // left out, though it got the settings as well.
    EXPECT_EQ(desktop.warnings[0].second,
              "粘贴完成\n以下视频尺寸不一致！可能导致错位\n2  一个很长的视...  模板：640x360  视频：1920x1080 \n");
    // The rows show the pasted rectangle at once; the selection stays.
    for (int row : {1, 2})
        EXPECT_TRUE(t.list.rowWidget(row)->ui->info_label->text().contains("copr: 0.40, 0.90, 0.30, 0.05"))
            << t.list.rowWidget(row)->ui->info_label->text().toStdString();
    QList<int> selected;
    for (QListWidgetItem* item : t.list.selectedItems())
        selected << t.list.row(item);
    // selectedItems() promises no order, so the rows are sorted before they are compared.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (QList<int>{1, 2}));
}

TEST(AnalysisSettingsPaste, ForeignClipboardAndBusyTasksChangeNothing)
{
    DesktopRecorder desktop;
    ThreeTasks t;
    const QList<double> before = t.b.cropRect;
    t.select({1});
    // An empty clipboard gets a message of its own; plain words and a text in base64 letters that
    // holds no whole record share the other one.
    for (const QString& text : {QString(), QStringLiteral("hello"), QStringLiteral("AAAAAgAAAAQ=")}) {
        QApplication::clipboard()->setText(text);
        t.list.copy_paste_property_f(1);
    }
    ASSERT_EQ(desktop.warnings.size(), 3);
    EXPECT_EQ(desktop.warnings[0].second, "粘贴板没有内容");
    EXPECT_EQ(desktop.warnings[1].second, "粘贴板内容格式不正确！请从新复制");
    EXPECT_EQ(desktop.warnings[2].second, "粘贴板内容格式不正确！请从新复制");
    // The refusal comes before the dialog is shown, so there is nothing to answer.
    EXPECT_EQ(t.list.pasteDialog(), nullptr);
    EXPECT_EQ(t.b.cropRect, before);

    // A task the batch runs is refused.
    t.select({0});
    // Puts good settings on the clipboard first, so that the refusal below can come only from the
    // state of the task.
    t.list.copy_paste_property_f(0);
    t.b.set_State(2);
    t.select({1});
    t.list.copy_paste_property_f(1);
    EXPECT_TRUE(desktop.warnings.last().second.contains("正在处理中"));
    EXPECT_EQ(t.list.pasteDialog(), nullptr);
    EXPECT_EQ(t.b.cropRect, before);
}

// Pastes a 300000-character preset onto a task that is just within its bound. The task must come
// out unchanged and be named in one warning with the reason.
TEST(AnalysisSettingsPaste, ATaskThePasteWouldPutPastItsBoundIsNamedAndKept)
{
    DesktopRecorder desktop;
    FixtureVideoSpec spec;
    spec.frames = 20;
    const QString video = FixtureVideo::make(spec);
    auto source = importTask(video);
    auto full = importTask(video);
    source->setName("source");
    full->setName("nearly full");
    {
        Mlt::Properties preset;
        preset.set("pixtype", "2");
        preset.set("note", QByteArray(300000, 'n').constData());
        ASSERT_EQ(AnalysisPresets::store(*source, preset), QString());
        Mlt::Properties mine;
        mine.set("pixtype", "1");
        ASSERT_EQ(AnalysisPresets::store(*full, mine), QString());
    }
    // The other task holds as much as its save still writes.
    Mlt::Filter filter(full->profile, "brightness");
    filter.set_in_and_out(0, 19);
    full->model->playlistAddFilter(full->model->rowCount() - 1, filter);
    // Measured while the task holds its small preset, so it fits as it stands and the pasted note
    // is what takes it over.
    ASSERT_GT(largestSaved(*full, 1000, kMaxTaskText, [&](int n) { filter.set("note", QByteArray(n, 'h').constData()); }),
              1000);
    // Taken after the search, which changes the filter's text; an earlier copy would not match.
    const QString before = full->saveXML();
    const QList<double> rect = full->cropRect;

    QList<DraftContentObj*> tasks{source.get(), full.get()};
    SR_TaskQListWidget list;
    list.addData(&tasks);
    list.reloadData();
    list.clearSelection();
    list.item(0)->setSelected(true);
    list.copy_paste_property_f(0);
    list.clearSelection();
    list.item(1)->setSelected(true);
    QTimer::singleShot(0, &list, [&list] {
        if (QDialog* dialog = list.pasteDialog())
            if (auto* ok = dialog->findChild<QPushButton*>("pasteOk"))
                ok->click();
    });
    list.copy_paste_property_f(1);

    // Both tasks come from the same video, so no warning about sizes can add to this one.
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].first, "粘贴属性");
    const QString text = desktop.warnings[0].second;
    EXPECT_TRUE(text.startsWith("以下任务没有粘贴属性：\n2  nearly...  未粘贴：任务的")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("，工程保存后将无法再打开\n")) << text.toStdString();
    // The only selected task was refused, so no message may say that the paste was completed.
    EXPECT_TRUE(desktop.notes.filter("粘贴完成").isEmpty());
    EXPECT_TRUE(full->saveXML() == before);
    EXPECT_EQ(full->cropRect, rect);
    EXPECT_STREQ(AnalysisPresets::stored(*full)->get("pixtype"), "1");
}
