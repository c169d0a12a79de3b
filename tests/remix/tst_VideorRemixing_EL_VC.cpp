/*
 * Drives the library editor widget through its tool buttons, and through direct calls for renaming
 * and the context menu, then compares three things: the group tree in memory, the rows shown for
 * it, and the dialogs it raised. The fixture owns the group tree and lends it to the editor by
 * pointer, so both sides work on the same object. Rows are found by uuid. The dialog recorder
 * supplies the scripted answers and collects the texts, which is why tests clear it between steps.
 * A test that changes the groups itself has to refresh the widget before it looks for their rows.
 */
#include "RemixDialogsRecorder.h"
#include "RemixFixtures.h"
#include "remix/MaterialLibraryStore.h"
#include "remix/VideorRemixing_EL_VC.h"
#include "support/TemporarySettingsHome.h"

#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

// Members are destroyed in reverse order, so the editor goes before the root group it points to.
// That order matters because the editor stores its tree when it is destroyed.
class LibraryEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary home has to be in place before the first QSettings is made; clearing then
        // drops whatever an earlier test left in the store.
        useTemporarySettingsHome();
        QSettings(ORGANIZATION_Name, APPLICATION_Name).clear();
        // The first library holds a.png in group 0 and t.wav in group 2, the second only b.png in
        // group 0; later tests rely on these positions.
        ProducerGroup first = libraryOf({flatPicture(dir.path(), QStringLiteral("a.png"), Qt::red)}, {},
                                        {toneFile(dir.path(), QStringLiteral("t.wav"), 0.2)});
        first.showName = "第一";
        ProducerGroup second = libraryOf({flatPicture(dir.path(), QStringLiteral("b.png"), Qt::blue)});
        second.showName = "第二";
        root.addSubGroup(first);
        root.addSubGroup(second);
        editor = std::make_unique<VideorRemixing_EL_VC>();
        // The pointer is set by hand, and the rows appear only with the updateTreeWidget call that
        // follows.
        editor->m_producerGroup = &root;
        editor->updateTreeWidget(root);
        tree = child<QTreeWidget>(editor.get(), "treeWidget");
    }

    // Searches depth first, testing the starting row before its children, and gives null when no
    // row carries the uuid. An empty uuid would match the invisible root, which has no data of its
    // own.
    QTreeWidgetItem* item(const std::string& uuid, QTreeWidgetItem* from = nullptr)
    {
        from = from ? from : tree->invisibleRootItem();
        if (from->data(0, Qt::UserRole).toString() == QString::fromStdString(uuid))
            return from;
        for (int i = 0; i < from->childCount(); ++i)
            if (QTreeWidgetItem* found = item(uuid, from->child(i)))
                return found;
        return nullptr;
    }
    // Looks the index up anew on each call, so after the first library is deleted library(0) is
    // the former second one.
    ProducerGroup& library(size_t i) { return root.subGroups[i]; }
    // Replaces the selection. Each uuid must have a row already, since the result of item() is
    // used without a null check.
    void select(std::initializer_list<std::string> uuids)
    {
        tree->clearSelection();
        for (const std::string& uuid : uuids)
            item(uuid)->setSelected(true);
    }

    QTemporaryDir dir;
    ProducerGroup root{"root", "素材库预设"};
    std::unique_ptr<VideorRemixing_EL_VC> editor;
    QTreeWidget* tree = nullptr;
    RemixDialogsRecorder dialogs;
};

TEST_F(LibraryEditor, TheTreeShowsGroupsThenClipsWithTheirFiles)
{
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    // Column 0 takes the shown name, the second constructor argument of root, and not its plain
    // name "root".
    EXPECT_EQ(top->text(0), QStringLiteral("素材库预设"));
    EXPECT_EQ(top->text(2), QStringLiteral("根"));
    ASSERT_EQ(top->childCount(), 2);
    EXPECT_EQ(top->child(0)->text(0), QStringLiteral("第一"));
    EXPECT_EQ(top->child(0)->text(2), QStringLiteral("组"));
    QTreeWidgetItem* clip = item(library(0).subGroups[0].clips[0].uuid);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->text(1), QString::fromStdString(library(0).subGroups[0].clips[0].filePath));
    EXPECT_EQ(clip->text(2), QStringLiteral("片段"));
    EXPECT_FALSE(top->isExpanded());
}

TEST_F(LibraryEditor, AddingLibrariesKeepsTheExpandedRows)
{
    // Expands the root and the first library only, so the second one, left collapsed, shows that
    // the state is restored row by row and not simply opened everywhere.
    tree->topLevelItem(0)->setExpanded(true);
    item(library(0).uuid)->setExpanded(true);
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_add_lib"), Qt::LeftButton);
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_add_lib"), Qt::LeftButton);
    ASSERT_EQ(root.subGroups.size(), 4u);
    // Both new libraries get the same name, so only the uuid tells them apart.
    EXPECT_NE(library(2).uuid, library(3).uuid);
    for (size_t i : {size_t(2), size_t(3)}) {
        EXPECT_EQ(library(i).name, "未命名素材库");
        EXPECT_EQ(library(i).showName, "未命名素材库");
        EXPECT_EQ(library(i).subGroups.size(), 3u);
    }
    EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
    // Rows are looked up again after the clicks, because a row pointer kept from before would
    // dangle if the tree had been rebuilt.
    EXPECT_TRUE(item(library(0).uuid)->isExpanded());
    EXPECT_FALSE(item(library(1).uuid)->isExpanded());
    EXPECT_EQ(tree->currentItem(), item(library(3).uuid));
}

// Which dialog "添加素材" opens for the first selected item.
TEST_F(LibraryEditor, AddingClipsAsksForTheRoleOfTheSelectedGroup)
{
    // At most one of dialog and message is set; with both empty the click must do nothing visible.
    struct Case
    {
        std::string uuid;
        QString dialog;   // caption|filter, or empty
        QString message;  // title|text, or empty
    };
    // The second group of library 1 holds no clips and still gets the picture and video dialog, so
    // the choice can't come from a group's contents. The root and a clip are passed over silently,
    // while a library or an empty selection gets a warning.
    const Case cases[] = {
        {library(0).subGroups[0].uuid,
         QStringLiteral("选择图片或视频文件|图片和视频文件 (*.jpg *.jpeg *.png *.bmp *.gif *.mov *.mp4)"), {}},
        {library(1).subGroups[1].uuid,
         QStringLiteral("选择图片或视频文件|图片和视频文件 (*.jpg *.jpeg *.png *.bmp *.gif *.mov *.mp4)"), {}},
        {library(0).subGroups[2].uuid, QStringLiteral("选择音频文件|音频文件 (*.wav *.mp3)"), {}},
        {library(0).uuid, {}, QStringLiteral("警告|请先选择要素材库下的分组！")},
        {root.uuid, {}, {}},
        {library(0).subGroups[0].clips[0].uuid, {}, {}},
        {std::string(), {}, QStringLiteral("警告|请先选择要添加 的分组！")},
    };
    for (const Case& c : cases) {
        // The recorder accumulates, so without clearing, each case would also see the texts of the
        // cases before it.
        dialogs.fileDialogs.clear();
        dialogs.messages.clear();
        tree->clearSelection();
        if (!c.uuid.empty())
            item(c.uuid)->setSelected(true);
        QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_addClip"), Qt::LeftButton);
        EXPECT_EQ(dialogs.fileDialogs, c.dialog.isEmpty() ? QStringList() : QStringList{c.dialog}) << c.uuid;
        EXPECT_EQ(dialogs.messages, c.message.isEmpty() ? QStringList() : QStringList{c.message}) << c.uuid;
    }
}

TEST_F(LibraryEditor, AddedClipsSkipMissingFilesAndSaySo)
{
    ProducerGroup& stickers = library(1).subGroups[0];
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("gone.png"));
    // The missing file stands between two good ones, to show that skipping it does not end the
    // loop: b.png was there already, and c.png and d.png make three clips.
    dialogs.files = {flatPicture(dir.path(), QStringLiteral("c.png"), Qt::green), missing,
                     flatPicture(dir.path(), QStringLiteral("d.png"), Qt::green)};
    select({stickers.uuid});
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_addClip"), Qt::LeftButton);
    ASSERT_EQ(stickers.clips.size(), 3u);
    EXPECT_EQ(stickers.clips[1].name, "c.png");
    EXPECT_EQ(stickers.clips[2].name, "d.png");
    EXPECT_EQ(stickers.clips[2].version, 1);
    EXPECT_TRUE(item(stickers.clips[2].uuid));
    EXPECT_EQ(dialogs.messages,
              QStringList{QStringLiteral("成功|添加素材成功贴图\n以下文件不存在，已跳过：\n") + missing});

    // Only missing files: nothing added, no success; cancelled: nothing said.
    dialogs.messages.clear();
    dialogs.files = {missing};
    // Selected again before each click, so that no step depends on the selection surviving the one
    // before.
    select({stickers.uuid});
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_addClip"), Qt::LeftButton);
    EXPECT_EQ(stickers.clips.size(), 3u);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("警告|"))) << dialogs.messages[0].toStdString();
    EXPECT_TRUE(dialogs.messages[0].endsWith(missing));
    dialogs.messages.clear();
    // An empty file list is how the recorder plays a cancelled file dialog.
    dialogs.files.clear();
    select({stickers.uuid});
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_addClip"), Qt::LeftButton);
    EXPECT_EQ(dialogs.messages, QStringList());
}

TEST_F(LibraryEditor, RemovingClipsAsksFirstAndTakesThemFromEveryLibrary)
{
    // The uuids are copied, since the clips they come from are deleted further down.
    const std::string a = library(0).subGroups[0].clips[0].uuid;
    const std::string b = library(1).subGroups[0].clips[0].uuid;
    dialogs.answerYes = false;
    select({a, b});
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_delClip"), Qt::LeftButton);
    EXPECT_EQ(dialogs.questions, QStringList{QStringLiteral("确认删除|是否确认删除选中的片段？\na.png\nb.png\n")});
    EXPECT_TRUE(root.findClipRecursive(a) && root.findClipRecursive(b));

    // A group in the selection: refused before anything changes.
    dialogs.answerYes = true;
    // One valid clip together with a group: the clip must survive too, so the whole selection is
    // checked before the first removal.
    select({a, library(1).subGroups[0].uuid});
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_delClip"), Qt::LeftButton);
    // value(0) gives an empty string when nothing was recorded, so a missing message fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(dialogs.messages.value(0), QStringLiteral("错误|选中的分组不是片段，无法删除！"));
    EXPECT_TRUE(root.findClipRecursive(a));

    select({a, b});
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_delClip"), Qt::LeftButton);
    EXPECT_FALSE(root.findClipRecursive(a));
    EXPECT_FALSE(root.findClipRecursive(b));
    EXPECT_FALSE(item(a));
    EXPECT_FALSE(item(b));
    // The sound clip was never selected and shows that the rest of the library stays.
    EXPECT_TRUE(root.findClipRecursive(library(0).subGroups[2].clips[0].uuid));
}

TEST_F(LibraryEditor, ALongListOfClipsIsCutInTheQuestion)
{
    ProducerGroup& stickers = library(0).subGroups[0];
    std::vector<std::string> uuids;
    for (int i = 0; i < 40; ++i) {
        // Padding the number to two digits makes each line of the question 11 characters long,
        // newline included, so the 40 names come to 440.
        ProducerClip clip(QStringLiteral("clip%1.png").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "/none");
        stickers.addClip(clip);
        uuids.push_back(clip.uuid);
    }
    // The clips were added behind the editor's back; without this refresh item() would return null
    // for them.
    editor->updateTreeWidget(root);
    tree->clearSelection();
    for (const std::string& uuid : uuids)
        item(uuid)->setSelected(true);
    dialogs.answerYes = false;
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_delClip"), Qt::LeftButton);
    QString names;
    for (int i = 0; i < 40; ++i)
        names += QStringLiteral("clip%1.png\n").arg(i, 2, 10, QLatin1Char('0'));
    // The cut counts characters, not names: 200 leaves 18 whole lines (198 characters) and the
    // "cl" of the nineteenth, then the note that more follow.
    EXPECT_EQ(dialogs.questions, QStringList{QStringLiteral("确认删除|是否确认删除选中的片段？\n") + names.left(200)
                                              + QStringLiteral("\n...（还有更多未显示）")});
}

TEST_F(LibraryEditor, OnlyLibrariesCanBeDeleted)
{
    select({library(0).subGroups[0].uuid});
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_del_lib"), Qt::LeftButton);
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("错误|选中的分组不是一级子分组，无法删除！")});
    EXPECT_EQ(root.subGroups.size(), 2u);

    dialogs.messages.clear();
    // Copied before the deletion, after which library(0) names the other library.
    const std::string gone = library(0).uuid;
    select({gone});
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_del_lib"), Qt::LeftButton);
    EXPECT_EQ(dialogs.questions, QStringList{QStringLiteral("确认删除|是否确认删除选中的分组？\n第一\n")});
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("成功|选中的分组已删除！")});
    ASSERT_EQ(root.subGroups.size(), 1u);
    EXPECT_EQ(library(0).showName, "第二");
    EXPECT_FALSE(item(gone));
}

TEST_F(LibraryEditor, RenamingChangesTheShownNameOnly)
{
    ProducerGroup* first = &library(0);
    // The same row is used for all three calls, so renameGroup has to change it in place;
    // rebuilding the tree would leave this pointer dangling.
    QTreeWidgetItem* row = item(first->uuid);
    struct Case
    {
        bool accepted;
        QString typed;
        const char* expected;
    };
    // Cancelling with text typed and accepting an empty text both keep the old name. The accepted
    // name comes last because it changes what the earlier cases expect.
    for (const Case& c : {Case{false, QStringLiteral("不要"), "第一"}, Case{true, QString(), "第一"},
                          Case{true, QStringLiteral("夏日素材"), "夏日素材"}}) {
        dialogs.textAccepted = c.accepted;
        dialogs.text = c.typed;
        editor->renameGroup(first, row);
        EXPECT_EQ(first->showName, c.expected);
        EXPECT_EQ(row->text(0), QString::fromUtf8(c.expected));
        EXPECT_EQ(first->name, "test");
    }
}

TEST_F(LibraryEditor, TheContextMenuDependsOnTheClickedRow)
{
    // Builds the menu without showing it, so nothing blocks waiting for a choice. A refused menu
    // and an empty one both come back as an empty list.
    const auto actions = [this](const std::string& uuid) {
        QMenu menu;
        QStringList texts;
        if (editor->buildContextMenu(item(uuid), menu))
            for (QAction* action : menu.actions())
                texts << action->text();
        return texts;
    };
    EXPECT_EQ(actions(library(1).uuid), (QStringList{"添加素材库", "删除素材库", "重命名"}));
    EXPECT_EQ(actions(library(1).subGroups[2].uuid), QStringList{"添加文件"});
    EXPECT_EQ(actions(root.uuid), QStringList());
    EXPECT_EQ(actions(library(0).subGroups[0].clips[0].uuid), QStringList());
}

TEST_F(LibraryEditor, AClipWhoseFileIsGoneShowsTheDefaultIcon)
{
    const ProducerClip& clip = library(0).subGroups[0].clips[0];
    const QImage fallback = QIcon(QStringLiteral(":/icons/default_icon.png")).pixmap(16, 16).toImage();
    // Were the default icon not loaded, two null images would compare equal and the last check
    // would prove nothing.
    ASSERT_FALSE(fallback.isNull());
    EXPECT_NE(item(clip.uuid)->icon(0).pixmap(16, 16).toImage(), fallback);
    QFile::remove(QString::fromStdString(clip.filePath));
    // Only the file is gone, the clip is still in the group; the rebuild is what makes the editor
    // look at the file again.
    editor->updateTreeWidget(root);
    EXPECT_EQ(item(clip.uuid)->icon(0).pixmap(16, 16).toImage(), fallback);
}

TEST_F(LibraryEditor, ClosingTheEditorStoresTheTree)
{
    QTest::mouseClick(child<QToolButton>(editor.get(), "toolButton_add_lib"), Qt::LeftButton);
    // Destroying the editor is what saves. The tree pointer dangles from here on, while root
    // belongs to the fixture and can still be compared.
    editor.reset();
    const ProducerGroup stored = MaterialLibraryStore::load();
    EXPECT_EQ(stored.name, "root");
    ASSERT_EQ(stored.subGroups.size(), 3u);
    EXPECT_EQ(stored.subGroups[2].uuid, root.subGroups[2].uuid);
}

} // namespace
