// The client's plain logic: service root addresses, the device identity,
// request bodies, local refusals and the strict reading of replies.

#include "account/AccountProtocol.h"
#include "account/AccountReply.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace AccountProtocol;

TEST(AccountProtocol, ServiceRootAcceptsHttpsAnywhereAndHttpOnlyOnLoopback)
{
    const struct {
        const char* text;
        const char* root; // empty: refused
    } cases[] = {
        {"https://www.fenra.example/", "https://www.fenra.example/"},
        {"https://api.fenra.example/v", "https://api.fenra.example/v/"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://127.3.4.5:1", "http://127.3.4.5:1/"},
        {"http://localhost:9/", "http://localhost:9/"},
        {"http://[::1]:9/", "http://[::1]:9/"},
        {"  https://a.example/  ", "https://a.example/"},
        {"http://www.fenra.example/", ""},
        {"http://10.0.0.1/", ""},
        {"http://127.0.0.1.example.com/", ""},
        {"ftp://127.0.0.1/", ""},
        {"https:///nohost", ""},
        {"https://user:pw@a.example/", ""},
        {"https://a.example/?x=1", ""},
        {"not a url", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        const QUrl root = serviceRoot(QString::fromUtf8(c.text));
        // A refusal comes back as an invalid QUrl; the failure text then prints what was accepted
        // instead.
        if (*c.root)
            EXPECT_EQ(root.toString(), QString::fromUtf8(c.root)) << c.text;
        else
            EXPECT_FALSE(root.isValid()) << c.text << " -> " << root.toString().toStdString();
    }
    // The root's own path is kept and the endpoint path follows it: /base/ plus
    // api/v2/user/login/.
    EXPECT_EQ(endpoint(QUrl("http://127.0.0.1:5/base/"), LoginPath).toString(),
              "http://127.0.0.1:5/base/api/v2/user/login/");
}

TEST(AccountProtocol, DeviceIdentifierHidesTheMachineId)
{
    EXPECT_EQ(QString::fromLatin1(FallbackDeviceText).size(), 25);
    // With an empty machine id the result is the 25-character fallback plus the third argument, 28
    // characters in all, and the name debian does not appear.
    EXPECT_EQ(deviceIdentifier({}, "debian", "111"), QString::fromLatin1(FallbackDeviceText) + "111");

    const QByteArray machine = "0123456789abcdef0123456789abcdef";
    const QString id = deviceIdentifier(machine, "debian", "111");
    EXPECT_TRUE(id.endsWith("_debian")) << id.toStdString();
    // 64 characters stand before the 7 of _debian. The hex form of this 32-byte id would also be
    // 64 long, so the length alone proves little; the two checks below rule out the id both as it
    // is and as hex.
    EXPECT_EQ(id.size(), 64 + 7);
    EXPECT_FALSE(id.contains(QString::fromLatin1(machine)));
    EXPECT_FALSE(id.contains(QString::fromLatin1(machine.toHex())));
    EXPECT_EQ(id, deviceIdentifier(machine, "debian", "111")); // stable
    // A fixed text could pass the checks so far, so a different machine must give a different id.
    EXPECT_NE(id, deviceIdentifier("another machine", "debian", "111"));
}

// Bodies are compared byte for byte, which pins the four-space indentation, the key order and the
// closing newline.
TEST(AccountProtocol, BodiesAreIndentedWithKeysAscending)
{
    const Identity me{"dev-1", "host-\"a\"", "111"};
    // The quotes in the host name must come out escaped, while ä goes as its two UTF-8 bytes c3
    // a4, not as a numeric escape.
    EXPECT_EQ(loginBody("ann@example.com", "pässword", me),
              QByteArray("{\n"
                         "    \"client_type\": \"111\",\n"
                         "    \"device_name\": \"host-\\\"a\\\"\",\n"
                         "    \"device_uuid\": \"dev-1\",\n"
                         "    \"email\": \"ann@example.com\",\n"
                         "    \"password\": \"p\xc3\xa4ssword\"\n"
                         "}\n"));
    // An empty invite is still sent as a key with an empty value, not left out.
    EXPECT_EQ(signUpBody("Ann", "a@b.cn", "123456", "pw", ""),
              QByteArray("{\n    \"email\": \"a@b.cn\",\n    \"invite\": \"\",\n    \"mailcode\": \"123456\",\n"
                         "    \"password\": \"pw\",\n    \"username\": \"Ann\"\n}\n"));
    EXPECT_EQ(mailCodeBody("Ann", "a@b.cn"), QByteArray("{\n    \"email\": \"a@b.cn\",\n    \"username\": \"Ann\"\n}\n"));
    EXPECT_EQ(tokenRefreshBody(me), QByteArray("{\n    \"client_type\": \"111\",\n    \"device_name\": \"host-\\\"a\\\"\",\n"
                                               "    \"device_uuid\": \"dev-1\"\n}\n"));
    // The caption texts form a nested object keyed by strings, indented by eight spaces.
    EXPECT_EQ(translationBody("mysrt", "auto", "ja", {{"0", "Hi"}, {"1", "Yo"}}),
              QByteArray("{\n    \"format_type\": \"mysrt\",\n    \"source_language\": \"auto\",\n"
                         "    \"source_text\": {\n        \"0\": \"Hi\",\n        \"1\": \"Yo\"\n    },\n"
                         "    \"target_language\": \"ja\"\n}\n"));
}

// The order of the checks matters: the second row breaks several rules at once and still gets code
// 4, so a missing token is told before empty fields. Languages are compared as exact text: en to
// en is refused, but en to EN is sent, and so is auto to en.
TEST(AccountProtocol, TranslationRefusedLocally)
{
    const QJsonObject text{{"0", "Hello"}};
    const struct {
        const char* token;
        const char* format;
        const char* source;
        const char* target;
        bool withText;
        int code; // 0: sent
        const char* msg;
    } cases[] = {
        {"", "mysrt", "en", "ja", true, 4, "没有token"},
        {"", "", "", "", false, 4, "没有token"},
        {"t", "", "en", "ja", true, 1, "内容为空!不能翻译"},
        {"t", "mysrt", "", "ja", true, 1, "内容为空!不能翻译"},
        {"t", "mysrt", "en", "", true, 1, "内容为空!不能翻译"},
        {"t", "mysrt", "en", "ja", false, 1, "内容为空!不能翻译"},
        {"t", "mysrt", "en", "en", true, 1, "译文语言和原文不能相同"},
        {"t", "mysrt", "en", "EN", true, 0, ""},
        {"t", "mysrt", "auto", "en", true, 0, ""},
    };
    for (const auto& c : cases) {
        const auto refusal = translationRefusal(c.token, c.format, c.source, c.target, c.withText ? text : QJsonObject());
        if (c.code == 0) {
            EXPECT_FALSE(refusal.has_value()) << c.source << "->" << c.target;
        } else {
            // An assertion that ends the test, because reading an empty optional below would be
            // undefined behaviour.
            ASSERT_TRUE(refusal.has_value()) << c.source << "->" << c.target;
            EXPECT_EQ(refusal->code, c.code);
            EXPECT_EQ(refusal->msg, QString::fromUtf8(c.msg));
        }
    }
}

// The code must be a whole JSON number that fits an int: 1.5 and 1e12 (above 2147483647) fail, as
// does a quoted 0. The message is read independently, so it survives an unusable code, and a
// message that is not a string becomes empty without spoiling the reply.
TEST(AccountReply, OnlyAnObjectWithAnIntegerCodeIsRecognised)
{
    const struct {
        const char* body;
        bool recognised;
        int code;
        const char* msg;
    } cases[] = {
        {R"({"code":0,"msg":"ok"})", true, 0, "ok"},
        {R"({"code":7,"msg":"x"})", true, 7, "x"},
        {R"({"code":-3})", true, -3, ""},
        {R"({"code":7,"msg":5})", true, 7, ""},
        {R"({"code":"0","msg":"ok"})", false, 0, "ok"},
        {R"({"code":1.5})", false, 0, ""},
        {R"({"code":1e12})", false, 0, ""},
        {R"({"code":null})", false, 0, ""},
        {R"({"msg":"no code"})", false, 0, "no code"},
        {R"([{"code":0}])", false, 0, ""},
        {"<!DOCTYPE html><html><body>维护中</body></html>", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        const AccountReply reply = AccountReply::parse(QByteArray(c.body));
        EXPECT_EQ(reply.recognised, c.recognised) << c.body;
        EXPECT_EQ(reply.code, c.code) << c.body;
        EXPECT_EQ(reply.msg, QString::fromUtf8(c.msg)) << c.body;
        // An unrecognised reply also carries code 0, so the code alone cannot mean success: the
        // row with only a message has code 0 and must still fail.
        EXPECT_EQ(reply.success(), c.recognised && c.code == 0) << c.body;
    }
    EXPECT_EQ(AccountReply::UnrecognisedText, "服务器返回了无法识别的内容");
}

TEST(AccountReply, TokenUserDataAndTranslation)
{
    // A token that is a number reads the same as an absent one, namely as empty text.
    EXPECT_EQ(AccountReply::parse(R"({"code":0,"token":"abc"})").token(), "abc");
    EXPECT_EQ(AccountReply::parse(R"({"code":0,"token":12})").token(), "");
    EXPECT_EQ(AccountReply::parse(R"({"code":0})").token(), "");

    const AccountReply user = AccountReply::parse(R"({"code":0,"data":{"username":"Ann","email":"a@b.cn"}})");
    EXPECT_EQ(user.dataString("username"), "Ann");
    EXPECT_EQ(user.dataString("email"), "a@b.cn");
    EXPECT_EQ(AccountReply::parse(R"({"code":0})").dataString("username"), "");

    // A translation counts when its language is the one asked for and translated_text is an
    // object. An empty object passes, since its entries are not counted; an array, another
    // language or a missing one does not.
    const struct {
        const char* body;
        bool ok;
    } translations[] = {
        {R"({"code":0,"data":{"target_language":"ja","translated_text":{"0":"x"}}})", true},
        {R"({"code":0,"data":{"target_language":"ja","translated_text":{}}})", true},
        {R"({"code":0,"data":{"target_language":"en","translated_text":{"0":"x"}}})", false},
        {R"({"code":0,"data":{"translated_text":{"0":"x"}}})", false},
        {R"({"code":0,"data":{"target_language":"ja","translated_text":["x"]}})", false},
        {R"({"code":0,"data":"ja"})", false},
        {R"({"code":0})", false},
    };
    for (const auto& t : translations)
        EXPECT_EQ(AccountReply::parse(QByteArray(t.body)).hasTranslationInto("ja"), t.ok) << t.body;
}
