#include "document/OutputFile.h"

#include "settings/RegularFile.h"
#include "settings/WholeFile.h"

#include <QDir>
#include <QMutex>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <dirent.h>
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

Descriptor openFolder(const QString& path)
{
    return Descriptor(open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

QString throughFolder(int folder, const QByteArray& name, const QString& fallback)
{
    if (folder < 0 || access("/proc/self/fd", F_OK) != 0)
        return fallback;
    return QFile::decodeName("/proc/self/fd/" + QByteArray::number(folder) + '/' + name);
}

namespace {

// The working files this process holds are known by their identity and
// never opened by its looks for stale files (markWorking).
void markLive(int fd, bool live)
{
    markWorking(fd, live);
}

// Whether `name` in `folder` holds the file open as `fd` (whose inode
// number no other file can have while it is open).
bool stillAt(int fd, int folder, const QByteArray& name)
{
    struct stat held{};
    struct stat now{};
    return fstat(fd, &held) == 0 && fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

} // namespace

WorkingFileLock::WorkingFileLock(const QString& path)
{
    m_fd = open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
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

int removeStaleWorkingFiles(int folder)
{
    static const QRegularExpression working(QStringLiteral(
        "^\\.(.+\\.fenra-reserved|.+\\.fenra-part-[A-Za-z0-9]{6}(\\.[^./]*)?)$"));
    QList<QByteArray> names;
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    DIR* entries = fdopendir(listing);
    if (!entries) {
        close(listing);
        return 0;
    }
    while (const dirent* entry = readdir(entries))
        names << QByteArray(entry->d_name);
    closedir(entries);

    // Unlocked: its export or write has ended without removing it.
    int removed = 0;
    for (const QByteArray& name : names)
        if (working.match(QFile::decodeName(name)).hasMatch() && removeIfDead(folder, name))
            ++removed;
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

HeldFile HeldFile::at(int folder, const QByteArray& name)
{
    return of(openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

HeldFile HeldFile::of(int fd)
{
    HeldFile held;
    struct stat info{};
    if (fd < 0 || fstat(fd, &info) != 0) {
        if (fd >= 0)
            close(fd);
        return held;
    }
    held.m_fd = Descriptor(fd);
    held.m_device = info.st_dev;
    held.m_inode = info.st_ino;
    return held;
}

bool HeldFile::isAt(int folder, const QByteArray& name) const
{
    return exists() && stillAt(m_fd.get(), folder, name);
}

namespace {

// publish() short of flushing the folder: the writers' one way of putting
// a finished file in place.
bool put(WorkingFile& part, const QByteArray& name, const HeldFile& replaceable, const QString& target,
         QString* error)
{
    const FileIdentity decided{replaceable.id().device, replaceable.id().inode};
    bool displaced = false;
    const int code = part.file().putInPlace(name, replaceable.exists() ? &decided : nullptr, &displaced);
    if (code == 0)
        return true;
    if (code == EEXIST && displaced) {
        // The other file stays where the swap left it; never removed.
        *error = QStringLiteral("导出期间另一个文件占用了这个文件名：%1；那个文件无法换回原名，现在在：%2")
                     .arg(target, part.path());
        return false;
    }
    if (code == EEXIST) {
        *error = QStringLiteral("导出期间另一个文件占用了这个文件名：%1").arg(target);
        return false;
    }
    *error = QStringLiteral("导出完成的文件无法改名为：%1（%2）").arg(target, writeErrorText(code));
    return false;
}

} // namespace

bool publish(WorkingFile& part, const QByteArray& name, const HeldFile& replaceable, const QString& target,
             QString* error)
{
    if (!put(part, name, replaceable, target, error))
        return false;
    syncFolder(part.file().folder());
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
    if (stillAt(m_fd, m_folder.get(), m_reservation))
        unlinkat(m_folder.get(), m_reservation.constData(), 0);
    markLive(m_fd, false);
    close(m_fd);
    m_fd = -1;
    m_folder = Descriptor();
}

namespace {

// A new file in `folder` under the first name `nameFor` gives that is free,
// locked (flock) before it has any name, so that no look for stale working
// files ever finds it unlocked: made unnamed (O_TMPFILE) and linked in. File
// systems without unnamed files (NFS) get it made as every working file is
// (createWorkingFile), and made again should another program's look for
// stale files have removed it before its lock. Returns the descriptor
// holding the lock, or -1 with errno set (EEXIST: no free name in 1000
// tries). The file is made with `mode`,
// narrowed as any new file's.
int createLocked(int folder, const std::function<QByteArray()>& nameFor, QByteArray* made, mode_t mode)
{
    int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
        flock(fd, LOCK_EX);
        markLive(fd, true);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int round = 0; round < 1000; ++round) {
            const QByteArray name = nameFor();
            if (linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0) {
                *made = name;
                return fd;
            }
            if (errno != EEXIST)
                break;
        }
        const int code = errno;
        markLive(fd, false);
        close(fd);
        // Unnamed files refused at the link (no /proc): the plain way below.
        if (code != ENOENT && code != EOPNOTSUPP && code != EPERM && code != EXDEV)
            return errno = code, -1;
    }
    for (int round = 0; round < 1000; ++round) {
        const QByteArray name = nameFor();
        fd = createWorkingFile(folder, name, mode);
        if (fd < 0) {
            if (errno != EEXIST)
                return -1;
            continue;
        }
        if (stillAt(fd, folder, name)) {
            *made = name;
            return fd;
        }
        markLive(fd, false);
        close(fd);
    }
    return errno = EEXIST, -1;
}

// The folder open as `folder` as the kernel names it now, for messages.
QString folderText(int folder, const QString& fallback)
{
    const QString named = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(folder)).symLinkTarget();
    return named.isEmpty() ? fallback : named;
}

} // namespace

bool Reservation::reserve(const QString& folder, const QString& base, const QString& extension, QString* error)
{
    release();
    Descriptor at = openFolder(folder);
    int fd = -1;
    QString candidate;
    QByteArray reservation;
    if (at.get() >= 0) {
        removeStaleWorkingFiles(at.get());
        // A name taken between the look and the link is looked past on the next round.
        fd = createLocked(
            at.get(),
            [&] {
                candidate = freePath(folder, base, extension);
                return QFile::encodeName(QFileInfo(reservationPath(candidate)).fileName());
            },
            &reservation, 0600);
    }
    if (fd < 0) {
        const int code = errno;
        *error = code == EEXIST
            ? QStringLiteral("输出目录中没有可用的文件名：%1").arg(folder)
            : QStringLiteral("无法在输出目录中创建输出文件：%1（%2）").arg(folder, writeErrorText(code));
        return false;
    }
    m_fd = fd;
    m_path = candidate;
    m_folder = std::move(at);
    m_reservation = reservation;
    return true;
}

bool WorkingFile::create(int folder, const QByteArray& fileName, QString* error, mode_t mode, const QString& folderName)
{
    const QString shown = folderName.isEmpty() ? folderText(folder, QStringLiteral(".")) : folderName;
    // The container is told by the target's name (the encoder is given it),
    // so the part needs no suffix of its own.
    if (const int code = m_file.create(folder, fileName, mode)) {
        *error = code == EEXIST ? QStringLiteral("输出目录中没有可用的文件名：%1").arg(shown)
                                : QStringLiteral("输出目录无法写入：%1（%2）").arg(shown, writeErrorText(code));
        return false;
    }
    m_path = shown + QLatin1Char('/') + QFile::decodeName(m_file.name());
    return true;
}

} // namespace OutputFile
