#include "settings/SettingsFile.h"

#include "settings/IniText.h"
#include "settings/RegularFile.h"
#include "settings/Settings_info.h"
#include "settings/WholeFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSettings>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A settings file as the stores of a process know it.
struct StoredSettings
{
    // What the file was when its keys were read or written: another file,
    // or the same one changed, is read again.
    struct Seen
    {
        enum class Kind { Missing, Regular, Other } kind = Kind::Missing;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Seen& o) const
        {
            return kind == o.kind && device == o.device && inode == o.inode && size == o.size
                && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec
                && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
        }
    };

    QString path;
    QMap<QString, QVariant> values;
    bool looked = false; // whether `seen` is known
    Seen seen;
    // The hash of the bytes `values` were read from or written as.
    QByteArray digest;
    // Why the file could not be read when last looked at, as the user is
    // told; empty when it could. Such a file is never written over.
    QString unreadable;
};

namespace {

using Seen = StoredSettings::Seen;

const QString kNotSaved = QStringLiteral("\n所做的更改没有保存,已保存的设置保持不变。");

// One lock for every store: a change reads and writes its file whole.
QMutex& storesMutex()
{
    static QMutex mutex;
    return mutex;
}

Seen look(const QString& path)
{
    struct stat st {};
    Seen seen;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            seen.kind = Seen::Kind::Other;
        return seen;
    }
    seen.kind = S_ISREG(st.st_mode) ? Seen::Kind::Regular : Seen::Kind::Other;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.modified = st.st_mtim;
    seen.changed = st.st_ctim;
    return seen;
}

QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// Reads the file again when it is not the one last read or written (the
// caller holds the lock); `byContent`, when its bytes are not: a file
// replaced twice within one tick of the clock may reuse the inode and look
// the same to stat.
void refresh(StoredSettings& file, bool byContent = false)
{
    const Seen now = look(file.path);
    if (file.looked && now == file.seen && !byContent)
        return;
    const bool known = file.looked && file.unreadable.isEmpty();
    file.looked = true;
    file.seen = now;
    file.unreadable.clear();
    if (now.kind == Seen::Kind::Missing) {
        file.values.clear();
        file.digest.clear();
        return;
    }
    const RegularFileRead read = readRegularFile(file.path, kMaxSettingsFileBytes);
    QMap<QString, QVariant> values;
    QString why;
    if (read.status != RegularFileRead::Status::Read || !readIniText(read.data, values, &why)) {
        file.unreadable = settingsFileProblem(file.path);
        if (file.unreadable.isEmpty())
            file.unreadable =
                QStringLiteral("设置文件无法读取(%1):%2").arg(why.isEmpty() ? read.error : why, file.path);
        // Looked at again next time: it may be readable then.
        file.looked = false;
        return;
    }
    // The same bytes keep the values as they are, of the types they were set.
    const QByteArray digest = digestOf(read.data);
    if (known && digest == file.digest)
        return;
    file.values = std::move(values);
    file.digest = digest;
}

// How long a change waits for another program's lock before it gives up and
// says so: a change holds the lock only to read and write one small file, so
// a lock held longer is a program stopped or hung, and waiting on it would
// only freeze the window that asked.
constexpr int kLockWaitSeconds = 5;

// Whether any process holds a lock on the file `st` describes, as the kernel's
// table of locks says; nothing when the table cannot be read. A lock file we
// may not open (another user's) cannot be asked itself.
std::optional<bool> lockedByAnyone(const struct stat& st)
{
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray table;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        table.append(buffer, n);
    }
    ::close(fd);
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line has "->".
    const QByteArray file = QByteArray::number(major(st.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(st.st_dev), 16).rightJustified(2, '0') + ':' + QByteArray::number(quint64(st.st_ino));
    for (const QByteArray& line : table.split('\n'))
        if (!line.contains("->") && line.split(' ').contains(file))
            return true;
    return false;
}

// The lock every writer of a settings file takes, in every process: a file
// beside the real file (the name Qt's settings object locks with), held
// (flock) while the file is read again, changed and written, and removed
// before it is let go. It is opened for writing (where flock is carried out
// as a write lock, over NFS, a descriptor open only for reading cannot take
// it), never blocks on what stands at its name, and is waited for at most
// kLockWaitSeconds. A lock file whose holder died is free to take (the
// kernel let go of its lock); one we may not open is removed when no process
// holds it.
class FileLock
{
public:
    explicit FileLock(const QString& file)
        : m_path(QFile::encodeName(file + QStringLiteral(".lock")))
    {
        const QDeadlineTimer deadline{std::chrono::seconds(kLockWaitSeconds)};
        // Threads of one process wait here: where flock is a POSIX lock its
        // owner is the process, and closing any descriptor of the file lets go.
        m_inProcess = inProcessMutex(m_path);
        if (!m_inProcess->tryLock(int(deadline.remainingTime()))) {
            m_inProcess.reset();
            m_refusal = heldTooLong();
            return;
        }
        std::chrono::milliseconds pause(10);
        bool vanished = false;
        for (;;) {
            const int fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
            bool held = false;
            if (fd < 0) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                struct stat named {};
                const bool exists = ::lstat(m_path.constData(), &named) == 0;
                if (exists && !S_ISREG(named.st_mode)) {
                    m_refusal = notRegular();
                    break;
                }
                if (!exists && (error == EACCES || error == EPERM) && !vanished) {
                    // Removed by its holder as we looked: once more.
                    vanished = true;
                    continue;
                }
                if (!exists || (error != EACCES && error != EPERM)) {
                    m_refusal = cannotMake(error);
                    break;
                }
                const std::optional<bool> locked = lockedByAnyone(named);
                if (!locked) {
                    m_refusal = cannotMake(error);
                    break;
                }
                if (!*locked) {
                    // Left by a writer that died: ours to take when the folder lets us.
                    if (::unlink(m_path.constData()) != 0 && errno != ENOENT) {
                        m_refusal = cannotMake(error);
                        break;
                    }
                    continue;
                }
                held = true;
            } else {
                struct stat opened {};
                if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                    ::close(fd);
                    m_refusal = notRegular();
                    break;
                }
                int locked;
                while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
                }
                if (locked != 0) {
                    const int error = errno;
                    ::close(fd);
                    if (error != EWOULDBLOCK && error != EAGAIN && error != EACCES) {
                        m_refusal = cannotMake(error);
                        break;
                    }
                    held = true;
                } else if (struct stat named {}; opened.st_nlink > 0 && ::lstat(m_path.constData(), &named) == 0
                           && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
                    // Marked when taken: what a writer made before is a leftover.
                    ::futimens(fd, nullptr);
                    ::fstat(fd, &opened);
                    m_taken = opened.st_mtim;
                    m_fd = fd;
                    return;
                } else {
                    // Removed by the writer before us while we opened it: take the next.
                    ::close(fd);
                    continue;
                }
            }
            if (held) {
                if (deadline.hasExpired()) {
                    m_refusal = heldTooLong();
                    break;
                }
                std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(deadline.remainingTime())));
                pause = std::min(pause * 2, std::chrono::milliseconds(200));
            }
        }
        m_inProcess->unlock();
        m_inProcess.reset();
    }
    ~FileLock()
    {
        if (m_fd >= 0) {
            ::unlink(m_path.constData());
            ::close(m_fd);
        }
        if (m_inProcess)
            m_inProcess->unlock();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Empty when held, else why not, as the user is told.
    const QString& refusal() const { return m_refusal; }
    // When it was taken, as the file system dates files.
    const timespec& taken() const { return m_taken; }

private:
    static std::shared_ptr<QMutex> inProcessMutex(const QByteArray& path)
    {
        static QMutex guard;
        static QHash<QByteArray, std::shared_ptr<QMutex>> mutexes;
        const QMutexLocker lock(&guard);
        std::shared_ptr<QMutex>& mutex = mutexes[path];
        if (!mutex)
            mutex = std::make_shared<QMutex>();
        return mutex;
    }
    QString path() const { return QFile::decodeName(m_path); }
    QString cannotMake(int error) const
    {
        return QStringLiteral("设置文件无法保存:无法在它的文件夹中建立锁文件(%1):%2").arg(writeErrorText(error), path());
    }
    QString notRegular() const
    {
        return QStringLiteral("设置文件无法保存:锁文件不是普通文件(是链接、管道、设备或文件夹):%1").arg(path());
    }
    QString heldTooLong() const
    {
        return QStringLiteral("设置文件无法保存:另一个程序正占用设置文件,等了%1秒仍未放开(锁文件:%2)")
            .arg(kLockWaitSeconds)
            .arg(path());
    }

    QByteArray m_path;
    std::shared_ptr<QMutex> m_inProcess;
    int m_fd = -1;
    timespec m_taken{};
    QString m_refusal;
};

bool notLater(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// Removes what a change killed while it wrote `target` left beside it: files
// named as the whole-file writer names its new file there, regular, ours, and
// made no later than the lock now held was taken (no writer of the file can
// be making one meanwhile).
void removeLeftovers(const QString& target, const timespec& taken)
{
    const QFileInfo info(target);
    DIR* dir = ::opendir(QFile::encodeName(info.path()).constData());
    if (!dir)
        return;
    const QByteArray prefix = asidePrefix(::dirfd(dir), QFile::encodeName(info.fileName()));
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QByteArray tail = name.mid(prefix.size());
        if (!std::all_of(tail.cbegin(), tail.cend(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid() && notLater(st.st_mtim, taken))
            ::unlinkat(::dirfd(dir), name.constData(), 0);
    }
    ::closedir(dir);
}

std::shared_ptr<StoredSettings> storedSettings(const QString& path)
{
    static QHash<QString, std::shared_ptr<StoredSettings>> files;
    const QString key = QFileInfo(path).absoluteFilePath();
    std::shared_ptr<StoredSettings>& file = files[key];
    if (!file) {
        file = std::make_shared<StoredSettings>();
        file->path = path;
    }
    refresh(*file);
    return file;
}

// Writes `values` as the whole of `file` (the caller holds the lock): empty
// when written, else what to tell the user, the file left as it was.
QString write(StoredSettings& file, const QMap<QString, QVariant>& values)
{
    if (!file.unreadable.isEmpty())
        return file.unreadable + kNotSaved;
    const QByteArray text = iniText(values);
    // What the stores would not read back is not written.
    if (text.size() > kMaxSettingsFileBytes)
        return QStringLiteral("%1,无法保存:%2").arg(settingsFileTooLarge(kMaxSettingsFileBytes), file.path) + kNotSaved;
    const QString target = fileBehind(file.path);
    int error = target.isEmpty() ? replacedFile(file.path).error : 0;
    if (!error) {
        const QString folder = QFileInfo(target).path();
        if (!QFileInfo::exists(folder))
            QDir().mkpath(folder);
        error = writeWholeFile(target, text);
    }
    if (error)
        return QStringLiteral("设置文件无法保存(%1):%2").arg(writeErrorText(error), file.path) + kNotSaved;
    file.values = values;
    file.digest = digestOf(text);
    file.seen = look(file.path);
    file.looked = true;
    return QString();
}

// The file's keys as `edit` leaves them, written; false (with the user
// told) when they could not be. `edit` says whether it changed anything:
// what the file holds already is not written. Under the lock of the file
// it is read again and only this change is made to what it holds, so that
// the changes of other processes stay.
template<typename Edit>
bool change(StoredSettings& file, Edit edit)
{
    {
        const QMutexLocker lock(&storesMutex());
        refresh(file);
        if (QMap<QString, QVariant> values = file.values; !edit(values))
            return true;
    }
    // Another program's lock is waited for without the stores' mutex: every
    // store of the process reads on meanwhile.
    QString why;
    const QString target = fileBehind(file.path);
    std::optional<FileLock> held;
    if (!target.isEmpty()) {
        QDir().mkpath(QFileInfo(target).path());
        held.emplace(target);
    }
    if (held && !held->refusal().isEmpty()) {
        why = held->refusal() + kNotSaved;
    } else {
        if (held)
            removeLeftovers(target, held->taken());
        const QMutexLocker lock(&storesMutex());
        refresh(file, true);
        QMap<QString, QVariant> values = file.values;
        if (!edit(values))
            return true;
        why = write(file, values);
    }
    if (why.isEmpty())
        return true;
    warnAboutSettings(why);
    return false;
}

// The folder QSettings keeps the organisation's files of a scope in (named
// as QSettings() names it, "Unknown Organization" when there is no name),
// told by a store of a file that is never written.
QString organisationFolder(QSettings::Scope scope)
{
    const QString organisation = QCoreApplication::organizationName().isEmpty()
        ? QCoreApplication::organizationDomain()
        : QCoreApplication::organizationName();
    const QSettings sibling(QSettings::NativeFormat, scope, organisation, QStringLiteral(".fenra-unused"));
    return QFileInfo(sibling.fileName()).path();
}

} // namespace

SettingsFile::SettingsFile()
{
    // The files QSettings() reads: an organisation's name never makes the
    // path absolute, the store never lands at the root.
    const QString application = QCoreApplication::applicationName() + QStringLiteral(".conf");
    const QString user = organisationFolder(QSettings::UserScope);
    const QString system = organisationFolder(QSettings::SystemScope);
    const auto organisationFile = [](const QString& folder) {
        return QDir(QFileInfo(folder).path()).filePath(QFileInfo(folder).fileName() + QStringLiteral(".conf"));
    };
    const QMutexLocker lock(&storesMutex());
    m_file = storedSettings(QDir(user).filePath(application));
    for (const QString& path : {organisationFile(user), QDir(system).filePath(application), organisationFile(system)})
        m_fallbacks.push_back(storedSettings(path));
}

SettingsFile::SettingsFile(const QString& path)
{
    const QString checked = settingsFileForThisRun(path);
    const QMutexLocker lock(&storesMutex());
    m_file = storedSettings(checked);
}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::fileName() const
{
    return m_file->path;
}

QVariant SettingsFile::value(const QString& key, const QVariant& defaultValue) const
{
    const QString name = normalizedSettingsKey(key);
    const QMutexLocker lock(&storesMutex());
    refresh(*m_file);
    if (const auto it = m_file->values.constFind(name); it != m_file->values.cend())
        return *it;
    for (const auto& fallback : m_fallbacks)
        if (const auto it = fallback->values.constFind(name); it != fallback->values.cend())
            return *it;
    return defaultValue;
}

bool SettingsFile::contains(const QString& key) const
{
    const QString name = normalizedSettingsKey(key);
    const QMutexLocker lock(&storesMutex());
    refresh(*m_file);
    if (m_file->values.contains(name))
        return true;
    return std::any_of(m_fallbacks.cbegin(), m_fallbacks.cend(),
                       [&](const auto& fallback) { return fallback->values.contains(name); });
}

QStringList SettingsFile::allKeys() const
{
    const QMutexLocker lock(&storesMutex());
    refresh(*m_file);
    QStringList keys = m_file->values.keys();
    for (const auto& fallback : m_fallbacks)
        keys += fallback->values.keys();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

bool SettingsFile::setValue(const QString& key, const QVariant& value)
{
    const QString name = normalizedSettingsKey(key);
    if (name.isEmpty())
        return false;
    return change(*m_file, [&](QMap<QString, QVariant>& values) {
        if (const auto it = values.constFind(name); it != values.cend() && sameIniValue(*it, value))
            return false;
        values.insert(name, value);
        return true;
    });
}

bool SettingsFile::remove(const QString& key)
{
    const QString name = normalizedSettingsKey(key);
    if (name.isEmpty())
        return clear();
    return change(*m_file, [&](QMap<QString, QVariant>& values) {
        const QString below = name + QLatin1Char('/');
        const qsizetype before = values.size();
        values.remove(name);
        for (auto it = values.lowerBound(below); it != values.end() && it.key().startsWith(below);)
            it = values.erase(it);
        return values.size() != before;
    });
}

bool SettingsFile::clear()
{
    return change(*m_file, [](QMap<QString, QVariant>& values) {
        if (values.isEmpty())
            return false;
        values.clear();
        return true;
    });
}

bool SettingsFile::sync()
{
    const QMutexLocker lock(&storesMutex());
    refresh(*m_file, true);
    for (const auto& fallback : m_fallbacks)
        refresh(*fallback);
    return m_file->unreadable.isEmpty();
}
