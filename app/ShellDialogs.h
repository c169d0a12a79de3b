#pragma once

// What the shell's windows ask of the user: message boxes, the update
// dialog's choice, the questions before closing (during a batch, and with
// unsaved changes). One function object per kind, process-wide, so tests
// answer them instead of a person.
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
    // A question with "保存", "不保存" and "取消", "保存" the default; a box
    // closed otherwise is "取消".
    enum class SaveChoice { Save, Discard, Cancel };
    std::function<SaveChoice(QWidget* parent, const QString& title, const QString& text)> askSave;

    static ShellDialogs& instance();
    static ShellDialogs real();
};
