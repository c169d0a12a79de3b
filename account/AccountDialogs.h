#pragma once

// What the account's windows ask of the user: message boxes and the
// re-sign-in prompt. One function object per kind, process-wide, so tests
// answer them instead of a person. Links go to QDesktopServices::openUrl.

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

struct AccountDialogs
{
    // A modal box with one OK button (parent may be null); plain text, as
    // the service's messages are never read as markup.
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)> message;
    // The prompt after the service refused the token: true for "去登录".
    std::function<bool(const QString& text, const QString& informativeText)> askSignIn;

    static AccountDialogs& instance();
    static AccountDialogs real();
};
