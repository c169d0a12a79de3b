#pragma once

// Shared by the shell's window tests: settings under a temporary home, and
// the dialogs answered by the test instead of a person.

#include "settings/Settings_info.h"
#include "app/ShellDialogs.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include "support/UrlCatcher.h"

namespace fenra::test {

inline QString useTemporarySettingsHome()
{
    static QTemporaryDir temporary;
    static bool done = false;
    if (!done) {
        done = true;
        qputenv("HOME", temporary.path().toUtf8());
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        QStandardPaths::setTestModeEnabled(true);
        setProgramNames();
    }
    return temporary.path();
}

struct ShownMessage {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Records every message box and answers the update dialog with `choice`.
struct RecordedDialogs {
    RecordedDialogs()
    {
        ShellDialogs& dialogs = ShellDialogs::instance();
        dialogs.message = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) {
            messages.append({icon, title, text});
        };
        dialogs.choose = [this](const QString& title, const QString& text, const QStringList& buttons) {
            chosen.append({QMessageBox::NoIcon, title, text});
            chooseButtons = buttons;
            return choice;
        };
        dialogs.askYesNo = [this](QWidget*, const QString& title, const QString& text) {
            questions.append({QMessageBox::Question, title, text});
            return answerYes;
        };
    }
    ~RecordedDialogs() { ShellDialogs::instance() = ShellDialogs::real(); }

    QList<ShownMessage> messages;
    QList<ShownMessage> chosen;
    QList<ShownMessage> questions;
    QStringList chooseButtons;
    int choice = 2;
    bool answerYes = true;
};

} // namespace fenra::test
