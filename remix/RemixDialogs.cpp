/*
 * Supplies the real Qt dialogs behind a set of replaceable function objects. Callers go through
 * instance, so a function assigned there serves every later call, while real builds a separate set
 * and leaves the shared one alone. The dialogs are modal, so each call returns only after the user
 * has answered.
 */
#include "remix/RemixDialogs.h"

#include "document/OutputFile.h"

#include <QFileDialog>
#include <QInputDialog>

RemixDialogs RemixDialogs::real()
{
    RemixDialogs dialogs;
    dialogs.message = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
        // File names may hold anything: never read as rich text.
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    dialogs.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.setTextFormat(Qt::PlainText);
        // Anything but Yes, including closing the box, counts as No.
        return box.exec() == QMessageBox::Yes;
    };
    dialogs.openFileNames = [](QWidget* parent, const QString& caption, const QString& startFolder,
                               const QString& filter) {
        return QFileDialog::getOpenFileNames(parent, caption, startFolder, filter);
    };
    dialogs.openFileName = [](QWidget* parent, const QString& caption, const QString& startFolder,
                              const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, startFolder, filter);
    };
    dialogs.getText = [](QWidget* parent, const QString& title, const QString& label, QString* text) {
        bool ok = false;
        const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, *text, &ok);
        // Cancelling leaves the caller's text unchanged. The pointer must not be null, as it also
        // supplies the initial text.
        if (ok)
            *text = answer;
        return ok;
    };
    return dialogs;
}

QString RemixDialogs::startFolder()
{
    return OutputFile::dialogFolder(QStandardPaths::MoviesLocation);
}

RemixDialogs& RemixDialogs::instance()
{
    // Created on first use and returned by reference; a copy would miss later replacements.
    static RemixDialogs dialogs = real();
    return dialogs;
}
