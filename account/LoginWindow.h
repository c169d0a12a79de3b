#pragma once

// The sign-in dialog: e-mail (remembered on request) and password, a link to
// the password-reset page and a way to the sign-up dialog. It answers the
// client's sign-in outcomes only while it is shown.

#include "settings/SettingsFile.h"

#include <QDialog>

class Ui_LoginWindow;
class UserModule;

class LoginWindow : public QDialog
{
    Q_OBJECT

public:
    // `email`, when given, is shown instead of the remembered one: the
    // address just signed up with.
    explicit LoginWindow(QWidget* parent = nullptr, const QString& email = QString());
    ~LoginWindow() override;

    void login();
    void saveEmail();
    void showpassword();
    void init_userModule();

protected:
    // The remembered e-mail and its box as stored now, not as at construction.
    void showEvent(QShowEvent* event) override;
    // Whatever closes the dialog, the typed password does not stay behind.
    void hideEvent(QHideEvent* event) override;

private:
    void readRememberedEmail();

    Ui_LoginWindow* ui;
    UserModule* m_client = nullptr;
    const QString m_emailKey = QStringLiteral("user_info/userEmail");
    const QString m_saveEmailKey = QStringLiteral("user_info/isSaveEmail");
    const QString m_givenEmail;
    SettingsFile m_settings;
};
