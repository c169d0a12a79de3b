#pragma once

// The program's one client of the maker's account service: the device
// identity every sign-in carries, the sign-in token (kept in a TokenStore,
// the system keychain in the program) and the signed-in flag; the account
// requests and the cloud translation request, each answered by a signal.
// GUI thread only.

#include "account/AccountProtocol.h"
#include "account/TokenStore.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkReply;

class UserModule : public QObject
{
    Q_OBJECT

public:
    // The service root when the setting below is not set: the maker's host.
    static const QString WEB_ROOT_URL;
    // Settings key of the service root; https, or http on a loopback host.
    static const QString ServiceRootKey;
    // Every request gives up after this long without finishing, however
    // slowly its reply keeps coming.
    static constexpr int RequestDeadlineMs = 30000;
    // A reply body beyond its bound is cut while it streams: an account
    // reply is a few fields; a translation carries the texts of an SRT file
    // (of at most 20 MB) in another language.
    static constexpr qint64 MaxReplyBytes = 1 << 20;
    static constexpr qint64 MaxTranslationReplyBytes = 64 << 20;

    // The one client; made on the first call (start-up passes no parent).
    static UserModule* instance(QObject* parent = nullptr);

    // Only instance() makes the program's client; tests make their own with a
    // store of their choosing (null: the system keychain, bounded at 3 s).
    // While it lives, instance() returns it.
    explicit UserModule(QObject* parent = nullptr, std::unique_ptr<TokenStore> store = {});
    ~UserModule() override;

    bool isLoggedIn() const { return m_loggedIn; }
    QString token() const { return m_token; }
    const AccountProtocol::Identity& identity() const { return m_identity; }
    // The root the requests go to, from the setting; invalid when the setting
    // names an address that is not acceptable.
    QUrl serviceRoot() const;
    void setRequestDeadline(int milliseconds) { m_requestDeadlineMs = milliseconds; }
    void setReplyBounds(qint64 replyBytes, qint64 translationReplyBytes)
    {
        m_maxReplyBytes = replyBytes;
        m_maxTranslationReplyBytes = translationReplyBytes;
    }

    void signOut();
    // A fresh sign-in dialog, run modally.
    void toUserVC();
    void saveAuthToken(const QString& token);
    QString readAuthToken();
    QString create_device_uuid() const;

    void login(const QString& email, const QString& password);
    void getRegisterCode(const QString& username, const QString& email);
    void emailRegister(const QString& username, const QString& email, const QString& mailcode,
                       const QString& password, const QString& invite);
    void getWebUserInfo();
    void postTokenRefresh();
    // Answered once by translationCompleted with the same requester tag.
    void toTranslation(const QString& format_type, const QString& source_language,
                       const QString& target_language, const QJsonObject& source_text,
                       const QString& requester);

signals:
    void net_errorFailure(const QString& text);
    void net_error403Failure(const QString& text);
    void loginSuccess(const QString& token);
    void loginFailure(const QString& msg);
    void signOutSuccess();
    void getUserInfoSuccess(const QString& username, const QString& email);
    void getUserInfoFailure(const QString& msg);
    void getRegisterCodeSuccess();
    void getRegisterCodeFailure(const QString& msg);
    void emailRegisterCodeSuccess();
    void emailRegisterFailure(const QString& msg);
    void tokenRefreshSuccess();
    void tokenRefreshFailure(const QString& msg);
    void translationCompleted(bool ok, int code, const QString& msg, const QJsonObject& reply,
                              const QString& requester);
    void UpdataDataSig();
    void start_qProgressSig();
    void end_qProgressSig();

private slots:
    void handleALLResponse(QNetworkReply* reply);

private:
    enum class Endpoint { Login, UserInfo, MailCode, SignUp, TokenRefresh, Translation };

    // Sends one request; null (and nothing sent) when the setting names an
    // unacceptable root, which an account request reports as a network failure.
    QNetworkReply* send(Endpoint endpoint, const char* path, const QByteArray* body, bool withToken);
    QString unacceptableRootText() const;
    // The deadline and the bound of the body: a reply that passes either is
    // aborted, with the reason the failure then shows.
    void limitReply(QNetworkReply* reply, qint64 maxBytes);
    void handleLoginResponse(QNetworkReply* reply);
    void handleGetUserInfoResponse(QNetworkReply* reply);
    void handlegetRegisterCodeResponse(QNetworkReply* reply);
    void handlegetEmailRegisterResponse(QNetworkReply* reply);
    void handleTokenRefreshResponse(QNetworkReply* reply);
    void handleTranslationResponse(QNetworkReply* reply);

    AccountProtocol::Identity m_identity;
    QNetworkAccessManager m_manager;
    bool m_loggedIn = false;
    QString m_token;
    std::unique_ptr<TokenStore> m_store;
    int m_requestDeadlineMs = RequestDeadlineMs;
    qint64 m_maxReplyBytes = MaxReplyBytes;
    qint64 m_maxTranslationReplyBytes = MaxTranslationReplyBytes;
    bool m_inert = false;

    static UserModule* m_instance;
};
