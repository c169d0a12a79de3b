/*
 * Takes a sign-up through two requests to the client: one for the mailed code, one for the
 * account. Both buttons run the same format check first, and the outcomes return as UserModule
 * signals that are reported only while this dialog is visible. The submitted address stays in
 * m_signedUpEmail until the success handler passes it to a new LoginWindow.
 */
#include "account/RegisterWndow.h"

#include "account/AccountDialogs.h"
#include "account/LinkHandler.h"
#include "account/LoginWindow.h"
#include "account/SignUpCheck.h"
#include "account/UserModule.h"
#include "settings/Settings_info.h"
#include "ui_RegisterWndow.h"

RegisterWndow::RegisterWndow(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui_RegisterWndow)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("注册"));
    connect(ui->send_email_pushButton, &QPushButton::clicked, this, &RegisterWndow::getWebEmailCodeClicked);
    connect(ui->register_pushButton, &QPushButton::clicked, this, &RegisterWndow::registerClicked);
    connect(ui->to_longWinpushButton, &QPushButton::clicked, this, [this] {
        // Hidden first, so that the two dialogs are not on screen together; the handler then
        // returns only when the sign-in dialog closes.
        accept();
        LoginWindow dialog(nullptr);
        dialog.exec();
    });
    LinkHandler::setLink(ui->link_tk_label, QString::fromUtf8(TO_URL_TERMS));
    init_userModule();
}

RegisterWndow::~RegisterWndow()
{
    delete ui;
}

void RegisterWndow::init_userModule()
{
    m_client = UserModule::instance();
    AccountDialogs& dialogs = AccountDialogs::instance();
    // The handlers hold a reference to the shared set, not a copy, so a function object replaced
    // after construction is the one called. Success leaves the dialog open, since the code still
    // has to be typed in.
    connect(m_client, &UserModule::getRegisterCodeSuccess, this, [this, &dialogs] {
        if (isVisible())
            dialogs.message(nullptr, QMessageBox::Information, QStringLiteral("注册"),
                            QStringLiteral("验证码发送成功"));
    });
    connect(m_client, &UserModule::getRegisterCodeFailure, this, [this, &dialogs](const QString& msg) {
        if (isVisible())
            dialogs.message(this, QMessageBox::Warning, QStringLiteral("验证码发送失败"),
                            QStringLiteral("验证码发送失败\n\n") + msg);
    });
    connect(m_client, &UserModule::emailRegisterCodeSuccess, this, [this, &dialogs] {
        if (!isVisible())
            return;
        // Blocks until the user confirms, with this dialog still visible. Only then does accept()
        // hide it and clear the passwords, before the sign-in dialog starts.
        dialogs.message(nullptr, QMessageBox::Information, QStringLiteral("注册"), QStringLiteral("注册成功"));
        accept();
        LoginWindow dialog(nullptr, m_signedUpEmail);
        dialog.exec();
    });
    // The fields keep their contents after a refusal, so the user can correct one and send again.
    connect(m_client, &UserModule::emailRegisterFailure, this, [this, &dialogs](const QString& msg) {
        if (isVisible())
            dialogs.message(this, QMessageBox::Warning, QStringLiteral("注册失败"),
                            QStringLiteral("注册失败\n\n") + msg);
    });
}

void RegisterWndow::showError(const QString& message)
{
    AccountDialogs::instance().message(this, QMessageBox::Critical, QStringLiteral("错误!"),
                                       QStringLiteral("错误!\n\n") + message);
}

bool RegisterWndow::verify_format()
{
    const QString error = SignUpCheck::formatError(ui->name_lineEdit->text(), ui->email_lineEdit->text(),
                                                   ui->password_lineEdit->text(), ui->password_2_lineEdit->text());
    if (!error.isEmpty())
        showError(error);
    return error.isEmpty();
}

void RegisterWndow::getWebEmailCodeClicked()
{
    // The check covers both password fields, so a code cannot be requested until these are filled
    // in and match, although only the name and e-mail are sent.
    if (verify_format())
        m_client->getRegisterCode(ui->name_lineEdit->text(), ui->email_lineEdit->text());
}

void RegisterWndow::registerClicked()
{
    if (!verify_format())
        return;
    // Reached only with well-formed fields, so the user sees a single error box per click: format
    // first, then the code, then the terms.
    const QString error = SignUpCheck::registerError(ui->emailCode_lineEdit->text(), ui->checkBox->isChecked());
    if (!error.isEmpty()) {
        showError(error);
        return;
    }
    // The field may change while the service answers.
    m_signedUpEmail = ui->email_lineEdit->text();
    // The invitation is passed on even when empty; no check here asks for it.
    m_client->emailRegister(ui->name_lineEdit->text(), m_signedUpEmail, ui->emailCode_lineEdit->text(),
                            ui->password_lineEdit->text(), ui->Invitation_code_lineEdit->text());
}

void RegisterWndow::hideEvent(QHideEvent* event)
{
    // Runs for accept() as well as for closing. The name, e-mail and code fields are left as they
    // are.
    ui->password_lineEdit->clear();
    ui->password_2_lineEdit->clear();
    QDialog::hideEvent(event);
}
