#pragma once

// A reply body of the account service, read strictly: only a JSON object
// with an integer "code" is recognised; anything else (a maintenance page
// with status 200, an array, "code" as text) is a failure, never a success.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

struct AccountReply
{
    // The fixed text of every reply the client cannot use.
    static const QString UnrecognisedText;

    static AccountReply parse(const QByteArray& body);

    bool recognised = false;
    int code = 0;
    QString msg;         // "msg" when it is a string, else empty
    QJsonObject object;  // the whole reply when it is an object

    bool success() const { return recognised && code == 0; }
    // "token" when it is a non-empty string, else empty.
    QString token() const;
    // "data"."username" and "data"."email"; missing read as empty.
    QString dataString(const char* name) const;
    // A translation answer: "data" holds "target_language" equal to the one
    // asked for and an object "translated_text".
    bool hasTranslationInto(const QString& targetLanguage) const;
};
