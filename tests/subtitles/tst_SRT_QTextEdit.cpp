#include "SubtitleTestKit.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SRTCustomItem.h"
#include "subtitles/SRT_QTextEdit.h"
#include "ui_SRTCustomItem.h"

#include <QContextMenuEvent>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

// Opens the field's context menu as a right click in it does, answering it
// with the entry `text`; returns the menu's entries.
QStringList openMenuAndChoose(SRT_QTextEdit* field, const QString& text)
{
    QStringList seen;
    chooseFromNextMenu(text, &seen);
    const QPoint at(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, field->viewport()->mapToGlobal(at));
    QApplication::sendEvent(field->viewport(), &event);
    return seen;
}

} // namespace

// The source text's menu offers "识别当前时间内容" beside the standard
// entries; this page plays no video, so the entry says there is nothing to
// recognise and changes nothing.
TEST(SRT_QTextEdit, SourceTextMenuSaysThereIsNothingToRecognise)
{
    RecordedDialogs dialogs;
    My_video_subORC document;
    document.sub_list = {block(0, 2000, "Hello")};
    document.translate_languages = {QStringLiteral("ja")};
    SRTCustomItem editor(&document, document.sub_list[0].uuid);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));

    const QStringList entries = openMenuAndChoose(editor.form()->textEdit, QStringLiteral("识别当前时间内容"));
    EXPECT_EQ(entries.last(), "识别当前时间内容");
    EXPECT_GT(entries.size(), 3); // the field's own entries stay
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_EQ(dialogs.messages[0].first, "识别当前时间内容");
    EXPECT_EQ(dialogs.messages[0].second, "本页没有播放视频，没有当前时间的画面可以识别。");
    EXPECT_EQ(document.sub_list[0].text, "Hello");
    EXPECT_EQ(editor.form()->textEdit->toPlainText(), "Hello");

    // The translation's menu is the standard one.
    const QStringList translation = openMenuAndChoose(editor.form()->textEdit_2, QStringLiteral("识别当前时间内容"));
    EXPECT_FALSE(translation.isEmpty());
    EXPECT_FALSE(translation.contains("识别当前时间内容"));
    EXPECT_EQ(dialogs.messages.size(), 1);
}

// The time fields' "插入当前时间点" has no playing video to take a time
// from: it says so and leaves the field and the block as they were.
TEST(SRTCustomItem, TimeInsertSaysThereIsNoCurrentTime)
{
    RecordedDialogs dialogs;
    My_video_subORC document;
    document.sub_list = {block(1000, 2000, "Hello")};
    SRTCustomItem editor(&document, document.sub_list[0].uuid);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));

    for (QLineEdit* field : {editor.form()->lineEdit, editor.form()->lineEdit_2}) {
        QStringList seen;
        chooseFromNextMenu(QStringLiteral("插入当前时间点"), &seen);
        const QPoint at(5, 5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
        QApplication::sendEvent(field, &event);
        EXPECT_EQ(seen.last(), "插入当前时间点");
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
    }
    ASSERT_EQ(dialogs.messages.size(), 2);
    EXPECT_EQ(dialogs.messages[0].first, "插入当前时间点");
    EXPECT_EQ(dialogs.messages[0].second, "本页没有播放视频，没有当前时间可以插入。");
    EXPECT_EQ(editor.form()->lineEdit->text(), "00:00:01,000");
    EXPECT_EQ(editor.form()->lineEdit_2->text(), "00:00:02,000");
    EXPECT_EQ(document.sub_list[0].start_ms, 1000);
    EXPECT_EQ(document.sub_list[0].end_ms, 2000);
}
