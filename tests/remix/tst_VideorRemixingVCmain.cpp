/*
 * Drives the remix page as a user would, with real clicks on its check boxes, library combo, build
 * button and editor button, and checks what reaches the settings file, the task_to_list signal and
 * the recorded dialogs. The fixture starts each test from cleared settings, and a test that needs
 * stored values writes them before constructing the page, because the page reads them while it is
 * constructed. File dialogs are normally answered from a prepared list and messages are collected
 * as text, so a test can compare them. Builds run on while the event loop turns, so tests wait for
 * isBuilding() to become false before judging the outcome.
 */
#include "RemixDialogsRecorder.h"
#include "RemixFixtures.h"
#include "remix/MaterialLibraryStore.h"
#include "remix/VideorRemixingVCmain.h"
#include "remix/VideorRemixing_EL_VC.h"
#include "support/TemporarySettingsHome.h"
#include "support/FixtureVideo.h"
#include "support/Bounded.h"
#include "support/MltTestEnv.h"
#include "support/SmallDisk.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

// The order matters: tests address these keys by position, so index 2 is the music option and
// index 4 the mirror option, matching the array of expected values in the click test.
const QStringList kOptionKeys{"VideorRemixing/is_add_PNG_TT", "VideorRemixing/is_add_PNG_FILL",
                              "VideorRemixing/is_add_BJ_MP3", "VideorRemixing/is_add_Filter_affine_xy",
                              "VideorRemixing/is_add_mirror"};

// Each call makes a new QSettings on the same store. The temporary dies at the end of the calling
// statement and its destructor writes out pending changes, which is why tests may compare the raw
// bytes of the file straight afterwards.
QSettings settings()
{
    return QSettings(ORGANIZATION_Name, APPLICATION_Name);
}

class RemixPage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The settings home has to be switched before clear(), which would otherwise empty
        // whatever settings the account running the tests has.
        useTemporarySettingsHome();
        settings().clear();
        // QSignalSpy can record the pointer carried by task_to_list only if its type is known to
        // the meta-type system.
        qRegisterMetaType<DraftContentObj*>();
    }
    // Two user libraries stored as the editor stores them.
    void storeUserLibraries()
    {
        ProducerGroup root("root", "素材库预设");
        ProducerGroup builtin = ProducerGroup::createProducerGroup("root_xt", "软件自带默认素材库");
        ProducerGroup a = ProducerGroup::createProducerGroup("未命名素材库", "甲");
        ProducerGroup b = ProducerGroup::createProducerGroup("未命名素材库", "乙");
        // The built-in library goes in first and so takes combo index 0. The user libraries
        // follow, which shifts them by one against userUuids: userUuids[0] is 甲 at combo index 1,
        // userUuids[1] is 乙 at index 2.
        root.addSubGroup(builtin);
        root.addSubGroup(a);
        root.addSubGroup(b);
        MaterialLibraryStore::save(root);
        userUuids = {QString::fromStdString(a.uuid), QString::fromStdString(b.uuid)};
    }
    QStringList comboTexts(VideorRemixingVCmain& page)
    {
        QStringList texts;
        for (int i = 0; i < child<QComboBox>(&page, "comboBox_scb")->count(); ++i)
            texts << child<QComboBox>(&page, "comboBox_scb")->itemText(i);
        return texts;
    }
    // Clicks the build button, the file dialog answering `path`, and waits
    // for the build to end, as long as its progress moves.
    void buildThroughTheButton(VideorRemixingVCmain& page, const QString& path)
    {
        // The answer must be in place before the click, since the click handler asks for the file.
        dialogs.files = {path};
        QTest::mouseClick(child<QPushButton>(&page, "pushButton_build"), Qt::LeftButton);
        // A value of -1 stands for no progress dialog. A failed ASSERT leaves only this helper,
        // not the test that called it, so callers still check the number of signals themselves.
        ASSERT_TRUE(waitWhileAdvancing([&] { return !page.isBuilding(); },
                                       [&] { return page.progressDialog() ? page.progressDialog()->value() : -1; }));
        // Events still queued when the build ends are delivered here, before the caller counts
        // signals and messages.
        QCoreApplication::processEvents();
    }

    QStringList userUuids;
    RemixDialogsRecorder dialogs;
};

TEST_F(RemixPage, FirstStartShowsTheBuiltInLibraryFirstAndNoOption)
{
    storeUserLibraries();
    // Taken after the libraries are stored and before the page exists, so that any write made
    // during construction shows up as a difference.
    const QByteArray stored = bytesOf(settings().fileName());
    VideorRemixingVCmain page;
    for (QCheckBox* box : page.findChildren<QCheckBox*>())
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(comboTexts(page), (QStringList{"软件自带默认素材库", "甲", "乙"}));
    EXPECT_EQ(child<QComboBox>(&page, "comboBox_scb")->currentIndex(), 0);
    EXPECT_EQ(page.m_producerGroup->name, "root");
    EXPECT_EQ(page.m_producerGroup->showName, "素材库预设");
    // Restoring the check boxes and filling the combo wrote nothing.
    EXPECT_EQ(bytesOf(settings().fileName()), stored);
    EXPECT_FALSE(settings().contains("comboBox_scb_selectedUuid"));
}

TEST_F(RemixPage, TheRememberedLibraryIsChosenAgainWhileItExists)
{
    storeUserLibraries();
    // userUuids[1] is the second user library, expected at combo index 2 because the built-in one
    // occupies index 0.
    settings().setValue("comboBox_scb_selectedUuid", userUuids[1]);
    {
        VideorRemixingVCmain page;
        EXPECT_EQ(child<QComboBox>(&page, "comboBox_scb")->currentIndex(), 2);
        EXPECT_EQ(settings().value("comboBox_scb_selectedUuid").toString(), userUuids[1]);
        EXPECT_EQ(page.selectedLibrary()->showName, "乙");
    }
    // An identifier that matches no library makes the page fall back to index 0. The stored value
    // must survive that fallback, as the user has picked nothing.
    settings().setValue("comboBox_scb_selectedUuid", QStringLiteral("deleted"));
    VideorRemixingVCmain page;
    EXPECT_EQ(child<QComboBox>(&page, "comboBox_scb")->currentIndex(), 0);
    EXPECT_EQ(settings().value("comboBox_scb_selectedUuid").toString(), "deleted");
}

// The library the user picks is kept; nothing else writes the key. With the
// settings file read-only, a start says nothing (it writes nothing), and
// each pick the file refuses is said, also the second one.
TEST_F(RemixPage, TheUsersPickIsKeptAndARefusedOneIsSaid)
{
    storeUserLibraries();
    // Clicks the row in the opened popup instead of calling setCurrentIndex(), because QComboBox
    // emits activated() for a user's choice and not for a change made by code. The page must be
    // shown first so that the popup has a laid-out view to click in.
    const auto pick = [](VideorRemixingVCmain& page, int index) {
        QComboBox* combo = child<QComboBox>(&page, "comboBox_scb");
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->visualRect(view->model()->index(index, 0)).center());
        EXPECT_EQ(combo->currentIndex(), index);
    };
    {
        VideorRemixingVCmain page;
        page.show();
        pick(page, 2);
        EXPECT_EQ(settings().value("comboBox_scb_selectedUuid").toString(), userUuids[1]);
        pick(page, 0);
        EXPECT_EQ(settings().value("comboBox_scb_selectedUuid").toString(),
                  QString::fromStdString(page.m_producerGroup->subGroups[0].uuid));
        // Leaves 甲 as the stored choice, which the page started below on the read-only file must
        // show at index 1.
        pick(page, 1);
    }
    const QString file = settings().fileName();
    const QFileDevice::Permissions permissions = QFile::permissions(file);
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    // Runs on every way out of the test, including a failed ASSERT, so the file does not stay
    // read-only for later tests.
    const auto restore = qScopeGuard([&] { QFile::setPermissions(file, permissions); });
    const QByteArray stored = bytesOf(file);
    QStringList said;
    setSettingsWarningHandler([&](const QString& text) { said << text; });
    // The handler refers to the local list, so it must be removed before that list is destroyed.
    // Locals go in reverse order: the page first, then this guard, then the list, and the
    // permissions last.
    const auto noHandler = qScopeGuard([] { setSettingsWarningHandler(nullptr); });
    VideorRemixingVCmain page;
    page.show();
    EXPECT_EQ(child<QComboBox>(&page, "comboBox_scb")->currentIndex(), 1);
    EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
    const QString refused = QStringLiteral("设置文件无法保存(%1):%2\n所做的更改没有保存,已保存的设置保持不变。")
                                .arg(writeErrorText(kReadOnlyFile), file);
    // The combo still moves to the picked row although the write is refused; only the stored
    // choice stays as it was.
    pick(page, 2);
    EXPECT_EQ(said, QStringList{refused});
    QCoreApplication::processEvents();
    pick(page, 0);
    EXPECT_EQ(said, (QStringList{refused, refused}));
    EXPECT_EQ(bytesOf(file), stored);
}

TEST_F(RemixPage, AClickWritesAllFiveOptionsAndReachesTheBuilder)
{
    // With just the mirror key stored, the four other keys are absent until the click, so finding
    // all five afterwards proves that one click writes the whole set.
    settings().setValue(kOptionKeys[4], true);
    VideorRemixingVCmain page;
    EXPECT_TRUE(child<QCheckBox>(&page, "checkBox_add_mirror")->isChecked());
    EXPECT_TRUE(page.m_remixer.m_parameters.is_add_mirror);
    page.show();
    QTest::mouseClick(child<QCheckBox>(&page, "checkBox_BJ_MP3"), Qt::LeftButton);
    // Same order as kOptionKeys: index 2 is the box just clicked and index 4 the option stored
    // beforehand, which the click must not reset.
    const bool expected[5] = {false, false, true, false, true};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(settings().contains(kOptionKeys[i])) << i;
        EXPECT_EQ(settings().value(kOptionKeys[i]).toBool(), expected[i]) << i;
    }
    EXPECT_TRUE(page.m_remixer.m_parameters.is_add_BJ_MP3);
    EXPECT_TRUE(page.m_parameters.is_add_BJ_MP3);
}

TEST_F(RemixPage, TheBuildButtonHandsTheRemixToTheBatchList)
{
    FixtureVideoSpec spec;
    spec.frames = 60;
    spec.background = FixtureBackground::Shots;
    // Two cuts divide the 60 frames into three shots of 17, 21 and 22 frames, hence the three
    // clips and the unchanged duration expected below.
    spec.cuts = {17, 38};
    const QString path = FixtureVideo::make(spec);
    VideorRemixingVCmain page;
    page.show();
    QSignalSpy handed(&page, &VideorRemixingVCmain::task_to_list);
    buildThroughTheButton(page, path);
    ASSERT_EQ(handed.count(), 1) << dialogs.messages.join(QLatin1Char('\n')).toStdString();
    // The signal hands over a raw pointer and the receiver becomes its owner; the spy merely keeps
    // the pointer, so the test has to free the task.
    std::unique_ptr<DraftContentObj> task(handed.at(0).at(0).value<DraftContentObj*>());
    ASSERT_TRUE(task);
    // A QObject belongs to one thread, and its queued events and timers run there. Both the task
    // and its model must therefore belong to the receiver's thread by the time they are handed
    // over.
    EXPECT_EQ(task->thread(), QThread::currentThread());
    EXPECT_EQ(task->model->thread(), QThread::currentThread());
    EXPECT_EQ(QString::fromStdString(task->getName()), QFileInfo(path).baseName());
    EXPECT_EQ(task->model->getTrackPlaylist(0).count(), 3);
    EXPECT_EQ(task->model->getDuration(), 60);
    EXPECT_EQ(dialogs.messages, QStringList());
    EXPECT_FALSE(page.progressDialog());
    EXPECT_TRUE(dialogs.fileDialogs.value(0).startsWith(QStringLiteral("选择要去重的视频|")));
}

// A video of more shots than a remix holds: the rest of it is joined into
// the last clip, and the page says how many shots were joined.
TEST_F(RemixPage, ShotsPastWhatARemixHoldsAreJoinedAndThePageSaysHowMany)
{
    QTemporaryDir dir;
    int shots = 0;
    // The last argument returns the number of shots in the clip, and the checks below use that
    // count rather than the number asked for.
    const QString path = manyShotsClip(dir.path(), VideorRemixingOBJ::kMaxShots + 60, &shots);
    VideorRemixingVCmain page;
    page.show();
    QSignalSpy handed(&page, &VideorRemixingVCmain::task_to_list);
    buildThroughTheButton(page, path);
    ASSERT_EQ(handed.count(), 1) << dialogs.messages.join(QLatin1Char('\n')).toStdString();
    std::unique_ptr<DraftContentObj> task(handed.at(0).at(0).value<DraftContentObj*>());
    const int kept = task->model->getTrackPlaylist(0).count();
    ASSERT_LT(kept, shots);
    // Every shot is four frames long, so an unchanged total shows that joining the surplus shots
    // dropped no frames.
    EXPECT_EQ(task->model->getDuration(), shots * 4);
    std::unique_ptr<Mlt::Playlist> last = clipPlaylist(*task, 0, kept - 1);
    ASSERT_TRUE(last);
    // The last clip holds its own shot plus all the surplus ones. With 100 shots and 40 kept, for
    // example, that is 61 shots or 244 frames.
    EXPECT_EQ(last->clip_length(0), (shots - kept + 1) * 4);
    EXPECT_EQ(dialogs.messages.join(" | ").toStdString(),
              QStringLiteral("视频去重|检测到 %1 个镜头，超过一个任务能容纳的 %2 个。\n最后 %3 个镜头已并入第 %2 "
                             "个镜头，合成一个片段。")
                  .arg(shots)
                  .arg(kept)
                  .arg(shots - kept)
                  .toStdString());
}

// The page's and its library editor's file dialogs, the real ones, start
// where the batch page's do: in the videos folder, or at home without one.
TEST_F(RemixPage, FileDialogsStartInTheVideosFolderOrAtHome)
{
    // Puts the real open-file functions back in place of the recorded answers, since the starting
    // folder can be read only from an actual dialog.
    RemixDialogs& real = RemixDialogs::instance();
    real.openFileName = RemixDialogs::real().openFileName;
    real.openFileNames = RemixDialogs::real().openFileNames;
    QStringList started;
    QTimer answer;
    // A modal dialog blocks the click that opened it but runs its own event loop, in which this
    // timer still fires. It notes the folder and rejects the dialog, which lets the click return
    // without a file.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            started << files->directory().absolutePath();
            files->reject();
        }
    });
    answer.start(10);

    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // The folder is deleted recursively further down, so it must first be shown to lie under the
    // home directory.
    ASSERT_TRUE(videos.startsWith(QDir::homePath())) << videos.toStdString();
    // If the two were equal, a dialog that merely opened in the current directory would pass for
    // one that starts at home.
    ASSERT_NE(QDir::currentPath(), QDir::homePath());
    const auto restore = qScopeGuard([&] { QDir(videos).removeRecursively(); });
    VideorRemixingVCmain page;
    page.show();
    VideorRemixing_EL_VC editor;
    editor.m_producerGroup = page.m_producerGroup;
    editor.updateTreeWidget(*page.m_producerGroup);
    editor.show();
    auto* tree = child<QTreeWidget>(&editor, "treeWidget");
    QTreeWidgetItem* builtin = tree->topLevelItem(0)->child(0);
    // The pass with the folder comes first; the second pass then removes what the first one
    // created.
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "with a videos folder" : "without one");
        ASSERT_TRUE(present ? QDir().mkpath(videos) : QDir(videos).removeRecursively());
        started.clear();
        QTest::mouseClick(child<QPushButton>(&page, "pushButton_build"), Qt::LeftButton);
        for (int role : {0, 2}) {  // the stickers, the music
            // Selecting an item in code may add to an existing selection, so the previous role is
            // cleared to leave one target for the add button.
            tree->clearSelection();
            builtin->child(role)->setSelected(true);
            QTest::mouseClick(child<QToolButton>(&editor, "toolButton_addClip"), Qt::LeftButton);
        }
        // Three dialogs are expected in each pass, one from the page and two from the editor, all
        // in the same folder.
        EXPECT_EQ(started.join(" | ").toStdString(),
                  QStringList(3, present ? videos : QDir::homePath()).join(" | ").toStdString());
    }
    EXPECT_FALSE(page.isBuilding());
}

TEST_F(RemixPage, EveryOptionWithTheBuiltInLibrary)
{
    // The keys are set before the page is constructed, so the build starts with all five options
    // on without a single click.
    for (const QString& key : kOptionKeys)
        settings().setValue(key, true);
    FixtureVideoSpec spec;
    spec.frames = 50;
    spec.background = FixtureBackground::Shots;
    spec.cuts = {25};
    VideorRemixingVCmain page;
    QSignalSpy handed(&page, &VideorRemixingVCmain::task_to_list);
    buildThroughTheButton(page, FixtureVideo::make(spec));
    ASSERT_EQ(handed.count(), 1) << dialogs.messages.join(QLatin1Char('\n')).toStdString();
    std::unique_ptr<DraftContentObj> task(handed.at(0).at(0).value<DraftContentObj*>());
    // Overlay, four stickers, the shots, the music.
    EXPECT_EQ(task->model->rowCount(), 7);
    EXPECT_EQ(task->model->trackList().last().type, AudioTrackType);
    EXPECT_FALSE(task->saveXML().contains(QStringLiteral("timer")));
}

TEST_F(RemixPage, AStoppedOrFailedBuildIsReportedAndHandsNothing)
{
    const QString longClip = longShotsClip();
    VideorRemixingVCmain page;
    QSignalSpy handed(&page, &VideorRemixingVCmain::task_to_list);

    // Not done through buildThroughTheButton(), which would wait for the end; here the stop button
    // has to be pressed while the build is still running.
    dialogs.files = {longClip};
    QTest::mouseClick(child<QPushButton>(&page, "pushButton_build"), Qt::LeftButton);
    ASSERT_TRUE(page.progressDialog());
    auto* stop = page.progressDialog()->findChild<QPushButton*>();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->text(), QStringLiteral("停止"));
    QTest::mouseClick(stop, Qt::LeftButton);
    // The limit is five minutes, but the wait returns as soon as the build has stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isBuilding(); }, 300000));
    QCoreApplication::processEvents();
    EXPECT_EQ(handed.count(), 0);
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("视频去重|镜头检测已停止，没有生成任务。")});

    // Messages accumulate over a test, so the first one is dropped before the same page is used
    // again, which also shows that a stopped build does not block the next.
    dialogs.messages.clear();
    QTemporaryDir dir;
    const QString notVideo = flatPicture(dir.path(), QStringLiteral("still.png"), Qt::red);
    buildThroughTheButton(page, notVideo);
    EXPECT_EQ(handed.count(), 0);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith(QStringLiteral("视频去重|没有生成任务："))) << dialogs.messages[0].toStdString();
}

TEST_F(RemixPage, ClosingThePageDuringABuildStopsIt)
{
    auto page = std::make_unique<VideorRemixingVCmain>();
    QSignalSpy handed(page.get(), &VideorRemixingVCmain::task_to_list);
    EXPECT_TRUE(page->buildRemix(longShotsClip()));
    EXPECT_FALSE(page->buildRemix(longShotsClip()));  // one at a time
    // Destroys the page in the middle of the build. The events processed next give anything still
    // queued a chance to run, and no task may arrive from it.
    page.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(handed.count(), 0);
}

// The editor runs modally from "设置"; a timer works in it and closes it.
TEST_F(RemixPage, TheEditorChangesTheLibrariesOfTheCombo)
{
    storeUserLibraries();
    settings().setValue("comboBox_scb_selectedUuid", userUuids[0]);
    VideorRemixingVCmain page;
    ASSERT_EQ(child<QComboBox>(&page, "comboBox_scb")->currentIndex(), 1);
    bool edited = false;
    // Must be scheduled before the click, which does not return until the editor closes. The timer
    // fires inside the editor's event loop; if no editor is open it returns early, and the edited
    // flag stays false and fails the test.
    QTimer::singleShot(0, [&] {
        auto* editor = qobject_cast<VideorRemixing_EL_VC*>(QApplication::activeModalWidget());
        if (!editor)
            return;
        QTreeWidget* tree = child<QTreeWidget>(editor, "treeWidget");
        QTreeWidgetItem* libraries = tree->topLevelItem(0);
        libraries->child(1)->setSelected(true);  // 甲, the chosen one
        QTest::mouseClick(child<QToolButton>(editor, "toolButton_del_lib"), Qt::LeftButton);
        edited = true;
        // Ends the modal loop, so the click on the settings button returns and the combo can be
        // checked.
        editor->close();
    });
    QTest::mouseClick(child<QToolButton>(&page, "toolButton_to_elvc"), Qt::LeftButton);
    EXPECT_TRUE(edited);
    EXPECT_EQ(comboTexts(page), (QStringList{"软件自带默认素材库", "乙"}));
    EXPECT_EQ(child<QComboBox>(&page, "comboBox_scb")->currentIndex(), 0);
    // The user picked none: the gone one stays named, which no start finds.
    EXPECT_EQ(settings().value("comboBox_scb_selectedUuid").toString(), userUuids[0]);
    // Stored when the editor went.
    EXPECT_EQ(MaterialLibraryStore::userLibraries().size(), 1u);
}

TEST_F(RemixPage, AnUnreadableStoredTreeIsNamedBeforeTheEditorWritesANewOne)
{
    // Text that cannot be parsed as a library tree. Starting the page must show the built-in
    // library alone and leave the stored text untouched.
    settings().setValue("ProducerGroup", QStringLiteral("{broken"));
    VideorRemixingVCmain page;
    EXPECT_EQ(comboTexts(page), QStringList{"软件自带默认素材库"});
    EXPECT_EQ(settings().value("ProducerGroup").toString(), QStringLiteral("{broken"));
    // The editor is closed without any edit, yet closing it still replaces the stored tree. The
    // unreadable text therefore has to be kept under a second key, and the message has to name
    // that key.
    QTimer::singleShot(0, [] {
        if (QWidget* editor = QApplication::activeModalWidget())
            editor->close();
    });
    QTest::mouseClick(child<QToolButton>(&page, "toolButton_to_elvc"), Qt::LeftButton);
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].contains(QStringLiteral("ProducerGroup_unreadable")));
    EXPECT_EQ(settings().value("ProducerGroup_unreadable").toString(), QStringLiteral("{broken"));
    EXPECT_NE(settings().value("ProducerGroup").toString(), QStringLiteral("{broken"));
}

} // namespace
