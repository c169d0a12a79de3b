// The remixing page and the material library editor as a person sees them:
// nothing clipped at their sizes; screenshots under Xvfb (FENRA_SCREENSHOT_DIR).

#include "RemixDialogsRecorder.h"
#include "RemixFixtures.h"
#include "remix/VideorRemixingVCmain.h"
#include "remix/VideorRemixing_EL_VC.h"
#include "support/TemporarySettingsHome.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "support/WindowShots.h"

#include <QProgressDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

TEST(RemixLayout, ThePageAtItsSize)
{
    // Comes before the QSettings below, because clear() wipes the store that is in effect when the
    // object is made.
    useTemporarySettingsHome();
    QSettings settings(ORGANIZATION_Name, APPLICATION_Name);
    settings.clear();
    // Written before the page exists, so that a page reading its options while it is built finds
    // both switched on.
    settings.setValue(QStringLiteral("VideorRemixing/is_add_PNG_TT"), true);
    settings.setValue(QStringLiteral("VideorRemixing/is_add_mirror"), true);
    VideorRemixingVCmain page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(page.size(), QSize(971, 655));
    expectNothingClipped(&page);
    auto* libraries = child<QComboBox>(&page, "comboBox_scb");
    EXPECT_GE(libraries->width(), libraries->minimumSizeHint().width());
    saveShot(&page, QStringLiteral("remix-page"));
}

TEST(RemixLayout, TheProgressDialogOfABuild)
{
    useTemporarySettingsHome();
    QSettings(ORGANIZATION_Name, APPLICATION_Name).clear();
    // Made before the page, so it is in place for a message shown at any time during the build.
    RemixDialogsRecorder dialogs;
    VideorRemixingVCmain page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ASSERT_TRUE(page.buildRemix(longShotsClip()));
    // buildRemix returns while the work goes on, so the dialog can be fetched and photographed
    // now; the short wait lets it be laid out and painted.
    QProgressDialog* progress = page.progressDialog();
    ASSERT_TRUE(progress);
    QTest::qWait(300);
    expectNothingClipped(progress);
    saveShot(&page, QStringLiteral("remix-progress-page"));
    saveShot(progress, QStringLiteral("remix-progress"));
    // The click ends the build early. qWaitFor keeps events running for up to five minutes, and
    // the events still queued are handled before the messages are counted: exactly one must have
    // been shown.
    progress->findChild<QPushButton*>()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isBuilding(); }, 300000));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.messages.size(), 1);
}

TEST(RemixLayout, TheEditorWithItsLibrariesOpen)
{
    useTemporarySettingsHome();
    QTemporaryDir dir;
    ProducerGroup root("root", "素材库预设");
    ProducerGroup builtin = ProducerGroup::createProducerGroup("root_xt", "软件自带默认素材库");
    ProducerGroup mine = libraryOf({flatPicture(dir.path(), QStringLiteral("贴纸一.png"), Qt::red),
                                    flatPicture(dir.path(), QStringLiteral("贴纸二.png"), Qt::blue)},
                                   {}, {toneFile(dir.path(), QStringLiteral("背景音乐.wav"), 0.2)});
    mine.showName = "我的素材库";
    // No file is made at this path, so the editor has to show an entry whose picture is missing.
    ProducerClip gone("已删除的图片.png", (dir.path() + QStringLiteral("/已删除的图片.png")).toStdString());
    mine.subGroups[1].addClip(gone);
    root.addSubGroup(builtin);
    root.addSubGroup(mine);
    VideorRemixing_EL_VC editor;
    // The editor borrows the tree. root is declared first and so outlives it.
    editor.m_producerGroup = &root;
    editor.updateTreeWidget(root);
    auto* tree = child<QTreeWidget>(&editor, "treeWidget");
    // Expanded first, so that the column is measured with the nested rows and their longer names.
    tree->expandAll();
    tree->resizeColumnToContents(0);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    EXPECT_EQ(editor.size(), QSize(659, 657));
    expectNothingClipped(&editor);
    saveShot(&editor, QStringLiteral("remix-editor"));
    editor.m_producerGroup = nullptr;  // nothing to store
}

} // namespace
