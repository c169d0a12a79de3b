/*
 * Fills the function objects through which the subtitle pages talk to the user with modal Qt boxes
 * and dialogs. real() builds a fresh set on each call, while instance() keeps one writable set for
 * the whole process, so a member replaced there answers later callers until it is set again.
 */
#include "subtitles/SubtitleDialogs.h"

#include "account/UserModule.h"

#include <QFileDialog>
#include <QPushButton>

SubtitleDialogs SubtitleDialogs::real()
{
    SubtitleDialogs dialogs;
    dialogs.message = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        // Messages of the service are never read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    dialogs.confirm = [](const QString& title, const QString& text, const QString& accept, const QString& reject) {
        QMessageBox box;
        box.setWindowTitle(title);
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
        // The rejecting role makes this the button that Escape and closing stand for, so both
        // return false.
        box.addButton(reject, QMessageBox::RejectRole);
        box.exec();
        return box.clickedButton() == yes;
    };
    dialogs.openFileName = [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    dialogs.saveFileName = [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
        // The caller asks before replacing, in words of its own.
        return QFileDialog::getSaveFileName(parent, caption, folder, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    dialogs.signIn = [] { UserModule::instance()->toUserVC(); };
    return dialogs;
}

SubtitleDialogs& SubtitleDialogs::instance()
{
    // Returned by reference; a copy kept by a caller would miss later replacements.
    static SubtitleDialogs dialogs = real();
    return dialogs;
}
