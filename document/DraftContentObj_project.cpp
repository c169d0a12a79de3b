#include "document/DraftContentObj.h"
#include "document/MultitrackModel.h"
#include "settings/RegularFile.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

    // A folder of the project the task was in stays with that project (a
    // project saved elsewhere because its own file is read-only is kept
    // whole): it is copied. One beside the output moves.
    const QString ownRoot = projectFilePath.isEmpty()
        ? QString()
        : QDir::cleanPath(Project_getProjectSubPath(QStringLiteral("Resources/AIpatching"), false)) + QLatin1Char('/');

    // Regions may only be moved from places this task was allowed to use.
    struct Move
    {
        std::unique_ptr<Mlt::Filter> filter;
        QString from;
        bool copy = false;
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
            const bool copy = !ownRoot.isEmpty() && QDir::cleanPath(dir).startsWith(ownRoot);
            moves.push_back({std::move(filter), dir, copy});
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
        if (move.copy ? !copyFolder(move.from, target) : !moveFolder(move.from, target)) {
            if (move.copy)
                QDir(target).removeRecursively();
            qWarning() << "AI patch folder could not move into the project:" << move.from;
            continue;
        }
        move.filter->set("AIpatchingPatchDir", target.toUtf8().constData());
        qDebug() << "AI patch folder moved into the project:" << target;
        if (!move.copy)
            removeEmptiedPatchRoot(QFileInfo(move.from).absolutePath());
        ++moved;
    }
    return moved;
}

QString DraftContentObj::Project_patchFolderProblem(Mlt::Filter* filter)
{
    if (projectFilePath.isEmpty() && outPathDir.empty())
        return QStringLiteral("任务既不属于工程，也没有输出文件夹");
    // Below the project folder (or the output folder) no step may be a link.
    const QString base = QDir::cleanPath(projectFilePath.isEmpty() ? QString::fromStdString(outPathDir)
                                                                   : Project_getProjectSubPath(QString(), false));
    QString folder = filter && filter->is_valid() ? QString::fromUtf8(filter->get("AIpatchingPatchDir")) : QString();
    if (folder.isEmpty())
        folder = Project_getProjectSubPath(QStringLiteral("Resources/AIpatching"), false);
    folder = QDir::cleanPath(QDir(folder).absolutePath());
    // The first step of the path that is no folder says why.
    QString step;
    for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        step += QLatin1Char('/') + part;
        const QFileInfo info(step);
        if (!info.exists() && !info.isSymLink()) {
            // Missing: what making it says, and it is not left made.
            const QByteArray native = QFile::encodeName(step);
            if (::mkdir(native.constData(), 0755) != 0)
                return QStringLiteral("无法创建文件夹 %1：%2").arg(step, writeErrorText(errno));
            ::rmdir(native.constData());
            return QStringLiteral("无法创建文件夹 %1").arg(folder);
        }
        if (!info.isDir())
            return QStringLiteral("%1 已被一个文件占用，不能用作文件夹").arg(step);
        if (info.isSymLink() && step.size() > base.size() && step.startsWith(base + QLatin1Char('/')))
            return QStringLiteral("%1 是一个链接，补丁文件夹不经过链接").arg(step);
    }
    return QStringLiteral("无法创建文件夹 %1").arg(folder);
}
