#pragma once

// The wire side of the account service, without any network: endpoint paths,
// the service root address and which ones are acceptable, the device
// identity, request bodies and the local refusals of a translation request.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace AccountProtocol {

extern const char* const LoginPath;        // POST, no token
extern const char* const MailCodePath;     // POST, no token
extern const char* const SignUpPath;       // POST, no token
extern const char* const UserInfoPath;     // GET, token
extern const char* const TokenRefreshPath; // POST, token
extern const char* const TranslationPath;  // POST, token

// What every sign-in and renewal carries about this machine.
struct Identity {
    QString deviceUuid;
    QString deviceName;
    QString clientType;
};

// The service root from the setting's text: https anywhere, plain http only
// for a loopback host (so a token never travels in clear over a network).
// Always ends with "/". An invalid QUrl when the text is not acceptable.
QUrl serviceRoot(const QString& text);
bool isLoopbackHost(const QString& host);
QUrl endpoint(const QUrl& root, const char* path);

// "<hex>_<product type>", where <hex> is a keyed SHA-256 of the machine id:
// the machine id itself must not leave the machine. Without a machine id, a
// fixed text followed by the client type.
QString deviceIdentifier(const QByteArray& machineId, const QString& productType, const QString& clientType);
extern const char* const FallbackDeviceText; // 25 lower-case letters

// Indented JSON, keys ascending (QJsonObject keeps them sorted).
QByteArray loginBody(const QString& email, const QString& password, const Identity& identity);
QByteArray mailCodeBody(const QString& username, const QString& email);
QByteArray signUpBody(const QString& username, const QString& email, const QString& mailcode,
                      const QString& password, const QString& invite);
QByteArray tokenRefreshBody(const Identity& identity);
QByteArray translationBody(const QString& formatType, const QString& sourceLanguage, const QString& targetLanguage,
                           const QJsonObject& sourceText);

struct Refusal {
    int code;
    QString msg;
};
// A translation refused before anything is sent: no token (4), empty fields
// (1) or equal languages (1).
std::optional<Refusal> translationRefusal(const QString& token, const QString& formatType,
                                          const QString& sourceLanguage, const QString& targetLanguage,
                                          const QJsonObject& sourceText);

} // namespace AccountProtocol
