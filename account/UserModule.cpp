/*
 * Sends the account and translation requests and turns each reply into signals. A request method
 * builds its body and calls send, which tags the reply with its endpoint and sets its limits; the
 * network manager's finished signal then brings it to handleALLResponse, which reports errors
 * itself and passes the rest to one handler per endpoint. The token, its stored copy and the
 * signed-in flag are shared by all of this: a sign-in sets them, signOut clears them, and a
 * refresh replaces the token. A second instance made while one lives is inert, and its request
 * methods send nothing.
 */
#include "account/UserModule.h"

#include "account/AccountReply.h"
#include "account/KeychainTokenStore.h"
#include "account/LoginWindow.h"
#include "settings/SettingsFile.h"
#include "settings/Settings_info.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimer>

const QString UserModule::WEB_ROOT_URL = QString::fromUtf8(MAKER_SITE_Host) + QLatin1Char('/');
const QString UserModule::ServiceRootKey = QStringLiteral("user_info/serviceRootUrl");
UserModule* UserModule::m_instance = nullptr;

namespace {

// Dynamic properties on a QNetworkReply carry what the finish handler must know about its request,
// so several requests can run at once without a table beside them.
const char* const EndpointProperty = "fenraEndpoint";
const char* const RequesterProperty = "fenraRequester";
const char* const TargetProperty = "fenraTargetLanguage";
const char* const CutProperty = "fenraCutReason";

// Ends a reply that is still running; its failure names `why`.
void cut(QNetworkReply* reply, const QString& why)
{
    // A reply can be cut for several reasons, such as its length and then its deadline; once it
    // has finished, the later ones leave it and its first reason alone.
    if (reply->isFinished())
        return;
    // The reason goes in before abort(), because abort() emits finished before it returns:
    // handleALLResponse reads the property while this call is still running.
    reply->setProperty(CutProperty, why);
    reply->abort();
}

// Prefers the reason left by cut, since an aborted reply's own error string only says that the
// operation was cancelled.
QString failureOf(const QNetworkReply* reply)
{
    const QString why = reply->property(CutProperty).toString();
    return why.isEmpty() ? reply->errorString() : why;
}

} // namespace

UserModule* UserModule::instance(QObject* parent)
{
    // The constructor stores itself in m_instance, so the result of new is not needed here.
    if (!m_instance)
        new UserModule(parent);
    return m_instance;
}

UserModule::UserModule(QObject* parent, std::unique_ptr<TokenStore> store)
    : QObject(parent)
    , m_store(std::move(store))
{
    if (m_instance) {
        qWarning() << "错误对象已经在运行了UserModule instance already exists. Returning existing instance.";
        // Returns before a store is made or the manager is connected, so m_store may be null here;
        // the flag keeps signOut and the requests from going further.
        m_inert = true;
        return;
    }
    if (!m_store)
        m_store = std::make_unique<KeychainTokenStore>();
    m_identity.clientType = CLIENT_TYPE_USK;
    m_identity.deviceName = QSysInfo::machineHostName();
    // The identifier is computed from clientType among others, so clientType has to be set first.
    m_identity.deviceUuid = create_device_uuid();
    m_token = readAuthToken();
    // A stored token counts as signed in without asking the service; whether it is still accepted
    // shows at the first request that carries it.
    m_loggedIn = !m_token.isEmpty();
    // A token goes only where it was sent: no redirect to another origin.
    m_manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    connect(&m_manager, &QNetworkAccessManager::finished, this, &UserModule::handleALLResponse);
    m_instance = this;
}

UserModule::~UserModule()
{
    // An inert instance must not clear the pointer when it goes, as the pointer still names the
    // working client.
    if (m_instance == this)
        m_instance = nullptr;
}

QString UserModule::create_device_uuid() const
{
    return AccountProtocol::deviceIdentifier(QSysInfo::machineUniqueId(), QSysInfo::productType(),
                                             m_identity.clientType);
}

QUrl UserModule::serviceRoot() const
{
    // The setting is read for every request, so a changed address applies from the next request
    // without a restart.
    const SettingsFile settings;
    return AccountProtocol::serviceRoot(settings.value(ServiceRootKey, WEB_ROOT_URL).toString());
}

QString UserModule::unacceptableRootText() const
{
    return QStringLiteral("服务地址不可用(只接受https地址,或本机的http地址): ")
           + SettingsFile().value(ServiceRootKey).toString();
}

void UserModule::saveAuthToken(const QString& token)
{
    m_token = token;
    m_store->write(token);
}

QString UserModule::readAuthToken()
{
    return m_store->read();
}

void UserModule::signOut()
{
    if (m_inert)
        return;
    // Everything is cleared before the signals go out, so a slot that asks isLoggedIn or token
    // already sees the signed-out state. No request is sent to the service.
    m_store->clear();
    m_loggedIn = false;
    m_token.clear();
    emit signOutSuccess();
    emit UpdataDataSig();
}

void UserModule::toUserVC()
{
    LoginWindow dialog(nullptr);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.exec();
}

// A null body makes a GET and any other a POST. Callers emit the progress signal only for a
// non-null result, because without a reply nothing would stop the spinner again. The body may be
// the caller's local variable, as the manager keeps its own share of the bytes.
QNetworkReply* UserModule::send(Endpoint endpoint, const char* path, const QByteArray* body, bool withToken)
{
    const QUrl root = serviceRoot();
    if (!root.isValid()) {
        // The translation reports it through its own completion.
        if (endpoint != Endpoint::Translation)
            emit net_errorFailure(QStringLiteral("\nstatusCode:0\n") + unacceptableRootText());
        return nullptr;
    }
    QNetworkRequest request(AccountProtocol::endpoint(root, path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withToken)
        request.setRawHeader("Token", m_token.toUtf8());
    // The body arrives as sent, so that its bound counts what is held.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = body ? m_manager.post(request, *body) : m_manager.get(request);
    // The tag is read only when the reply finishes, which the event loop delivers after this
    // method has returned.
    reply->setProperty(EndpointProperty, int(endpoint));
    limitReply(reply, endpoint == Endpoint::Translation ? m_maxTranslationReplyBytes : m_maxReplyBytes);
    return reply;
}

void UserModule::limitReply(QNetworkReply* reply, qint64 maxBytes)
{
    // Checked at every piece that arrives: at most one piece beyond the
    // bound is ever held.
    const QString bound = maxBytes % (1 << 20) == 0 ? QStringLiteral("%1 MB").arg(maxBytes >> 20)
                                                    : QStringLiteral("%1 KB").arg(maxBytes >> 10);
    const QString tooLong = QStringLiteral("服务器的回复超过 %1，已中止").arg(bound);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, tooLong] {
        // Nothing reads the body before the reply has finished, so bytesAvailable is all that has
        // arrived so far.
        if (reply->bytesAvailable() > maxBytes)
            cut(reply, tooLong);
    });
    // An announced length beyond the bound is refused before its body comes.
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, maxBytes, tooLong](qint64 received, qint64 total) {
                // An unknown total is reported as -1 and never passes the bound; the received
                // count still does its work then.
                if (received > maxBytes || total > maxBytes)
                    cut(reply, tooLong);
            });
    // The timer is a child of the reply and goes with it. It is started once and not renewed by
    // arriving data, so it bounds the whole exchange and not only a silence.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    const QString expired = QStringLiteral("服务器在 %1 秒内没有完成回复").arg(m_requestDeadlineMs / 1000.0);
    connect(deadline, &QTimer::timeout, reply, [reply, expired] { cut(reply, expired); });
    deadline->start(m_requestDeadlineMs);
}

void UserModule::login(const QString& email, const QString& password)
{
    if (m_inert)
        return;
    const QByteArray body = AccountProtocol::loginBody(email, password, m_identity);
    // Sent without a token, since this request is the one that obtains it.
    if (send(Endpoint::Login, AccountProtocol::LoginPath, &body, false))
        emit start_qProgressSig();
}

void UserModule::getRegisterCode(const QString& username, const QString& email)
{
    if (m_inert)
        return;
    const QByteArray body = AccountProtocol::mailCodeBody(username, email);
    if (send(Endpoint::MailCode, AccountProtocol::MailCodePath, &body, false))
        emit start_qProgressSig();
}

void UserModule::emailRegister(const QString& username, const QString& email, const QString& mailcode,
                               const QString& password, const QString& invite)
{
    if (m_inert)
        return;
    const QByteArray body = AccountProtocol::signUpBody(username, email, mailcode, password, invite);
    if (send(Endpoint::SignUp, AccountProtocol::SignUpPath, &body, false))
        emit start_qProgressSig();
}

void UserModule::getWebUserInfo()
{
    if (m_inert)
        return;
    // Without a token the request is not sent and the failure is emitted at once, before this
    // method returns; UserMainWindow answers that signal with its sign-in dialog.
    if (m_token.isEmpty()) {
        emit getUserInfoFailure(QStringLiteral(" "));
        return;
    }
    if (send(Endpoint::UserInfo, AccountProtocol::UserInfoPath, nullptr, true))
        emit start_qProgressSig();
}

void UserModule::postTokenRefresh()
{
    if (m_inert)
        return;
    if (m_token.isEmpty()) {
        emit getUserInfoFailure(QStringLiteral(" "));
        return;
    }
    const QByteArray body = AccountProtocol::tokenRefreshBody(m_identity);
    if (send(Endpoint::TokenRefresh, AccountProtocol::TokenRefreshPath, &body, true))
        emit start_qProgressSig();
}

void UserModule::toTranslation(const QString& format_type, const QString& source_language,
                               const QString& target_language, const QJsonObject& source_text,
                               const QString& requester)
{
    // Everything that can be refused locally is refused before sending. On these early exits
    // translationCompleted is emitted inside this call, so a caller must be ready for the answer
    // before it calls.
    if (const auto refusal = AccountProtocol::translationRefusal(m_token, format_type, source_language,
                                                                 target_language, source_text)) {
        emit translationCompleted(false, refusal->code, refusal->msg, {}, requester);
        return;
    }
    if (m_inert) {
        emit translationCompleted(false, 1, QStringLiteral("Error: ") + AccountReply::UnrecognisedText, {},
                                  requester);
        return;
    }
    const QByteArray body =
        AccountProtocol::translationBody(format_type, source_language, target_language, source_text);
    QNetworkReply* reply = send(Endpoint::Translation, AccountProtocol::TranslationPath, &body, true);
    // send has stayed silent about a bad root for this endpoint, so the one completion is given
    // here.
    if (!reply) {
        emit translationCompleted(false, 1, QStringLiteral("Error: ") + unacceptableRootText(), {}, requester);
        return;
    }
    // Both values come back in handleTranslationResponse: the requester tag goes out with the
    // answer, and the language is what the reply is checked against. No start signal is emitted
    // for a translation.
    reply->setProperty(RequesterProperty, requester);
    reply->setProperty(TargetProperty, target_language);
}

// Every reply passes here first: the spinner stops, transport and HTTP
// errors become the two network failures (and a failed translation its own
// completion), and the rest goes to its endpoint's handler.
void UserModule::handleALLResponse(QNetworkReply* reply)
{
    emit end_qProgressSig();
    const auto endpoint = Endpoint(reply->property(EndpointProperty).toInt());
    if (reply->error() != QNetworkReply::NoError) {
        // The attribute is missing when no HTTP answer came, such as after a failed connection,
        // and toInt then gives 0. That is the same statusCode:0 that send reports for an
        // unacceptable root.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 403) {
            qDebug() << "Request failed with 403 Forbidden error.";
            emit net_error403Failure(failureOf(reply));
        } else {
            emit net_errorFailure(QStringLiteral("\nstatusCode:") + QString::number(status) + QLatin1Char('\n')
                                  + failureOf(reply));
        }
        // A failed translation is reported twice: the general network signal above tells the page,
        // and this completion tells the requester, who would otherwise wait for an answer.
        if (endpoint == Endpoint::Translation)
            emit translationCompleted(false, 1, QStringLiteral("Error: ") + failureOf(reply), {},
                                      reply->property(RequesterProperty).toString());
        // The reply is released later because this runs inside its own finished signal; deleting
        // it here would pull the object from under its caller.
        reply->deleteLater();
        return;
    }
    switch (endpoint) {
    case Endpoint::Login:
        handleLoginResponse(reply);
        break;
    case Endpoint::UserInfo:
        handleGetUserInfoResponse(reply);
        break;
    case Endpoint::MailCode:
        handlegetRegisterCodeResponse(reply);
        break;
    case Endpoint::SignUp:
        handlegetEmailRegisterResponse(reply);
        break;
    case Endpoint::TokenRefresh:
        handleTokenRefreshResponse(reply);
        break;
    case Endpoint::Translation:
        handleTranslationResponse(reply);
        break;
    }
}

namespace {

// The service's refusal text, or the fixed text for a reply we cannot read.
QString failureText(const AccountReply& answer)
{
    return answer.recognised ? answer.msg : AccountReply::UnrecognisedText;
}

} // namespace

void UserModule::handleLoginResponse(QNetworkReply* reply)
{
    const AccountReply answer = AccountReply::parse(reply->readAll());
    reply->deleteLater();
    const QString token = answer.token();
    // A success without a token is no sign-in. It falls to the failure branch with the fixed text,
    // and the token and flag stay as they were.
    if (answer.success() && !token.isEmpty()) {
        // Stored before anyone hears of the sign-in.
        saveAuthToken(token);
        m_loggedIn = true;
        emit loginSuccess(token);
    } else {
        emit loginFailure(answer.success() ? AccountReply::UnrecognisedText : failureText(answer));
    }
    // Emitted after either outcome, so listeners read the sign-in state again; it comes after the
    // flag is set.
    emit UpdataDataSig();
}

void UserModule::handleGetUserInfoResponse(QNetworkReply* reply)
{
    const AccountReply answer = AccountReply::parse(reply->readAll());
    reply->deleteLater();
    // A service refusal arrives here as a normal HTTP reply, so success is judged from the parsed
    // body and not from the transport.
    if (answer.success())
        emit getUserInfoSuccess(answer.dataString("username"), answer.dataString("email"));
    else
        emit getUserInfoFailure(failureText(answer));
}

void UserModule::handlegetRegisterCodeResponse(QNetworkReply* reply)
{
    const AccountReply answer = AccountReply::parse(reply->readAll());
    reply->deleteLater();
    if (answer.success())
        emit getRegisterCodeSuccess();
    else
        emit getRegisterCodeFailure(failureText(answer));
}

void UserModule::handlegetEmailRegisterResponse(QNetworkReply* reply)
{
    const AccountReply answer = AccountReply::parse(reply->readAll());
    reply->deleteLater();
    if (answer.success())
        emit emailRegisterCodeSuccess();
    else
        emit emailRegisterFailure(failureText(answer));
}

void UserModule::handleTokenRefreshResponse(QNetworkReply* reply)
{
    const AccountReply answer = AccountReply::parse(reply->readAll());
    reply->deleteLater();
    const QString token = answer.token();
    // The old token is replaced only by a non-empty new one; a failed refresh leaves it in memory
    // and in the store.
    if (answer.success() && !token.isEmpty()) {
        saveAuthToken(token);
        emit tokenRefreshSuccess();
    } else {
        emit tokenRefreshFailure(answer.success() ? AccountReply::UnrecognisedText : failureText(answer));
    }
}

void UserModule::handleTranslationResponse(QNetworkReply* reply)
{
    qDebug() << "开始请求翻译。。。01";
    const QString requester = reply->property(RequesterProperty).toString();
    const QString target = reply->property(TargetProperty).toString();
    const AccountReply answer = AccountReply::parse(reply->readAll());
    reply->deleteLater();
    // The order of the checks matters: code and msg mean something only in a recognised reply, and
    // the texts are looked for only after code 0. A reply with code 0 but no translation into the
    // requested language counts as a failure with code 1. The parsed object goes along in each
    // case.
    if (!answer.recognised) {
        emit translationCompleted(false, 1, AccountReply::UnrecognisedText, answer.object, requester);
    } else if (answer.code != 0) {
        emit translationCompleted(false, answer.code, answer.msg, answer.object, requester);
    } else if (!answer.hasTranslationInto(target)) {
        emit translationCompleted(false, 1, AccountReply::UnrecognisedText, answer.object, requester);
    } else {
        qDebug() << "请求翻译成功。。。01";
        emit translationCompleted(true, 0, QStringLiteral("请求完成"), answer.object, requester);
    }
}
