#include "ShellTestKit.h"
#include "account/AccountDialogs.h"
#include "account/LoginWindow.h"
#include "account/UserMainWindow.h"
#include "app/AudioThread.h"
#include "app/FFMPEGTest.h"
#include "app/MainWindow.h"
#include "subtitles/CaptionEditVC.h"
#include "subtitles/SrtCaptionTrMainVC.h"
#include "subtitles/SubtitlesTrQWidget.h"
#include "app/SettingSpanelQtWidgetsClass.h"
#include "document/DraftContentObj.h"
#include "remix/VideorRemixingVCmain.h"
#include "support/Bounded.h"
#include "support/MltTestEnv.h"
#include "support/FixtureVideo.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"
#include "workspace/WorkspaceDesktop.h"

#include <QAction>
#include <QCheckBox>
#include <QScopeGuard>
#include <QMessageBox>
#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsVideoItem>
#include <QProcess>
#include <QVideoFrame>
#include <QVideoSink>
#include <QSettings>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

QToolButton* button(MainWindow& window, const char* name)
{
    auto* b = window.findChild<QToolButton*>(QString::fromLatin1(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

QStackedWidget* stack(MainWindow& window)
{
    return window.findChild<QStackedWidget*>("stackedWidget");
}

bool selected(QToolButton* b)
{
    return b->styleSheet().contains("stop:0.02 transparent");
}

} // namespace

TEST(MainWindow, StartsOnTheBatchPage)
{
    useTemporarySettingsHome();
    QCoreApplication::setApplicationVersion("1.4");
    MainWindow window;
    EXPECT_EQ(MainWindow::singleton(), &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Fenra");
    EXPECT_EQ(window.currentPage(), 8);
    EXPECT_EQ(stack(window)->currentWidget(), static_cast<QWidget*>(window.batchPage()));
    EXPECT_TRUE(selected(button(window, "to_Fenra_toolButton")));
    for (const char* other : {"home_toolButton", "setting_toolButton", "user_toolButton"})
        EXPECT_FALSE(selected(button(window, other))) << other;
    EXPECT_TRUE(button(window, "to_Fenra_toolButton")->styleSheet().contains("#768eff"));
    EXPECT_EQ(button(window, "to_Fenra_toolButton")->toolTip(), "Fenra");
    EXPECT_EQ(window.findChild<QLabel*>("version_label")->text(), "1.4");

    // The visible column, top to bottom.
    QList<QToolButton*> visible;
    for (QToolButton* b : window.findChildren<QToolButton*>())
        if (b->isVisible() && b->parentWidget() == window.centralWidget())
            visible.append(b);
    std::sort(visible.begin(), visible.end(), [](QToolButton* a, QToolButton* b) { return a->y() < b->y(); });
    QStringList names;
    for (QToolButton* b : visible)
        names << b->objectName();
    EXPECT_EQ(names, (QStringList{"home_toolButton", "to_Fenra_toolButton", "toMoreTool_toolButton",
                                  "toolButton_toHelp", "setting_toolButton", "user_toolButton"}));
    EXPECT_FALSE(button(window, "toMoreTool_toolButton")->icon().isNull());
}

TEST(MainWindow, NavigationAndLinks)
{
    useTemporarySettingsHome();
    MainWindow window;
    window.show();
    UrlCatcher urls;

    QTest::mouseClick(button(window, "setting_toolButton"), Qt::LeftButton);
    EXPECT_EQ(stack(window)->currentWidget(), window.settingsPage());
    EXPECT_EQ(window.windowTitle(), "设置");
    EXPECT_TRUE(selected(button(window, "setting_toolButton")));
    EXPECT_FALSE(selected(button(window, "to_Fenra_toolButton")));

    QTest::mouseClick(button(window, "toolButton_toHelp"), Qt::LeftButton);
    QTest::mouseClick(button(window, "toMoreTool_toolButton"), Qt::LeftButton);
    EXPECT_EQ(stack(window)->currentWidget(), window.settingsPage()); // links leave the page as it is
    EXPECT_EQ(window.windowTitle(), "设置");
    for (QAction* action : window.findChildren<QAction*>())
        if (action->objectName() == "action" || action->objectName() == "action_2")
            action->trigger();
    EXPECT_EQ(urls.urls, (QList<QUrl>{QUrl(QString::fromUtf8(TO_URL_APP_HELP)), QUrl(QString::fromUtf8(TO_URL_MoreAPP)),
                                      QUrl(QString::fromUtf8(TO_URL_ABOUTUS)), QUrl(QString::fromUtf8(TO_URL_license))}));

    // A page number no listed button carries leaves the highlight and title.
    window.setCurrentButton(4);
    EXPECT_EQ(window.windowTitle(), "设置");
    EXPECT_FALSE(selected(button(window, "setting_toolButton")));

    QTest::mouseClick(button(window, "home_toolButton"), Qt::LeftButton);
    EXPECT_EQ(window.windowTitle(), "主页");
    // Ctrl+I and Ctrl+S go through the batch page.
    QMenuBar* menus = window.menuBar();
    ASSERT_NE(menus, nullptr);
    QAction* save = window.findChild<QAction*>("action_4");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(window.findChild<QAction*>("action_3")->shortcut(), QKeySequence("Ctrl+I"));
}

// "用户" shows the account page (page 3 of the stack); opened signed out, it
// asks for a sign-in, which is cancelled here.
TEST(MainWindow, UserButtonOpensTheAccountPage)
{
    useTemporarySettingsHome();
    AccountDialogs& boxes = AccountDialogs::instance();
    QStringList shown;
    boxes.message = [&](QWidget*, QMessageBox::Icon, const QString&, const QString& text) { shown << text; };
    const auto restore = qScopeGuard([&] { boxes = AccountDialogs::real(); });
    MainWindow window; // the program's client, signed out: its keychain holds no token
    window.show();
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<LoginWindow*>(QApplication::activeModalWidget())) {
            cancelled = true;
            dialog->reject();
        }
    });
    poll.start(10);
    QTest::mouseClick(button(window, "user_toolButton"), Qt::LeftButton);
    EXPECT_EQ(stack(window)->currentWidget(), static_cast<QWidget*>(window.userPage()));
    EXPECT_EQ(stack(window)->indexOf(window.userPage()), 3);
    EXPECT_EQ(window.windowTitle(), "用户");
    EXPECT_TRUE(selected(button(window, "user_toolButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled; }, 120000));
    EXPECT_EQ(shown, QStringList{"需要重新登录才能继续"});
    EXPECT_EQ(window.userPage()->findChild<QPushButton*>("loan_pushButton")->text(), "登录");
}

// The SRT translation page is built as test page 4; its button stays hidden
// and the page out of the stack, so no control leads to it.
TEST(MainWindow, TheSrtPageIsBuiltBehindItsHiddenButton)
{
    useTemporarySettingsHome();
    MainWindow window;
    window.show();
    QToolButton* srt = button(window, "to_srtcaptiontrmainvc_toolButton");
    EXPECT_FALSE(srt->isVisible());
    SrtCaptionTrMainVC* page = window.srtPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parent(), nullptr);
    EXPECT_EQ(stack(window)->indexOf(page), -1);
    EXPECT_NE(page->captionPage(), nullptr);
    window.toSrtCaptionTrMainVC_Wnd();
    EXPECT_EQ(window.currentPage(), 7);
    EXPECT_EQ(window.windowTitle(), "SRT字幕翻译");
    EXPECT_TRUE(selected(srt));
    EXPECT_FALSE(page->isVisible());
}

// The developer test pages are built with their test frame and nothing
// else: no worker, audio player or ffmpeg runs, nothing plays.
TEST(MainWindow, BuildingItStartsNoDeveloperPlayback)
{
    useTemporarySettingsHome();
    MainWindow window;
    window.show();
    QList<FFMPEGTest*> pages;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* page = qobject_cast<FFMPEGTest*>(w))
            pages << page;
    ASSERT_EQ(pages.size(), 2);
    for (FFMPEGTest* page : pages) {
        EXPECT_FALSE(page->worker()->isRunning());
        EXPECT_EQ(page->worker()->framesShown(), 0);
        EXPECT_TRUE(page->findChildren<AudioThread*>().isEmpty());
        ASSERT_NE(page->findChild<QProcess*>(), nullptr);
        EXPECT_EQ(page->findChild<QProcess*>()->state(), QProcess::NotRunning);
        EXPECT_EQ(page->videoItem()->videoSink()->videoFrame().size(), QSize(5, 100));
        EXPECT_FALSE(page->isVisible());
    }
}

// The draft translation page is built as test page 3 behind its hidden
// button; it reads the editors' index only when shown, so the program's
// start asks nothing of a machine without the editors.
TEST(MainWindow, TheDraftPageIsBuiltBehindItsHiddenButton)
{
    useTemporarySettingsHome();
    MainWindow window;
    window.show();
    QToolButton* drafts = button(window, "to_subtitlestr_Button");
    EXPECT_FALSE(drafts->isVisible());
    SubtitlesTrQWidget* page = window.draftPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->parent(), nullptr);
    EXPECT_EQ(stack(window)->indexOf(page), -1);
    window.toSubtitlestr_Wnd();
    EXPECT_EQ(window.currentPage(), 6);
    EXPECT_EQ(window.windowTitle(), "剪映字幕翻译");
    EXPECT_TRUE(selected(drafts));
    EXPECT_FALSE(page->isVisible());
    EXPECT_TRUE(page->drafts().isEmpty());
    EXPECT_TRUE(QApplication::topLevelWidgets().contains(page));
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && qobject_cast<QMessageBox*>(w));
}

// Ctrl+S saves the batch page's project and then its output folder; Ctrl+I
// opens a project into the page; both show the batch page first. Each does
// it once wherever the focus is in the window: in a widget of another page,
// in the batch list, or in no widget at all. The keys go to the widget given
// the focus, or to the window when none has it, as a person's keys would.
TEST(MainWindow, ProjectKeysGoThroughTheBatchPageWhereverTheFocusIs)
{
    useTemporarySettingsHome();
    QTemporaryDir dir;
    const QString project = dir.filePath("one.fenrapro");
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    const WorkspaceDesktop saved = desktop;
    const auto restore = qScopeGuard([&] { desktop = saved; });
    int saveDialogs = 0;
    int openDialogs = 0;
    QStringList notes;
    desktop.saveFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++saveDialogs;
        return project;
    };
    desktop.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
        ++openDialogs;
        return project;
    };
    desktop.askYesNo = [](QWidget*, const QString&, const QString&) { return true; };
    desktop.note = [&](const QString& text) { notes << text; };
    desktop.warn = [](QWidget*, const QString&, const QString& text) { ADD_FAILURE() << text.toStdString(); };

    FixtureVideoSpec spec;
    spec.frames = 10;
    spec.audio = false;
    const QString video = FixtureVideo::make(spec);
    const struct {
        const char* name;
        // Shows a page and gives the focus to one of its widgets (none: no
        // widget has the focus).
        std::function<QWidget*(MainWindow&)> focus;
    } cases[] = {
        {"a check box of the settings page",
         [](MainWindow& window) -> QWidget* {
             window.toSettingWnd();
             return window.settingsPage()->findChild<QCheckBox*>("isRunGPU_checkBox");
         }},
        {"the batch list",
         [](MainWindow& window) -> QWidget* {
             window.toSR_TaskListUI_main_Wnd();
             return window.batchPage()->listWidget();
         }},
        {"no widget",
         [](MainWindow& window) -> QWidget* {
             window.toHome_Wnd();
             return nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(project);
        QSettings(ORGANIZATION_Name, APPLICATION_Name).remove("sr_info/sr_outpath");
        saveDialogs = openDialogs = 0;
        notes.clear();
        MainWindow window;
        window.show();
        SR_TaskListUI_main* page = window.batchPage();
        page->add_to_obj({video});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isImporting() && page->tasks().size() == 1; }, 120000));
        const auto press = [&](Qt::Key key) {
            ASSERT_TRUE(activate(window));
            QWidget* focus = c.focus(window);
            if (focus) {
                focus->setFocus();
                ASSERT_TRUE(focus->hasFocus());
            } else if (QWidget* focused = QApplication::focusWidget()) {
                focused->clearFocus();
            }
            ASSERT_EQ(QApplication::focusWidget(), focus);
            QTest::keyClick(focus ? focus : &window, key, Qt::ControlModifier);
        };

        press(Qt::Key_S);
        EXPECT_EQ(window.windowTitle(), "Fenra");
        EXPECT_EQ(stack(window)->currentWidget(), page);
        EXPECT_EQ(saveDialogs, 1);
        EXPECT_EQ(notes, QStringList{"保存成功\n" + project});
        EXPECT_TRUE(QFileInfo::exists(project));
        // The output folder is stored only when its user picks one.
        EXPECT_FALSE(QSettings(ORGANIZATION_Name, APPLICATION_Name).contains("sr_info/sr_outpath"));

        // Opening the project replaces the task by the one it holds.
        DraftContentObj* imported = page->tasks().value(0);
        press(Qt::Key_I);
        EXPECT_EQ(window.windowTitle(), "Fenra");
        EXPECT_EQ(stack(window)->currentWidget(), page);
        EXPECT_EQ(openDialogs, 1);
        EXPECT_EQ(saveDialogs, 1);
        ASSERT_EQ(page->tasks().size(), 1);
        EXPECT_NE(page->tasks()[0], imported);
        EXPECT_EQ(page->projectPath(), project);
    }
}

// Two copies of the program share the settings file: the output folder the
// user of one picks stays when the other saves or opens its project (a save
// wrote the saver's own folder back over it).
TEST(MainWindow, AProjectSaveOrOpenKeepsTheOutputFolderAnotherCopyPicked)
{
    useTemporarySettingsHome();
    QTemporaryDir dir;
    const QString project = dir.filePath("kept.fenrapro");
    const QString first = dir.filePath("first");
    const QString picked = dir.filePath("picked");
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(picked));
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    const WorkspaceDesktop saved = desktop;
    const auto restore = qScopeGuard([&] { desktop = saved; });
    desktop.saveFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return project; };
    desktop.openFileName = [&](QWidget*, const QString&, const QString&, const QString&) { return project; };
    desktop.chooseFolder = [&](QWidget*, const QString&, const QString&) { return picked; };
    desktop.askYesNo = [](QWidget*, const QString&, const QString&) { return true; };
    desktop.note = [](const QString&) {};
    desktop.warn = [](QWidget*, const QString&, const QString& text) { ADD_FAILURE() << text.toStdString(); };
    QSettings(ORGANIZATION_Name, APPLICATION_Name).setValue("sr_info/sr_outpath", first);

    MainWindow window;
    ASSERT_EQ(window.batchPage()->outPath(), first);
    {
        SR_TaskListUI_main other;
        other.setOutPath();
        ASSERT_EQ(other.outPath(), picked);
    }
    for (const char* action : {"action_4", "action_3"}) {
        SCOPED_TRACE(action);
        window.findChild<QAction*>(action)->trigger();
        EXPECT_TRUE(QFileInfo::exists(project));
        EXPECT_EQ(QSettings(ORGANIZATION_Name, APPLICATION_Name).value("sr_info/sr_outpath").toString(), picked);
    }
}

// The remixing page is built but hidden; a remix built on it joins the batch
// list and exports like any task.
TEST(MainWindow, TheHiddenRemixingPageFeedsTheBatchList)
{
    useTemporarySettingsHome();
    QTemporaryDir dir;
    WorkspaceDesktop& desktop = WorkspaceDesktop::instance();
    const WorkspaceDesktop saved = desktop;
    const auto restore = qScopeGuard([&] { desktop = saved; });
    desktop.chooseFolder = [&](QWidget*, const QString&, const QString&) { return dir.path(); };
    desktop.note = [](const QString&) {};

    FixtureVideoSpec spec;
    spec.frames = 60;
    spec.background = FixtureBackground::Shots;
    spec.cuts = {17, 38};
    const QString video = FixtureVideo::make(spec);
    // Every option, with the built-in library.
    QSettings options(ORGANIZATION_Name, APPLICATION_Name);
    for (const char* key : {"is_add_PNG_TT", "is_add_PNG_FILL", "is_add_BJ_MP3", "is_add_Filter_affine_xy",
                            "is_add_mirror"})
        options.setValue(QStringLiteral("VideorRemixing/") + QLatin1String(key), true);
    options.sync();

    MainWindow window;
    window.show();
    VideorRemixingVCmain* remix = window.remixPage();
    ASSERT_NE(remix, nullptr);
    EXPECT_FALSE(remix->isVisible());
    EXPECT_EQ(stack(window)->indexOf(remix), -1);
    EXPECT_FALSE(button(window, "to_videoremixingvc_toolButton")->isVisible());
    window.toVideorRemixingVCmain_main_Wnd();
    EXPECT_EQ(stack(window)->currentWidget(), static_cast<QWidget*>(window.batchPage()));

    SR_TaskListUI_main* batch = window.batchPage();
    batch->setOutPath();
    ASSERT_TRUE(remix->buildRemix(video));
    // The build and the batch take as long as a loaded machine makes them,
    // as long as they go on.
    ASSERT_TRUE(waitWhileAdvancing([&] { return batch->tasks().size() == 1; },
                                   [&] { return remix->progressDialog() ? remix->progressDialog()->value() : -1; }));
    batch->run();
    ASSERT_TRUE(waitWhileAdvancing([&] { return !batch->isBatchRunning(); }, [&] {
                                           qint64 done = 0;
                                           for (DraftContentObj* task : batch->tasks())
                                               done += qint64(task->getProgress() * 1000) + task->getState();
                                           return done;
                                       }));
    EXPECT_EQ(batch->tasks()[0]->getState(), 3) << batch->tasks()[0]->getOutInfo();
    const QString exported = dir.filePath(QFileInfo(video).baseName() + QStringLiteral(".mp4"));
    const FixtureProbe probe = FixtureVideo::probe(exported);
    ASSERT_TRUE(probe.ok) << exported.toStdString();
    EXPECT_EQ(probe.frames, 60);
    EXPECT_EQ(probe.audioCodec, QStringLiteral("aac"));
    for (const char* key : {"is_add_PNG_TT", "is_add_PNG_FILL", "is_add_BJ_MP3", "is_add_Filter_affine_xy",
                            "is_add_mirror"})
        options.remove(QStringLiteral("VideorRemixing/") + QLatin1String(key));
}
