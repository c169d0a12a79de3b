#pragma once

// Shared by the shell's window tests: settings under a temporary home, and
// the dialogs answered by the test instead of a person.

#include "settings/Settings_info.h"
#include "app/ShellDialogs.h"

#include <QProcessEnvironment>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include "support/TemporarySettingsHome.h"
#include "support/UrlCatcher.h"

namespace fenra::test {

// The real program's environment: headless, under a home of its own.
inline QProcessEnvironment programEnvironment(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DATA_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "dummy");
    return env;
}

struct ShownMessage {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Records every message box and answers the update dialog with `choice`,
// the questions with `answerYes` and the question about unsaved changes
// with `saveChoice`.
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
        dialogs.askSave = [this](QWidget*, const QString& title, const QString& text) {
            saveQuestions.append({QMessageBox::Warning, title, text});
            return saveChoice;
        };
    }
    ~RecordedDialogs() { ShellDialogs::instance() = ShellDialogs::real(); }

    QList<ShownMessage> messages;
    QList<ShownMessage> chosen;
    QList<ShownMessage> questions;
    QList<ShownMessage> saveQuestions;
    QStringList chooseButtons;
    int choice = 2;
    bool answerYes = true;
    ShellDialogs::SaveChoice saveChoice = ShellDialogs::SaveChoice::Discard;
};

// Makes `window` the window the keyboard types into, as a person's click
// would, and waits until it is: a window shown here becomes active only once
// its turn comes in the event queue, and a dialog of its own that was shown
// and closed meanwhile (a progress shown when the work took a while) leaves
// no window active. Activating takes no work, so the wait is only a guard
// against a platform that never activates.
inline bool activate(QWidget& window)
{
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, 60000);
}

} // namespace fenra::test
