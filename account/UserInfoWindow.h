#pragma once

// The signed-in user's name and e-mail, inside the account page's tab
// "用户信息". Fetched once shortly after the first show and whenever the
// account page asks; cleared by a sign-out.

#include <QWidget>

class Ui_UserInfoWindow;
class UserModule;

class UserInfoWindow : public QWidget
{
    Q_OBJECT

public:
    explicit UserInfoWindow(QWidget* parent = nullptr);
    ~UserInfoWindow() override;

    void getUserInfo();
    void load_UserModule();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui_UserInfoWindow* ui;
    UserModule* m_client = nullptr;
    bool m_firstShow = true;
};
