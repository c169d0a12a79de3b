/*
 * Asks the client for the user's name and e-mail and fills two labels when its signal arrives.
 * Only the first show starts a request by itself; a sign-out empties the labels without resetting
 * m_firstShow, so later refreshes need a call to getUserInfo().
 */
#include "account/UserInfoWindow.h"

#include "account/UserModule.h"
#include "ui_UserInfoWindow.h"

#include <QDebug>
#include <QTimer>

UserInfoWindow::UserInfoWindow(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_UserInfoWindow)
{
    ui->setupUi(this);
    qDebug() << "加载";
    ui->name_label->clear();
    ui->email_label->clear();
    load_UserModule();
}

UserInfoWindow::~UserInfoWindow()
{
    delete ui;
}

void UserInfoWindow::load_UserModule()
{
    m_client = UserModule::instance();
    // Reacts to each such signal of the client, whoever made the request.
    connect(m_client, &UserModule::getUserInfoSuccess, this, [this](const QString& username, const QString& email) {
        ui->name_label->setText(username);
        ui->email_label->setText(email);
    });
    connect(m_client, &UserModule::signOutSuccess, this, [this] {
        ui->name_label->clear();
        ui->email_label->clear();
    });
}

void UserInfoWindow::getUserInfo()
{
    m_client->getWebUserInfo();
}

void UserInfoWindow::showEvent(QShowEvent* event)
{
    if (m_firstShow) {
        qDebug() << "第一次";
        m_firstShow = false;
        // After the whole account page has shown and connected its handlers.
        QTimer::singleShot(1, this, &UserInfoWindow::getUserInfo);
    }
    QWidget::showEvent(event);
}
