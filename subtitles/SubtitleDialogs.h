#pragma once

// What the subtitle pages ask of the user: message boxes, the confirmation
// before a translation, the file dialogs and the sign-in dialog. One
// function object per kind, process-wide, so tests answer them instead of a
// person.

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

struct SubtitleDialogs
{
    // A modal box with one OK button (parent may be null); plain text.
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)> message;
    // A modal box without parent with an accepting and a rejecting button:
    // true for the accepting one; Escape and closing reject.
    std::function<bool(const QString& title, const QString& text, const QString& accept, const QString& reject)>
        confirm;
    // A file to open or to save under; empty when cancelled. Saving does not
    // ask about a file that exists: the caller does.
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
        openFileName;
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
        saveFileName;
    // The account's sign-in dialog, run modally.
    std::function<void()> signIn;

    static SubtitleDialogs& instance();
    static SubtitleDialogs real();
};
