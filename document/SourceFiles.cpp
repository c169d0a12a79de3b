/*
 * Tells whether a path leads to a file the program reads, by comparing device and inode pairs. A
 * path is identified once, then matched against the caller's own sources and against those the
 * registered listers return at that moment. The lister list has no lock, so registering and
 * looking up must stay on one thread.
 */
#include "document/SourceFiles.h"

#include "document/DraftContentObj.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <sys/stat.h>
#include <vector>

namespace SourceFiles {

namespace {

struct Lister
{
    QPointer<QObject> owner;
    std::function<QList<Source>()> list;
};

std::vector<Lister>& listers()
{
    // Built on the first call, so registration does not depend on the order in which statics are
    // initialised.
    static std::vector<Lister> all;
    return all;
}

bool matches(const QList<OutputFile::FileId>& ids, const Source& source)
{
    for (const OutputFile::FileId& a : ids)
        for (const OutputFile::FileId& b : source.ids)
            if (OutputFile::same(a, b))
                return true;
    return false;
}

} // namespace

QList<OutputFile::FileId> idsOf(const QString& path)
{
    QList<OutputFile::FileId> ids;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (path.isEmpty() || lstat(native.constData(), &info) != 0)
        return ids;
    // lstat describes the link itself; the stat below reuses info for its target. A dangling link
    // therefore yields one identity, a working link two.
    ids << OutputFile::FileId{info.st_dev, info.st_ino, true};
    if (S_ISLNK(info.st_mode) && stat(native.constData(), &info) == 0)
        ids << OutputFile::FileId{info.st_dev, info.st_ino, true};
    return ids;
}

Source source(const QString& what, const QString& path)
{
    return {what, path, idsOf(path)};
}

QList<Source> ofTask(DraftContentObj& task)
{
    const QString what = QStringLiteral("任务“%1”的源文件").arg(QString::fromStdString(task.getName()));
    QList<Source> sources;
    for (const QString& file : task.mediaFiles())
        sources << source(what, file);
    return sources;
}

void add(QObject* owner, std::function<QList<Source>()> list)
{
    listers().push_back({owner, std::move(list)});
}

bool is(const QString& path, const Source& source)
{
    return matches(idsOf(path), source);
}

std::optional<Source> at(const QString& path, const QList<Source>& own)
{
    const QList<OutputFile::FileId> ids = idsOf(path);
    if (ids.isEmpty())
        return std::nullopt;
    for (const Source& source : own)
        if (matches(ids, source))
            return source;
    std::vector<Lister>& all = listers();
    // Listers are removed only here: QPointer turns null once its owner is destroyed.
    all.erase(std::remove_if(all.begin(), all.end(), [](const Lister& l) { return l.owner.isNull(); }), all.end());
    // A copy: a list may be asked while owners come or go.
    const std::vector<Lister> asked = all;
    for (const Lister& lister : asked) {
        // A list called earlier in this loop may have destroyed this owner after the purge above.
        if (lister.owner.isNull())
            continue;
        for (const Source& source : lister.list())
            if (matches(ids, source))
                return source;
    }
    return std::nullopt;
}

QString refusal(const QString& path, const Source& source)
{
    return QStringLiteral("%1 是%2,不能被替换。请另选文件名。").arg(path, source.what);
}

QString proposal(const QString& wanted)
{
    struct stat info {};
    // lstat also finds a dangling link, so its name counts as taken.
    if (lstat(QFile::encodeName(wanted).constData(), &info) != 0)
        return wanted;
    const QFileInfo file(wanted);
    return OutputFile::freePath(file.absolutePath(), file.completeBaseName(), file.suffix());
}

} // namespace SourceFiles
