/*
 * Runs a sign-in form against the client from UserModule::instance(). login() checks the fields,
 * stores or erases the remembered e-mail and hands over the credentials; the outcome comes back as
 * a signal, which a hidden dialog ignores. The remembered address and its checkbox live in the
 * settings and are read again at each show.
 */
#include "account/LoginWindow.h"

#include "account/AccountDialogs.h"
#include "resources/FenraResources.h"
#include "account/LinkHandler.h"
#include "account/RegisterWndow.h"
#include "account/UserModule.h"
#include "settings/Settings_info.h"
#include "ui_LoginWindow.h"

LoginWindow::LoginWindow(QWidget* parent, const QString& email)
    : QDialog(parent)
    , ui(new Ui_LoginWindow)
    , m_givenEmail(email)
{
    initFenraResources();
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("登录"));
    readRememberedEmail();
    // clicked() fires for the user's clicks but not for setChecked(), so loading the stored state
    // does not write it back.
    connect(ui->isSaveEmail_checkBox, &QCheckBox::clicked, this,
            [this](bool checked) { m_settings.setValue(m_saveEmailKey, checked); });
    ui->passwordLineEdit->setEchoMode(QLineEdit::Password);
    // Our own eye: the desktop theme may have no icon for it.
    ui->showpassword_checkBox->setIcon(QIcon(QStringLiteral(":/account/eye.svg")));
    connect(ui->loginButton, &QPushButton::clicked, this, &LoginWindow::login);
    connect(ui->showpassword_checkBox, &QCheckBox::clicked, this, &LoginWindow::showpassword);
    connect(ui->toRegisterW_pushButton, &QPushButton::clicked, this, [this] {
        // Hides this dialog, which also clears the password, before the next one opens. The
        // handler returns only when the sign-up dialog closes.
        accept();
        RegisterWndow dialog(nullptr);
        dialog.exec();
    });
    LinkHandler::setLink(ui->resetpassword_label, QString::fromUtf8(TO_URL_PASSWORD_RESET));
    init_userModule();
}

LoginWindow::~LoginWindow()
{
    // Frees only the struct of widget pointers; the widgets are children of the dialog and go with
    // it.
    delete ui;
}

void LoginWindow::init_userModule()
{
    m_client = UserModule::instance();
    connect(m_client, &UserModule::loginSuccess, this, [this] {
        // Several sign-in dialogs may exist; only the one shown answers.
        if (!isVisible())
            return;
        // Closed before the box appears, so the box has no parent: this dialog is already hidden
        // by then.
        close();
        AccountDialogs::instance().message(nullptr, QMessageBox::Information, QStringLiteral("登录"),
                                           QStringLiteral("登录成功"));
    });
    connect(m_client, &UserModule::loginFailure, this, [this](const QString& msg) {
        if (!isVisible())
            return;
        // The dialog stays open with both fields as typed, ready for another attempt.
        AccountDialogs::instance().message(this, QMessageBox::Warning, QStringLiteral("登录失败"), msg);
    });
}

void LoginWindow::login()
{
    const QString email = ui->emailLineEdit->text();
    const QString password = ui->passwordLineEdit->text();
    if (email.isEmpty() || password.isEmpty()) {
        AccountDialogs::instance().message(this, QMessageBox::Warning, QStringLiteral("登录失败"),
                                           QStringLiteral("邮箱或密码不能为空"));
        return;
    }
    // Saved before the service answers, so the address is remembered even when the sign-in fails.
    saveEmail();
    m_client->login(email, password);
}

void LoginWindow::saveEmail()
{
    // With the box unticked, empty text overwrites an address stored earlier.
    m_settings.setValue(m_emailKey, ui->isSaveEmail_checkBox->isChecked() ? ui->emailLineEdit->text() : QString());
}

void LoginWindow::showpassword()
{
    ui->passwordLineEdit->setEchoMode(ui->showpassword_checkBox->isChecked() ? QLineEdit::Normal
                                                                              : QLineEdit::Password);
}

void LoginWindow::readRememberedEmail()
{
    // A given address wins over the stored one at each show, so an edit in the field is lost once
    // the dialog is hidden and shown again.
    ui->emailLineEdit->setText(m_givenEmail.isEmpty() ? m_settings.value(m_emailKey).toString() : m_givenEmail);
    ui->isSaveEmail_checkBox->setChecked(m_settings.value(m_saveEmailKey, false).toBool());
}

void LoginWindow::showEvent(QShowEvent* event)
{
    // Another dialog may have changed both since this one was last shown.
    readRememberedEmail();
    QDialog::showEvent(event);
}

void LoginWindow::hideEvent(QHideEvent* event)
{
    ui->passwordLineEdit->clear();
    QDialog::hideEvent(event);
}
