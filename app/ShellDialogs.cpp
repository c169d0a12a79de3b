#include "app/ShellDialogs.h"

#include <QPushButton>

ShellDialogs ShellDialogs::real()
{
    ShellDialogs dialogs;
    dialogs.message = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    dialogs.choose = [](const QString& title, const QString& text, const QStringList& buttons) {
        QMessageBox box;
        box.setWindowTitle(title);
        box.setIcon(QMessageBox::NoIcon);
        // Texts from the network are never read as rich text.
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        QList<QAbstractButton*> added;
        for (const QString& label : buttons)
            added.append(box.addButton(label, QMessageBox::AcceptRole));
        box.exec();
        return int(added.indexOf(box.clickedButton()));
    };
    dialogs.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes;
    };
    return dialogs;
}

ShellDialogs& ShellDialogs::instance()
{
    static ShellDialogs dialogs = real();
    return dialogs;
}
