/*
 * Ties the account page's buttons to the sign-in client and lets the client's signals drive what
 * the page shows. The client pointer stays null until init_UserModule, which the first showEvent
 * runs; until then the main button does nothing. Afterwards the button texts follow UpdataDataSig,
 * and a refused token or a failed user lookup leads to toLoginWindow. Once either modal dialog has
 * closed, the user is fetched only if a sign-in took place meanwhile.
 */
#include "account/UserMainWindow.h"

#include "account/AccountDialogs.h"
#include "account/UserModule.h"
#include "ui_UserMainWindow.h"
#include "workspace/QProgressIndicator.h"

#include <QDebug>

UserMainWindow::UserMainWindow(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui_UserMainWindow)
    , m_loginWindow(nullptr)
    , m_registerWindow(nullptr)
{
    ui->setupUi(this);
    m_spinner = new QProgressIndicator(this);
    m_spinner->setColor(Qt::gray);
    // The animation is started once and runs on, so the client's progress signals only have to
    // show or hide the widget.
    m_spinner->startAnimation();
    m_spinner->hide();
    ui->qProg_horizontalLayout->addWidget(m_spinner);
    connect(ui->loan_pushButton, &QPushButton::clicked, this, &UserMainWindow::mainButtonClicked);
    connect(ui->re_pushButton, &QPushButton::clicked, this, &UserMainWindow::toRegisterWndow);
}

UserMainWindow::~UserMainWindow()
{
    delete ui;
}

void UserMainWindow::setTabWidget_index(int index)
{
    ui->tabWidget->setCurrentIndex(index);
}

void UserMainWindow::showEvent(QShowEvent* event)
{
    if (m_firstShow) {
        qDebug() << "第一次";
        m_firstShow = false;
        init_UserModule();
    }
    QWidget::showEvent(event);
    upadtaMyUi();
}

// Meant to run once per page: a second call would connect the lambdas again, and each sign-out or
// network error would then open its message twice.
void UserMainWindow::init_UserModule()
{
    m_client = UserModule::instance();
    AccountDialogs& dialogs = AccountDialogs::instance();
    connect(m_client, &UserModule::end_qProgressSig, this, [this] { m_spinner->hide(); });
    connect(m_client, &UserModule::start_qProgressSig, this, [this] { m_spinner->show(); });
    connect(m_client, &UserModule::UpdataDataSig, this, &UserMainWindow::upadtaMyUi);
    connect(m_client, &UserModule::signOutSuccess, this, [&dialogs] {
        dialogs.message(nullptr, QMessageBox::Information, QStringLiteral("退出登录"),
                        QStringLiteral("退出登录成功"));
    });
    connect(m_client, &UserModule::net_errorFailure, this, [this, &dialogs](const QString& text) {
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("网络请求错误"),
                        QStringLiteral("网络请求错误\n") + text);
    });
    connect(m_client, &UserModule::net_error403Failure, this, &UserMainWindow::askToSignInAgain);
    connect(m_client, &UserModule::getUserInfoFailure, this, [this, &dialogs] {
        dialogs.message(this, QMessageBox::Warning, QStringLiteral("获取信息失败"),
                        QStringLiteral("需要重新登录才能继续"));
        toLoginWindow();
    });
    upadtaMyUi();
}

void UserMainWindow::askToSignInAgain(const QString& text)
{
    const QString refused = QStringLiteral("服务器拒绝请求!请重新登录");
    if (AccountDialogs::instance().askSignIn(refused, refused + QLatin1Char('\n') + text)) {
        toLoginWindow();
        qDebug() << "User clicked 去登录 button";
    } else {
        qDebug() << "User clicked 取消 button or closed the dialog";
    }
}

void UserMainWindow::upadtaMyUi()
{
    if (!m_client)
        return;
    const bool signedIn = m_client->isLoggedIn();
    ui->loan_pushButton->setText(signedIn ? QStringLiteral("退出登录") : QStringLiteral("登录"));
    ui->re_pushButton->setVisible(!signedIn);
}

void UserMainWindow::mainButtonClicked()
{
    if (!m_client)
        return;
    // The client is asked at the click, so the action follows its current state and not the text
    // last put on the button.
    if (m_client->isLoggedIn())
        m_client->signOut();
    else
        toLoginWindow();
}

// The user is fetched only after a sign-in made while the dialog was up: when
// the dialog was offered because the service refused the token, asking again
// with that token would only bring the refusal and the offer back.
void UserMainWindow::toLoginWindow()
{
    bool signedIn = false;
    QMetaObject::Connection watch;
    // exec() below runs an event loop, which is how the signal arrives while this method waits.
    // The lambda writes to a local variable, so the connection must be cut before the method
    // returns.
    if (m_client)
        watch = connect(m_client, &UserModule::loginSuccess, this, [&signedIn] { signedIn = true; });
    m_loginWindow.setWindowModality(Qt::ApplicationModal);
    m_loginWindow.exec();
    // Without a client the handle is empty, and disconnecting it does nothing.
    disconnect(watch);
    if (signedIn && m_client && m_client->isLoggedIn())
        getUserInfo();
}

// A sign-up hands over to a sign-in dialog of its own; once that signed in,
// the page shows who it is, as after its own sign-in dialog.
int UserMainWindow::toRegisterWndow()
{
    const bool wasSignedIn = m_client && m_client->isLoggedIn();
    m_registerWindow.setWindowModality(Qt::ApplicationModal);
    const int result = m_registerWindow.exec();
    // Signed out before and signed in now means the sign-up led to a sign-in, so the user is
    // fetched; a user who was signed in before is not fetched again.
    if (m_client && !wasSignedIn && m_client->isLoggedIn())
        getUserInfo();
    return result;
}

void UserMainWindow::getUserInfo()
{
    ui->userInfoWidget->getUserInfo();
}
