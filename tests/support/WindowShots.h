#pragma once

// Window tests that look at a window as a person would: nothing clipped, and
// under Xvfb the screenshots the test looked at.

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

namespace fenra::test {

// Every visible label and button of the window is at least as large as its
// text asks for and lies inside the window (those inside `except` aside).
inline void expectNothingClipped(QWidget* page, QWidget* except = nullptr)
{
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)))
            continue;
        if (except && except->isAncestorOf(w))
            continue;
        const QSize wanted = w->minimumSizeHint();
        EXPECT_GE(w->width(), wanted.width()) << w->objectName().toStdString();
        EXPECT_GE(w->height(), wanted.height()) << w->objectName().toStdString();
        EXPECT_TRUE(page->rect().contains(QRect(w->mapTo(page, QPoint(0, 0)), w->size())))
            << w->objectName().toStdString() << " lies outside the window";
    }
}

// Under Xvfb, FENRA_SCREENSHOT_DIR receives what the test looked at.
inline void saveShot(QWidget* window, const QString& name)
{
    const QString dir = qEnvironmentVariable("FENRA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        window->grab().save(QDir(dir).filePath(name + ".png"));
}

} // namespace fenra::test
