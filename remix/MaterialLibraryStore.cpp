/*
 * Reads and writes the user's library tree as one settings entry, and builds the built-in library
 * from media folders. Each access opens its own SettingsFile and nothing is cached here, so a tree
 * changed in memory is stored only when save is given it. userLibraries goes through load and
 * shares its handling of unreadable text, while builtinLibrary lists the folders again on each
 * call and gives its groups and clips new identifiers.
 */
#include "remix/MaterialLibraryStore.h"

#include "remix/MaterialLibraryUtil.h"
#include "settings/SettingsFile.h"
#include "settings/Settings_info.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>

const QString MaterialLibraryStore::kTreeKey = QStringLiteral("ProducerGroup");
const QString MaterialLibraryStore::kMediaFolderKey = QStringLiteral("VideorRemixing/builtinMediaFolder");

namespace {
// The key under which an unreadable stored tree is kept: the first free one,
// or the one that already holds the same text.
QString keepAside(SettingsFile& settings, const QString& stored)
{
    const QString base = MaterialLibraryStore::kTreeKey + QStringLiteral("_unreadable");
    // load leaves the bad text under its own key, so a later load arrives here with the same text;
    // matching it reuses one copy instead of adding another. If ProducerGroup_unreadable holds a
    // different text, the next key tried is ProducerGroup_unreadable_2.
    for (int n = 1;; ++n) {
        const QString key = n == 1 ? base : QStringLiteral("%1_%2").arg(base).arg(n);
        if (!settings.contains(key) || settings.value(key).toString() == stored) {
            settings.setValue(key, stored);
            return key;
        }
    }
}
} // namespace

void MaterialLibraryStore::save(const ProducerGroup& root)
{
    SettingsFile settings;
    settings.setValue(kTreeKey, QString::fromUtf8(QJsonDocument(root.toJson()).toJson(QJsonDocument::Compact)));
}

ProducerGroup MaterialLibraryStore::load(QString* keptAside)
{
    SettingsFile settings;
    const QString stored = settings.value(kTreeKey).toString();
    if (stored.isEmpty())
        return ProducerGroup("Root", "");
    QJsonParseError error{};
    const bool tooLong = stored.size() > kMaxTreeChars;
    const QJsonDocument document = tooLong ? QJsonDocument() : QJsonDocument::fromJson(stored.toUtf8(), &error);
    // A text over the bound is not parsed and leaves error at NoError, so tooLong needs its own
    // test. A JSON array parses without error but is not an object.
    if (tooLong || error.error != QJsonParseError::NoError || !document.isObject()) {
        const QString key = keepAside(settings, stored);
        qWarning() << "The stored material libraries cannot be read"
                   << (tooLong ? "(longer than the bound)" : "") << "; kept under" << key;
        if (keptAside)
            *keptAside = key;
        // An empty object gives empty names, an empty uuid and version 0, unlike the fresh "Root"
        // above.
        return ProducerGroup::fromJson(QJsonObject());
    }
    return ProducerGroup::fromJson(document.object());
}

std::vector<ProducerGroup> MaterialLibraryStore::userLibraries(QString* keptAside)
{
    std::vector<ProducerGroup> libraries;
    // The returned tree lives as long as the loop, because the loop binds directly to a member of
    // that temporary.
    for (const ProducerGroup& group : load(keptAside).subGroups)
        if (group.name != "root_xt")
            libraries.push_back(group);
    return libraries;
}

ProducerGroup MaterialLibraryStore::builtinLibrary()
{
    ProducerGroup library = ProducerGroup::createProducerGroup("root_xt", "软件自带默认素材库");
    QList<QString> pictures{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("bmp"),
                            QStringLiteral("gif"), QStringLiteral("mov"), QStringLiteral("mp4")};
    QList<QString> sounds{QStringLiteral("wav"), QStringLiteral("mp3")};
    const QString base = mediaFolder();
    // This must be a reference: with a copy, the clips would not reach library.
    for (ProducerGroup& role : library.subGroups) {
        if (role.name == "PNG_TT" || role.name == "PNG_FILL")
            listImageFilesInDirectory(base + QLatin1Char('/') + QString::fromStdString(role.name), pictures, role);
        else if (role.name == "BJ_MP3")
            listImageFilesInDirectory(base + QStringLiteral("/MP3"), sounds, role);
    }
    return library;
}

QString MaterialLibraryStore::mediaFolder()
{
    SettingsFile settings;
    return settings.value(kMediaFolderKey, defaultMediaFolder()).toString();
}

QString MaterialLibraryStore::defaultMediaFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/remixMedia");
}
