#include "document/OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OutputFile {

namespace {

int bytesOf(const QString& name)
{
    return int(QFile::encodeName(name).size());
}

bool same(const FileId& a, const FileId& b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

QString baseName(const std::string& taskName)
{
    QString name = QString::fromStdString(taskName);
    // Both separators: a name may come from a project file made elsewhere.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    name.remove(QRegularExpression(QStringLiteral("^\\.+")));
    return name.trimmed().isEmpty() ? QStringLiteral("output") : name;
}

int nameLimit(const QString& folder)
{
    const long limit = pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? int(limit) : 255;
}

QString fitName(const QString& name, int bytes)
{
    QString fitted = name;
    while (!fitted.isEmpty() && bytesOf(fitted) > bytes) {
        fitted.chop(1);
        if (!fitted.isEmpty() && fitted.back().isHighSurrogate())
            fitted.chop(1);
    }
    return fitted;
}

QString freePath(const QString& folder, const QString& base, const QString& extension)
{
    const auto taken = [](const QString& path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    const int limit = nameLimit(folder);
    const auto candidate = [&](int k) {
        const QString tail =
            (k > 0 ? QLatin1Char('_') + QString::number(k) : QString()) + QLatin1Char('.') + extension;
        return folder + QLatin1Char('/') + fitName(base, limit - bytesOf(tail)) + tail;
    };
    QString path = candidate(0);
    for (int k = 1; taken(path); ++k)
        path = candidate(k);
    return path;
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

FileId identify(const QString& path)
{
    struct stat info{};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, true};
}

bool publish(const QString& part, const QString& target, const FileId& replaceable, QString* error)
{
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    const auto taken = [&] {
        *error = QStringLiteral("another file has taken the name %1 during the export").arg(target);
        return false;
    };
    const auto failed = [&](int code) {
        *error = QStringLiteral("cannot rename the finished file to %1: %2").arg(target, systemError(code));
        return false;
    };
    const auto unsupported = [](int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; };

    if (replaceable.exists) {
        // Swapped, so that both names exist at every moment; then the file
        // that came out must be the one this export may replace.
        if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
            if (same(identify(part), replaceable)) {
                unlink(from.constData());
                return true;
            }
            renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
            return taken();
        }
        const int code = errno;
        if (code == ENOENT && !identify(target).exists)
            return publish(part, target, FileId{}, error); // removed meanwhile: the name is free
        if (!unsupported(code))
            return failed(code);
        // A file system that cannot swap: checked, then replaced.
        if (!same(identify(target), replaceable))
            return taken();
        return std::rename(from.constData(), to.constData()) == 0 || failed(errno);
    }

    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    int code = errno;
    if (unsupported(code)) {
        // A hard link never replaces either.
        if (link(from.constData(), to.constData()) == 0) {
            unlink(from.constData());
            return true;
        }
        code = errno;
    }
    return code == EEXIST ? taken() : failed(code);
}

Reservation::~Reservation()
{
    if (m_kept || m_path.isEmpty())
        return;
    // Only the empty file this reservation made: never what took its place.
    struct stat info{};
    const QByteArray path = QFile::encodeName(m_path);
    if (lstat(path.constData(), &info) == 0 && same(FileId{info.st_dev, info.st_ino, true}, m_id)
        && S_ISREG(info.st_mode) && info.st_size == 0)
        unlink(path.constData());
}

bool Reservation::reserve(const QString& folder, const QString& base, const QString& extension, QString* error)
{
    // A name taken between the look and the creation is looked past on the next round.
    for (int round = 0; round < 1000; ++round) {
        const QString candidate = freePath(folder, base, extension);
        const QByteArray path = QFile::encodeName(candidate);
        const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = QStringLiteral("cannot create the output file %1: %2").arg(candidate, systemError(errno));
            return false;
        }
        struct stat info{};
        fstat(fd, &info);
        close(fd);
        m_path = candidate;
        m_id = {info.st_dev, info.st_ino, true};
        m_kept = false;
        return true;
    }
    *error = QStringLiteral("no free output file name in %1").arg(folder);
    return false;
}

namespace {
// The umask without changing it (umask(2) alone would race other threads
// creating files); Linux shows it in the process status.
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask & 0777);
            }
        }
    }
    return 022;
}
} // namespace

bool giveUsualMode(const QString& path)
{
    return chmod(QFile::encodeName(path).constData(), 0666 & ~currentUmask()) == 0;
}

} // namespace OutputFile
