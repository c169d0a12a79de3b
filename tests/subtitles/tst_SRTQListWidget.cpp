/*
 * Drives the subtitle list through a shown window: clicks and key strokes go into the rows'
 * fields, and the checks read both the widgets and the document behind them. A ListFixture ties
 * one list to one document, loads it and waits for the window, since focus and keys depend on
 * that. Typing flows from a row's editor into its block, while the add and delete buttons change
 * the document and renumber the rows. Rows exist for all blocks, but editors exist for few of
 * them, so a test that asks whether an editor exists uses itemWidget() instead of the fixture's
 * row().
 */
#include "SubtitleTestKit.h"
#include "subtitles/My_video_subORC.h"
#include "subtitles/SRTCustomItem.h"
#include "subtitles/SRTQListWidget.h"
#include "ui_SRTCustomItem.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

using fenra::test::block;
using fenra::test::chooseFromNextMenu;

namespace {

// A shown list over its own document.
struct ListFixture
{
    explicit ListFixture(const QList<My_sub_ok>& blocks, const QStringList& targets = {}, bool editable = true)
    {
        // The languages must be in place before reloadData(): a language set later reaches the
        // editors only with another reload.
        document.sub_list = blocks;
        document.translate_languages = targets;
        list.resize(420, 500);
        list.addData(&document, nullptr);
        list.reloadData(editable);
        list.show();
        // EXPECT, because an ASSERT returns from the function in a way a constructor does not
        // allow; a window that never shows is reported, but the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&list));
    }
    // Dereferences the editor at once, so r must be an existing row. With eight rows of 85 pixels
    // in a list 500 high, numbers() also relies on editorAt() for rows out of sight.
    Ui_SRTCustomItemClass* row(int r) { return list.editorAt(r)->form(); }
    QStringList numbers()
    {
        QStringList n;
        for (int r = 0; r < list.count(); ++r)
            n << row(r)->index_label->text();
        return n;
    }

    // Declared before the list, which holds a pointer to it, so that it is destroyed after the
    // list.
    My_video_subORC document;
    SRTQListWidget list;
};

// The first four blocks touch end to start, and "four" starts 500 ms before "three" ends. The
// insert and time tests depend on exactly these touching and overlapping edges.
QList<My_sub_ok> fiveBlocks()
{
    return {block(0, 1000, "zero"), block(1000, 2000, "one"), block(2000, 5000, "two"), block(5000, 6000, "three"),
            block(5500, 10000, "four")};
}

// Keys go in at the cursor or over the selection, so callers select the text first to replace it,
// or move the cursor to the end to append.
void typeInto(QWidget* field, const QString& text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

} // namespace

TEST(SRTQListWidget, OneRowPerBlockNumberedFromZero)
{
    // 3723004 ms is 1 h, 2 min, 3 s and 4 ms; 90000000 ms is 25 h, which must not wrap at a day.
    ListFixture f({block(0, 2500, "Hello"), block(3723004, 90000000, "Line one\nLine two")});
    ASSERT_EQ(f.list.count(), 2);
    EXPECT_EQ(f.numbers(), QStringList({"0", "1"}));
    EXPECT_EQ(f.row(1)->lineEdit->text(), "01:02:03,004");
    EXPECT_EQ(f.row(1)->lineEdit_2->text(), "25:00:00,000");
    EXPECT_EQ(f.row(1)->textEdit->toPlainText(), "Line one\nLine two");
    EXPECT_EQ(f.row(0)->textEdit_2->toPlainText(), "");
    // The 85 is the row height by which the test of the rows in sight divides.
    EXPECT_EQ(f.list.item(0)->sizeHint(), QSize(364, 85));
    EXPECT_TRUE(f.row(0)->addpushButton->isEnabled());

    ListFixture locked({block(0, 1, "a")}, {}, false);
    EXPECT_FALSE(locked.row(0)->addpushButton->isEnabled());
    EXPECT_FALSE(locked.row(0)->delpushButton->isEnabled());
}

// A new block runs from the end of the clicked row to the start of the next one.
TEST(SRTQListWidget, InsertAfterARow)
{
    ListFixture f(fiveBlocks());
    // The last row has no next start, so the new block gets 3000 ms: 10000 to 13000.
    QTest::mouseClick(f.row(4)->addpushButton, Qt::LeftButton);
    ASSERT_EQ(f.document.sub_list.size(), 6);
    EXPECT_EQ(f.document.sub_list[5].start_ms, 10000);
    EXPECT_EQ(f.document.sub_list[5].end_ms, 13000);
    EXPECT_EQ(f.document.sub_list[5].text, "");
    EXPECT_EQ(f.list.currentRow(), 5);
    EXPECT_EQ(f.numbers(), QStringList({"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(f.row(5)->lineEdit->text(), "00:00:10,000");

    // Between touching blocks a block of no length, between overlapping
    // ones a block that ends before it starts; the rows behind renumber.
    QTest::mouseClick(f.row(2)->addpushButton, Qt::LeftButton);
    EXPECT_EQ(f.document.sub_list[3].start_ms, 5000);
    EXPECT_EQ(f.document.sub_list[3].end_ms, 5000);
    // Row 4 is now "three", ending at 6000, and row 5 is "four", starting at 5500, hence a block
    // from 6000 to 5500.
    QTest::mouseClick(f.row(4)->addpushButton, Qt::LeftButton);
    EXPECT_EQ(f.document.sub_list[5].start_ms, 6000);
    EXPECT_EQ(f.document.sub_list[5].end_ms, 5500);
    EXPECT_EQ(f.numbers(), QStringList({"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(f.row(6)->textEdit->toPlainText(), "four");
    // Editors find their block by uuid, so an inserted block that shared one would show and edit
    // another block. Five blocks and three inserts make eight.
    QSet<QString> uuids;
    for (const My_sub_ok& b : f.document.sub_list)
        uuids.insert(b.uuid);
    EXPECT_EQ(uuids.size(), 8);
    EXPECT_TRUE(f.row(3)->delpushButton->isEnabled());
}

TEST(SRTQListWidget, DeleteARowAndRenumber)
{
    ListFixture f(fiveBlocks());
    QTest::mouseClick(f.row(2)->delpushButton, Qt::LeftButton);
    ASSERT_EQ(f.list.count(), 4);
    EXPECT_EQ(f.numbers(), QStringList({"0", "1", "2", "3"}));
    EXPECT_EQ(f.row(2)->textEdit->toPlainText(), "three");
    QStringList texts;
    for (const My_sub_ok& b : f.document.sub_list)
        texts << b.text;
    EXPECT_EQ(texts, QStringList({"zero", "one", "three", "four"}));
    // The deleted row's editor goes once the click is over.
    QTest::qWait(0);
    // An object given to deleteLater() goes when this event is delivered; sending it here clears
    // such objects before the reload.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    f.list.setCurrentRow(0);
    // The reload returns to row 2, where the deletion took place, although row 0 was chosen in
    // between.
    f.list.reloadData(true);
    EXPECT_EQ(f.list.currentRow(), 2);
}

TEST(SRTQListWidget, KeysMoveTheCurrentRow)
{
    ListFixture f(fiveBlocks());
    f.list.setFocus();
    f.list.setCurrentRow(1);
    QTest::keyClick(&f.list, Qt::Key_Down);
    EXPECT_EQ(f.list.currentRow(), 2);
    // A plain list widget would move on these keys; here they leave the current row alone.
    for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End}) {
        QTest::keyClick(&f.list, key);
        EXPECT_EQ(f.list.currentRow(), 2) << key;
    }
    QTest::keyClick(&f.list, Qt::Key_Up);
    EXPECT_EQ(f.list.currentRow(), 1);
    QTest::keyClick(&f.list, Qt::Key_Return);
    EXPECT_TRUE(f.row(1)->textEdit->hasFocus());
    // Ctrl+Up in a text field reaches the list; Tab types no tab.
    QTest::keyClick(f.row(1)->textEdit, Qt::Key_Tab);
    EXPECT_EQ(f.document.sub_list[1].text, "one");
    f.row(1)->textEdit->setFocus();
    QTest::keyClick(f.row(1)->textEdit, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(f.list.currentRow(), 0);
    f.list.setFocus();
    // Stepping past either end leaves no current row (-1) instead of stopping or wrapping round.
    QTest::keyClick(&f.list, Qt::Key_Up);
    EXPECT_EQ(f.list.currentRow(), -1);
    f.list.setCurrentRow(4);
    QTest::keyClick(&f.list, Qt::Key_Down);
    EXPECT_EQ(f.list.currentRow(), -1);
}

TEST(SRTQListWidget, TimeFieldsMarkWhatTheyRefuse)
{
    ListFixture f({block(1000, 2000, "a"), block(3000, 4000, "b")});
    QLineEdit* start = f.row(0)->lineEdit;
    start->selectAll();
    // None of these characters is let in, so even the selected text is not replaced.
    typeInto(start, "ab.x");
    EXPECT_EQ(start->text(), "00:00:01,000");
    // Both can be typed and are refused only on Return: one has minute 61, the other lacks the
    // milliseconds. The block keeps its 1000.
    for (const char* bad : {"00:61:00,000", "00:00:05"}) {
        start->selectAll();
        typeInto(start, bad);
        QTest::keyClick(start, Qt::Key_Return);
        EXPECT_TRUE(start->styleSheet().contains("red")) << bad;
        EXPECT_EQ(f.document.sub_list[0].start_ms, 1000) << bad;
        EXPECT_EQ(QToolTip::text(), "error format '00:00:00,000'") << bad;
        QToolTip::hideText();
    }
    start->selectAll();
    typeInto(start, "00:00:05,500");
    QTest::keyClick(start, Qt::Key_Return);
    EXPECT_EQ(f.document.sub_list[0].start_ms, 5500);
    EXPECT_TRUE(start->styleSheet().contains("rgb(0, 85, 0)"));
    // A start after the end is taken as typed; hours past a day too.
    QLineEdit* end = f.row(0)->lineEdit_2;
    end->selectAll();
    typeInto(end, "25:00:00,001");
    QTest::keyClick(end, Qt::Key_Return);
    EXPECT_EQ(f.document.sub_list[0].end_ms, 90000001);
    // The new end, 1000, lies before the start of 5500 entered above.
    end->selectAll();
    typeInto(end, "00:00:01,000");
    QTest::keyClick(end, Qt::Key_Return);
    EXPECT_EQ(f.document.sub_list[0].end_ms, 1000);
    EXPECT_TRUE(end->styleSheet().startsWith("#lineEdit_2{"));
}

TEST(SRTQListWidget, TextsArePlainAndClearingMarks)
{
    ListFixture f({block(0, 1000, "<i>Hi</i> & <b>", {{"ja", "<i>やあ</i>"}})}, {"ja"});
    SRT_QTextEdit* source = f.row(0)->textEdit;
    SRT_QTextEdit* translation = f.row(0)->textEdit_2;
    // The tags must show as typed: a field that read them as markup would lose them on the next
    // write to the document.
    EXPECT_EQ(source->toPlainText(), "<i>Hi</i> & <b>");
    EXPECT_EQ(translation->toPlainText(), "<i>やあ</i>");
    source->moveCursor(QTextCursor::End);
    typeInto(source, "!");
    EXPECT_EQ(f.document.sub_list[0].text, "<i>Hi</i> & <b>!");

    // An empty source text is refused and marked; typing again writes.
    source->selectAll();
    QTest::keyClick(source, Qt::Key_Delete);
    EXPECT_TRUE(source->styleSheet().contains("red"));
    EXPECT_EQ(f.document.sub_list[0].text, "<i>Hi</i> & <b>!");
    typeInto(source, "New");
    EXPECT_EQ(f.document.sub_list[0].text, "New");
    EXPECT_TRUE(source->styleSheet().contains("rgb(0, 85, 0)"));

    // A cleared translation is an empty translation: what shows is exported.
    translation->selectAll();
    QTest::keyClick(translation, Qt::Key_Delete);
    // The default "absent" tells an entry holding an empty text from an entry that was removed.
    EXPECT_EQ(f.document.sub_list[0].translations.value("ja", "absent"), "");
    // The export numbers from 1 and takes the translation, so its text line is empty although the
    // source says "New".
    EXPECT_EQ(f.document.getSRT_string(0), "1\n00:00:00,000 --> 00:00:01,000\n\n\n");
    typeInto(translation, "new");
    EXPECT_EQ(f.document.sub_list[0].translations.value("ja"), "new");
}

// An editor keeps the target language it was loaded with. The first one has none, so its typing is
// dropped even after the document gains "ja".
TEST(SRTQListWidget, AnEditorWithoutTargetNeverWritesATranslation)
{
    ListFixture f({block(0, 1000, "a")});
    f.document.setTranslate_languages("ja");
    typeInto(f.row(0)->textEdit_2, "x");
    EXPECT_TRUE(f.document.sub_list[0].translations.isEmpty());
    f.list.reloadData(true);
    typeInto(f.row(0)->textEdit_2, "y");
    EXPECT_EQ(f.document.sub_list[0].translations.value("ja"), "y");
}

TEST(SRTQListWidget, RowsOfASharedUuidShowAndEditTheFirstBlock)
{
    QList<My_sub_ok> blocks = {block(0, 1000, "first"), block(2000, 3000, "second")};
    blocks[1].uuid = blocks[0].uuid;
    ListFixture f(blocks);
    // The lookup by uuid stops at the first match, so both rows take number and text from block 0.
    EXPECT_EQ(f.numbers(), QStringList({"0", "0"}));
    EXPECT_EQ(f.row(1)->textEdit->toPlainText(), "first");
    f.row(1)->textEdit->moveCursor(QTextCursor::End);
    typeInto(f.row(1)->textEdit, "!");
    EXPECT_EQ(f.document.sub_list[0].text, "first!");
    EXPECT_EQ(f.document.sub_list[1].text, "second");
}

TEST(SRTQListWidget, TheEmptyListOffersANewBlock)
{
    ListFixture f({});
    QStringList seen;
    // Must be set up before the click that opens the menu.
    chooseFromNextMenu("新建字幕块", &seen);
    QTest::mouseClick(f.list.viewport(), Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(seen, QStringList({"新建字幕块"}));
    ASSERT_EQ(f.list.count(), 1);
    EXPECT_EQ(f.row(0)->lineEdit->text(), "00:00:00,000");
    EXPECT_EQ(f.row(0)->lineEdit_2->text(), "00:00:03,000");
    // On a page whose rows may add and delete, the new row may too.
    EXPECT_TRUE(f.row(0)->addpushButton->isEnabled());
    // A right-click on a list with rows changes nothing.
    f.list.setCurrentRow(-1);
    // The point lies inside row 0, yet the click does not select it.
    QTest::mouseClick(f.list.viewport(), Qt::RightButton, {}, QPoint(50, 20));
    EXPECT_EQ(f.list.currentRow(), -1);
    EXPECT_EQ(f.list.count(), 1);
}

TEST(SRTQListWidget, NowTimeSelectsTheFirstBlockAtThatTime)
{
    ListFixture f(fiveBlocks());
    // 5600 lies in both "three" (5000 to 6000) and "four" (5500 to 10000); the earlier row wins.
    f.list.nowTime(5600);
    EXPECT_EQ(f.list.currentRow(), 3);
    // 2000 ends "one" and starts "two". The end counts as inside, so row 1 is found first.
    f.list.nowTime(2000);
    EXPECT_EQ(f.list.currentRow(), 1);
    // No block covers 20000, so the selection stays where it was.
    f.list.nowTime(20000);
    EXPECT_EQ(f.list.currentRow(), 1);
    qint64 seek = -1;
    QObject::connect(&f.list, &SRTQListWidget::setVideoPosition, [&seek](qint64 ms) { seek = ms; });
    QTest::mouseClick(f.row(2)->seektoolButton, Qt::LeftButton);
    EXPECT_EQ(seek, 2000);
}

TEST(SRTQListWidget, OnlyTheRowsInSightHaveEditors)
{
    QList<My_sub_ok> blocks;
    // Block i runs from i * 1000 for 900 ms, leaving gaps of 100 ms; the times checked below
    // follow from this.
    for (int i = 0; i < 2000; ++i)
        blocks << block(i * 1000, i * 1000 + 900, QStringLiteral("caption %1").arg(i));
    ListFixture f(blocks);
    ASSERT_EQ(f.list.count(), 2000);
    // The rows in sight (500 pixels of 85-pixel rows) and one more on each side.
    const int inSight = f.list.viewport()->height() / 85 + 3;
    EXPECT_GE(f.list.editorCount(), 5);
    EXPECT_LE(f.list.editorCount(), inSight);

    // Showing the window put the focus into the first row; the list takes it.
    f.list.setFocus();
    f.list.scrollToBottom();
    EXPECT_LE(f.list.editorCount(), inSight);
    // itemWidget() merely looks, so null shows that row 0 gave up its editor.
    EXPECT_EQ(f.list.itemWidget(f.list.item(0)), nullptr);
    auto* last = qobject_cast<SRTCustomItem*>(f.list.itemWidget(f.list.item(1999)));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->form()->index_label->text(), "1999");
    // Four digits fit their label, in every row alike.
    QLabel* number = last->form()->index_label;
    EXPECT_GE(number->width(), number->fontMetrics().horizontalAdvance("1999"));
    EXPECT_EQ(number->minimumWidth(), f.row(1998)->index_label->minimumWidth());
    EXPECT_EQ(last->form()->textEdit->toPlainText(), "caption 1999");
    EXPECT_EQ(last->form()->lineEdit->text(), "00:33:19,000");
    last->form()->textEdit->moveCursor(QTextCursor::End);
    typeInto(last->form()->textEdit, "!");
    EXPECT_EQ(f.document.sub_list[1999].text, "caption 1999!");

    // The row being typed in keeps its editor while it is scrolled away.
    f.list.scrollToTop();
    // The same pointer, not a rebuilt editor, so cursor and focus survive the scrolling.
    EXPECT_EQ(f.list.itemWidget(f.list.item(1999)), last);
    EXPECT_EQ(f.row(0)->textEdit->toPlainText(), "caption 0");
    // Taking the focus away releases row 1999; the next scroll drops its editor.
    f.list.setFocus();
    f.list.scrollToItem(f.list.item(500));
    EXPECT_EQ(f.list.itemWidget(f.list.item(1999)), nullptr);
    EXPECT_LE(f.list.editorCount(), inSight);

    // Following a time, deleting a row in the middle, inserting after it:
    // the rows in sight show their blocks under their new numbers.
    f.list.nowTime(1200 * 1000 + 100);
    EXPECT_EQ(f.list.currentRow(), 1200);
    QTest::mouseClick(f.row(1200)->delpushButton, Qt::LeftButton);
    EXPECT_EQ(f.list.count(), 1999);
    EXPECT_EQ(f.row(1200)->index_label->text(), "1200");
    EXPECT_EQ(f.row(1200)->textEdit->toPlainText(), "caption 1201");
    // Row 1199 ends at 1199900, so the new row starts at 00:19:59,900 and pushes "caption 1201"
    // back to row 1201.
    QTest::mouseClick(f.row(1199)->addpushButton, Qt::LeftButton);
    EXPECT_EQ(f.list.count(), 2000);
    EXPECT_EQ(f.list.currentRow(), 1200);
    EXPECT_EQ(f.row(1200)->lineEdit->text(), "00:19:59,900");
    EXPECT_EQ(f.row(1201)->index_label->text(), "1201");
    EXPECT_EQ(f.row(1201)->textEdit->toPlainText(), "caption 1201");
    for (int r = 1195; r < 1206; ++r)
        if (auto* editor = qobject_cast<SRTCustomItem*>(f.list.itemWidget(f.list.item(r))))
            EXPECT_EQ(editor->form()->index_label->text(), QString::number(r));
    // One editor more is allowed, since a row holding the focus keeps its editor out of sight.
    EXPECT_LE(f.list.editorCount(), inSight + 1);
}
