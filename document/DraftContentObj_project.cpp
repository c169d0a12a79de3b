#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUuid>
#include <memory>

namespace {

// Copies a folder's files and sub-folders; false when any copy fails.
bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot
                                                           | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

// The AI patch root a moved folder left (<output>/Resources/AIpatching) goes
// once empty, and its "Resources" with it when nothing else is in it; rmdir
// removes only empty folders, so anything the user keeps there stays.
void removeEmptiedPatchRoot(const QString& root)
{
    if (!QDir::cleanPath(root).endsWith(QStringLiteral("/Resources/AIpatching")) || QFileInfo(root).isSymLink())
        return;
    const QFileInfo resources(QFileInfo(root).absolutePath());
    if (QDir().rmdir(root) && !resources.isSymLink())
        QDir().rmdir(resources.absoluteFilePath());
}

bool moveFolder(const QString& from, const QString& to)
{
    if (QDir().rename(from, to))
        return true;
    // Another file system: copy, and drop the old folder only when all arrived.
    if (!copyFolder(from, to)) {
        QDir(to).removeRecursively();
        return false;
    }
    QDir(from).removeRecursively();
    return true;
}

} // namespace

int DraftContentObj::Project_adoptPatchFolders(const QString& projectFile)
{
    if (projectFile.isEmpty())
        return 0;
    const QFileInfo project(projectFile);
    const QString root =
        project.absolutePath() + QLatin1Char('/') + project.completeBaseName() + QStringLiteral("/Resources/AIpatching");
    const QString cleanRoot = QDir::cleanPath(root) + QLatin1Char('/');

    // Regions may only be moved from places this task was allowed to use.
    struct Move
    {
        std::unique_ptr<Mlt::Filter> filter;
        QString from;
    };
    std::vector<Move> moves;
    if (model) {
        for (std::unique_ptr<Mlt::Filter>& filter : model->clipTrackFilters()) {
            if (!filter->is_valid())
                continue;
            const QString dir = QString::fromUtf8(filter->get("AIpatchingPatchDir"));
            if (dir.isEmpty() || QDir::cleanPath(dir).startsWith(cleanRoot) || !QFileInfo(dir).isDir()
                || QFileInfo(dir).isSymLink() || !patchDirAllowed(dir))
                continue;
            moves.push_back({std::move(filter), dir});
        }
    }

    Project_setProject_out_filePATH(projectFile);
    if (moves.empty())
        return 0;
    if (!QDir().mkpath(root)) {
        qWarning() << "❌ 无法创建目录：" << root;
        return 0;
    }
    int moved = 0;
    for (Move& move : moves) {
        QString target = root + QLatin1Char('/') + QFileInfo(move.from).fileName();
        if (QFileInfo::exists(target))
            target = root + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (!moveFolder(move.from, target)) {
            qWarning() << "AI patch folder could not move into the project:" << move.from;
            continue;
        }
        move.filter->set("AIpatchingPatchDir", target.toUtf8().constData());
        qDebug() << "AI patch folder moved into the project:" << target;
        removeEmptiedPatchRoot(QFileInfo(move.from).absolutePath());
        ++moved;
    }
    return moved;
}
