// The account client against the real local service: every endpoint's
// success and refusal, the wire format read from the service's log, HTTP
// and transport failures, strict replies, and the translation request.

#include "support/AccountFixture.h"
#include "support/LocalHttpServer.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace fenra::test;
using Endpoint = AccountService::Endpoint;
using Fault = AccountService::Fault;

namespace {

// Every signal of the client, in the order emitted, with its arguments.
struct SignalLog : QObject {
    // The log itself is the context object of each connection, so they end with it. That lets a
    // test create one log after another on the same client, each starting empty.
    explicit SignalLog(UserModule* client)
    {
        const auto add = [this](const QString& entry) { entries.append(entry); };
        connect(client, &UserModule::net_errorFailure, this, [add](const QString& t) { add("net:" + t); });
        // The text is dropped here, as is the argument of loginSuccess below, so tests can compare
        // these entries as fixed words.
        connect(client, &UserModule::net_error403Failure, this, [add](const QString&) { add("403"); });
        connect(client, &UserModule::loginSuccess, this, [add](const QString&) { add("loginSuccess"); });
        connect(client, &UserModule::loginFailure, this, [add](const QString& m) { add("loginFailure:" + m); });
        connect(client, &UserModule::signOutSuccess, this, [add] { add("signOutSuccess"); });
        connect(client, &UserModule::getUserInfoSuccess, this,
                [add](const QString& u, const QString& e) { add("userInfo:" + u + "," + e); });
        connect(client, &UserModule::getUserInfoFailure, this, [add](const QString& m) { add("userInfoFailure:" + m); });
        connect(client, &UserModule::getRegisterCodeSuccess, this, [add] { add("codeSuccess"); });
        connect(client, &UserModule::getRegisterCodeFailure, this, [add](const QString& m) { add("codeFailure:" + m); });
        connect(client, &UserModule::emailRegisterCodeSuccess, this, [add] { add("signUpSuccess"); });
        connect(client, &UserModule::emailRegisterFailure, this, [add](const QString& m) { add("signUpFailure:" + m); });
        connect(client, &UserModule::tokenRefreshSuccess, this, [add] { add("refreshSuccess"); });
        connect(client, &UserModule::tokenRefreshFailure, this, [add](const QString& m) { add("refreshFailure:" + m); });
        connect(client, &UserModule::translationCompleted, this,
                [add](bool ok, int code, const QString& msg, const QJsonObject&, const QString& requester) {
                    // The flag prints as 0 or 1, so a refusal reads "translation:0,4,没有token,srt".
                    // Message and requester go in through one two-argument call, so a percent sign
                    // inside the message is not taken for a place marker. The reply object is left
                    // out of the entry.
                    add(QString("translation:%1,%2,%3,%4").arg(ok).arg(code).arg(msg, requester));
                });
        connect(client, &UserModule::UpdataDataSig, this, [add] { add("update"); });
        connect(client, &UserModule::start_qProgressSig, this, [add] { add("start"); });
        connect(client, &UserModule::end_qProgressSig, this, [add] { add("end"); });
    }
    // Waits until an entry starting with `prefix` has been logged (the bound
    // only ends a request that never ends, even on a loaded machine).
    bool waitFor(const QString& prefix, int ms = 120000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            for (const QString& e : std::as_const(entries))
                if (e.startsWith(prefix))
                    return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return false;
    }
    QStringList entries;
};

// The fixed text the client reports for a reply it cannot interpret, whichever endpoint sent it;
// the table of unusable replies appends it to each expected prefix.
const QString kUnrecognised = QStringLiteral("服务器返回了无法识别的内容");

} // namespace

TEST(UserModule, StartsSignedInOnlyWithAStoredToken)
{
    {
        // The scope destroys this client before the next fixture builds its own. Otherwise the
        // later one would be the inert second client, and instance() would not name it.
        AccountFixture none;
        EXPECT_FALSE(none.client->isLoggedIn());
        EXPECT_TRUE(none.client->token().isEmpty());
        EXPECT_EQ(UserModule::instance(), none.client.get());
        EXPECT_EQ(UserModule::instance(), UserModule::instance()); // builds nothing more
    }
    AccountFixture stored("kept-token");
    EXPECT_TRUE(stored.client->isLoggedIn());
    EXPECT_EQ(stored.client->token(), "kept-token");
    EXPECT_TRUE(stored.service.requests().isEmpty());
    // A second client is inert: it sends nothing.
    UserModule second(nullptr, std::make_unique<MemoryTokenStore>());
    EXPECT_EQ(UserModule::instance(), stored.client.get());
    second.login("a@b.cn", "secret-1");
    // A request that is not sent gives no signal to wait for, so the test allows time for a stray
    // one to arrive before looking at the service's log.
    QTest::qWait(100);
    EXPECT_TRUE(stored.service.requests().isEmpty());
}

TEST(UserModule, SignInStoresTheTokenBeforeAnyoneHears)
{
    AccountFixture f;
    f.service.addAccount("Ann", "ann@example.com", "secret-1");
    SignalLog log(f.client.get());
    QString storedWhenHeard;
    // Reads the store inside the handler, which records what a listener would find there at that
    // moment and not merely after the whole sign-in.
    QObject::connect(f.client.get(), &UserModule::loginSuccess, [&] { storedWhenHeard = f.store->read(); });

    f.client->login("ann@example.com", "secret-1");
    // "update" is the last signal of a sign-in, so once it is logged the complete sequence can be
    // compared.
    ASSERT_TRUE(log.waitFor("update"));
    // The spinner is hidden before the outcome is announced, so a slot that opens a dialog on the
    // outcome does so with the progress display already ended.
    EXPECT_EQ(log.entries, (QStringList{"start", "end", "loginSuccess", "update"}));
    EXPECT_TRUE(f.client->isLoggedIn());
    EXPECT_TRUE(f.service.isValidToken(f.client->token()));
    EXPECT_EQ(storedWhenHeard, f.client->token());

    const auto sent = f.service.requestsTo("api/v2/user/login/");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // Nobody is signed in yet, so there is no token to send and the header must be absent, not
    // just empty.
    EXPECT_FALSE(sent[0].hasHeader("Token"));
    const auto& me = f.client->identity();
    EXPECT_EQ(sent[0].body, AccountProtocol::loginBody("ann@example.com", "secret-1", me));
    // The line above compares the body with the same builder that the protocol code offers, so it
    // cannot notice a change in that builder. This literal pins the start of the real bytes: key
    // order, four-space indentation and line breaks.
    EXPECT_TRUE(sent[0].body.startsWith("{\n    \"client_type\": \"111\",\n    \"device_name\": "));
    EXPECT_FALSE(me.deviceUuid.isEmpty());
}

TEST(UserModule, RefusedSignInKeepsTheState)
{
    // Starts with a token already stored, so the test can tell a refusal that leaves the state
    // alone from one that wipes it.
    AccountFixture f("old-token");
    f.service.addAccount("Ann", "ann@example.com", "secret-1");
    SignalLog log(f.client.get());
    f.client->login("ann@example.com", "wrong");
    ASSERT_TRUE(log.waitFor("update"));
    // "update" follows a refused sign-in too, so listeners refresh on both outcomes.
    EXPECT_EQ(log.entries, (QStringList{"start", "end", "loginFailure:邮箱或密码错误", "update"}));
    EXPECT_TRUE(f.client->isLoggedIn());
    EXPECT_EQ(f.client->token(), "old-token");
    EXPECT_EQ(f.store->read(), "old-token");
}

TEST(UserModule, MailCodeSignUpAndUserInfo)
{
    AccountFixture f;
    SignalLog log(f.client.get());
    f.client->getRegisterCode("Bo", "bo@example.com");
    // The prefix fits codeSuccess and codeFailure, so a refusal ends the wait at once and shows up
    // in the next comparison.
    ASSERT_TRUE(log.waitFor("code"));
    EXPECT_EQ(log.entries.last(), "codeSuccess");
    const QString code = f.service.mailedCode("bo@example.com");
    ASSERT_EQ(code.size(), 6);

    // Picks a code that is certainly wrong: "000000" normally, but "111111" if the service
    // happened to mail "000000".
    f.client->emailRegister("Bo", "bo@example.com", "000000" == code ? "111111" : "000000", "secret-2", "");
    ASSERT_TRUE(log.waitFor("signUp"));
    EXPECT_EQ(log.entries.last(), "signUpFailure:验证码错误");
    // The mailed code must still work after one wrong attempt.
    f.client->emailRegister("Bo", "bo@example.com", code, "secret-2", "INV");
    // Needs the full name: the earlier signUpFailure is still in the list and would satisfy the
    // shorter prefix at once.
    ASSERT_TRUE(log.waitFor("signUpSuccess"));
    EXPECT_TRUE(f.service.hasAccount("bo@example.com"));
    EXPECT_FALSE(f.client->isLoggedIn()); // a sign-up does not sign in
    const auto signUps = f.service.requestsTo("api/v2/user/signin/");
    ASSERT_EQ(signUps.size(), 2);
    // Index 1 is the accepted attempt; index 0 is the one with the wrong code.
    EXPECT_EQ(signUps[1].body, AccountProtocol::signUpBody("Bo", "bo@example.com", code, "secret-2", "INV"));
    EXPECT_EQ(f.service.requestsTo("api/v1/user/mailcode/")[0].body,
              AccountProtocol::mailCodeBody("Bo", "bo@example.com"));

    log.entries.clear();
    // The address now has an account, so asking for a code again must be refused with the
    // service's own message.
    f.client->getRegisterCode("Bo", "bo@example.com");
    ASSERT_TRUE(log.waitFor("code"));
    EXPECT_EQ(log.entries.last(), "codeFailure:该邮箱已注册");

    // No token: refused at once, nothing sent.
    log.entries.clear();
    const int before = f.service.requests().size();
    f.client->getWebUserInfo();
    // No wait is needed because the refusal is emitted inside the call. The single entry also
    // shows that no spinner was started, and its message is one blank.
    EXPECT_EQ(log.entries, QStringList{"userInfoFailure: "});
    EXPECT_EQ(f.service.requests().size(), before);

    ASSERT_TRUE(f.signIn("bo@example.com", "secret-2", "Bo"));
    // The log is still connected during the sign-in, so its entries are dropped before the exact
    // sequence of the next request is compared.
    log.entries.clear();
    f.client->getWebUserInfo();
    ASSERT_TRUE(log.waitFor("userInfo"));
    EXPECT_EQ(log.entries, (QStringList{"start", "end", "userInfo:Bo,bo@example.com"}));
    // Taken before the second user info request below, so the later header checks still look at
    // this first one.
    const auto info = f.service.requestsTo("api/v2/user/user/");
    ASSERT_EQ(info.size(), 1);
    // A success without "data" names nobody (the labels show nothing).
    f.service.setFault(Endpoint::UserInfo, Fault::NoData);
    log.entries.clear();
    f.client->getWebUserInfo();
    ASSERT_TRUE(log.waitFor("userInfo"));
    EXPECT_EQ(log.entries.last(), "userInfo:,");
    EXPECT_EQ(info[0].method, "GET");
    EXPECT_EQ(info[0].header("Token"), f.client->token().toUtf8()); // raw, no prefix
    EXPECT_EQ(info[0].header("Content-Type"), "application/json");
}

TEST(UserModule, TokenRefreshReplacesTheStoredToken)
{
    AccountFixture f;
    ASSERT_TRUE(f.signIn());
    // Kept because the client's own token is replaced by the reply, while the request must have
    // carried the previous one.
    const QString old = f.client->token();
    SignalLog log(f.client.get());
    f.client->postTokenRefresh();
    ASSERT_TRUE(log.waitFor("refresh"));
    EXPECT_EQ(log.entries.last(), "refreshSuccess");
    EXPECT_NE(f.client->token(), old);
    // Client and store must change together; a store left with the old token would bring it back
    // at the next start.
    EXPECT_EQ(f.store->read(), f.client->token());
    const auto sent = f.service.requestsTo("api/v2/user/token/refresh/");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("Token"), old.toUtf8());
    EXPECT_EQ(sent[0].body, AccountProtocol::tokenRefreshBody(f.client->identity()));
}

TEST(UserModule, SignOutForgetsTheTokenAndSendsNothing)
{
    AccountFixture f;
    ASSERT_TRUE(f.signIn());
    SignalLog log(f.client.get());
    const int sent = f.service.requests().size();
    f.client->signOut();
    // Both signals arrive before signOut() returns, so the log is compared without waiting. There
    // is no "start" or "end" because no request is made.
    EXPECT_EQ(log.entries, (QStringList{"signOutSuccess", "update"}));
    EXPECT_FALSE(f.client->isLoggedIn());
    EXPECT_TRUE(f.client->token().isEmpty());
    EXPECT_TRUE(f.store->read().isEmpty());
    EXPECT_EQ(f.service.requests().size(), sent);
}

// A 403 on any request: the re-sign-in failure and none of the outcomes.
TEST(UserModule, ForbiddenOnEveryEndpoint)
{
    AccountFixture f;
    ASSERT_TRUE(f.signIn());
    f.service.setFault(Endpoint::All, Fault::Forbidden);
    // The five requests that share the same sequence on a 403. The translation is tested apart
    // below because it reports differently.
    const std::function<void(UserModule*)> requests[] = {
        [](UserModule* c) { c->login("ann@example.com", "secret-1"); },
        [](UserModule* c) { c->getRegisterCode("Ann", "x@example.com"); },
        [](UserModule* c) { c->emailRegister("Ann", "x@example.com", "1", "secret-1", ""); },
        [](UserModule* c) { c->getWebUserInfo(); },
        [](UserModule* c) { c->postTokenRefresh(); },
    };
    const QString token = f.client->token();
    for (const auto& request : requests) {
        // A new log for each request keeps the comparison exact; the previous one is disconnected
        // when it goes out of scope.
        SignalLog log(f.client.get());
        request(f.client.get());
        ASSERT_TRUE(log.waitFor("403"));
        // An outcome signal sent by mistake could follow the 403, so the loop lets further events
        // run before it compares the whole list.
        QTest::qWait(20);
        EXPECT_EQ(log.entries, (QStringList{"start", "end", "403"}));
    }
    SignalLog log(f.client.get());
    f.client->toTranslation("mysrt", "en", "ja", {{"0", "Hi"}}, "srt");
    ASSERT_TRUE(log.waitFor("translation"));
    // A translation logs no "start", and after the general 403 its requester still gets a failure
    // of its own. Without that third signal the page that asked would wait for an answer that does
    // not come.
    ASSERT_EQ(log.entries.size(), 3);
    EXPECT_EQ(log.entries[0], "end");
    EXPECT_EQ(log.entries[1], "403");
    EXPECT_TRUE(log.entries[2].startsWith("translation:0,1,Error: ")) << log.entries[2].toStdString();
    EXPECT_TRUE(log.entries[2].endsWith(",srt"));
    // A 403 does not sign the client out: the token stays until it is replaced or the user signs
    // out.
    EXPECT_TRUE(f.client->isLoggedIn());
    EXPECT_EQ(f.client->token(), token);

    // The service's own refusal of an unknown token is a 403 too.
    f.service.setFault(Endpoint::All, Fault::None);
    // With the fault switched off, the 403 now comes from the service's real token check, as the
    // client still holds a token that has just been revoked.
    f.service.revokeTokens();
    SignalLog revoked(f.client.get());
    f.client->getWebUserInfo();
    ASSERT_TRUE(revoked.waitFor("403"));
}

TEST(UserModule, ServerErrorRefusedConnectionAndTimeOut)
{
    AccountFixture f;
    f.service.setFault(Endpoint::Login, Fault::ServerError);
    SignalLog log(f.client.get());
    f.client->login("ann@example.com", "secret-1");
    // An HTTP error is reported as a network failure and not as loginFailure, which is kept for
    // answers the client could read or had to reject as unusable.
    ASSERT_TRUE(log.waitFor("net:"));
    EXPECT_EQ(log.entries.size(), 3);
    EXPECT_TRUE(log.entries[2].startsWith("net:\nstatusCode:500\n")) << log.entries[2].toStdString();

    // Nobody listening.
    QSettings(ORGANIZATION_Name, APPLICATION_Name)
        .setValue(UserModule::ServiceRootKey, QString("http://127.0.0.1:%1/").arg(closedLocalPort()));
    log.entries.clear();
    f.client->getRegisterCode("Ann", "ann@example.com");
    ASSERT_TRUE(log.waitFor("net:"));
    EXPECT_EQ(log.entries[0], "start");
    EXPECT_EQ(log.entries[1], "end");
    // The status is 0 because no HTTP reply arrived, in contrast to the 500 above; the system's
    // error text follows on the next line.
    EXPECT_TRUE(log.entries[2].startsWith("net:\nstatusCode:0\nConnection refused")) << log.entries[2].toStdString();

    // Too slow: the transfer time-out ends the request and the spinner.
    QSettings(ORGANIZATION_Name, APPLICATION_Name).setValue(UserModule::ServiceRootKey, f.service.rootUrl());
    // The service would answer after a minute: the request ends long before.
    const std::chrono::milliseconds answerAfter(60000);
    f.service.setDelay(Endpoint::All, answerAfter);
    // The deadline of 300 ms lies far below the 60000 ms delay. Any end before the delay has
    // passed must come from the client, so the check holds on a slow machine too.
    f.client->setRequestDeadline(300);
    QElapsedTimer clock;
    clock.start();
    log.entries.clear();
    f.client->getRegisterCode("Ann", "ann@example.com");
    ASSERT_TRUE(log.waitFor("net:", int(answerAfter.count())));
    EXPECT_LT(clock.elapsed(), answerAfter.count());
    EXPECT_EQ(log.entries.mid(0, 2), (QStringList{"start", "end"}));
    EXPECT_TRUE(log.entries[2].startsWith("net:\nstatusCode:0\n")) << log.entries[2].toStdString();
    // The override above belongs to one client; this pins the default at 30 seconds.
    EXPECT_EQ(UserModule::RequestDeadlineMs, 30000);

    // A time-out of a translation reaches its requester too.
    ASSERT_EQ(f.service.requests().size(), 2); // the refused sign-in and the slow code request
    // Delay and fault are lifted so that the sign-in can succeed; afterwards only the translation
    // is slowed. The 300 ms deadline set earlier still applies to both.
    f.service.setDelay(Endpoint::All, std::chrono::milliseconds(0));
    f.service.setFault(Endpoint::Login, Fault::None);
    ASSERT_TRUE(f.signIn());
    f.service.setDelay(Endpoint::Translation, answerAfter);
    log.entries.clear();
    f.client->toTranslation("mysrt", "en", "ja", {{"0", "Hi"}}, "draft");
    ASSERT_TRUE(log.waitFor("translation", int(answerAfter.count())));
    EXPECT_TRUE(log.entries.last().startsWith("translation:0,1,Error: ")) << log.entries.last().toStdString();
}

// Replies the client cannot use are failures with a fixed text, never
// successes and never silence.
TEST(UserModule, UnusableRepliesAreFailures)
{
    // Each row makes one endpoint return one kind of unusable reply and names the start of the
    // entry it must cause. NoToken and NoData are well-formed replies that lack the part the
    // request was made for.
    const struct {
        Endpoint endpoint;
        Fault fault;
        const char* expected;
    } cases[] = {
        {Endpoint::Login, Fault::HtmlPage, "loginFailure:"},
        {Endpoint::Login, Fault::JsonArray, "loginFailure:"},
        {Endpoint::Login, Fault::CodeAsString, "loginFailure:"},
        {Endpoint::Login, Fault::NoToken, "loginFailure:"},
        {Endpoint::MailCode, Fault::HtmlPage, "codeFailure:"},
        {Endpoint::MailCode, Fault::CodeAsString, "codeFailure:"},
        {Endpoint::SignUp, Fault::JsonArray, "signUpFailure:"},
        {Endpoint::UserInfo, Fault::HtmlPage, "userInfoFailure:"},
        {Endpoint::UserInfo, Fault::CodeAsString, "userInfoFailure:"},
        {Endpoint::TokenRefresh, Fault::NoToken, "refreshFailure:"},
        {Endpoint::TokenRefresh, Fault::JsonArray, "refreshFailure:"},
        {Endpoint::Translation, Fault::HtmlPage, "translation:0,1,"},
        {Endpoint::Translation, Fault::JsonArray, "translation:0,1,"},
        {Endpoint::Translation, Fault::CodeAsString, "translation:0,1,"},
        {Endpoint::Translation, Fault::NoData, "translation:0,1,"},
    };
    AccountFixture f;
    ASSERT_TRUE(f.signIn());
    for (const auto& c : cases) {
        // The fault of the previous row must go first, or the sign-in that follows could receive
        // the broken reply itself.
        f.service.setFault(Endpoint::All, Fault::None);
        if (c.endpoint == Endpoint::Login || c.endpoint == Endpoint::TokenRefresh)
            ASSERT_TRUE(f.signIn()); // a fresh valid token
        f.service.setFault(c.endpoint, c.fault);
        // Read after the possible new sign-in and before the faulty request, so the comparison at
        // the end covers just this row.
        const QString token = f.client->token();
        SignalLog log(f.client.get());
        switch (c.endpoint) {
        case Endpoint::Login:
            f.client->login("ann@example.com", "secret-1");
            break;
        case Endpoint::MailCode:
            f.client->getRegisterCode("Cy", "cy@example.com");
            break;
        case Endpoint::SignUp:
            f.client->emailRegister("Cy", "cy@example.com", "1", "secret-1", "");
            break;
        case Endpoint::UserInfo:
            f.client->getWebUserInfo();
            break;
        case Endpoint::TokenRefresh:
            f.client->postTokenRefresh();
            break;
        // Translation is the only endpoint in the table without a case of its own.
        default:
            f.client->toTranslation("mysrt", "en", "ja", {{"0", "Hi"}}, "srt");
        }
        // For a login row this gives "loginFailure:" plus the fixed text. A translation entry ends
        // with its requester as well, hence the second form with ",srt" in the check below.
        const QString expected = QString::fromUtf8(c.expected) + kUnrecognised;
        // Waits for the prefix alone, so a reply with the wrong message fails at the next check,
        // which prints the log, and not by running into the time limit.
        ASSERT_TRUE(log.waitFor(QString::fromUtf8(c.expected))) << c.expected << int(c.fault);
        EXPECT_TRUE(log.entries.contains(expected) || log.entries.contains(expected + ",srt"))
            << int(c.fault) << " " << log.entries.join('|').toStdString();
        EXPECT_EQ(f.client->token(), token) << int(c.fault); // nothing taken from an unusable reply
        EXPECT_TRUE(f.client->isLoggedIn());
    }
}

TEST(UserModule, TranslationAnswersItsRequester)
{
    AccountFixture f;
    SignalLog log(f.client.get());
    // No token: code 4 at once, nothing sent.
    f.client->toTranslation("mysrt", "en", "ja", {{"0", "Hi"}}, "srt");
    // Emitted inside the call. Code 4 sets the missing token apart from the other local refusals,
    // which use code 1.
    EXPECT_EQ(log.entries, QStringList{"translation:0,4,没有token,srt"});
    ASSERT_TRUE(f.signIn());

    log.entries.clear();
    // Equal languages and empty content are both refused before anything is sent, and each refusal
    // names the requester that was passed in.
    f.client->toTranslation("mysrt", "en", "en", {{"0", "Hi"}}, "draft");
    f.client->toTranslation("mysrt", "en", "ja", {}, "draft");
    EXPECT_EQ(log.entries, (QStringList{"translation:0,1,译文语言和原文不能相同,draft",
                                        "translation:0,1,内容为空!不能翻译,draft"}));
    EXPECT_TRUE(f.service.requestsTo("api/v1/shop/utils/translation/").isEmpty());

    // Two pages at once: each gets its own answer.
    QMap<QString, QJsonObject> answers;
    // Only complete successes are stored, keyed by requester. A failed or misaddressed answer
    // leaves the map short of two entries, and the wait below then fails.
    QObject::connect(f.client.get(), &UserModule::translationCompleted,
                     [&](bool ok, int code, const QString& msg, const QJsonObject& reply, const QString& requester) {
                         if (ok && code == 0 && msg == "请求完成")
                             answers[requester] = reply;
                     });
    log.entries.clear();
    f.client->toTranslation("mysrt", "auto", "ja", {{"0", " Hello"}, {"1", "世界"}}, "srt");
    f.client->toTranslation("mysrt", "en", "fr", {{"0", "Bye"}}, "draft");
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 120000));
    EXPECT_FALSE(log.entries.contains("start")); // a translation shows no spinner
    EXPECT_EQ(log.entries.count("end"), 2);      // but its reply hides it
    const QJsonObject srt = answers["srt"]["data"].toObject();
    EXPECT_EQ(srt["target_language"].toString(), "ja");
    // The leading blank of " Hello" survives the round trip, and each translated line comes back
    // under the key it was sent with.
    EXPECT_EQ(srt["translated_text"].toObject()["0"].toString(), "⟪ja⟫ Hello");
    EXPECT_EQ(srt["translated_text"].toObject()["1"].toString(), "⟪ja⟫世界");
    EXPECT_EQ(answers["draft"]["data"].toObject()["translated_text"].toObject()["0"].toString(), "⟪fr⟫Bye");

    const auto sent = f.service.requestsTo("api/v1/shop/utils/translation/");
    ASSERT_EQ(sent.size(), 2);
    const QByteArray expected =
        AccountProtocol::translationBody("mysrt", "auto", "ja", {{"0", " Hello"}, {"1", "世界"}});
    const auto& toJapanese = sent[0].body.contains("\"ja\"") ? sent[0] : sent[1]; // they may arrive in either order
    // Both sides are turned into text so that a mismatch prints readable characters, including the
    // Chinese line.
    EXPECT_EQ(QString::fromUtf8(toJapanese.body), QString::fromUtf8(expected));
    EXPECT_EQ(toJapanese.header("Token"), f.client->token().toUtf8());

    // The service's own refusal passes its code and message.
    log.entries.clear();
    // The line's content is the number 5 where text is expected. The client sends it anyway, and
    // the service's code 1000 reaches the requester unchanged.
    f.client->toTranslation("mysrt", "en", "ja", {{"0", 5}}, "srt");
    ASSERT_TRUE(log.waitFor("translation"));
    EXPECT_EQ(log.entries.last(), "translation:0,1000,参数错误,srt");
}

TEST(UserModule, AnAddressThatWouldCarryTheTokenInClearIsRefused)
{
    // The token comes from the store, so the client is signed in without a request and the
    // service's log starts empty.
    AccountFixture f("a-token");
    QSettings(ORGANIZATION_Name, APPLICATION_Name).setValue(UserModule::ServiceRootKey, "http://www.fenra.example/");
    EXPECT_FALSE(f.client->serviceRoot().isValid());
    SignalLog log(f.client.get());
    f.client->getWebUserInfo();
    f.client->toTranslation("mysrt", "en", "ja", {{"0", "Hi"}}, "srt");
    // Both refusals are emitted inside the calls, without spinner signals. The translation reports
    // only to its requester and adds no "net:" entry, so two calls make two entries.
    ASSERT_EQ(log.entries.size(), 2);
    EXPECT_TRUE(log.entries[0].startsWith("net:\nstatusCode:0\n服务地址不可用")) << log.entries[0].toStdString();
    EXPECT_TRUE(log.entries[1].startsWith("translation:0,1,Error: 服务地址不可用"));
    QTest::qWait(50);
    EXPECT_TRUE(f.service.requests().isEmpty());

    // Without the setting the client falls back to its built-in address, which must itself be
    // https.
    QSettings(ORGANIZATION_Name, APPLICATION_Name).remove(UserModule::ServiceRootKey);
    EXPECT_EQ(f.client->serviceRoot().toString(), UserModule::WEB_ROOT_URL);
    EXPECT_TRUE(UserModule::WEB_ROOT_URL.startsWith("https://"));
}

// A service that keeps sending a byte now and then is never silent; the
// request still ends at its one deadline, the translation's too.
TEST(UserModule, ATrickleEndsAtTheDeadline)
{
    AccountFixture f;
    ASSERT_TRUE(f.signIn());
    // Set after the sign-in, since the fault covers all endpoints and would keep the sign-in from
    // finishing.
    f.service.setFault(Endpoint::All, Fault::Trickle);
    f.client->setRequestDeadline(1000);
    // The message gives the deadline in seconds, so the 1000 ms set above appear as 1.
    const QString expired = QStringLiteral("服务器在 1 秒内没有完成回复");
    SignalLog log(f.client.get());
    f.client->login("ann@example.com", "secret-1");
    ASSERT_TRUE(log.waitFor("net:", 15000));
    // The status is the one the service sent before it began to trickle.
    EXPECT_EQ(log.entries, (QStringList{"start", "end", "net:\nstatusCode:200\n" + expired}));

    log.entries.clear();
    f.client->toTranslation("mysrt", "en", "ja", {{"0", "Hi"}}, "draft");
    ASSERT_TRUE(log.waitFor("translation", 15000));
    // The translation wraps the same text in "Error: " and leaves the status out.
    EXPECT_EQ(log.entries.last(), "translation:0,1,Error: " + expired + ",draft");
}

// A reply is cut while it streams once it passes its bound: an endless one
// and one that announces more than the bound.
TEST(UserModule, RepliesBeyondTheirBoundAreCut)
{
    // The defaults are 1048576 bytes for ordinary replies and 67108864 bytes for translations,
    // which may carry a whole file's lines.
    EXPECT_EQ(UserModule::MaxReplyBytes, 1 << 20);
    EXPECT_EQ(UserModule::MaxTranslationReplyBytes, 64 << 20);
    for (Fault fault : {Fault::Endless, Fault::Oversized}) {
        SCOPED_TRACE(int(fault));
        AccountFixture f;
        ASSERT_TRUE(f.signIn());
        // Lowers both bounds so that little data has to flow: 256 << 10 is 262144 bytes, reported
        // as 256 KB, and 1 << 20 is reported as 1 MB. The first applies to ordinary replies, the
        // second to translations.
        f.client->setReplyBounds(256 << 10, 1 << 20);
        f.service.setFault(Endpoint::All, fault);
        SignalLog log(f.client.get());
        f.client->getWebUserInfo();
        ASSERT_TRUE(log.waitFor("net:", 15000));
        // The status is 200 because the headers had arrived before the body was cut; the failure
        // still goes out as a network error, with no userInfo entry.
        EXPECT_EQ(log.entries,
                  (QStringList{"start", "end", "net:\nstatusCode:200\n服务器的回复超过 256 KB，已中止"}))
            << log.entries.join('|').toStdString();

        log.entries.clear();
        f.client->toTranslation("mysrt", "en", "ja", {{"0", "Hi"}}, "draft");
        ASSERT_TRUE(log.waitFor("translation", 15000)) << log.entries.join('|').toStdString();
        EXPECT_EQ(log.entries.last(), "translation:0,1,Error: 服务器的回复超过 1 MB，已中止,draft")
            << log.entries.join('|').toStdString();
    }
}
