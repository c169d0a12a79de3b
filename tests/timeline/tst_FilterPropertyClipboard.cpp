// Filter property copy and paste: the strict clipboard payload, and the panel
// copying from one task and pasting into another.

#include "PanelFixture.h"
#include "timeline/FilterPropertyClipboard.h"
#include "document/TaskFixture.h"

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

using namespace fenra::test;
namespace clip = FilterPropertyClipboard;

namespace {

TEST(FilterPropertyClipboard, EncodeDecodeRoundTrip)
{
    // The second filter has no values at all, so the round trip also shows that an empty filter is
    // kept and not dropped. The first holds an animated value, whose `=` and `;` must come back
    // untouched.
    const QList<CopiedFilter> filters{
        {QStringLiteral("Fenra.fullPixType"), {{"av.x", "0=0.1;10=0.5"}, {"pixtype", "0"}}},
        {QStringLiteral("brightness"), {}}};
    QList<CopiedFilter> back;
    ASSERT_TRUE(clip::decode(clip::encode(filters), &back));
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0].service, filters[0].service);
    EXPECT_EQ(back[0].values, filters[0].values);
    EXPECT_TRUE(back[1].values.isEmpty());
}

TEST(FilterPropertyClipboard, AnythingElseIsNotAPayload)
{
    // Each of the 65 entries is well formed by itself, so only their number can get this text
    // refused.
    const QString manyFilters = QStringLiteral(R"({"fenraFilterProperties":1,"filters":[%1]})")
                                    .arg(QStringList(65, R"({"mlt_service":"a","values":[]})").join(','));
    // The cases below the plain ones each break one rule of a text that otherwise has the right
    // form, so a failure points to one check. The name on the left is what a failing case prints.
    const QList<QPair<const char*, QString>> cases{
        {"plain text", QStringLiteral("hello")},
        {"empty", QString()},
        {"array", QStringLiteral("[1,2]")},
        {"no marker", QStringLiteral(R"({"filters":[]})")},
        {"other version", QStringLiteral(R"({"fenraFilterProperties":2,"filters":[]})")},
        {"extra key", QStringLiteral(R"({"fenraFilterProperties":1,"filters":[],"x":1})")},
        {"filters not a list", QStringLiteral(R"({"fenraFilterProperties":1,"filters":{}})")},
        {"service not text", QStringLiteral(R"({"fenraFilterProperties":1,"filters":[{"mlt_service":3,"values":[]}]})")},
        {"value not text", QStringLiteral(R"({"fenraFilterProperties":1,"filters":[{"mlt_service":"a","values":[["x",1]]}]})")},
        {"pair of three", QStringLiteral(R"({"fenraFilterProperties":1,"filters":[{"mlt_service":"a","values":[["x","1","2"]]}]})")},
        {"name twice", QStringLiteral(R"({"fenraFilterProperties":1,"filters":[{"mlt_service":"a","values":[["x","1"],["x","2"]]}]})")},
        {"empty name", QStringLiteral(R"({"fenraFilterProperties":1,"filters":[{"mlt_service":"a","values":[["","1"]]}]})")},
        {"name a task cannot keep", QStringLiteral(R"({"fenraFilterProperties":1,"filters":[{"mlt_service":"a","values":[["x\u0001","1"]]}]})")},
        {"too many filters", manyFilters},
        {"too large", QString(clip::kMaxBytes + 1, QLatin1Char(' '))},
        {"truncated", QStringLiteral(R"({"fenraFilterProperties":1,"filters":[)")},
    };
    for (const auto& c : cases) {
        // The output starts with an entry of its own: a decode that cleared the list or appended
        // to it before refusing the text would be noticed. A caller can thus count on its list
        // being unchanged after false.
        QList<CopiedFilter> out{{QStringLiteral("kept"), {}}};
        EXPECT_FALSE(clip::decode(c.second, &out)) << c.first;
        ASSERT_EQ(out.size(), 1) << c.first;
        EXPECT_EQ(out[0].service, QStringLiteral("kept")) << c.first;
    }
}

TEST(FilterPropertyClipboard, PasteWritesOnlyWhatTheTargetsMetadataNames)
{
    Mlt::Profile profile;
    Mlt::Filter target(profile, "Fenra.fullPixType");
    ASSERT_TRUE(target.is_valid());
    // Both properties hold a value beforehand, so a write that should not happen shows as a
    // changed value, not just as a missing one.
    target.set("medianBlur_ksize", "80");
    target.set("resource", "kept");
    // Three values meet three fates: medianBlur_ksize is ticked and written, resource is ticked
    // but still kept out, and av.x would be allowed but is not ticked. That makes the returned
    // count 1, not 2: it counts the values written, not those chosen.
    const QList<CopiedFilter> filters{{QStringLiteral("Fenra.fullPixType"),
                                       {{"medianBlur_ksize", "15"}, {"resource", "/etc/passwd"}, {"av.x", "0.3"}}}};
    const int written = clip::paste(target, filters, {PasteChoice{0, {"medianBlur_ksize", "resource"}}});
    EXPECT_EQ(written, 1);
    EXPECT_STREQ(target.get("medianBlur_ksize"), "15");
    EXPECT_STREQ(target.get("resource"), "kept");
    // av.x was not ticked.
    EXPECT_EQ(target.get("av.x"), nullptr);
}

// Runs the whole way from one panel's context menu, through the system clipboard, to another
// panel's menu. The two panels have separate tasks, so nothing but the clipboard text can carry
// the values across.
TEST(FilterPropertyClipboard, CopyInOneTaskPasteInAnother)
{
    Panel a;
    // The two rectangles differ in place and size, which tells copied geometry from the target's
    // own: the y values are 20 of 96 here and 60 of 96 in the other task.
    addRemoval(*a.task, 0, 29, QRect(20, 20, 40, 20));
    a.bind();
    Panel b;
    addRemoval(*b.task, 5, 25, QRect(100, 60, 30, 20));
    b.bind();
    BasicSegmentItem* source = a.ofType(BasicSegmentItem::FilterSegment).first();
    source->getMltService()->set("medianBlur_ksize", "15");
    source->getMltService()->set("pixtype", "2");
    a.selectOnly({source});
    // Sets the answer before the menu is opened; contextMenu sends its event synchronously, so the
    // copy is done when it returns.
    a.chooseFromMenu(QStringLiteral("拷贝滤镜属性"));
    a.contextMenu(QPoint(5, 5));
    QList<CopiedFilter> onClipboard;
    ASSERT_TRUE(clip::decode(QGuiApplication::clipboard()->text(), &onClipboard));

    BasicSegmentItem* target = b.ofType(BasicSegmentItem::FilterSegment).first();
    Mlt::Service* service = target->getMltService();
    // Copied into a QByteArray because the pointer from get belongs to the property and may not
    // outlive the paste that follows.
    const QByteArray avX = service->get("av.x");
    b.selectOnly({target});
    // Untick the rectangle's x: everything else ticked is written.
    b.panel.choosePaste = [](const QList<CopiedFilter>& filters, QList<PasteChoice>* choices) {
        // The index 0 refers to the copied list, which holds just the one selected filter.
        PasteChoice choice{0, {}};
        for (const auto& pair : filters[0].values)
            if (pair.first != QLatin1String("av.x"))
                choice.parameters << pair.first;
        *choices = {choice};
        // True stands for the dialog being accepted.
        return true;
    };
    b.chooseFromMenu(QStringLiteral("粘贴滤镜属性"));
    b.contextMenu(QPoint(5, 5));
    EXPECT_STREQ(service->get("medianBlur_ksize"), "15");
    EXPECT_STREQ(service->get("pixtype"), "2");
    EXPECT_EQ(QByteArray(service->get("av.x")), avX);
    // Comes from the source's rectangle, 20 / 96 = 0.2083; the target's own was 60 / 96 = 0.625.
    // With av.x unchanged above, this shows that the choice works per parameter, even within one
    // rectangle.
    EXPECT_NEAR(service->get_double("av.y"), 20.0 / 96, 1e-5);
    // The filter keeps its own identity and time.
    EXPECT_EQ(target->uuid, b.task->model->uuid(*service));
    // The target's range began at frame 5 and the source's at 0, so a paste that carried the time
    // along would give 0 here.
    EXPECT_EQ(static_cast<Mlt::Filter*>(target->filter.get())->get_in(), 5);

    // Plain text on the clipboard: no dialog.
    int asked = 0;
    // Counts its calls and would accept, so a wrongly opened dialog shows up in the count. The
    // menu answer set earlier is still in place and picks paste again.
    b.panel.choosePaste = [&](const QList<CopiedFilter>&, QList<PasteChoice>*) { return ++asked > 0; };
    // Looks like a property assignment but is no payload; the value must stay 15 and not become 3.
    QGuiApplication::clipboard()->setText(QStringLiteral("medianBlur_ksize=3"));
    b.contextMenu(QPoint(5, 5));
    EXPECT_EQ(asked, 0);
    EXPECT_STREQ(service->get("medianBlur_ksize"), "15");
}

// Pasted values reach the filter as a project can hold them: a vertical tab
// becomes a line break, other control characters go; the task saves and
// opens again with them.
TEST(FilterPropertyClipboard, PastedValuesAreKeptAsAProjectHoldsThem)
{
    Panel b;
    addRemoval(*b.task, 5, 25, QRect(100, 60, 30, 20));
    b.bind();
    BasicSegmentItem* target = b.ofType(BasicSegmentItem::FilterSegment).first();
    Mlt::Service* service = target->getMltService();
    // Each value carries one control character: \x01 is to vanish, and \v is to turn into \n, so
    // "1\v5" becomes "1\n5".
    const QList<CopiedFilter> copied{{QStringLiteral("Fenra.fullPixType"),
                                      {{"color", QStringLiteral("#00ff00\x01")},
                                       {"medianBlur_ksize", QStringLiteral("1\v5")}}}};
    // The payload is put on the clipboard directly, since no source filter is needed to get these
    // characters into it.
    QGuiApplication::clipboard()->setText(clip::encode(copied));
    b.selectOnly({target});
    b.panel.choosePaste = [](const QList<CopiedFilter>& filters, QList<PasteChoice>* choices) {
        PasteChoice choice{0, {}};
        for (const auto& pair : filters[0].values)
            choice.parameters << pair.first;
        *choices = {choice};
        return true;
    };
    b.chooseFromMenu(QStringLiteral("粘贴滤镜属性"));
    b.contextMenu(QPoint(5, 5));
    EXPECT_STREQ(service->get("color"), "#00ff00");
    EXPECT_STREQ(service->get("medianBlur_ksize"), "1\n5");

    QTemporaryDir dir;
    QString refusal;
    // Comparing after a reopen proves more than the checks above: a character the project file
    // cannot hold would spoil the save or the read, even if the live filter had accepted it.
    const auto read = savedAndReopened({b.task.get()}, dir.filePath("p.fenrapro"), &refusal);
    ASSERT_EQ(read.size(), 1u) << refusal.toStdString();
    ASSERT_FALSE(read[0]->isUnopened()) << read[0]->getOutInfo();
    Mlt::Playlist track = read[0]->model->getTrackPlaylist(clipRow(*read[0]));
    // The filter call returns a new wrapper that the caller owns, hence the unique_ptr. The index
    // picks the last filter on the clip track, where addRemoval put the one pasted into.
    std::unique_ptr<Mlt::Filter> back(track.filter(track.filter_count() - 1));
    ASSERT_TRUE(back && back->is_valid());
    EXPECT_STREQ(back->get("color"), "#00ff00");
    EXPECT_STREQ(back->get("medianBlur_ksize"), "1\n5");
}

TEST(FilterPropertyClipboard, TheDialogListsTheFilterAndItsParametersTicked)
{
    // One service that MLT can describe and one that does not exist; the dialog is expected to
    // list only the first.
    const QList<CopiedFilter> filters{
        {QStringLiteral("Fenra.fullPixType"), {{"medianBlur_ksize", "15"}}},
        {QStringLiteral("no.such.service"), {{"x", "1"}}}};
    QStringList seen;
    // Must be scheduled before runPasteDialog, which blocks in the dialog's own event loop; the
    // timer fires inside that loop and plays the user.
    QTimer::singleShot(200, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen << dialog->windowTitle();
        auto* tree = dialog->findChild<QTreeWidget*>();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree->topLevelItem(i);
            // Noted before the filter is unticked below, so "+" records the state in which the
            // dialog opened.
            seen << item->text(0) + (item->checkState(0) == Qt::Checked ? "+" : "-");
            // Only one value was copied, yet more than ten parameters are listed: the rows do not
            // come from the copied values alone.
            EXPECT_GT(item->childCount(), 10);
            for (int k = 0; k < item->childCount(); ++k)
                EXPECT_EQ(item->child(k)->checkState(0), Qt::Checked);
            // Untick the whole filter: none of its parameters is chosen.
            item->setCheckState(0, Qt::Unchecked);
        }
        // Ends the modal loop, which lets the blocked call below return.
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // Starts with a leftover choice, so the empty list at the end shows that the dialog replaced
    // the contents and did not merely add nothing.
    QList<PasteChoice> choices{PasteChoice{5, {}}};
    EXPECT_TRUE(VideoTimeVC::runPasteDialog(filters, &choices));
    // Just the title and one entry: the unknown service got no row.
    EXPECT_EQ(seen, QStringList({"滤镜属性", "字幕/台标消除+"}));
    EXPECT_TRUE(choices.isEmpty());
}

} // namespace
