#include "document/OutputFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

namespace OutputFile {

QString baseName(const std::string& taskName)
{
    QString name = QString::fromStdString(taskName);
    // Both separators: a name may come from a project file made elsewhere.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    name = name.left(name.indexOf(QLatin1Char('.')));
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    return name.trimmed().isEmpty() ? QStringLiteral("output") : name;
}

QString freePath(const QString& folder, const QString& base, const QString& extension)
{
    const auto taken = [](const QString& path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    QString candidate = folder + QLatin1Char('/') + base + QLatin1Char('.') + extension;
    for (int k = 1; taken(candidate); ++k)
        candidate = folder + QLatin1Char('/') + base + QLatin1Char('_') + QString::number(k) + QLatin1Char('.') + extension;
    return candidate;
}

bool prepareFolder(const QString& folder, QString* error)
{
    if (folder.trimmed().isEmpty()) {
        *error = QStringLiteral("no output folder is set");
        return false;
    }
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("the output folder cannot be created: %1").arg(folder);
        return false;
    }
    // A real write: permissions alone do not tell (read-only mounts, root).
    QTemporaryFile probe(folder + QStringLiteral("/.fenra-write-test-XXXXXX"));
    if (!probe.open()) {
        *error = QStringLiteral("the output folder cannot be written: %1 (%2)").arg(folder, probe.errorString());
        return false;
    }
    return true;
}

} // namespace OutputFile
