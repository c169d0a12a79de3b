#include "subtitles/DraftIndex.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

QString DraftIndex::indexPath(int source)
{
    QString base = QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation))
                       .filePath(QStringLiteral("AppData/Local"));
    base = QDir(base).filePath(source == CapCut ? QStringLiteral("CapCut") : QStringLiteral("JianyingPro"));
    return QDir(base).filePath(QStringLiteral("User Data/Projects/com.lveditor.draft/root_meta_info.json"));
}

DraftIndex::Status DraftIndex::readFile(const QString& path, QList<DraftsInfo>* entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "无法打开文件:" << path;
        return Status::CannotOpen;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const Status status = parse(bytes, entries);
    if (status != Status::Read)
        qDebug() << "无法解析 JSON 数据:" << path;
    return status;
}

DraftIndex::Status DraftIndex::parse(const QByteArray& bytes, QList<DraftsInfo>* entries)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isNull() || !doc.isObject())
        return Status::NotAnObject;
    const QJsonArray store = doc.object().value(QLatin1String("all_draft_store")).toArray();
    QList<DraftsInfo> read;
    read.reserve(store.size());
    for (const QJsonValue& element : store) {
        DraftsInfo entry;
        entry.setFromJson(element.toObject());
        read.append(entry);
    }
    *entries = std::move(read);
    return Status::Read;
}
