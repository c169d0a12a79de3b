#include "subtitles/MyTranslate_Language.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

MyTranslate_Language& MyTranslate_Language::shared()
{
    // Built on the first call, which must come after the QCoreApplication exists, since the path
    // depends on it.
    static MyTranslate_Language table(defaultPath());
    return table;
}

QString MyTranslate_Language::defaultPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/al_language_info.json");
}

MyTranslate_Language::MyTranslate_Language(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "Error opening the file:" << file.errorString();
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (document.isNull() || !document.isObject()) {
        qDebug() << "Error parsing JSON data.";
        return;
    }
    const QJsonObject table = document.object();
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // A member name that is no decimal number gives id 0; a value that is no object gives
        // empty texts.
        languages.append({it.key().toInt(nullptr, 10), entry.value(QLatin1String("zh")).toString(),
                          entry.value(QLatin1String("en")).toString(), entry.value(QLatin1String("code")).toString()});
    }
    // QJsonObject iterates its keys as text, "10" before "2"; sorting by id puts 2 first.
    std::sort(languages.begin(), languages.end(),
              [](const Al_Language& a, const Al_Language& b) { return a.id < b.id; });
}

QList<Al_Language> MyTranslate_Language::GET_Al_Language() const
{
    if (languages.isEmpty())
        qWarning() << "Error parsing JSON data";
    return languages;
}

Al_Language MyTranslate_Language::get_Al_Language_fromCode(const QString& code) const
{
    // Answered before the table is consulted, so it works even when the file is missing.
    if (code == QLatin1String("auto"))
        return {0, QStringLiteral("自动监测"), QStringLiteral("Automatic monitoring"), QStringLiteral("auto")};
    for (const Al_Language& language : GET_Al_Language())
        if (language.code == code)
            return language;
    return {-1, code, code, code};
}
