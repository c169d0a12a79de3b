// The batch page driven as a user drives it, offscreen with real videos,
// real probing, a real batch run and real project files.

#include "DesktopRecorder.h"
#include "settings/Settings_info.h"
#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "document/RowPictures.h"
#include "support/ChildProcesses.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "support/SmallDisk.h"
#include "settings/RegularFile.h"
#include "settings/WholeFile.h"
#include "timeline/VideoTimeVC.h"
#include "ui_TaskCustomItem.h"
#include "workspace/QProgressIndicator.h"
#include "workspace/SR_TaskCustomItem.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fenra::test;

namespace {

// A small video with one subtitle; `frames` sets how long its run takes.
QString subtitledVideo(int frames)
{
    FixtureVideoSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.frames = frames;
    spec.audio = false;
    spec.subtitles = {{QStringLiteral("中文字幕测试"), 0, frames - 1, 70, 130, 26}};
    return FixtureVideo::make(spec);
}

QPushButton* button(SR_TaskListUI_main& page, const char* name)
{
    auto* b = page.findChild<QPushButton*>(QLatin1String(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

QString stateWord(SR_TaskListUI_main& page, int row)
{
    SR_TaskCustomItem* widget = page.listWidget()->rowWidget(row);
    return widget ? widget->ui->state_label->text() : QString();
}

void drop(SR_TaskListUI_main& page, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page, &dropped);
}

// Runs the event loop until `done` or the time is up; every wait is bounded.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

bool waitImported(SR_TaskListUI_main& page)
{
    return waitFor([&] { return !page.isImporting(); }, 30000);
}

// Adds `videos` as a user does, through the add button and its file dialog,
// and waits for their import to end.
bool addedThroughTheDialog(SR_TaskListUI_main& page, DesktopRecorder& desktop, const QStringList& videos)
{
    desktop.files = videos;
    QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
    return waitImported(page);
}

bool waitBatchEnd(SR_TaskListUI_main& page)
{
    return waitFor([&] { return !page.isBatchRunning(); }, 120000);
}

QStringList mp4Files(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
}

// A folder holding the given videos under new names, and a text file.
void fillDropFolder(const QString& folder, const QList<QPair<QString, QString>>& videos)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto& v : videos)
        ASSERT_TRUE(QFile::copy(v.second, folder + QLatin1Char('/') + v.first));
    QFile text(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a video\n");
}

} // namespace

TEST(BatchPage, DropRunStopAndRunAgain)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString dropped = dir.filePath(QStringLiteral("drop"));
    // "a" runs long enough to be stopped while it runs; "b" is short. Names
    // that differ only before their last suffix give rows of their own.
    fillDropFolder(dropped, {{QStringLiteral("a.part1.mp4"), subtitledVideo(150)},
                             {QStringLiteral("a.part2.mp4"), subtitledVideo(20)}});
    const QString output = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(output));

    SR_TaskListUI_main page;
    page.resize(1006, 747);
    page.show();
    desktop.folder = output;
    QTest::mouseClick(button(page, "out_path_pushButton"), Qt::LeftButton);
    EXPECT_EQ(page.outPath(), output);
    EXPECT_TRUE(page.findChild<QWidget*>("Drag_ui_widget")->isVisible());

    drop(page, {dropped});
    ASSERT_TRUE(waitImported(page));
    ASSERT_EQ(page.listWidget()->count(), 2);
    EXPECT_TRUE(page.listWidget()->isVisible());
    EXPECT_FALSE(page.findChild<QWidget*>("Drag_ui_widget")->isVisible());
    EXPECT_EQ(page.listWidget()->rowWidget(0)->ui->name_label->text(), "a.part1");
    EXPECT_EQ(page.listWidget()->rowWidget(1)->ui->name_label->text(), "a.part2");
    EXPECT_EQ(stateWord(page, 0), "读取");
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].first, "以下文件不能导入");
    EXPECT_TRUE(desktop.warnings[0].second.contains(dropped + "/notes.txt"));
    desktop.warnings.clear();

    // Start, and while "a" runs: Delete is refused, then stop.
    auto* spinner = page.findChild<QProgressIndicator*>("Cancel_pIndicator");
    QTest::mouseClick(button(page, "runpushButton"), Qt::LeftButton);
    EXPECT_TRUE(page.isBatchRunning());
    ASSERT_TRUE(waitFor([&] { return page.tasks()[0]->getState() == 2; }, 20000));
    page.listWidget()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(&page, Qt::Key_Delete);
    EXPECT_EQ(page.listWidget()->count(), 2);
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].first, "警告");
    desktop.warnings.clear();
    QTest::mouseClick(button(page, "stoppushButton"), Qt::LeftButton);
    EXPECT_TRUE(spinner->isVisible());
    ASSERT_TRUE(waitBatchEnd(page));
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_EQ(stateWord(page, 0), "取消");
    EXPECT_EQ(stateWord(page, 1), "读取");
    EXPECT_EQ(page.tasks()[0]->stopFlag, nullptr);
    EXPECT_TRUE(mp4Files(output).isEmpty());

    // "开始" runs the one still waiting; the cancelled one waits for a reset.
    QTest::mouseClick(button(page, "runpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitBatchEnd(page));
    EXPECT_EQ(stateWord(page, 0), "取消");
    EXPECT_EQ(stateWord(page, 1), "完成");
    EXPECT_EQ(mp4Files(output), QStringList{"a.part2.mp4"});

    page.listWidget()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    page.listWidget()->resetObj(1);
    EXPECT_EQ(stateWord(page, 0), "读取");
    QTest::mouseClick(button(page, "runpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitBatchEnd(page));
    EXPECT_EQ(stateWord(page, 0), "完成");
    EXPECT_EQ(stateWord(page, 1), "完成");
    EXPECT_EQ(mp4Files(output), (QStringList{"a.part1.mp4", "a.part2.mp4"}));
    EXPECT_TRUE(desktop.warnings.isEmpty());

    // With nothing waiting, "开始" says so and how to run a task again.
    QTest::mouseClick(button(page, "runpushButton"), Qt::LeftButton);
    EXPECT_FALSE(page.isBatchRunning());
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_TRUE(desktop.warnings[0].second.contains("没有等待处理的任务")) << desktop.warnings[0].second.toStdString();
    EXPECT_TRUE(desktop.warnings[0].second.contains("仅重置导出状态"));
    desktop.warnings.clear();

    // "显示输出文件" hands the file manager the exported file's URL.
    page.listWidget()->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    page.listWidget()->showRawPath(1);
    ASSERT_EQ(desktop.shownItems.size(), 1);
    EXPECT_EQ(desktop.shownItems[0], QList<QUrl>{QUrl::fromLocalFile(output + "/a.part2.mp4")});
}

TEST(BatchPage, ShutdownDuringABatchCancelsTheRunningTaskAndWaits)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    auto page = std::make_unique<SR_TaskListUI_main>();
    desktop.folder = dir.path();
    page->setOutPath();
    drop(*page, {subtitledVideo(150)});
    ASSERT_TRUE(waitImported(*page));
    ASSERT_EQ(page->tasks().size(), 1);
    DraftContentObj* task = page->tasks()[0];
    page->run();
    ASSERT_TRUE(waitFor([&] { return task->getState() == 2; }, 20000));
    page->shutdown();
    EXPECT_EQ(task->getState(), 4);
    EXPECT_FALSE(page->isBatchRunning());
    page.reset();
}

// A task the batch cannot finish shows, as its row's tooltip, in Chinese what
// failed, the folder and what the system said.
TEST(BatchPage, AFailedRowsTooltipNamesThePathAndTheReason)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString video = subtitledVideo(20);
    // Chosen while it was a folder, a file by the time the batch runs.
    const QString replaced = dir.filePath(QStringLiteral("out"));
    const int noFile = ::open("/proc/fenra-probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) < 0 ? errno : 0;
    ASSERT_NE(noFile, 0);
    // The output folder is stored for the pages after this test: it gets back the one it had.
    const QString before = SR_TaskListUI_main().outPath();
    const auto restore = qScopeGuard([&] {
        SR_TaskListUI_main page;
        desktop.folder = before;
        QTest::mouseClick(button(page, "out_path_pushButton"), Qt::LeftButton);
    });
    const struct
    {
        QString folder;
        bool becomesAFile;
        QString tooltip;
    } cases[] = {
        {replaced, true, QStringLiteral("输出目录无法创建：%1（%2）").arg(replaced, writeErrorText(EEXIST))},
        {QStringLiteral("/proc"), false, QStringLiteral("输出目录无法写入：/proc（%1）").arg(writeErrorText(noFile))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        ASSERT_TRUE(QDir().mkpath(c.folder));
        SR_TaskListUI_main page;
        desktop.folder = c.folder;
        QTest::mouseClick(button(page, "out_path_pushButton"), Qt::LeftButton);
        ASSERT_EQ(page.outPath(), c.folder);
        desktop.files = {video};
        QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
        ASSERT_TRUE(waitImported(page));
        ASSERT_EQ(page.tasks().size(), 1);
        if (c.becomesAFile) {
            ASSERT_TRUE(QDir(c.folder).removeRecursively());
            QFile blocker(c.folder);
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            blocker.write("in the way");
        }
        QTest::mouseClick(button(page, "runpushButton"), Qt::LeftButton);
        ASSERT_TRUE(waitBatchEnd(page));
        SR_TaskCustomItem* row = page.listWidget()->rowWidget(0);
        ASSERT_TRUE(waitFor([&] { return row->ui->state_label->text() == QStringLiteral("错误"); }, 5000));
        EXPECT_EQ(row->ui->state_label->toolTip(), c.tooltip);
    }
}

TEST(BatchPage, SavedProjectOpensWithTheSameRowsInANewPage)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString video = subtitledVideo(20);
    const QString project = dir.filePath(QStringLiteral("Show.fenrapro"));

    auto first = std::make_unique<SR_TaskListUI_main>();
    desktop.files = {video, video};
    QTest::mouseClick(button(*first, "addpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitImported(*first));
    ASSERT_EQ(first->tasks().size(), 2);
    first->tasks()[1]->set_State(3);
    first->tasks()[1]->setName("second");
    first->listWidget()->updataUI();
    // AI patches made before the project has a file.
    DraftContentObj* inpainted = first->tasks()[0];
    Mlt::Filter region(inpainted->profile, "Fenra.fullPixType");
    region.set("pixtype", 5);
    region.set_in_and_out(0, 9);
    inpainted->model->playlistAddFilter(inpainted->model->rowCount() - 1, region, false, true);
    const QString patches = inpainted->Project_getAIpatching_PATH(&region);
    ASSERT_TRUE(patches.startsWith(first->outPath()));
    QFile patch(patches + QStringLiteral("/000000.png"));
    ASSERT_TRUE(patch.open(QIODevice::WriteOnly));
    patch.close();

    // A file that cannot be written says so and keeps no project path.
    desktop.saveName = dir.filePath(QStringLiteral("missing/folder/x.fenrapro"));
    QTest::keyClick(first.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].second, "保存失败\n" + desktop.saveName + "\n" + writeErrorText(ENOENT));
    EXPECT_TRUE(first->projectPath().isEmpty());
    EXPECT_TRUE(desktop.notes.isEmpty());

    desktop.saveName = project;
    QTest::keyClick(first.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(QFile::exists(project));
    QTest::keyClick(first.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QFile::exists(project));
    EXPECT_EQ(first->projectPath(), project);
    EXPECT_EQ(desktop.notes, QStringList{"保存成功\n" + project});
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("Show"))).exists());
    // Saved in place the second time, without a dialog.
    desktop.saveName.clear();
    first->saveProject();
    EXPECT_EQ(desktop.notes.size(), 2);
    // Ctrl+S in a task's editor saves the page's project as well.
    QWidget* editor = first->listWidget()->editors().editorFor(first->tasks()[0]);
    ASSERT_NE(editor, nullptr);
    auto* timeline = editor->findChild<VideoTimeVC*>();
    ASSERT_NE(timeline, nullptr);
    QTest::keyClick(timeline, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(desktop.notes.size(), 3);
    EXPECT_EQ(desktop.notes[2], "保存成功\n" + project);

    SR_TaskListUI_main second;
    desktop.openName = project;
    QTest::keyClick(&second, Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(second.tasks().size(), 2);
    EXPECT_EQ(second.projectPath(), project);
    for (int row = 0; row < 2; ++row) {
        SR_TaskCustomItem* before = first->listWidget()->rowWidget(row);
        SR_TaskCustomItem* after = second.listWidget()->rowWidget(row);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->ui->name_label->text(), before->ui->name_label->text());
        EXPECT_EQ(after->ui->durationlabel->text(), before->ui->durationlabel->text());
        EXPECT_EQ(after->ui->state_label->text(), before->ui->state_label->text());
    }
    EXPECT_EQ(second.listWidget()->rowWidget(1)->ui->name_label->text(), "second");
    Mlt::Playlist clips = second.tasks()[0]->model->getTrackPlaylist(second.tasks()[0]->model->rowCount() - 1);
    std::unique_ptr<Mlt::Filter> reopened(clips.filter(clips.filter_count() - 1));
    ASSERT_TRUE(reopened && reopened->get("AIpatchingPatchDir"));
    const QString moved = QString::fromUtf8(reopened->get("AIpatchingPatchDir"));
    EXPECT_TRUE(moved.startsWith(dir.filePath(QStringLiteral("Show/")))) << moved.toStdString();
    EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/000000.png")));
    EXPECT_EQ(desktop.warnings.size(), 1);

    // An empty list saved after "Yes" opens again as an empty list.
    SR_TaskListUI_main empty;
    const QString emptyProject = dir.filePath(QStringLiteral("Empty.fenrapro"));
    desktop.saveName = emptyProject;
    desktop.yes = false;
    empty.saveProject();
    EXPECT_FALSE(QFile::exists(emptyProject));
    desktop.yes = true;
    empty.saveProject();
    ASSERT_TRUE(QFile::exists(emptyProject));
    desktop.openName = emptyProject;
    second.readProject();
    EXPECT_EQ(desktop.questions.last(), "打开新项目，会覆盖当前项目。是否打开");
    EXPECT_TRUE(second.tasks().isEmpty());
    EXPECT_EQ(second.listWidget()->count(), 0);
    EXPECT_EQ(desktop.warnings.size(), 1);
    EXPECT_TRUE(second.findChild<QWidget*>("Drag_ui_widget")->isVisibleTo(&second));

    // A file that is no project: one warning, the tasks stay.
    const QString broken = dir.filePath(QStringLiteral("broken.fenrapro"));
    QFile junk(broken);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("{ not json");
    junk.close();
    desktop.openName = broken;
    first->readProject();
    EXPECT_EQ(first->tasks().size(), 2);
    ASSERT_EQ(desktop.warnings.size(), 2);
    EXPECT_TRUE(desktop.warnings[1].second.startsWith("打开工程失败\n"));
}

// The project is never saved in place of a file a task reads, whatever
// its name (a hard link, a link): refused, saying whose file it is. On a
// full disk the save fails saying so, and the older project stays as it was.
TEST(BatchPage, AProjectSaveKeepsTheFilesItWouldReplace)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    SR_TaskListUI_main page;
    const QString video = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(QFile::copy(subtitledVideo(20), video));
    desktop.files = {video};
    QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitImported(page));
    ASSERT_EQ(page.tasks().size(), 1);
    const QString name = QString::fromStdString(page.tasks()[0]->getName());
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray videoBytes = file.readAll();
    file.close();

    const QString hardLink = dir.filePath(QStringLiteral("Hard.fenrapro"));
    ASSERT_EQ(::link(QFile::encodeName(video).constData(), QFile::encodeName(hardLink).constData()), 0);
    const QString link = dir.filePath(QStringLiteral("Link.fenrapro"));
    ASSERT_TRUE(QFile::link(video, link));
    for (const QString& project : {hardLink, link}) {
        SCOPED_TRACE(project.toStdString());
        desktop.warnings.clear();
        desktop.saveName = project;
        page.saveProject();
        ASSERT_EQ(desktop.warnings.size(), 1);
        EXPECT_EQ(desktop.warnings[0].second,
                  "保存失败\n" + project + " 是任务“" + name + "”的源文件,不能被替换。请另选文件名。");
        EXPECT_TRUE(page.projectPath().isEmpty());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), videoBytes);
        file.close();
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(desktop.notes.isEmpty());

    SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "no small disk to fill: " << disk.whyNotMounted().toStdString();
    const QString project = disk.filePath(QStringLiteral("Older.fenrapro"));
    desktop.saveName = project;
    page.saveProject();
    ASSERT_EQ(page.projectPath(), project);
    QFile saved(project);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray older = saved.readAll();
    saved.close();
    page.tasks()[0]->setName("renamed");
    ASSERT_TRUE(disk.fill());
    desktop.warnings.clear();
    desktop.saveName.clear(); // the other file offered is not chosen
    page.saveProject();
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].second,
              "保存失败\n" + project + "\n" + writeErrorText(ENOSPC) + "\n请另选文件保存工程。");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), older);
}

// An editor's export never takes the place of a file another task of the
// batch reads, under whatever name: refused, saying whose it is.
TEST(BatchPage, AnEditorsExportKeepsTheOtherTasksFiles)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    SR_TaskListUI_main page;
    const QString first = dir.filePath(QStringLiteral("first.mp4"));
    const QString second = dir.filePath(QStringLiteral("second.mp4"));
    ASSERT_TRUE(QFile::copy(subtitledVideo(20), first));
    ASSERT_TRUE(QFile::copy(subtitledVideo(20), second));
    desktop.files = {first, second};
    QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitImported(page));
    ASSERT_EQ(page.tasks().size(), 2);
    DraftContentObj* other = page.tasks()[1]->getUrl() == second.toStdString() ? page.tasks()[1] : page.tasks()[0];
    DraftContentObj* task = other == page.tasks()[0] ? page.tasks()[1] : page.tasks()[0];
    const QString name = QString::fromStdString(other->getName());
    const QString hardLink = dir.filePath(QStringLiteral("out.mp4"));
    ASSERT_EQ(::link(QFile::encodeName(second).constData(), QFile::encodeName(hardLink).constData()), 0);
    QFile file(second);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    QWidget* editor = page.listWidget()->editors().editorFor(task);
    ASSERT_NE(editor, nullptr);
    auto* timeline = editor->findChild<VideoTimeVC*>();
    ASSERT_NE(timeline, nullptr);
    QStringList messages;
    QString answer;
    timeline->showMessage = [&](QWidget*, const QString& text) { messages << text; };
    timeline->askExportPath = [&](QWidget*) { return answer; };
    for (const QString& path : {second, hardLink}) {
        answer = path;
        timeline->findChild<QToolButton*>(QStringLiteral("toolButton_export"))->click();
        EXPECT_FALSE(task->isBusy());
    }
    EXPECT_EQ(messages, QStringList({"导出失败：" + second + " 是任务“" + name + "”的源文件,不能被替换。请另选文件名。",
                                     "导出失败：" + hardLink + " 是任务“" + name + "”的源文件,不能被替换。请另选文件名。"}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

// A project the reader would not open again whole is not saved: the page
// says why instead of "保存成功", keeps the file it had, and saves once the
// task is back within its bounds; the project then opens whole.
TEST(BatchPage, AProjectThatWouldNotOpenAgainIsNotSavedAndThePageSaysWhy)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString video = subtitledVideo(20);
    const QString project = dir.filePath(QStringLiteral("Show.fenrapro"));
    SR_TaskListUI_main first;
    desktop.files = {video, video};
    QTest::mouseClick(button(first, "addpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitImported(first));
    ASSERT_EQ(first.tasks().size(), 2);
    DraftContentObj* task = first.tasks()[1];
    task->setName("second");
    // Filters acting on every frame of its clip, one past their bound.
    Mlt::Playlist clips = task->model->getTrackPlaylist(task->model->rowCount() - 1);
    std::unique_ptr<Mlt::Producer> cut(clips.get_clip(0));
    std::vector<std::unique_ptr<Mlt::Filter>> added;
    for (int i = kMaxFiltersAtOnce + 1 - task->counts().filtersAtOnce; i > 0; --i) {
        added.push_back(std::make_unique<Mlt::Filter>(task->profile, "brightness"));
        cut->attach(*added.back());
    }

    desktop.saveName = project;
    QTest::keyClick(&first, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].second,
              "工程未保存：第 2 个任务“second”的同一帧上起作用的滤镜超过 256 个，工程保存后将无法再打开");
    EXPECT_TRUE(desktop.notes.isEmpty());
    EXPECT_FALSE(QFile::exists(project));
    EXPECT_TRUE(first.projectPath().isEmpty());

    cut->detach(*added.back());
    QTest::keyClick(&first, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(desktop.notes, QStringList{"保存成功\n" + project});
    SR_TaskListUI_main second;
    desktop.openName = project;
    QTest::keyClick(&second, Qt::Key_I, Qt::ControlModifier);
    ASSERT_EQ(second.tasks().size(), 2);
    for (DraftContentObj* opened : second.tasks())
        EXPECT_FALSE(opened->isUnopened()) << opened->getOutInfo();
}

TEST(BatchPage, AProjectNamedWithoutItsSuffixGetsItAndKeepsItsPatches)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    SR_TaskListUI_main page;
    desktop.files = {subtitledVideo(20)};
    QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitImported(page));
    ASSERT_EQ(page.tasks().size(), 1);

    desktop.saveName = dir.filePath(QStringLiteral("Show"));
    page.saveProject();
    const QString project = dir.filePath(QStringLiteral("Show.fenrapro"));
    EXPECT_EQ(page.projectPath(), project);
    EXPECT_TRUE(QFileInfo(project).isFile());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("Show"))).isDir());
    EXPECT_EQ(desktop.notes, QStringList{"保存成功\n" + project});
    // The AI patches of a region go into the project folder.
    DraftContentObj* task = page.tasks()[0];
    Mlt::Filter region(task->profile, "Fenra.fullPixType");
    region.set("pixtype", 5);
    region.set_in_and_out(0, 9);
    task->model->playlistAddFilter(task->model->rowCount() - 1, region, false, true);
    const QString patches = task->Project_getAIpatching_PATH(&region);
    EXPECT_TRUE(patches.startsWith(dir.filePath(QStringLiteral("Show/")))) << patches.toStdString();
    EXPECT_TRUE(QFileInfo(patches).isDir());

    // A project file that has no suffix (made elsewhere) gets a folder of
    // its own rather than none.
    const QString bare = dir.filePath(QStringLiteral("legacy"));
    ASSERT_TRUE(QFile::copy(project, bare));
    desktop.openName = bare;
    desktop.yes = true;
    page.readProject();
    ASSERT_EQ(page.tasks().size(), 1);
    Mlt::Filter other(page.tasks()[0]->profile, "Fenra.fullPixType");
    other.set("pixtype", 5);
    other.set_in_and_out(0, 9);
    page.tasks()[0]->model->playlistAddFilter(page.tasks()[0]->model->rowCount() - 1, other, false, true);
    const QString legacyPatches = page.tasks()[0]->Project_getAIpatching_PATH(&other);
    EXPECT_TRUE(legacyPatches.startsWith(dir.filePath(QStringLiteral("legacy_files/")))) << legacyPatches.toStdString();
    EXPECT_TRUE(QFileInfo(bare).isFile());
    EXPECT_TRUE(desktop.warnings.isEmpty());
}

// Each refused file is named with the probe's reason, in Chinese.
TEST(BatchPage, RefusedFilesAreListedWithTheirReasons)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    const QString empty = dir.filePath(QStringLiteral("empty.mp4"));
    const QString sound = dir.filePath(QStringLiteral("sound.m4a"));
    for (const QString& path : {text, empty}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (path == text)
            file.write("not a video\n");
    }
    ASSERT_EQ(QProcess::execute(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                          "sine=duration=1", "-c:a", "aac", sound}),
              0);

    SR_TaskListUI_main page;
    desktop.files = {text, empty, sound, subtitledVideo(20)};
    QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitImported(page));
    EXPECT_EQ(page.tasks().size(), 1);
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].first, "以下文件不能导入");
    const QStringList lines = desktop.warnings[0].second.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{"以下文件不能导入", text + "（不支持本文件：无法识别的格式）",
                                  empty + "（不支持本文件：文件为空）",
                                  sound + "（没有画面信息不能导入：只有声音，没有视频画面）"}))
        << desktop.warnings[0].second.toStdString();
}

// A path holding a character a project file cannot hold is refused where
// it is chosen, with the reason: a video added, a moved video pointed at, the
// output folder and the project's own name. What was taken saves and opens
// again whole.
TEST(BatchPage, PathsATaskCouldNotKeepAreRefusedWhereTheyAreChosen)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString video = subtitledVideo(12);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("media"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("moved"))));
    const QString good = dir.filePath(QStringLiteral("media/good.mp4"));
    const QString bad = dir.filePath(QStringLiteral("media/a\x01" "b.mp4"));
    const QString badToo = dir.filePath(QStringLiteral("moved/c\x0b" "d.mp4"));
    for (const QString& path : {good, bad, badToo})
        ASSERT_TRUE(QFile::copy(video, path));
    const QString reason = QStringLiteral("路径含有工程文件无法保存的字符（%1），请先给文件或文件夹改名");
    const QString project = dir.filePath(QStringLiteral("Show.fenrapro"));
    {
        SR_TaskListUI_main first;
        desktop.files = {bad, good};
        QTest::mouseClick(button(first, "addpushButton"), Qt::LeftButton);
        ASSERT_TRUE(waitImported(first));
        ASSERT_EQ(first.tasks().size(), 1);
        ASSERT_EQ(desktop.warnings.size(), 1);
        EXPECT_EQ(desktop.warnings[0].second,
                  "以下文件不能导入\n" + bad + "（不支持本文件：" + reason.arg("U+0001") + "）\n");

        const QString named = dir.filePath(QStringLiteral("P\x01.fenrapro"));
        desktop.saveName = named;
        EXPECT_FALSE(first.saveProject());
        ASSERT_EQ(desktop.warnings.size(), 2);
        EXPECT_EQ(desktop.warnings[1].second, "工程未保存：" + reason.arg("U+0001"));
        EXPECT_FALSE(QFile::exists(named));
        EXPECT_TRUE(first.projectPath().isEmpty());

        const QString outPath = first.outPath();
        desktop.folder = dir.filePath(QStringLiteral("out\x1f"));
        ASSERT_TRUE(QDir().mkpath(desktop.folder));
        first.setOutPath();
        ASSERT_EQ(desktop.warnings.size(), 3);
        EXPECT_EQ(desktop.warnings[2].second, "无法使用这个输出目录：" + reason.arg("U+001F"));
        EXPECT_EQ(first.outPath(), outPath);

        desktop.saveName = project;
        EXPECT_TRUE(first.saveProject());
    }
    ASSERT_TRUE(QFile::rename(good, dir.filePath(QStringLiteral("moved/good.mp4"))));

    SR_TaskListUI_main page;
    desktop.openName = project;
    page.readProject();
    ASSERT_EQ(page.tasks().size(), 1);
    ASSERT_TRUE(page.tasks()[0]->waitsForMedia());
    const qsizetype warned = desktop.warnings.size();
    SR_TaskCustomItem* row = page.listWidget()->rowWidget(0);
    desktop.openName = badToo;
    QTest::mouseClick(row->ui->Relink_pushButton, Qt::LeftButton);
    ASSERT_EQ(desktop.warnings.size(), warned + 1);
    EXPECT_TRUE(desktop.warnings.last().second.startsWith("不能使用这个文件：\n" + badToo));
    EXPECT_TRUE(desktop.warnings.last().second.contains(reason.arg("U+000B")));
    EXPECT_TRUE(page.tasks()[0]->waitsForMedia());

    desktop.openName = dir.filePath(QStringLiteral("moved/good.mp4"));
    QTest::mouseClick(row->ui->Relink_pushButton, Qt::LeftButton);
    ASSERT_FALSE(page.tasks()[0]->waitsForMedia());
    desktop.saveName.clear();
    EXPECT_TRUE(page.saveProject());
    SR_TaskListUI_main again;
    desktop.openName = project;
    again.readProject();
    ASSERT_EQ(again.tasks().size(), 1);
    EXPECT_FALSE(again.tasks()[0]->isUnopened()) << again.tasks()[0]->getOutInfo();
    EXPECT_FALSE(again.tasks()[0]->waitsForMedia());
}

TEST(BatchPage, BusyTasksAreNeitherDeletedResetNorReplaced)
{
    DesktopRecorder desktop;
    SR_TaskListUI_main page;
    desktop.files = {subtitledVideo(20)};
    page.openFile();
    ASSERT_TRUE(waitImported(page));
    ASSERT_EQ(page.tasks().size(), 1);
    DraftContentObj* task = page.tasks()[0];
    // Made off the GUI thread, it lives on it now with all it holds.
    EXPECT_EQ(task->thread(), QThread::currentThread());
    EXPECT_EQ(task->model->thread(), QThread::currentThread());
    EXPECT_EQ(task->refreshTimer.thread(), QThread::currentThread());
    EXPECT_EQ(task->parent(), &page);
    task->set_State(3);

    task->beginJob();
    page.listWidget()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    page.del_obj();
    EXPECT_EQ(page.tasks().size(), 1);
    page.listWidget()->resetObj(1);
    EXPECT_EQ(task->getState(), 3);
    desktop.yes = true;
    desktop.openName = QStringLiteral("/nonexistent.fenrapro");
    page.readProject();
    EXPECT_EQ(page.tasks().size(), 1);
    ASSERT_EQ(desktop.warnings.size(), 3);
    for (const auto& w : desktop.warnings)
        EXPECT_TRUE(w.second.contains(QString::fromStdString(task->getName()))) << w.second.toStdString();
    EXPECT_TRUE(desktop.questions.isEmpty());
    task->endJob();

    page.listWidget()->resetObj(1);
    EXPECT_EQ(task->getState(), 1);
    page.del_obj();
    EXPECT_TRUE(page.tasks().isEmpty());
    EXPECT_TRUE(page.findChild<QWidget*>("Drag_ui_widget")->isVisibleTo(&page));
}

// After a batch, "重置分析和导出状态" chosen from the rows' menu makes the
// rows wait again, one row alone and several at once: "开始" analyses and
// exports them again, each into a new file, and the other rows stay done.
TEST(BatchPage, AFullResetFromTheMenuRunsFinishedRowsAgain)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(output));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("media"))));
    QStringList videos;
    for (int i = 1; i <= 4; ++i) {
        videos << dir.filePath(QStringLiteral("media/v%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(subtitledVideo(12), videos.last()));
    }
    SR_TaskListUI_main page;
    page.resize(1006, 747);
    page.show();
    desktop.folder = output;
    page.setOutPath();
    ASSERT_TRUE(addedThroughTheDialog(page, desktop, videos));
    ASSERT_EQ(page.tasks().size(), 4);
    QTest::mouseClick(button(page, "runpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitBatchEnd(page));
    for (int row = 0; row < 4; ++row)
        ASSERT_EQ(stateWord(page, row), "完成") << row;
    ASSERT_EQ(mp4Files(output).size(), 4);

    const struct {
        const char* name;
        int first;
        int last;
    } selections[] = {{"one row", 2, 2}, {"several rows", 0, 3}};
    for (const auto& c : selections) {
        SCOPED_TRACE(c.name);
        SR_TaskQListWidget* list = page.listWidget();
        list->setCurrentRow(c.first, QItemSelectionModel::ClearAndSelect);
        for (int row = c.first + 1; row <= c.last; ++row)
            list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
        QMenu menu;
        list->fillContextMenu(&menu);
        QAction* reset = nullptr;
        for (QAction* action : menu.actions())
            if (action->text() == QStringLiteral("重置分析和导出状态"))
                reset = action;
        ASSERT_NE(reset, nullptr);
        reset->trigger();

        QStringList before;
        for (int row = 0; row < 4; ++row) {
            const bool again = row >= c.first && row <= c.last;
            EXPECT_EQ(stateWord(page, row), again ? "读取" : "完成") << row;
            EXPECT_EQ(page.tasks()[row]->analyseState.load(), again ? 1 : 3) << row;
            ASSERT_EQ(page.tasks()[row]->outFiles.size(), 1u);
            before << QString::fromStdString(page.tasks()[row]->outFiles[0]);
        }
        const qsizetype filesBefore = mp4Files(output).size();
        QTest::mouseClick(button(page, "runpushButton"), Qt::LeftButton);
        EXPECT_TRUE(page.isBatchRunning());
        ASSERT_TRUE(waitBatchEnd(page));
        EXPECT_TRUE(desktop.warnings.isEmpty()) << desktop.warnings.value(0).second.toStdString();
        desktop.warnings.clear();
        for (int row = 0; row < 4; ++row) {
            const bool again = row >= c.first && row <= c.last;
            EXPECT_EQ(stateWord(page, row), "完成") << row;
            EXPECT_EQ(page.tasks()[row]->analyseState.load(), 3) << row;
            EXPECT_EQ(page.tasks()[row]->exportFileState.load(), 3) << row;
            ASSERT_EQ(page.tasks()[row]->outFiles.size(), 1u);
            const QString file = QString::fromStdString(page.tasks()[row]->outFiles[0]);
            EXPECT_EQ(file != before[row], again) << row;
            EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
        }
        EXPECT_EQ(mp4Files(output).size(), filesBefore + (c.last - c.first + 1));
    }
}

TEST(BatchPage, OutputFolderFallsBackWhenTheStoredOneIsNoWritableFolder)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString expected = PrivateDesktopFolders::videos() + QStringLiteral("/Fenra/export");
    {
        QSettings settings(ORGANIZATION_Name, APPLICATION_Name);
        settings.setValue("sr_info/sr_outpath", plain);
    }
    SR_TaskListUI_main page;
    EXPECT_EQ(page.outPath(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    QTest::mouseClick(button(page, "outpath_label_pushButton"), Qt::LeftButton);
    EXPECT_EQ(desktop.openedFolders, QList<QUrl>{QUrl::fromLocalFile(expected)});

    desktop.folder = dir.path();
    page.setOutPath();
    EXPECT_EQ(page.outPath(), dir.path());
    SR_TaskListUI_main next;
    EXPECT_EQ(next.outPath(), dir.path());
}

// An output folder the batch cannot write into is refused when it is picked,
// with the reason, and nothing is stored; one picked earlier that became so
// since (its disk turned read-only) is said when the page comes up, with the
// folder the videos go to instead, and stays stored (it may come back).
TEST(BatchPage, AnUnusableOutputFolderIsRefusedOrSaidNeverSwappedSilently)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    SmallDisk picked;
    SmallDisk readOnly;
    if (!picked.mounted() || !readOnly.mounted())
        GTEST_SKIP() << "no disk of its own: " << picked.whyNotMounted().toStdString();
    ASSERT_TRUE(readOnly.makeReadOnly());
    QSettings settings(ORGANIZATION_Name, APPLICATION_Name);
    const QVariant before = settings.value("sr_info/sr_outpath");
    const auto restore = qScopeGuard([&] { settings.setValue("sr_info/sr_outpath", before); });
    const QString defaultFolder = PrivateDesktopFolders::videos() + QStringLiteral("/Fenra/export");
    const auto stored = [] { return QSettings(ORGANIZATION_Name, APPLICATION_Name).value("sr_info/sr_outpath").toString(); };
    {
        SR_TaskListUI_main page;
        desktop.folder = picked.path();
        page.setOutPath();
        ASSERT_EQ(page.outPath(), picked.path());
    }
    QCoreApplication::sendPostedEvents();
    desktop.warnings.clear();

    const QString file = dir.filePath(QStringLiteral("a file"));
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const struct
    {
        QString folder;
        QString reason;
    } cases[] = {{readOnly.path(), QStringLiteral("所在的磁盘是只读的，不能写入（%1）").arg(QString::fromLocal8Bit(std::strerror(EROFS)))},
                 {file, writeErrorText(ENOTDIR)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        SR_TaskListUI_main page;
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(page.outPath(), picked.path());
        ASSERT_TRUE(desktop.warnings.isEmpty());
        desktop.folder = c.folder;
        page.setOutPath();
        ASSERT_EQ(desktop.warnings.size(), 1);
        EXPECT_EQ(desktop.warnings[0].second, "无法使用这个输出目录：" + c.reason);
        EXPECT_EQ(page.outPath(), picked.path());
        EXPECT_EQ(stored(), picked.path());
        desktop.warnings.clear();
    }

    // The disk of the folder picked turns read-only between two starts.
    ASSERT_TRUE(picked.makeReadOnly());
    SR_TaskListUI_main page;
    EXPECT_EQ(page.outPath(), defaultFolder);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].second,
              QStringLiteral("保存的输出目录无法使用：%1（%2）\n视频将输出到：%3\n请点“选择”另选输出目录。")
                  .arg(picked.path(), writeErrorText(EROFS), defaultFolder));
    EXPECT_EQ(stored(), picked.path());
}

// Every file and folder dialog of the page, the project ones included,
// starts in the videos folder, or at home when there is none; the project
// save proposes a name there.
TEST(BatchPage, DialogsStartInTheVideosFolderOrAtHome)
{
    DesktopRecorder desktop;
    desktop.yes = true; // saving the empty list goes on to the dialog
    SR_TaskListUI_main page;
    const QString videos = PrivateDesktopFolders::videos();
    const auto restore = qScopeGuard([&] { QDir().mkpath(videos); });
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "with a videos folder" : "without one");
        if (!present)
            ASSERT_TRUE(QDir(videos).removeRecursively());
        ASSERT_EQ(QFileInfo(videos).isDir(), present);
        desktop.caption.clear();
        desktop.startFolders.clear();
        desktop.fileFilters.clear();
        QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
        QTest::mouseClick(button(page, "out_path_pushButton"), Qt::LeftButton);
        QTest::keyClick(&page, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(&page, Qt::Key_I, Qt::ControlModifier);
        EXPECT_EQ(desktop.caption.join(" | ").toStdString(), "选择视频文件 | 选择默认保存目录 | 保存工程 | 打开工程");
        // What the page says itself is in the window's language.
        EXPECT_EQ(desktop.fileFilters.join(" | ").toStdString(), "工程文件 (*.fenrapro) | 工程文件 (*.fenrapro)");
        const QString folder = present ? videos : QDir::homePath();
        EXPECT_EQ(desktop.startFolders.join(" | ").toStdString(),
                  QStringList({folder, folder, folder + "/工程.fenrapro", folder}).join(" | ").toStdString());
    }
}

TEST(BatchPage, RowsOutOfViewRefreshTheirStateAndTheRestWhenSeen)
{
    DesktopRecorder desktop;
    DraftContentObj seen;
    DraftContentObj far;
    seen.set_State(1);
    far.set_State(1);
    QList<DraftContentObj*> tasks;
    for (int i = 0; i < 40; ++i)
        tasks << &seen;
    tasks << &far;
    SR_TaskQListWidget list;
    list.resize(600, 300);
    list.addData(&tasks);
    list.reloadData();
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    SR_TaskCustomItem* last = list.rowWidget(40);
    ASSERT_EQ(last->ui->name_label->text(), "name");

    far.set_State(2);
    far.setProgress(0.5);
    far.setName("far away");
    list.updataUI();
    EXPECT_EQ(last->ui->state_label->text(), "运行中");
    EXPECT_EQ(last->ui->progressBar->value(), 50);
    EXPECT_EQ(last->ui->name_label->text(), "name");
    EXPECT_TRUE(last->detailsStale);

    list.scrollToBottom();
    EXPECT_EQ(last->ui->name_label->text(), "far away");
    EXPECT_FALSE(last->detailsStale);
}

// A project of five tasks two of whose videos were moved opens with all five:
// the two wait in the error state with their reason and a "重新链接" button,
// the page names them; one is pointed at its moved file and opens; saving
// writes five tasks, the one still waiting exactly as it was read.
TEST(BatchPage, TasksWhoseVideosMovedAreKeptRelinkedAndSavedUnchanged)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("media"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("moved"))));
    QStringList videos;
    for (int i = 1; i <= 5; ++i) {
        videos << dir.filePath(QStringLiteral("media/v%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(subtitledVideo(10 + i), videos.last()));
    }
    const QString project = dir.filePath(QStringLiteral("Show.fenrapro"));
    QStringList savedXml;
    QStringList durations;
    {
        SR_TaskListUI_main first;
        desktop.files = videos;
        QTest::mouseClick(button(first, "addpushButton"), Qt::LeftButton);
        ASSERT_TRUE(waitImported(first));
        ASSERT_EQ(first.tasks().size(), 5);
        for (int row = 0; row < 5; ++row)
            durations << first.listWidget()->rowWidget(row)->ui->durationlabel->text();
        desktop.saveName = project;
        first.saveProject();
        ASSERT_TRUE(QFile::exists(project));
        for (DraftContentObj* task : first.tasks())
            savedXml << task->saveXML();
    }
    for (int i : {2, 4})
        ASSERT_TRUE(QFile::rename(videos[i - 1], dir.filePath(QStringLiteral("moved/v%1.mp4").arg(i))));

    SR_TaskListUI_main page;
    desktop.openName = project;
    page.readProject();
    ASSERT_EQ(page.tasks().size(), 5);
    EXPECT_FALSE(page.hasUnsavedChanges()); // as opened
    ASSERT_EQ(desktop.warnings.size(), 1);
    EXPECT_EQ(desktop.warnings[0].second, "以下任务找不到视频文件，可在任务行点“重新链接”指定新位置：\nv2："
                                              + videos[1] + "\nv4：" + videos[3]);
    for (int row = 0; row < 5; ++row) {
        SR_TaskCustomItem* widget = page.listWidget()->rowWidget(row);
        const bool moved = row == 1 || row == 3;
        EXPECT_EQ(page.tasks()[row]->waitsForMedia(), moved) << row;
        EXPECT_EQ(widget->ui->Relink_pushButton->isVisibleTo(widget), moved) << row;
        EXPECT_EQ(page.tasks()[row]->getState(), moved ? 5 : 1) << row;
        EXPECT_EQ(widget->ui->name_label->text(), QStringLiteral("v%1").arg(row + 1));
        if (moved) {
            TaskRowLook error;
            ASSERT_TRUE(taskRowLook(5, 0, &error));
            EXPECT_EQ(widget->ui->state_label->text(), error.stateText);
            EXPECT_TRUE(widget->ui->state_label->toolTip().contains(videos[row])) << row;
            EXPECT_TRUE(widget->ui->info_label->text().contains(QStringLiteral("v%1.mp4").arg(row + 1)));
            EXPECT_EQ(widget->ui->durationlabel->text(), QStringLiteral("--:--:--:--"));
        } else {
            EXPECT_EQ(widget->ui->durationlabel->text(), durations[row]);
        }
    }

    // A file that is no video is refused with its reason; the task still waits.
    desktop.openName = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile text(desktop.openName);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("no video\n");
    }
    SR_TaskCustomItem* second = page.listWidget()->rowWidget(1);
    QTest::mouseClick(second->ui->Relink_pushButton, Qt::LeftButton);
    ASSERT_EQ(desktop.warnings.size(), 2);
    EXPECT_TRUE(desktop.warnings[1].second.startsWith("不能使用这个文件：\n" + desktop.openName));
    EXPECT_TRUE(page.tasks()[1]->waitsForMedia());
    EXPECT_FALSE(page.hasUnsavedChanges()); // a refused file changes nothing

    desktop.openName = dir.filePath(QStringLiteral("moved/v2.mp4"));
    desktop.startFolders.clear();
    QTest::mouseClick(second->ui->Relink_pushButton, Qt::LeftButton);
    // Where the page's other dialogs start, not the program's working folder.
    EXPECT_EQ(desktop.startFolders, QStringList{SR_TaskListUI_main::dialogFolder()});
    EXPECT_EQ(desktop.warnings.size(), 2);
    EXPECT_FALSE(page.tasks()[1]->waitsForMedia());
    EXPECT_FALSE(second->ui->Relink_pushButton->isVisibleTo(second));
    EXPECT_EQ(second->ui->durationlabel->text(), durations[1]);
    EXPECT_EQ(page.tasks()[1]->getState(), 1);
    EXPECT_EQ(page.tasks()[1]->getName(), "v2");
    EXPECT_TRUE(page.hasUnsavedChanges()); // relinked

    desktop.saveName.clear();
    EXPECT_TRUE(page.saveProject());
    EXPECT_FALSE(page.hasUnsavedChanges());
    QFile file(project);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray contents =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("project_contents")).toArray();
    ASSERT_EQ(contents.size(), 5);
    EXPECT_EQ(contents[3].toObject().value(QStringLiteral("xml")).toString(), savedXml[3]);
    const QString relinked = contents[1].toObject().value(QStringLiteral("xml")).toString();
    EXPECT_TRUE(relinked.contains(dir.filePath(QStringLiteral("moved/v2.mp4"))));
    EXPECT_FALSE(relinked.contains(videos[1]));
}

namespace {
// Shows the page's warnings as real message boxes and looks at the screen
// while one is up: the box answers to its button once no progress window of
// the page is left, or when one showed over it.
struct MessageWatch
{
    QStringList texts;
    bool onTop = true;          // the message was the active modal window
    bool progressShown = false; // a progress window was visible over it
    bool progressLeft = false;  // one still there when the message was answered
    bool answered = true;       // its 确定 took the click

    MessageWatch()
    {
        WorkspaceDesktop::instance().warn = [this](QWidget* parent, const QString& title, const QString& text) {
            texts << text;
            QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
            QDeadlineTimer deadline(30000);
            QTimer look;
            QObject::connect(&look, &QTimer::timeout, &box, [&] {
                if (!box.isVisible())
                    return;
                const QList<QProgressDialog*> progress = parent->findChildren<QProgressDialog*>();
                onTop = onTop && QApplication::activeModalWidget() == &box;
                for (QProgressDialog* dialog : progress)
                    progressShown = progressShown || dialog->isVisible();
                if (!progress.isEmpty() && !progressShown && !deadline.hasExpired())
                    return;
                look.stop();
                progressLeft = !progress.isEmpty();
                QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
                if (box.isVisible()) {
                    answered = false;
                    box.done(QMessageBox::Ok);
                }
            });
            look.start(10);
            box.exec();
        };
    }
};
} // namespace

// A progress window is gone when its work ends, before the message about
// that work: the message is on top and takes its answer.
TEST(BatchPage, AProgressWindowIsGoneBeforeTheMessageAboutItsWork)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("media"))));
    QStringList videos;
    for (int i = 1; i <= 4; ++i) {
        videos << dir.filePath(QStringLiteral("media/v%1.mp4").arg(i));
        ASSERT_TRUE(QFile::copy(subtitledVideo(10), videos.last()));
    }
    const QString project = dir.filePath(QStringLiteral("Show.fenrapro"));
    {
        SR_TaskListUI_main first;
        ASSERT_TRUE(addedThroughTheDialog(first, desktop, videos));
        desktop.saveName = project;
        ASSERT_TRUE(first.saveProject());
    }
    // The videos moved: the opening is quick, well within its progress
    // window's delay.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(QFile::rename(videos[i], dir.filePath(QStringLiteral("v%1.mp4").arg(i + 1))));
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile text(notes);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a video\n");
    }

    const struct {
        const char* name;
        std::function<void(SR_TaskListUI_main&)> work;
        const char* message;
    } cases[] = {
        {"a project whose videos moved",
         [&](SR_TaskListUI_main& page) {
             desktop.openName = project;
             page.readProject();
         },
         "以下任务找不到视频文件，可在任务行点“重新链接”指定新位置："},
        {"videos added with a file that is none",
         [&](SR_TaskListUI_main& page) {
             desktop.files = {dir.filePath(QStringLiteral("v1.mp4")), notes};
             page.openFile();
             ASSERT_TRUE(waitImported(page));
         },
         "以下文件不能导入"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SR_TaskListUI_main page;
        page.resize(1006, 747);
        page.show();
        MessageWatch watch;
        c.work(page);
        ASSERT_EQ(watch.texts.size(), 1);
        EXPECT_TRUE(watch.texts[0].startsWith(QString::fromUtf8(c.message))) << watch.texts[0].toStdString();
        EXPECT_TRUE(watch.onTop);
        EXPECT_FALSE(watch.progressShown);
        EXPECT_FALSE(watch.progressLeft);
        EXPECT_TRUE(watch.answered);
    }
}

namespace {
QByteArray projectWith(const QJsonArray& contents)
{
    QJsonObject root;
    root[QStringLiteral("version")] = 1.1;
    root[QStringLiteral("project_contents")] = contents;
    return QJsonDocument(root).toJson();
}

QJsonObject projectEntry(int index, const QString& xml)
{
    return QJsonObject{{QStringLiteral("index"), index}, {QStringLiteral("xml"), xml}};
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
} // namespace

// Entries of a project that cannot be read are not lost: a task whose luma
// map was moved and a text without a timeline wait in the error state, named
// by the page, and the next save writes them back as they were read. An
// entry that is no task at all cannot be kept: the page then does not take
// the file for its project, and the next save asks for a file of its own.
TEST(BatchPage, ProjectEntriesThatCannotBeReadAreSavedAsRead)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("v.mp4"));
    ASSERT_TRUE(QFile::copy(subtitledVideo(12), video));
    QString good;
    {
        SR_TaskListUI_main first;
        desktop.files = {video};
        QTest::mouseClick(button(first, "addpushButton"), Qt::LeftButton);
        ASSERT_TRUE(waitImported(first));
        ASSERT_EQ(first.tasks().size(), 1);
        good = first.tasks()[0]->saveXML();
    }
    const int end = int(good.lastIndexOf(QStringLiteral("</tractor>")));
    ASSERT_GT(end, 0);
    const QString luma = QString(good).insert(
        end, QStringLiteral("<transition id=\"wipe\"><property name=\"mlt_service\">luma</property>"
                            "<property name=\"resource\">%1</property></transition>")
                 .arg(dir.filePath(QStringLiteral("moved/wipe.pgm"))));
    const QString lone = QStringLiteral("<mlt><producer id=\"p\"><property name=\"resource\">red</property>"
                                        "<property name=\"mlt_service\">color</property></producer></mlt>");
    const QString project = dir.filePath(QStringLiteral("Kept.fenrapro"));
    ASSERT_TRUE(writeBytes(project, projectWith({projectEntry(0, good), projectEntry(1, luma), projectEntry(2, lone)})));

    SR_TaskListUI_main page;
    desktop.openName = project;
    page.readProject();
    ASSERT_EQ(page.tasks().size(), 3);
    EXPECT_FALSE(page.tasks()[0]->isUnopened());
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        DraftContentObj* task = page.tasks()[row];
        EXPECT_TRUE(task->isUnopened());
        EXPECT_FALSE(task->waitsForMedia());
        EXPECT_EQ(task->getState(), 5);
        SR_TaskCustomItem* widget = page.listWidget()->rowWidget(row);
        EXPECT_FALSE(widget->ui->Relink_pushButton->isVisibleTo(widget));
        EXPECT_EQ(widget->ui->durationlabel->text(), QStringLiteral("--:--:--:--"));
    }
    ASSERT_EQ(desktop.warnings.size(), 1);
    const QString said = desktop.warnings[0].second;
    EXPECT_TRUE(said.startsWith("以下任务无法读取，已按原样保留，保存工程时照原样写回：\n")) << said.toStdString();
    EXPECT_TRUE(said.contains("luma")) << said.toStdString();

    // Saved over the file it was read from, and read again: all three.
    desktop.saveName.clear();
    page.saveProject();
    const QJsonArray saved =
        QJsonDocument::fromJson(fileBytes(project)).object().value(QStringLiteral("project_contents")).toArray();
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[1].toObject().value(QStringLiteral("xml")).toString(), luma);
    EXPECT_EQ(saved[2].toObject().value(QStringLiteral("xml")).toString(), lone);
    {
        SR_TaskListUI_main again;
        again.readProject();
        ASSERT_EQ(again.tasks().size(), 3);
        EXPECT_TRUE(again.tasks()[1]->isUnopened());
        EXPECT_EQ(again.tasks()[1]->saveXML(), luma);
    }

    // An entry that is no task: skipped, said, and the file not saved over.
    const QByteArray damaged = projectWith({projectEntry(0, good), QJsonValue(3)});
    ASSERT_TRUE(writeBytes(project, damaged));
    desktop.yes = true;
    page.readProject();
    ASSERT_EQ(page.tasks().size(), 1);
    ASSERT_EQ(desktop.warnings.size(), 3);
    EXPECT_TRUE(desktop.warnings.last().second.contains("以下内容无法读取，已跳过：\n工程文件中有一个任务的内容无效"))
        << desktop.warnings.last().second.toStdString();
    const QString copy = dir.filePath(QStringLiteral("Copy.fenrapro"));
    desktop.saveName = copy;
    page.saveProject();
    EXPECT_EQ(fileBytes(project), damaged);
    EXPECT_TRUE(QFile::exists(copy));
}

// The project is written under the name the page gives the dialog's answer:
// a file of that name is asked about, by its name, and kept on No; a free
// one is taken without a question. A project its owner made read-only is
// refused, said as such, and stays as it was (saved in place: below).
TEST(BatchPage, AProjectSaveAsksAboutTheFileItReplacesAndKeepsAReadOnlyOne)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString video = subtitledVideo(20);
    const QByteArray older = "an older project";
    const struct
    {
        const char* name;
        const char* answer;    // the dialog's
        const char* existing;  // a file there before, with `mode`, if any
        mode_t mode;
        bool yes;
        const char* written;   // the file the page writes, or asks about
        bool asked;
        bool saved;
    } cases[] = {
        {"another suffix, kept", "clip.mp4", "clip.mp4.fenrapro", 0644, false, "clip.mp4.fenrapro", true, false},
        {"another suffix, replaced", "cut.mp4", "cut.mp4.fenrapro", 0644, true, "cut.mp4.fenrapro", true, true},
        {"the dialog's own name", "Show.fenrapro", "Show.fenrapro", 0640, true, "Show.fenrapro", true, true},
        {"a free name", "fresh.mp4", nullptr, 0, false, "fresh.mp4.fenrapro", false, true},
        {"a read-only project", "locked.fenrapro", "locked.fenrapro", 0444, true, "locked.fenrapro", false, false},
        {"a read-only one named otherwise", "sealed", "sealed.fenrapro", 0444, true, "sealed.fenrapro", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SR_TaskListUI_main page;
        ASSERT_TRUE(addedThroughTheDialog(page, desktop, {video}));
        ASSERT_EQ(page.tasks().size(), 1);
        const QString written = dir.filePath(QLatin1String(c.written));
        const QString existing = c.existing ? dir.filePath(QLatin1String(c.existing)) : written;
        if (c.existing) {
            ASSERT_TRUE(writeBytes(existing, older));
            ASSERT_EQ(chmod(QFile::encodeName(existing).constData(), c.mode), 0);
        }
        desktop.saveName = dir.filePath(QLatin1String(c.answer));
        desktop.yes = c.yes;
        desktop.questions.clear();
        desktop.warnings.clear();
        desktop.notes.clear();

        EXPECT_EQ(page.saveProject(), c.saved);
        EXPECT_EQ(desktop.questions,
                  c.asked ? QStringList{written + QStringLiteral(" 已存在,要替换它吗?")} : QStringList());
        EXPECT_EQ(page.projectPath(), c.saved ? written : QString());
        EXPECT_EQ(desktop.notes, c.saved ? QStringList{"保存成功\n" + written} : QStringList());
        const bool readOnly = c.mode == 0444;
        if (readOnly) {
            ASSERT_EQ(desktop.warnings.size(), 1);
            EXPECT_EQ(desktop.warnings[0].second, "保存失败\n" + written + "\n文件为只读");
        } else {
            EXPECT_TRUE(desktop.warnings.isEmpty());
        }
        struct stat after {};
        ASSERT_EQ(stat(QFile::encodeName(existing).constData(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.existing ? c.mode : usualFileMode());
        EXPECT_EQ(fileBytes(existing) == older, !c.saved);
        if (c.saved)
            EXPECT_TRUE(fileBytes(written).startsWith('{'));
    }
}

// A save in place that the file refuses (its owner made it read-only, a file
// took its project folder's name) says why and offers another file before
// anything is lost, proposing a free name beside it: cancelled, nothing is
// written and the project stays the one it was; chosen, the project is
// saved there and saved there from then on.
TEST(BatchPage, ASaveInPlaceThatIsRefusedOffersAnotherFile)
{
    DesktopRecorder desktop;
    const QString video = subtitledVideo(20);
    const struct
    {
        const char* name;
        std::function<void(const QString& project)> refuse;
        std::function<QString(const QString& project)> reason;
    } cases[] = {
        {"made read-only",
         [](const QString& project) { ASSERT_EQ(chmod(QFile::encodeName(project).constData(), 0444), 0); },
         [](const QString& project) { return "保存失败\n" + project + "\n文件为只读"; }},
        {"a file in its folder's place",
         [](const QString& project) {
             const QString folder = project.chopped(int(qstrlen(".fenrapro")));
             ASSERT_TRUE(QDir(folder).removeRecursively());
             ASSERT_TRUE(writeBytes(folder, "a file"));
         },
         [](const QString& project) {
             return "保存失败\n" + project.chopped(int(qstrlen(".fenrapro")))
                 + " 已被一个文件占用，不能用作工程文件夹（存放 AI 补丁）。请换一个工程名。";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SR_TaskListUI_main page;
        ASSERT_TRUE(addedThroughTheDialog(page, desktop, {video}));
        const QString project = dir.filePath(QStringLiteral("InPlace.fenrapro"));
        desktop.saveName = project;
        ASSERT_TRUE(page.saveProject());
        const QByteArray saved = fileBytes(project);
        c.refuse(project);
        const QFile::Permissions permissions = QFileInfo(project).permissions();
        ASSERT_TRUE(addedThroughTheDialog(page, desktop, {video}));
        ASSERT_EQ(page.tasks().size(), 2);

        desktop.saveName.clear();
        desktop.caption.clear();
        desktop.startFolders.clear();
        desktop.warnings.clear();
        desktop.notes.clear();
        EXPECT_FALSE(page.saveProject());
        ASSERT_EQ(desktop.warnings.size(), 1);
        EXPECT_EQ(desktop.warnings[0].second.toStdString(), (c.reason(project) + "\n请另选文件保存工程。").toStdString());
        EXPECT_EQ(desktop.caption.join(" | ").toStdString(), "保存工程");
        EXPECT_EQ(desktop.startFolders.join(" | ").toStdString(),
                  dir.filePath(QStringLiteral("InPlace_1.fenrapro")).toStdString());
        EXPECT_TRUE(desktop.notes.isEmpty());
        EXPECT_EQ(fileBytes(project), saved);
        EXPECT_EQ(QFileInfo(project).permissions(), permissions);
        EXPECT_EQ(page.projectPath(), project);
        EXPECT_TRUE(page.hasUnsavedChanges());

        const QString other = dir.filePath(QStringLiteral("Other.fenrapro"));
        desktop.saveName = other;
        EXPECT_TRUE(page.saveProject());
        EXPECT_EQ(page.projectPath(), other);
        EXPECT_EQ(desktop.notes, QStringList{"保存成功\n" + other});
        EXPECT_EQ(QJsonDocument::fromJson(fileBytes(other)).object().value("project_contents").toArray().size(), 2);
        EXPECT_EQ(fileBytes(project), saved);
        EXPECT_FALSE(page.hasUnsavedChanges());
        desktop.caption.clear();
        EXPECT_TRUE(page.saveProject());
        EXPECT_TRUE(desktop.caption.isEmpty()); // in place, as before
    }
}

// The project folder (NAME beside NAME.fenrapro) never takes a name a file
// has: "sample.mp4" typed beside the video sample.mp4 is refused before any
// question, naming the folder's path and why. Dots typed last end no suffix.
TEST(BatchPage, AProjectIsNamedAsTypedAndItsFolderNeverTakesAFilesName)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("sample.mp4"));
    ASSERT_TRUE(QFile::copy(subtitledVideo(20), video));
    const QByteArray videoBytes = fileBytes(video);
    ASSERT_TRUE(writeBytes(dir.filePath(QStringLiteral("notes.txt")), "notes"));
    const struct
    {
        const char* name;
        const char* answer;   // the dialog's
        const char* written;  // the project file, or none
        const char* folder;   // its folder, or the file in its way
    } cases[] = {
        {"the video's name", "sample.mp4", nullptr, "sample.mp4"},
        {"another file's name", "notes.txt", nullptr, "notes.txt"},
        {"a name ending in a dot", "dot.fenrapro.", "dot.fenrapro", "dot"},
        {"a name ending in dots", "clip..", "clip.fenrapro", "clip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SR_TaskListUI_main page;
        ASSERT_TRUE(addedThroughTheDialog(page, desktop, {video}));
        ASSERT_EQ(page.tasks().size(), 1);
        desktop.saveName = dir.filePath(QLatin1String(c.answer));
        desktop.yes = true;
        desktop.questions.clear();
        desktop.warnings.clear();
        const QString folder = dir.filePath(QLatin1String(c.folder));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        EXPECT_EQ(page.saveProject(), c.written != nullptr);
        EXPECT_TRUE(desktop.questions.isEmpty());
        if (c.written) {
            EXPECT_TRUE(desktop.warnings.isEmpty());
            EXPECT_EQ(page.projectPath(), dir.filePath(QLatin1String(c.written)));
            EXPECT_TRUE(QFileInfo(page.projectPath()).isFile());
            EXPECT_TRUE(QFileInfo(folder).isDir());
        } else {
            ASSERT_EQ(desktop.warnings.size(), 1);
            EXPECT_EQ(desktop.warnings[0].second.toStdString(),
                      ("保存失败\n" + folder + " 已被一个文件占用，不能用作工程文件夹（存放 AI 补丁）。请换一个工程名。")
                          .toStdString());
            EXPECT_TRUE(page.projectPath().isEmpty());
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        }
        EXPECT_EQ(fileBytes(video), videoBytes);
    }
}

// The save dialog proposes a free name: the first task's, in the videos
// folder, passing over a name that a file or a folder has, the project file's
// or its folder's.
TEST(BatchPage, TheProjectDialogProposesAFreeName)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("trip.mp4"));
    ASSERT_TRUE(QFile::copy(subtitledVideo(20), video));
    SR_TaskListUI_main page;
    desktop.files = {video};
    QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitImported(page));
    const QDir videos(PrivateDesktopFolders::videos());
    const struct
    {
        const char* name;
        QStringList entries;  // in the videos folder; a folder ends with '/'
        const char* proposal;
    } cases[] = {
        {"nothing there", {}, "trip.fenrapro"},
        {"a project of that name", {"trip.fenrapro"}, "trip_1.fenrapro"},
        {"a file with its folder's name", {"trip"}, "trip_1.fenrapro"},
        {"a folder of its name", {"trip/"}, "trip_1.fenrapro"},
        {"both, and the next folder", {"trip.fenrapro", "trip/", "trip_1/"}, "trip_2.fenrapro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& entry : c.entries)
            ASSERT_TRUE(entry.endsWith('/') ? videos.mkpath(entry) : writeBytes(videos.filePath(entry), "taken"));
        desktop.saveName.clear();
        desktop.startFolders.clear();
        EXPECT_FALSE(page.saveProject());
        EXPECT_EQ(desktop.startFolders.join(" | ").toStdString(),
                  videos.filePath(QLatin1String(c.proposal)).toStdString());
        for (const QString& entry : c.entries)
            ASSERT_TRUE(entry.endsWith('/') ? QDir(videos.filePath(entry)).removeRecursively()
                                            : QFile::remove(videos.filePath(entry)));
    }
}

namespace {

// Runs the real 保存工程 dialog starting at `start`, typing each of `typed`
// into its name line (a null text keeps what is there) and clicking its save
// button; what the button said after each text goes to `labels`, its first
// label first. A dialog still up afterwards is cancelled.
QString runProjectDialog(const QString& start, const QList<const char*>& typed, QStringList* labels)
{
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr;
        }, 60000));
        if (!dialog)
            return;
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
        EXPECT_TRUE(edit && save);
        if (!edit || !save)
            return;
        *labels << save->text();
        for (const char* text : typed) {
            if (!dialog->isVisible())
                break;
            if (text)
                edit->setText(QString::fromUtf8(text));
            *labels << save->text() + (save->isEnabled() ? "" : " (greyed)");
            QTest::mouseClick(save, Qt::LeftButton);
        }
        if (dialog->isVisible())
            dialog->reject();
    });
    return WorkspaceDesktop::real().saveFileName(nullptr, QStringLiteral("保存工程"), start,
                                                 QStringLiteral("工程文件 (*.fenrapro)"));
}

} // namespace

// The real dialog: it opens at the proposed name. A typed name that a
// project folder has (clip.mp4 beside clip.mp4.fenrapro) is the file's name,
// as the program writes it, and its button says 保存 throughout; it never
// opens the project folder. "folder/" opens that folder; a bare name gets
// the suffix.
TEST(BatchPage, TheRealProjectDialogTakesATypedProjectNameAsTheFilesName)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    ASSERT_TRUE(d.mkpath(QStringLiteral("clip.mp4/Resources/AIpatching")));
    ASSERT_TRUE(writeBytes(d.filePath(QStringLiteral("clip.mp4.fenrapro")), "{}"));
    ASSERT_TRUE(d.mkpath(QStringLiteral("plain")));
    const struct
    {
        const char* name;
        QList<const char*> typed;
        const char* answer;  // relative to the folder; none when cancelled
    } cases[] = {
        {"the proposal as it is", {nullptr}, "proposed.fenrapro"},
        {"a project folder's name", {"clip.mp4"}, "clip.mp4"},
        {"a folder typed with its slash, then a name", {"plain/", "x"}, "plain/x.fenrapro"},
        {"a bare name", {"fresh"}, "fresh.fenrapro"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList labels;
        const QString answer = runProjectDialog(d.filePath(QStringLiteral("proposed.fenrapro")), c.typed, &labels);
        EXPECT_EQ(answer.toStdString(), d.filePath(QLatin1String(c.answer)).toStdString());
        ASSERT_EQ(labels.size(), c.typed.size() + 1);
        for (const QString& label : labels.mid(1))
            EXPECT_EQ(label.toStdString(), labels[0].toStdString());
    }
}

// A project that is no regular file is refused at once, with the reason: a
// FIFO would leave the reader waiting for a writer for ever.
TEST(BatchPage, AProjectThatIsNoRegularFileIsRefusedAtOnce)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.fenrapro"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    SR_TaskListUI_main page;
    for (const QString& path : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(path.toStdString());
        desktop.openName = path;
        desktop.warnings.clear();
        page.readProject();
        EXPECT_TRUE(page.tasks().isEmpty());
        ASSERT_EQ(desktop.warnings.size(), 1);
        EXPECT_EQ(desktop.warnings[0].second,
                  "打开工程失败\n无法读取工程文件：不是普通文件");
    }
}

// A project is read behind a progress dialog that counts its tasks;
// cancelling it keeps the page as it was. Read to its end, the rows have
// their pictures, also when it is opened again at once.
// The opening's window stays while the rows' pictures are drawn: its 取消
// there ends the picture being drawn and keeps the page as it was.
TEST(BatchPage, AProjectsOpeningCancelsWhileItsPicturesAreDrawn)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    // A 4 s 4K clip: the picture of its middle frame decodes 50 frames of 4K.
    const QString project = dir.filePath(QStringLiteral("Large.fenrapro"));
    {
        SR_TaskListUI_main first;
        desktop.files = {FixtureVideo::make(silentClip(3840, 2160, 100))};
        QTest::mouseClick(button(first, "addpushButton"), Qt::LeftButton);
        ASSERT_TRUE(waitImported(first));
        desktop.saveName = project;
        ASSERT_TRUE(first.saveProject());
    }
    // Its picture is drawn by the opening, not found decoded at the import.
    RowPictures::forget();

    SR_TaskListUI_main page;
    desktop.openName = project;
    bool pressed = false;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        for (QProgressDialog* dialog : page.findChildren<QProgressDialog*>()) {
            QPushButton* cancel = dialog->findChild<QPushButton*>();
            if (dialog->windowTitle() != QStringLiteral("打开工程") || !dialog->isVisible() || !cancel
                || fenra::test::childProcesses("fenra-task-picture").isEmpty())
                continue;
            canceller.stop();
            pressed = true;
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    });
    canceller.start(5);
    page.readProject();
    canceller.stop();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(page.tasks().isEmpty());
    EXPECT_TRUE(page.projectPath().isEmpty());
    EXPECT_TRUE(desktop.warnings.isEmpty());
    EXPECT_TRUE(fenra::test::childProcesses("fenra-task-picture").isEmpty());
}

TEST(BatchPage, ProjectOpensBehindAProgressThatCancels)
{
    DesktopRecorder desktop;
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("Many.fenrapro"));
    {
        SR_TaskListUI_main first;
        desktop.files = QStringList(12, subtitledVideo(12));
        QTest::mouseClick(button(first, "addpushButton"), Qt::LeftButton);
        ASSERT_TRUE(waitImported(first));
        ASSERT_EQ(first.tasks().size(), 12);
        desktop.saveName = project;
        first.saveProject();
    }

    SR_TaskListUI_main page;
    desktop.files = {subtitledVideo(10)};
    QTest::mouseClick(button(page, "addpushButton"), Qt::LeftButton);
    ASSERT_TRUE(waitImported(page));
    const QList<DraftContentObj*> before = page.tasks();
    desktop.yes = true;
    desktop.openName = project;
    const auto openingDialog = [&page]() -> QProgressDialog* {
        for (QProgressDialog* d : page.findChildren<QProgressDialog*>())
            if (d->windowTitle() == QStringLiteral("打开工程"))
                return d;
        return nullptr;
    };
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        QProgressDialog* dialog = openingDialog();
        if (!dialog)
            return;
        if (dialog->maximum() == 12)
            dialog->cancel();
    });
    canceller.start(1);
    page.readProject();
    canceller.stop();
    EXPECT_EQ(page.tasks(), before);
    EXPECT_TRUE(page.projectPath().isEmpty());
    EXPECT_TRUE(desktop.warnings.isEmpty());

    page.readProject();
    ASSERT_EQ(page.tasks().size(), 12);
    EXPECT_EQ(page.projectPath(), project);
    EXPECT_EQ(openingDialog(), nullptr);
    // Opened again while those pictures come: the new rows get their own.
    const QList<DraftContentObj*> earlier = page.tasks();
    QList<QPointer<QObject>> replaced;
    for (DraftContentObj* task : earlier)
        replaced << QPointer<QObject>(task);
    for (SR_TaskCustomItem* row : page.listWidget()->findChildren<SR_TaskCustomItem*>())
        replaced << QPointer<QObject>(row);
    page.readProject();
    ASSERT_EQ(page.tasks().size(), 12);
    EXPECT_NE(page.tasks(), earlier);
    // The video's own middle frame, not the row's placeholder.
    EXPECT_TRUE(waitFor([&] {
        for (DraftContentObj* task : page.tasks())
            if (task->thumbnail.size() != QSize(224, 126))
                return false;
        return true;
    }, 60000));
    // The replaced tasks and their rows are gone (deleted a few per turn).
    EXPECT_TRUE(waitFor([&] { return std::all_of(replaced.begin(), replaced.end(), [](const auto& p) { return !p; }); },
                        10000));
    EXPECT_EQ(page.listWidget()->findChildren<SR_TaskCustomItem*>().size(), 12);
}
