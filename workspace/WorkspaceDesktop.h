#pragma once

// What the batch page asks of the user and the desktop: file and folder
// dialogs, questions, warnings, short notes, the file manager. One function
// object per kind, process-wide, so tests answer them instead of a person.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

struct WorkspaceDesktop
{
    // Several existing files (no name filter); empty when cancelled.
    std::function<QStringList(QWidget* parent, const QString& title, const QString& startFolder)> chooseFiles;
    // One folder; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)> chooseFolder;
    // One file to open or to save under, with a name filter; empty when
    // cancelled. An empty start folder leaves the choice to the dialog; a
    // file's path starts in its folder with its name proposed. Saving does
    // not ask about a file that exists: the caller does; a name typed that a
    // project folder has is the file's name, not a folder to open.
    std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder, const QString& filter)>
        openFileName;
    std::function<QString(QWidget* parent, const QString& caption, const QString& startFolder, const QString& filter)>
        saveFileName;
    // A warning box with Yes and No, No the default: true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> askYesNo;
    // A warning box with Ok.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
    // A modal note without parent that closes itself after 2 s.
    std::function<void(const QString& text)> note;
    // The file manager on a folder, and on files shown selected in their folders.
    std::function<void(const QUrl& folder)> openFolder;
    std::function<void(const QList<QUrl>& files)> showItems;

    // The process-wide set, filled with the real dialogs and desktop calls.
    static WorkspaceDesktop& instance();
    static WorkspaceDesktop real();
};
