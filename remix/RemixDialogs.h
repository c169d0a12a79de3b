#pragma once

// What the remixing page and the material library editor ask of the user:
// message boxes, a Yes/No question, file dialogs and a one-line text. One
// function object per kind, process-wide, so tests answer them instead of a
// person.

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

struct RemixDialogs
{
    // A modal box with one OK button; the text is plain text.
    std::function<void(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)> message;
    // A question with Yes and No: true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;
    // Existing files to open, the dialog starting in `startFolder`; empty
    // when cancelled.
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& startFolder,
                              const QString& filter)>
        openFileNames;
    std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder, const QString& filter)>
        openFileName;
    // A one-line text, pre-filled: false when cancelled.
    std::function<bool(QWidget* parent, const QString& title, const QString& label, QString* text)> getText;

    // Where the remix windows' file dialogs start: where the batch page's do
    // (the videos folder, or home), never the program's working folder.
    static QString startFolder();

    static RemixDialogs& instance();
    static RemixDialogs real();
};
