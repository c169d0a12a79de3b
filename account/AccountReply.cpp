/*
 * Parses a reply body in steps that may each stop early with recognised still false, and offers
 * lookups into the object kept from it. Missing keys and wrong types read as empty values, so the
 * lookups work in any state.
 */
#include "account/AccountReply.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>
#include <limits>

const QString AccountReply::UnrecognisedText = QStringLiteral("服务器返回了无法识别的内容");

AccountReply AccountReply::parse(const QByteArray& body)
{
    AccountReply reply;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return reply;
    // The object and msg are stored before the code is checked, so a reply with an unusable code
    // still exposes its message while success() stays false.
    reply.object = document.object();
    reply.msg = reply.object.value(QLatin1String("msg")).toString();
    const QJsonValue code = reply.object.value(QLatin1String("code"));
    if (!code.isDouble())
        return reply;
    const double value = code.toDouble();
    // Fractions and values outside int are refused before the cast, which would be undefined for
    // the latter: 3.0 passes, 0.5 and 3e9 do not.
    if (value != std::floor(value) || value < std::numeric_limits<int>::min()
        || value > std::numeric_limits<int>::max())
        return reply;
    reply.code = int(value);
    reply.recognised = true;
    return reply;
}

QString AccountReply::token() const
{
    return object.value(QLatin1String("token")).toString();
}

QString AccountReply::dataString(const char* name) const
{
    return object.value(QLatin1String("data")).toObject().value(QLatin1String(name)).toString();
}

bool AccountReply::hasTranslationInto(const QString& targetLanguage) const
{
    const QJsonValue data = object.value(QLatin1String("data"));
    if (!data.isObject())
        return false;
    const QJsonValue target = data.toObject().value(QLatin1String("target_language"));
    return target.isString() && target.toString() == targetLanguage
           && data.toObject().value(QLatin1String("translated_text")).isObject();
}
