/*
 * Builds and vets what is exchanged with the account service, without sending anything. A root
 * address is first checked and given its trailing slash, then joined with one of the relative
 * paths, while request bodies are made from the arguments and the device identity. The functions
 * keep no state, so order matters only where the result of one feeds another.
 */
#include "account/AccountProtocol.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>

namespace AccountProtocol {

const char* const LoginPath = "api/v2/user/login/";
const char* const MailCodePath = "api/v1/user/mailcode/";
const char* const SignUpPath = "api/v2/user/signin/";
const char* const UserInfoPath = "api/v2/user/user/";
const char* const TokenRefreshPath = "api/v2/user/token/refresh/";
const char* const TranslationPath = "api/v1/shop/utils/translation/";

const char* const FallbackDeviceText = "fenradeviceunknownmachine";

bool isLoopbackHost(const QString& host)
{
    // The name is compared as text and never resolved. Anything else must be an IP literal in a
    // loopback range; QUrl::host() gives IPv6 without brackets, the form setAddress() accepts.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QUrl serviceRoot(const QString& text)
{
    QUrl url(text.trimmed(), QUrl::StrictMode);
    // A query or fragment would swallow the path that endpoint() appends, and user info would put
    // credentials into every request address. Text without a host, such as a bare relative path,
    // is refused too.
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(url.host())))
        return {};
    // A path of "/base" becomes "/base/" and an empty one becomes "/".
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

QUrl endpoint(const QUrl& root, const char* path)
{
    // Plain concatenation, relying on the root's trailing slash and on paths without a leading
    // one: "/base/" and "api/v2/user/login/" give "/base/api/v2/user/login/". An invalid root
    // turns into empty text and leaves only a relative address, so the root has to be checked
    // beforehand.
    return QUrl(root.toString() + QString::fromLatin1(path));
}

QString deviceIdentifier(const QByteArray& machineId, const QString& productType, const QString& clientType)
{
    // Machines without an id share one identifier per client type, and here no underscore
    // separates the two parts.
    if (machineId.isEmpty())
        return QString::fromLatin1(FallbackDeviceText) + clientType;
    // A fixed, program-specific key: the identifier stays stable on the
    // machine without telling anyone its machine id.
    const QByteArray hashed = QMessageAuthenticationCode::hash(machineId, QByteArrayLiteral("fenra-device-uuid"),
                                                               QCryptographicHash::Sha256);
    // SHA-256 yields 32 bytes, so 64 hex digits stand before the underscore.
    return QString::fromLatin1(hashed.toHex()) + QLatin1Char('_') + productType;
}

namespace {

QByteArray indented(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace

QByteArray loginBody(const QString& email, const QString& password, const Identity& identity)
{
    // The order written here does not reach the wire: client_type, device_name and device_uuid
    // come out before email and password.
    return indented({{"email", email},
                     {"password", password},
                     {"device_uuid", identity.deviceUuid},
                     {"client_type", identity.clientType},
                     {"device_name", identity.deviceName}});
}

QByteArray mailCodeBody(const QString& username, const QString& email)
{
    return indented({{"username", username}, {"email", email}});
}

QByteArray signUpBody(const QString& username, const QString& email, const QString& mailcode,
                      const QString& password, const QString& invite)
{
    return indented({{"username", username},
                     {"email", email},
                     {"mailcode", mailcode},
                     {"password", password},
                     {"invite", invite}});
}

QByteArray tokenRefreshBody(const Identity& identity)
{
    // The token being renewed is not among these fields; the body only describes the device.
    return indented({{"device_uuid", identity.deviceUuid},
                     {"client_type", identity.clientType},
                     {"device_name", identity.deviceName}});
}

QByteArray translationBody(const QString& formatType, const QString& sourceLanguage, const QString& targetLanguage,
                           const QJsonObject& sourceText)
{
    return indented({{"format_type", formatType},
                     {"source_language", sourceLanguage},
                     {"target_language", targetLanguage},
                     {"source_text", sourceText}});
}

std::optional<Refusal> translationRefusal(const QString& token, const QString& formatType,
                                          const QString& sourceLanguage, const QString& targetLanguage,
                                          const QJsonObject& sourceText)
{
    // Tested first, so a signed-out user gets code 4 even when the text is empty as well.
    if (token.isEmpty())
        return Refusal{4, QStringLiteral("没有token")};
    if (targetLanguage.isEmpty() || formatType.isEmpty() || sourceLanguage.isEmpty() || sourceText.isEmpty())
        return Refusal{1, QStringLiteral("内容为空!不能翻译")};
    // The comparison is exact, so "en" and "EN" count as different languages.
    if (sourceLanguage == targetLanguage)
        return Refusal{1, QStringLiteral("译文语言和原文不能相同")};
    return std::nullopt;
}

} // namespace AccountProtocol
