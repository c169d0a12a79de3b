#pragma once

// A real account and translation service for the tests and for trying the
// program by hand: the wire contract the client speaks (paths, JSON bodies,
// the "Token" header, "code"/"msg" replies), served by cpp-httplib on
// 127.0.0.1 on a free port from a thread of its own. Accounts, mailed codes
// and tokens live in memory; every request is logged with its raw headers
// and body; tests can ask for faults and delays per endpoint. Translations
// mark each text with the target code: "Hello" into "ja" is "⟪ja⟫Hello".
//
// Refusals answer HTTP 200 with these codes:
//   1000 a field missing or not a string, or a body that is no JSON object
//   1001 unknown e-mail or wrong password       1002 e-mail already signed up
//   1003 wrong or missing mailed code           2001 source and target equal
// A missing or unknown token is refused with HTTP 403.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace fenra::test {

class AccountService
{
public:
    enum class Endpoint { Login, MailCode, SignUp, UserInfo, TokenRefresh, Translation, All };
    enum class Fault {
        None,
        Forbidden,    // HTTP 403
        ServerError,  // HTTP 500
        HtmlPage,     // a maintenance page with status 200
        JsonArray,    // a JSON array with status 200
        CodeAsString, // the usual answer with "code" as text
        NoToken,      // a success without "token"
        NoData,       // a success without "data"
        // Translation answers that translate less than asked:
        NoTexts,       // "translated_text" an empty object
        FirstTextOnly, // only the first caption's text
        TextsAsString, // "translated_text" a string
        EmptyAfterFirst, // the first caption's text, every other one an empty string
        BlankTexts,      // every caption's text three spaces
        InvisibleTexts,  // every caption's text characters that show nothing (U+200B, U+FE0F, a lone mark and the like)
        RawTexts,        // every caption's text the bytes of setRawText, as they stand between the quotes
        Trickle,      // status 200 and a length of 1 MB, then one byte every TrickleInterval
        Endless,      // status 200 and no length, then bytes as fast as they go, never ending
        Oversized,    // the usual answer padded to OversizedBytes, with its length announced
    };
    static constexpr std::chrono::milliseconds TrickleInterval{200};
    static constexpr std::size_t OversizedBytes = 2u << 20;

    struct Request {
        QString method;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers; // as sent
        QByteArray body;
        // The first header of that name (case-insensitive), empty if none.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
    };

    // Listens on 127.0.0.1, on `port` or (0) a free one, at once.
    explicit AccountService(int port = 0);
    ~AccountService();
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>/"
    QString rootUrl() const;

    // An account that can sign in at once.
    void addAccount(const QString& username, const QString& email, const QString& password);
    bool hasAccount(const QString& email) const;
    // A valid token for the account, as a sign-in would give.
    QString issueToken(const QString& email);
    // Every token stops being accepted (the service refuses them with 403).
    void revokeTokens();
    bool isValidToken(const QString& token) const;

    // The last code mailed to the address; empty when none.
    QString mailedCode(const QString& email) const;
    // Called (from the service's thread) for every code mailed.
    void onMail(std::function<void(const QString& email, const QString& code)> listener);

    // Faults and delays hold until changed; Endpoint::All sets every endpoint.
    void setFault(Endpoint endpoint, Fault fault);
    void setDelay(Endpoint endpoint, std::chrono::milliseconds delay);
    // The bytes Fault::RawTexts puts into the body unchecked: JSON escapes
    // ("\\ud800"), code points as UTF-8, or bytes that are no UTF-8 at all.
    void setRawText(const QByteArray& text);

    QList<Request> requests() const;
    // The requests to one path ("api/v2/user/login/"), oldest first.
    QList<Request> requestsTo(const QString& path) const;
    void clearLog();

    static QString pathOf(Endpoint endpoint);

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace fenra::test
