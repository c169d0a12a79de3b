/*
 * Builds the real message boxes behind replaceable function objects and keeps one process-wide set
 * of them. Each call blocks its caller until the user answers, while the box's own event loop goes
 * on serving events. The set is handed out by reference, so a member replaced there takes effect
 * at the next call.
 */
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
        // Buttons were appended in label order, so the position found is the caller's index: the
        // second of three labels gives 1.
        return int(added.indexOf(box.clickedButton()));
    };
    dialogs.askYesNo = [](QWidget* parent, const QString& title, const QString& text) {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes;
    };
    dialogs.askSave = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        QPushButton* save = box.addButton(QObject::tr("保存"), QMessageBox::AcceptRole);
        QPushButton* discard = box.addButton(QObject::tr("不保存"), QMessageBox::DestructiveRole);
        QPushButton* cancel = box.addButton(QObject::tr("取消"), QMessageBox::RejectRole);
        box.setDefaultButton(save);
        // Escape and the window's close button then count as "取消".
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == save)
            return SaveChoice::Save;
        // Whatever is neither of the first two buttons is Cancel, so Discard is returned only for
        // an explicit press.
        return box.clickedButton() == discard ? SaveChoice::Discard : SaveChoice::Cancel;
    };
    return dialogs;
}

ShellDialogs& ShellDialogs::instance()
{
    static ShellDialogs dialogs = real();
    return dialogs;
}
