// The account page and its dialogs, driven with QTest against the real local
// service: sign-up, sign-in, the user information, sign-out, the local
// checks, the links and the failure prompts. Message boxes are answered
// through AccountDialogs; the sign-in and sign-up dialogs are the real ones,
// run modally and answered from timers.

#include "account/AccountDialogs.h"
#include "account/LoginWindow.h"
#include "account/RegisterWndow.h"
#include "account/UserInfoWindow.h"
#include "account/UserMainWindow.h"
#include "support/AccountFixture.h"
#include "support/LocalHttpServer.h"
#include "support/UrlCatcher.h"
#include "workspace/QProgressIndicator.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace fenra::test;

namespace {

struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Records every box; the re-sign-in prompt answers `signInAgain`.
struct RecordedBoxes {
    RecordedBoxes()
    {
        AccountDialogs& dialogs = AccountDialogs::instance();
        dialogs.message = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text) {
            shown.append({icon, title, text});
        };
        dialogs.askSignIn = [this](const QString& text, const QString& informative) {
            prompts.append(text + "|" + informative);
            return signInAgain;
        };
    }
    ~RecordedBoxes() { AccountDialogs::instance() = AccountDialogs::real(); }
    QStringList texts() const
    {
        QStringList all;
        for (const Shown& s : shown)
            all << s.text;
        return all;
    }
    bool waitFor(const QString& text, int ms = 10000)
    {
        return QTest::qWaitFor([&] { return texts().contains(text); }, ms);
    }
    QList<Shown> shown;
    QStringList prompts;
    bool signInAgain = false;
};

// Runs `action` once on the first visible top-level widget of type T (not
// `except`), from the event loop, so that a modal exec() can be answered.
template <class T>
void whenShown(std::function<void(T*)> action, QWidget* except = nullptr)
{
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll, action, except] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<T*>(w); dialog && dialog != except && dialog->isVisible()) {
                poll->stop();
                poll->deleteLater();
                action(dialog);
                return;
            }
    });
    poll->start(10);
}

template <class T>
T* child(QWidget* parent, const char* name)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

void type(QWidget* parent, const char* name, const QString& text)
{
    QLineEdit* edit = child<QLineEdit>(parent, name);
    edit->clear();
    QTest::keyClicks(edit, text);
}

void click(QWidget* parent, const char* name)
{
    QTest::mouseClick(child<QAbstractButton>(parent, name), Qt::LeftButton);
}

// With FENRA_SCREENSHOT_DIR set (a person looking at the windows), a picture
// of the widget as it is now.
void screenshot(QWidget* widget, const char* name)
{
    const QString dir = qEnvironmentVariable("FENRA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        widget->grab().save(QDir(dir).filePath(QString::fromLatin1(name) + ".png"));
}

// Ann's account, and nothing remembered of any sign-in (the service root
// kept).
void forgetTheSignIn(AccountFixture& f)
{
    f.service.addAccount("Ann", "ann@example.com", "secret-1");
    QSettings(ORGANIZATION_Name, APPLICATION_Name).remove("user_info");
    QSettings(ORGANIZATION_Name, APPLICATION_Name).setValue(UserModule::ServiceRootKey, f.service.rootUrl());
}

} // namespace

TEST(AccountWindows, SignUpSignInShowTheUserAndSignOut)
{
    AccountFixture f;
    RecordedBoxes boxes;
    QString mailed;
    f.service.onMail([&](const QString&, const QString& code) { mailed = code; });
    UserMainWindow page;
    page.resize(632, 431);
    auto* loginButton = child<QPushButton>(&page, "loan_pushButton");
    auto* signUpButton = child<QPushButton>(&page, "re_pushButton");

    // The first opening while signed out: the fetch is refused at once, the
    // box and then the sign-in dialog, which the person cancels.
    bool cancelled = false;
    whenShown<LoginWindow>([&](LoginWindow* d) {
        cancelled = true;
        d->reject();
    });
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled; }, 120000));
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].title, "获取信息失败");
    EXPECT_EQ(boxes.shown[0].text, "需要重新登录才能继续");
    QTest::qWait(20);
    EXPECT_EQ(loginButton->text(), "登录");
    EXPECT_TRUE(signUpButton->isVisible());
    screenshot(&page, "account-page-signed-out");
    boxes.shown.clear();

    // "免费注册": the code, the account, then a fresh sign-in dialog with
    // the address just signed up with, though another one is remembered.
    QSettings(ORGANIZATION_Name, APPLICATION_Name).setValue("user_info/userEmail", "bob@example.com");
    QString offeredEmail;
    whenShown<RegisterWndow>([&](RegisterWndow* d) {
        screenshot(d, "sign-up-dialog");
        type(d, "name_lineEdit", "Ann");
        type(d, "email_lineEdit", "ann@example.com");
        type(d, "password_lineEdit", "secret-1");
        type(d, "password_2_lineEdit", "secret-1");
        click(d, "send_email_pushButton");
        ASSERT_TRUE(boxes.waitFor("验证码发送成功"));
        type(d, "emailCode_lineEdit", mailed);
        child<QCheckBox>(d, "checkBox")->setChecked(true);
        whenShown<LoginWindow>([&](LoginWindow* login) {
            screenshot(login, "sign-in-dialog");
            offeredEmail = child<QLineEdit>(login, "emailLineEdit")->text();
            // Typed all the same: a wrong offer fails below rather than
            // leaving this dialog waiting.
            type(login, "emailLineEdit", "ann@example.com");
            type(login, "passwordLineEdit", "secret-1");
            click(login, "loginButton");
        });
        click(d, "register_pushButton");
    });
    QTest::mouseClick(signUpButton, Qt::LeftButton); // returns once the dialogs are done
    EXPECT_EQ(offeredEmail.toStdString(), "ann@example.com");
    EXPECT_EQ(boxes.texts(), (QStringList{"验证码发送成功", "注册成功", "登录成功"}));
    EXPECT_TRUE(f.service.hasAccount("ann@example.com"));
    ASSERT_TRUE(f.client->isLoggedIn());
    EXPECT_EQ(loginButton->text(), "退出登录");
    EXPECT_FALSE(signUpButton->isVisible());
    auto* name = child<QLabel>(&page, "name_label");
    auto* email = child<QLabel>(&page, "email_label");
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == "Ann"; }, 120000));
    EXPECT_EQ(email->text(), "ann@example.com");
    EXPECT_FALSE(page.spinner()->isVisible());
    screenshot(&page, "account-page-signed-in");

    // "退出登录".
    boxes.shown.clear();
    QTest::mouseClick(loginButton, Qt::LeftButton);
    EXPECT_EQ(boxes.texts(), QStringList{"退出登录成功"});
    EXPECT_FALSE(f.client->isLoggedIn());
    EXPECT_TRUE(name->text().isEmpty());
    EXPECT_TRUE(email->text().isEmpty());
    EXPECT_EQ(loginButton->text(), "登录");
    EXPECT_TRUE(signUpButton->isVisible());
}

// verify_format as one table, through the dialog and its error box.
TEST(AccountWindows, SignUpChecksTheFieldsBeforeSending)
{
    AccountFixture f;
    RecordedBoxes boxes;
    RegisterWndow dialog;
    const QString ok = "abcdef";
    const struct {
        const char* name;
        const char* email;
        QString password;
        QString confirmation;
        const char* error; // empty: passes
    } cases[] = {
        {"Ann", "a@b.cn", ok, "", "输入不能为空"},
        {"", "a@b.cn", ok, ok, "输入不能为空"},
        {"Ann", "", ok, ok, "输入不能为空"},
        {"Ann", "a@b.c", ok, ok, "邮箱格式不对,请重新输入"},
        {"Ann", "a@b.cn", ok, ok, ""},
        {"Ann", "a b@c.cn", ok, ok, "邮箱格式不对,请重新输入"},
        {"Ann", "ann", ok, ok, "邮箱格式不对,请重新输入"},
        {"Ann", "a@b.cn", "abcdef", "abcdeg", "2次输入密码不一致!"},
        {"Ann", "a@b.cn", "abc", "abcd", "2次输入密码不一致!"}, // before the length
        {"Ann", "a@b.cn", "abcde", "abcde", "请输入6-20个非空白字符密码"},
        {"Ann", "a@b.cn", QString(20, 'x'), QString(20, 'x'), ""},
        {"Ann", "a@b.cn", QString(21, 'x'), QString(21, 'x'), "请输入6-20个非空白字符密码"},
        {"Ann", "a@b.cn", "abc def", "abc def", "请输入6-20个非空白字符密码"},
        {"Ann", "a@b.cn", "密码密码密码", "密码密码密码", ""},
        {" ", "a@b.cn", ok, ok, ""}, // untrimmed
    };
    for (const auto& c : cases) {
        boxes.shown.clear();
        child<QLineEdit>(&dialog, "name_lineEdit")->setText(c.name);
        child<QLineEdit>(&dialog, "email_lineEdit")->setText(c.email);
        child<QLineEdit>(&dialog, "password_lineEdit")->setText(c.password);
        child<QLineEdit>(&dialog, "password_2_lineEdit")->setText(c.confirmation);
        const bool passed = dialog.verify_format();
        EXPECT_EQ(passed, !*c.error) << c.email << " " << c.password.toStdString();
        if (*c.error) {
            ASSERT_EQ(boxes.shown.size(), 1) << c.error;
            EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
            EXPECT_EQ(boxes.shown[0].title, "错误!");
            EXPECT_EQ(boxes.shown[0].text, QString("错误!\n\n") + QString::fromUtf8(c.error));
        } else {
            EXPECT_TRUE(boxes.shown.isEmpty());
        }
    }

    // "发送验证码" with a field missing sends nothing; "注册" wants the code
    // before the terms.
    child<QLineEdit>(&dialog, "password_2_lineEdit")->clear();
    boxes.shown.clear();
    click(&dialog, "send_email_pushButton");
    child<QLineEdit>(&dialog, "password_2_lineEdit")->setText(ok);
    child<QLineEdit>(&dialog, "password_lineEdit")->setText(ok);
    click(&dialog, "register_pushButton");
    child<QLineEdit>(&dialog, "emailCode_lineEdit")->setText("123456");
    click(&dialog, "register_pushButton");
    EXPECT_EQ(boxes.texts(), (QStringList{"错误!\n\n输入不能为空", "错误!\n\n邮箱验证码不能为空",
                                          "错误!\n\n需要勾选注册协议和条款"}));
    QTest::qWait(50);
    EXPECT_TRUE(f.service.requests().isEmpty());

    // The terms link goes to the desktop's browser; the passwords do not
    // outlive the dialog.
    UrlCatcher urls;
    dialog.show();
    QLabel* terms = child<QLabel>(&dialog, "link_tk_label");
    QTest::mousePress(terms, Qt::LeftButton, {}, QPoint(5, terms->height() / 2));
    EXPECT_EQ(urls.urls, QList<QUrl>{QUrl(QString::fromUtf8(TO_URL_TERMS))});
    EXPECT_EQ(urls.urls[0].path(), "/用户协议");
    dialog.reject();
    EXPECT_TRUE(child<QLineEdit>(&dialog, "password_lineEdit")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(&dialog, "password_2_lineEdit")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>(&dialog, "name_lineEdit")->text(), " "); // the rest stays as typed
}

TEST(AccountWindows, SignInDialog)
{
    AccountFixture f;
    RecordedBoxes boxes;
    forgetTheSignIn(f);

    LoginWindow hidden; // like the account page's own, never shown here
    auto dialog = std::make_unique<LoginWindow>();
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "登录");
    click(dialog.get(), "loginButton");
    EXPECT_EQ(boxes.texts(), QStringList{"邮箱或密码不能为空"});

    // Remembered at the attempt, also when it is refused.
    child<QCheckBox>(dialog.get(), "isSaveEmail_checkBox")->click();
    EXPECT_TRUE(QSettings(ORGANIZATION_Name, APPLICATION_Name).value("user_info/isSaveEmail").toBool());
    type(dialog.get(), "emailLineEdit", "ann@example.com");
    type(dialog.get(), "passwordLineEdit", "wrong-pw");
    boxes.shown.clear();
    click(dialog.get(), "loginButton");
    ASSERT_TRUE(boxes.waitFor("邮箱或密码错误"));
    EXPECT_EQ(boxes.shown.size(), 1); // the hidden dialog stays silent
    EXPECT_EQ(boxes.shown[0].title, "登录失败");
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(QSettings(ORGANIZATION_Name, APPLICATION_Name).value("user_info/userEmail").toString(),
              "ann@example.com");

    // Show-password toggles the echo on every click.
    auto* password = child<QLineEdit>(dialog.get(), "passwordLineEdit");
    auto* show = child<QCheckBox>(dialog.get(), "showpassword_checkBox");
    EXPECT_FALSE(show->icon().isNull());
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    // The password-reset link.
    UrlCatcher urls;
    QLabel* reset = child<QLabel>(dialog.get(), "resetpassword_label");
    QTest::mousePress(reset, Qt::LeftButton, {}, QPoint(reset->width() - 5, reset->height() / 2));
    EXPECT_EQ(urls.urls, QList<QUrl>{QUrl(QString::fromUtf8(TO_URL_PASSWORD_RESET))});

    // Success: closed, confirmed once, the password gone.
    type(dialog.get(), "passwordLineEdit", "secret-1");
    boxes.shown.clear();
    click(dialog.get(), "loginButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 120000));
    EXPECT_EQ(boxes.texts(), QStringList{"登录成功"});
    EXPECT_TRUE(f.client->isLoggedIn());
    EXPECT_TRUE(password->text().isEmpty());

    // "没有账号!免费注册" accepts this dialog before the sign-up dialog opens.
    dialog->show();
    bool signUpShown = false;
    whenShown<RegisterWndow>([&](RegisterWndow* signUp) {
        signUpShown = !dialog->isVisible() && dialog->result() == QDialog::Accepted;
        signUp->reject();
    });
    click(dialog.get(), "toRegisterW_pushButton");
    EXPECT_TRUE(signUpShown);

    // The next dialog starts with the e-mail; unticking stores false at once
    // and clears the e-mail only at the next attempt.
    LoginWindow next;
    EXPECT_EQ(child<QLineEdit>(&next, "emailLineEdit")->text(), "ann@example.com");
    child<QCheckBox>(&next, "isSaveEmail_checkBox")->click();
    EXPECT_FALSE(QSettings(ORGANIZATION_Name, APPLICATION_Name).value("user_info/isSaveEmail").toBool());
    EXPECT_EQ(QSettings(ORGANIZATION_Name, APPLICATION_Name).value("user_info/userEmail").toString(),
              "ann@example.com");
}

TEST(AccountWindows, RefusedTokenOffersASignInAndNetworkFailuresAreShown)
{
    AccountFixture f;
    ASSERT_TRUE(f.signIn());
    RecordedBoxes boxes;
    UserMainWindow page;
    page.show();
    auto* name = child<QLabel>(&page, "name_label");
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->text() == "Ann"; }, 120000));

    // Showing the page again fetches nothing.
    page.hide();
    page.show();
    QTest::qWait(50);
    EXPECT_EQ(f.service.requestsTo("api/v2/user/user/").size(), 1);

    // 403: the prompt; "去登录" opens the page's sign-in dialog.
    f.service.revokeTokens();
    boxes.signInAgain = true;
    bool offered = false;
    whenShown<LoginWindow>([&](LoginWindow* d) {
        offered = true;
        d->reject();
    });
    page.getUserInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return offered; }, 120000));
    ASSERT_EQ(boxes.prompts.size(), 1);
    EXPECT_TRUE(boxes.prompts[0].startsWith("服务器拒绝请求!请重新登录|服务器拒绝请求!请重新登录\n"));
    EXPECT_EQ(name->text(), "Ann"); // labels unchanged
    // Closing the offered dialog without signing in asks nothing more with
    // the refused token.
    QTest::qWait(300);
    EXPECT_EQ(f.service.requestsTo("api/v2/user/user/").size(), 2);
    EXPECT_EQ(boxes.prompts.size(), 1);

    // "取消" leaves everything as it is.
    boxes.signInAgain = false;
    page.getUserInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.prompts.size() == 2; }, 120000));

    // A slow service: the spinner turns while waiting, the time-out shows
    // the network error and stops it.
    f.service.setDelay(AccountService::Endpoint::UserInfo, std::chrono::milliseconds(5000));
    f.client->setRequestDeadline(400);
    page.getUserInfo();
    EXPECT_TRUE(page.spinner()->isVisible());
    EXPECT_TRUE(page.spinner()->isAnimated());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.isEmpty(); }, 120000));
    EXPECT_FALSE(page.spinner()->isVisible());
    EXPECT_EQ(boxes.shown[0].title, "网络请求错误");
    EXPECT_TRUE(boxes.shown[0].text.startsWith("网络请求错误\n\nstatusCode:0\n")) << boxes.shown[0].text.toStdString();

    // Nobody listening.
    boxes.shown.clear();
    QSettings(ORGANIZATION_Name, APPLICATION_Name)
        .setValue(UserModule::ServiceRootKey, QString("http://127.0.0.1:%1/").arg(closedLocalPort()));
    page.getUserInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.shown.isEmpty(); }, 120000));
    EXPECT_TRUE(boxes.shown[0].text.startsWith("网络请求错误\n\nstatusCode:0\nConnection refused"));
    EXPECT_FALSE(page.spinner()->isVisible());
}

// The account page keeps one sign-in dialog from start-up; what another
// dialog stored since is what it shows, and what a restart reads.
TEST(AccountWindows, RememberedEmailAcrossDialogsAndARestart)
{
    AccountFixture f;
    RecordedBoxes boxes;
    forgetTheSignIn(f);

    LoginWindow pages; // built before anything is remembered
    {
        LoginWindow other;
        other.show();
        child<QCheckBox>(&other, "isSaveEmail_checkBox")->click();
        type(&other, "emailLineEdit", "ann@example.com");
        type(&other, "passwordLineEdit", "wrong-pw");
        click(&other, "loginButton");
        ASSERT_TRUE(boxes.waitFor("邮箱或密码错误"));
    }

    pages.show();
    EXPECT_TRUE(child<QCheckBox>(&pages, "isSaveEmail_checkBox")->isChecked());
    EXPECT_EQ(child<QLineEdit>(&pages, "emailLineEdit")->text(), "ann@example.com");
    // A sign-in from it keeps the e-mail.
    type(&pages, "passwordLineEdit", "secret-1");
    click(&pages, "loginButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pages.isVisible(); }, 120000));

    // A restart reads the file as written.
    QSettings settings(ORGANIZATION_Name, APPLICATION_Name);
    settings.sync();
    QFile store(settings.fileName());
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(store.readAll());
    EXPECT_TRUE(written.contains("userEmail=ann@example.com")) << written.toStdString();
    EXPECT_TRUE(written.contains("isSaveEmail=true")) << written.toStdString();
    LoginWindow afterRestart;
    afterRestart.show();
    EXPECT_TRUE(child<QCheckBox>(&afterRestart, "isSaveEmail_checkBox")->isChecked());
    EXPECT_EQ(child<QLineEdit>(&afterRestart, "emailLineEdit")->text(), "ann@example.com");

    // Unticked in one dialog: the other shows it unticked and its next
    // attempt clears the e-mail.
    child<QCheckBox>(&afterRestart, "isSaveEmail_checkBox")->click();
    afterRestart.close();
    pages.show();
    EXPECT_FALSE(child<QCheckBox>(&pages, "isSaveEmail_checkBox")->isChecked());
    type(&pages, "passwordLineEdit", "wrong-pw");
    boxes.shown.clear();
    click(&pages, "loginButton");
    ASSERT_TRUE(boxes.waitFor("邮箱或密码错误"));
    EXPECT_EQ(QSettings(ORGANIZATION_Name, APPLICATION_Name).value("user_info/userEmail").toString(), "");
}
