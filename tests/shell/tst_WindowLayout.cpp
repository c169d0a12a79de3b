/*
 * Shows the main window at three sizes and checks, on the page it opens with, the settings page
 * and the home page, that no visible label or button is smaller than its minimum size hint or
 * reaches outside the window. After a page switch the test waits briefly so the layout can settle
 * before it is measured.
 */
#include "ShellTestKit.h"
#include "app/shell/MainWindow.h"
#include "app/shell/SettingSpanelQtWidgetsClass.h"
#include "support/MltTestEnv.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

// Every visible label and button of the page is at least as large as its
// text asks for: nothing is clipped.
void expectNothingClipped(QWidget* page)
{
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // Widgets under a hidden parent are passed over, since their sizes may never have been
        // laid out.
        if (!w->isVisibleTo(page) || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)))
            continue;
        const QSize wanted = w->minimumSizeHint();
        EXPECT_GE(w->width(), wanted.width()) << w->objectName().toStdString();
        EXPECT_GE(w->height(), wanted.height()) << w->objectName().toStdString();
        // A widget's position is relative to its direct parent, so it is mapped to the page before
        // the comparison.
        EXPECT_TRUE(page->rect().contains(QRect(w->mapTo(page, QPoint(0, 0)), w->size())))
            << w->objectName().toStdString() << " lies outside the window";
    }
}

// Under Xvfb, FENRA_SCREENSHOT_DIR receives what the test looked at.
void saveShot(QWidget* window, const QString& name)
{
    const QString dir = qEnvironmentVariable("FENRA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        window->grab().save(QDir(dir).filePath(name + ".png"));
}

} // namespace

TEST(WindowLayout, MainWindowAndSettingsPageAtTheirSizes)
{
    useTemporarySettingsHome();
    QCoreApplication::setApplicationVersion("1.4");
    for (const QSize size : {QSize(975, 674), QSize(800, 560), QSize(1400, 900)}) {
        SCOPED_TRACE(size.width());
        // A new window for each size, so none starts from the page the previous round ended on.
        MainWindow window;
        window.resize(size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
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
