/*
 * Supplies the Qt message boxes behind the account's questions to the user, as replaceable
 * function objects in one shared set that is filled on first use.
 */
#include "account/AccountDialogs.h"

#include <QPushButton>

AccountDialogs AccountDialogs::real()
{
    AccountDialogs dialogs;
    dialogs.message = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    dialogs.askSignIn = [](const QString& text, const QString& informativeText) {
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setTextFormat(Qt::PlainText);
        box.setText(text);
        // Escape first, then turn newlines into line-break tags; in the other order the tags
        // themselves would be escaped and shown as text.
        box.setInformativeText(informativeText.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
        QPushButton* signIn = box.addButton(QStringLiteral("去登录"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.exec();
        // Compares the button rather than the result of exec(), so closing the box without
        // choosing also gives false.
        return box.clickedButton() == signIn;
    };
    return dialogs;
}

AccountDialogs& AccountDialogs::instance()
{
    static AccountDialogs dialogs = real();
    return dialogs;
}
