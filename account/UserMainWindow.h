#pragma once

// The account page: the user information tab above a row with a busy
// spinner, the sign-in/sign-out button and the sign-up button. It owns one
// sign-in and one sign-up dialog, and shows the client's network errors and
// re-sign-in prompts once it has been shown.

#include "account/LoginWindow.h"
#include "account/RegisterWndow.h"

#include <QWidget>

class QProgressIndicator;
class Ui_UserMainWindow;
class UserModule;

class UserMainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit UserMainWindow(QWidget* parent = nullptr);
    ~UserMainWindow() override;

    void setTabWidget_index(int index);
    void init_UserModule();
    void upadtaMyUi();
    void toLoginWindow();
    int toRegisterWndow();
    void getUserInfo();

    QProgressIndicator* spinner() const { return m_spinner; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void mainButtonClicked();
    void askToSignInAgain(const QString& text);

    Ui_UserMainWindow* ui;
    UserModule* m_client = nullptr;
    LoginWindow m_loginWindow;
    RegisterWndow m_registerWindow;
    QProgressIndicator* m_spinner = nullptr;
    bool m_firstShow = true;
};
