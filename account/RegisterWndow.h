#pragma once

// The sign-up dialog: nickname, e-mail, password twice, the mailed code, an
// optional invitation and the terms. It checks the fields locally, asks the
// client for the code and the account, and after a sign-up hands over to a
// fresh sign-in dialog that starts with the address signed up with. It
// answers the client's outcomes only while shown.

#include <QDialog>
#include <QString>

class Ui_RegisterWndow;
class UserModule;

class RegisterWndow : public QDialog
{
    Q_OBJECT

public:
    explicit RegisterWndow(QWidget* parent = nullptr);
    ~RegisterWndow() override;

    // The four mandatory fields; shows the first problem in an error box.
    bool verify_format();
    void getWebEmailCodeClicked();
    void registerClicked();
    void init_userModule();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void showError(const QString& message);

    Ui_RegisterWndow* ui;
    UserModule* m_client = nullptr;
    QString m_signedUpEmail; // sent with the last sign-up, for the sign-in dialog that follows
};
