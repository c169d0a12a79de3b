#include "document/OutputFile.h"

#include "settings/RegularFile.h"
#include "settings/WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OutputFile {

namespace {

int bytesOf(const QString& name)
{
    return int(QFile::encodeName(name).size());
}

} // namespace

QString dialogFolder(QStandardPaths::StandardLocation where)
{
    const QString folder = QStandardPaths::writableLocation(where);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

QString savePath(const QString& answer, const QString& suffix, bool otherSuffixes)
{
    if (answer.isEmpty())
        return answer;
    // Dots typed last end no suffix: "dot.fenrapro." is dot.fenrapro, not
    // "dot.fenrapro..fenrapro". A name of dots alone stays as it is.
    QString path = answer;
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    qsizetype end = path.size();
    while (end > nameStart && path.at(end - 1) == QLatin1Char('.'))
        --end;
    if (end > nameStart)
        path.truncate(end);
    const QString had = QFileInfo(path).suffix();
    const bool kept = otherSuffixes ? !had.isEmpty() : QLatin1Char('.') + had.toLower() == suffix.toLower();
    return kept ? path : path + suffix;
}

int confirmReplace(const QString& path, const std::function<bool(const QString&)>& askReplace)
{
    // What a save of `path` replaces is what the kernel opens for that name:
    // nothing is asked about a link to nothing, which the save makes, nor
    // about a name the kernel refuses, which the writer refuses itself. What
    // is no regular file is refused without asking.
    const ReplacedFile old = replacedFile(path);
    if (old.error == kReadOnlyFile || old.error == kNotRegularFile)
        return old.error;
    if (old.error || !old.exists)
        return 0;
    return askReplace(path) ? 0 : ECANCELED;
}

QString replaceQuestion(const QString& path)
{
    return path + QStringLiteral(" 已存在,要替换它吗?");
}

QString baseName(const std::string& taskName)
{
    QString name = QString::fromStdString(taskName);
    // Both separators: a name may come from a project file made elsewhere.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    // No file name is longer (in bytes) than this many characters; the rest
    // would be cut by freePath anyway.
    name.truncate(4096);
    name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f]")));
    name.remove(QRegularExpression(QStringLiteral("^\\.+")));
    return name.trimmed().isEmpty() ? QStringLiteral("output") : name;
}

namespace {
const QLatin1String kReservedSuffix(".fenra-reserved");
const QLatin1String kPartMark(".fenra-part-");
// '.' before the name and the suffix after it.
constexpr int kReservationExtra = 1 + 15;

bool present(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
} // namespace

QString reservationPath(const QString& path)
{
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/.") + info.fileName() + kReservedSuffix;
}

QString partPattern(const QString& folder, const QString& fileName, const QString& suffix)
{
    const QString tail = kPartMark + QStringLiteral("XXXXXX") + suffix;
    const int room = nameLimit(folder) - 1 - bytesOf(tail);
    return folder + QStringLiteral("/.") + fitName(fileName, room) + tail;
}

WorkingFileLock::WorkingFileLock(const QString& path)
{
    m_fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

WorkingFileLock::~WorkingFileLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

int removeStaleWorkingFiles(const QString& folder)
{
    static const QRegularExpression working(QStringLiteral(
        "^\\.(.+\\.fenra-reserved|.+\\.fenra-part-[A-Za-z0-9]{6}(\\.[^./]*)?)$"));
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!working.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const int fd = open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held{};
        struct stat now{};
        // Unlocked: its export has ended without removing it. Removed only
        // while it is still the file that was looked at.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0
            && lstat(path.constData(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino
            && unlink(path.constData()) == 0)
            ++removed;
        close(fd);
    }
    return removed;
}

QString freePath(const QString& folder, const QString& base, const QString& extension)
{
    const auto taken = [](const QString& path) { return present(path) || present(reservationPath(path)); };
    const int limit = nameLimit(folder) - kReservationExtra;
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

namespace {
// Why `folder` could not be made: what making its first missing part says.
int mkpathError(const QString& folder)
{
    QString missing = QDir::cleanPath(QDir(folder).absolutePath());
    while (missing != QLatin1String("/") && !QFileInfo::exists(QFileInfo(missing).path()))
        missing = QFileInfo(missing).path();
    const QByteArray name = QFile::encodeName(missing);
    if (mkdir(name.constData(), 0777) != 0)
        return errno;
    rmdir(name.constData());
    return EIO;
}
} // namespace

bool prepareFolder(const QString& folder, QString* error)
{
    if (folder.trimmed().isEmpty()) {
        *error = QStringLiteral("没有设置输出目录");
        return false;
    }
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("输出目录无法创建：%1（%2）")
                     .arg(folder, writeErrorText(mkpathError(folder)));
        return false;
    }
    // A real write: permissions alone do not tell (read-only mounts, root).
    QByteArray probe = QFile::encodeName(folder) + "/.fenra-write-test-XXXXXX";
    const int fd = mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        *error = QStringLiteral("输出目录无法写入：%1（%2）").arg(folder, writeErrorText(code));
        return false;
    }
    close(fd);
    unlink(probe.constData());
    return true;
}

bool same(const FileId& a, const FileId& b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

FileId identify(const QString& path)
{
    struct stat info{};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, true};
}

namespace {
// publish() short of flushing the folder.
bool put(const QString& part, const QString& target, const FileId& replaceable, QString* error)
{
    const QByteArray from = QFile::encodeName(part);
    const QByteArray to = QFile::encodeName(target);
    const auto taken = [&] {
        *error = QStringLiteral("导出期间另一个文件占用了这个文件名：%1").arg(target);
        return false;
    };
    const auto failed = [&](int code) {
        *error = QStringLiteral("导出完成的文件无法改名为：%1（%2）").arg(target, writeErrorText(code));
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
            return put(part, target, FileId{}, error); // removed meanwhile: the name is free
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
} // namespace

bool publish(const QString& part, const QString& target, const FileId& replaceable, QString* error)
{
    if (!put(part, target, replaceable, error))
        return false;
    syncFolder(QFileInfo(target).path());
    return true;
}

Reservation::~Reservation()
{
    release();
}

void Reservation::release()
{
    if (m_fd < 0)
        return;
    // Only the reservation this object made: never what took its place.
    struct stat info{};
    const QByteArray path = QFile::encodeName(m_reservation);
    if (lstat(path.constData(), &info) == 0 && same(FileId{info.st_dev, info.st_ino, true}, m_id))
        unlink(path.constData());
    close(m_fd);
    m_fd = -1;
}

namespace {

// A new file under the first name `nameFor` gives that is free, locked
// (flock) before it has any name, so that no look for stale working files
// ever finds it unlocked: made unnamed (O_TMPFILE) and linked in. File systems
// without unnamed files get it made exclusively and locked at once. Returns
// the descriptor holding the lock, or -1 with errno set (EEXIST: no free name
// in 1000 tries). The file is made with `mode`, narrowed as any new file's.
int createLocked(const QString& folder, const std::function<QString()>& nameFor, QString* made, mode_t mode)
{
    const QByteArray dir = QFile::encodeName(folder);
    int fd = open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
        flock(fd, LOCK_EX);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int round = 0; round < 1000; ++round) {
            const QString name = nameFor();
            if (linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(name).constData(), AT_SYMLINK_FOLLOW)
                == 0) {
                *made = name;
                return fd;
            }
            if (errno != EEXIST)
                break;
        }
        const int code = errno;
        close(fd);
        // Unnamed files refused at the link (no /proc): the plain way below.
        if (code != ENOENT && code != EOPNOTSUPP && code != EPERM && code != EXDEV)
            return errno = code, -1;
    }
    for (int round = 0; round < 1000; ++round) {
        const QString name = nameFor();
        fd = open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            flock(fd, LOCK_EX);
            *made = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return errno = EEXIST, -1;
}

QString randomSix()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString text;
    for (int i = 0; i < 6; ++i)
        text += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
    return text;
}

} // namespace

bool Reservation::reserve(const QString& folder, const QString& base, const QString& extension, QString* error)
{
    release();
    removeStaleWorkingFiles(folder);
    QString candidate;
    QString reservation;
    // A name taken between the look and the link is looked past on the next round.
    const int fd = createLocked(
        folder,
        [&] {
            candidate = freePath(folder, base, extension);
            return reservationPath(candidate);
        },
        &reservation, 0600);
    if (fd < 0) {
        const int code = errno;
        *error = code == EEXIST
            ? QStringLiteral("输出目录中没有可用的文件名：%1").arg(folder)
            : QStringLiteral("无法在输出目录中创建输出文件：%1（%2）").arg(folder, writeErrorText(code));
        return false;
    }
    struct stat info{};
    fstat(fd, &info);
    m_fd = fd;
    m_path = candidate;
    m_reservation = reservation;
    m_id = {info.st_dev, info.st_ino, true};
    return true;
}

WorkingFile::~WorkingFile()
{
    if (m_fd < 0)
        return;
    if (!m_kept) {
        // Only the file this object made: never what took its place.
        struct stat held{};
        struct stat now{};
        const QByteArray path = QFile::encodeName(m_path);
        if (fstat(m_fd, &held) == 0 && lstat(path.constData(), &now) == 0 && held.st_dev == now.st_dev
            && held.st_ino == now.st_ino)
            unlink(path.constData());
    }
    close(m_fd);
}

bool WorkingFile::create(const QString& pattern, QString* error, mode_t mode)
{
    const int at = int(pattern.lastIndexOf(QLatin1String("XXXXXX")));
    const QString folder = QFileInfo(pattern).path();
    if (at < 0) {
        *error = QStringLiteral("临时文件名中没有 XXXXXX：%1").arg(pattern);
        return false;
    }
    m_fd = createLocked(
        folder, [&] { return QString(pattern).replace(at, 6, randomSix()); }, &m_path, mode);
    if (m_fd < 0) {
        const int code = errno;
        *error = QStringLiteral("输出目录无法写入：%1（%2）").arg(folder, writeErrorText(code));
        return false;
    }
    return true;
}

} // namespace OutputFile
