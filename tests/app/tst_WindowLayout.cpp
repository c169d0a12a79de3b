/*
 * Renders the real main window at several sizes and checks each page it shows with
 * expectNothingClipped, saving a picture after each check. One test walks the batch, settings and
 * home pages in a fresh window per size; the other imports three videos and sets the task states
 * by hand, so no batch run is needed. Both switch to a temporary settings home before a window is
 * made.
 */
#include "ShellTestKit.h"
#include "app/MainWindow.h"
#include "app/SettingSpanelQtWidgetsClass.h"
#include "document/DraftContentObj.h"
#include "support/FixtureVideo.h"
#include "support/MltTestEnv.h"
#include "support/WindowShots.h"
#include "workspace/SR_TaskListUI_main.h"
#include "workspace/SR_TaskQListWidget.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace fenra::test;

TEST(WindowLayout, MainWindowAndSettingsPageAtTheirSizes)
{
    useTemporarySettingsHome();
    QCoreApplication::setApplicationVersion("1.4");
    for (const QSize size : {QSize(975, 674), QSize(800, 560), QSize(1400, 900)}) {
        SCOPED_TRACE(size.width());
        MainWindow window;
        window.resize(size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Waiting runs the event loop, so pending resize and layout events are handled before the
        // geometry is checked; the same holds after each page change.
        QTest::qWait(50);
        expectNothingClipped(&window);
        saveShot(&window, QStringLiteral("main-batch-%1").arg(size.width()));
        window.toSettingWnd();
        QTest::qWait(50);
        expectNothingClipped(&window);
        saveShot(&window, QStringLiteral("main-settings-%1").arg(size.width()));
        window.toHome_Wnd();
        QTest::qWait(50);
        expectNothingClipped(&window);
        saveShot(&window, QStringLiteral("main-home-%1").arg(size.width()));
    }
}

// The batch page as a person sees it during a run: one row done, one
// running, one waiting.
TEST(WindowLayout, BatchPageWithRowsInThreeStates)
{
    useTemporarySettingsHome();
    QStringList videos;
    for (int i = 0; i < 3; ++i) {
        FixtureVideoSpec spec;
        // Gives clips of 25, 50 and 75 frames, so the three specs differ.
        spec.frames = 25 * (i + 1);
        spec.audio = false;
        videos << FixtureVideo::make(spec);
    }
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SR_TaskListUI_main* page = window.batchPage();
    page->add_to_obj(videos);
    // Both conditions are needed: an import that has not begun also reports not importing, but
    // with fewer than three tasks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isImporting() && page->tasks().size() == 3; }, 120000));
    page->tasks()[0]->set_State(3);
    page->tasks()[0]->setProgress(1.0);
    page->tasks()[1]->set_State(2);
    page->tasks()[1]->setProgress(0.42);
    page->tasks()[2]->set_State(1);
    // States and progress were written straight into the tasks, so the list is refreshed before
    // the check.
    page->listWidget()->updataUI();
    QTest::qWait(200);
    expectNothingClipped(&window, page->listWidget());
    saveShot(&window, QStringLiteral("batch-rows"));
    window.resize(1400, 900);
    QTest::qWait(200);
    expectNothingClipped(&window, page->listWidget());
    saveShot(&window, QStringLiteral("batch-rows-1400"));
    page->tasks()[1]->set_State(1); // nothing runs it
}
