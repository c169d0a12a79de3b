#pragma once

// What the shell's windows ask of the user: message boxes, the update
// dialog's choice, the question before closing during a batch. One function
// object per kind, process-wide, so tests answer them instead of a person.
// Links go to QDesktopServices::openUrl, which tests catch with
// QDesktopServices::setUrlHandler.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

struct ShellDialogs
{
    // A modal box with one OK button; the text is plain text.
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)> message;
    // A modal box without icon and parent whose buttons all accept: the index
    // of the button pressed, -1 when the box was closed otherwise.
    std::function<int(const QString& title, const QString& text, const QStringList& buttons)> choose;
    // A question with Yes and No, No the default: true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;

    static ShellDialogs& instance();
    static ShellDialogs real();
};
