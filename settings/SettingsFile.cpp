#include "settings/SettingsFile.h"

#include "settings/Descriptor.h"
#include "settings/IniText.h"
#include "settings/RegularFile.h"
#include "settings/Settings_info.h"
#include "settings/SettingsLock.h"
#include "settings/WholeFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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
#include <cstring>
#include <optional>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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
    // The same as the kernel's bytes, which the text may not hold (a home
    // folder whose name is no UTF-8): every look, read and write uses them.
    QByteArray native;
    // Guards the fields below; held only while they are looked at or set,
    // never while a file is read or written, so that no read of the program
    // waits for the disk.
    QMutex mutex;
    QMap<QString, QVariant> values;
    bool looked = false; // whether `seen` is known
    Seen seen;
    // The hash of the bytes `values` were read from or written as.
    QByteArray digest;
    // Why the file could not be read when last looked at, as the user is
    // told; empty when it could. Such a file is never written over.
    QString unreadable;
    // Counts what was put in `values`: a read that took longer than a
    // change puts in nothing older than the change.
    quint64 generation = 0;
};

namespace {

using Seen = StoredSettings::Seen;

const QString kNotSaved = QStringLiteral("\n所做的更改没有保存,已保存的设置保持不变。");

Seen seenOf(const struct stat& st)
{
    Seen seen;
    seen.kind = S_ISREG(st.st_mode) ? Seen::Kind::Regular : Seen::Kind::Other;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.modified = st.st_mtim;
    seen.changed = st.st_ctim;
    return seen;
}

Seen look(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) {
        Seen seen;
        if (errno != ENOENT && errno != ENOTDIR)
            seen.kind = Seen::Kind::Other;
        return seen;
    }
    return seenOf(st);
}

Seen look(const QString& path)
{
    return look(QFile::encodeName(path));
}

QByteArray digestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// A file's keys as read from its bytes, or why they could not be.
struct Reading
{
    Seen seen;
    QMap<QString, QVariant> values;
    QByteArray digest;
    QString unreadable;
};

Reading readingOf(const QString& path, const Seen& seen, bool read, const QByteArray& bytes, const QString& error)
{
    Reading reading;
    reading.seen = seen;
    if (seen.kind == Seen::Kind::Missing)
        return reading;
    QString why;
    if (!read || !readIniText(bytes, reading.values, &why)) {
        reading.values.clear();
        reading.unreadable = settingsFileProblem(path);
        if (reading.unreadable.isEmpty())
            reading.unreadable = QStringLiteral("设置文件无法读取(%1):%2").arg(why.isEmpty() ? error : why, path);
        return reading;
    }
    reading.digest = digestOf(bytes);
    return reading;
}

// Puts what was read into `file` (the caller holds its mutex) unless a
// change put in something newer since `generation` was taken (none: what
// was read under the file's lock is the newest). The same bytes keep the
// values as they are, of the types they were set.
void install(StoredSettings& file, Reading&& reading, std::optional<quint64> generation)
{
    if (generation && file.generation != *generation)
        return;
    ++file.generation;
    const bool known = file.looked && file.unreadable.isEmpty();
    file.seen = reading.seen;
    file.unreadable = std::move(reading.unreadable);
    // Looked at again next time: it may be readable then.
    file.looked = file.unreadable.isEmpty();
    if (!file.unreadable.isEmpty() || (known && reading.digest == file.digest))
        return;
    file.values = std::move(reading.values);
    file.digest = std::move(reading.digest);
}

// Reads the file again when it is not the one last read or written;
// `byContent`, when its bytes are not: a file replaced twice within one tick
// of the clock may reuse the inode and look the same to stat. No lock is
// held while the file is looked at or read.
void refresh(StoredSettings& file, bool byContent = false)
{
    const Seen now = look(file.native);
    quint64 generation = 0;
    {
        const QMutexLocker lock(&file.mutex);
        if (file.looked && now == file.seen && !byContent)
            return;
        generation = file.generation;
    }
    Reading reading = readingOf(file.path, now, true, QByteArray(), QString());
    if (now.kind != Seen::Kind::Missing) {
        const RegularFileRead read = readNativeRegularFile(file.native, kMaxSettingsFileBytes);
        reading = readingOf(file.path, now, read.status == RegularFileRead::Status::Read, read.data, read.error);
    }
    const QMutexLocker lock(&file.mutex);
    install(file, std::move(reading), generation);
}

// The settings file a change read under its lock, held open: what has its
// name when the change's file takes it must be this very file, unchanged
// (the kernel gives no other file its inode while it is open).
class HeldFile
{
public:
    // Opens and reads what has the name `target` (the kernel's bytes, after
    // links) now.
    explicit HeldFile(const QString& path, const QByteArray& target)
    {
        m_fd = Descriptor(::open(target.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (m_fd.get() < 0) {
            const int error = errno;
            if (error == ENOENT) {
                m_reading = readingOf(path, Seen(), true, QByteArray(), QString());
                return;
            }
            m_reading = readingOf(path, look(target), false, QByteArray(), writeErrorText(error));
            if (m_reading.seen.kind == Seen::Kind::Missing)
                m_reading.seen.kind = Seen::Kind::Other;
            return;
        }
        if (::fstat(m_fd.get(), &st) != 0) {
            m_reading = readingOf(path, Seen{Seen::Kind::Other}, false, QByteArray(), writeErrorText(errno));
            return;
        }
        m_changed = st.st_ctim;
        const Seen seen = seenOf(st);
        QString error;
        QByteArray bytes;
        const bool read = S_ISREG(st.st_mode) && readAll(st.st_size, bytes, error);
        if (!S_ISREG(st.st_mode))
            error = QStringLiteral("not a regular file");
        m_reading = readingOf(path, seen, read, bytes, error);
        m_size = bytes.size();
        m_digest = m_reading.digest.isEmpty() ? digestOf(bytes) : m_reading.digest;
    }

    Reading& reading() { return m_reading; }

    // Whether the name `target` still holds the file read, as it was read:
    // its bytes too, as a change within one tick of the file system's clock
    // (a whole second on some) leaves its times as they were.
    bool stillAt(const QByteArray& target) const
    {
        struct stat named {};
        const bool exists = ::lstat(target.constData(), &named) == 0;
        if (m_reading.seen.kind == Seen::Kind::Missing)
            return !exists && errno == ENOENT;
        struct stat held {};
        return exists && m_fd.get() >= 0 && ::fstat(m_fd.get(), &held) == 0 && held.st_nlink > 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino && held.st_ctim.tv_sec == m_changed.tv_sec
            && held.st_ctim.tv_nsec == m_changed.tv_nsec && held.st_size == m_size && sameBytes();
    }

private:
    // Whether the held file holds the bytes read, and no more.
    bool sameBytes() const
    {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(m_fd.get(), chunk.data(), size_t(chunk.size()), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return at == m_size && hash.result() == m_digest;
            if (at + n > m_size)
                return false;
            hash.addData(QByteArrayView(chunk.constData(), n));
            at += n;
        }
    }

    // Reads the held file from its start, sized first as it says.
    bool readAll(off_t size, QByteArray& bytes, QString& error) const
    {
        // A file larger than the stores read is refused, however it grows.
        bytes.resize(qsizetype(std::min<qint64>(qint64(size) + 1, kMaxSettingsFileBytes + 1)));
        qsizetype filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (filled > kMaxSettingsFileBytes) {
                    error = settingsFileTooLarge(kMaxSettingsFileBytes);
                    return false;
                }
                bytes.resize(std::min<qsizetype>(std::max<qsizetype>(filled * 2, 4096), kMaxSettingsFileBytes + 1));
            }
            const ssize_t n = ::read(m_fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                error = writeErrorText(errno);
                return false;
            }
            if (n == 0)
                break;
            filled += n;
        }
        bytes.truncate(filled);
        return true;
    }

    Descriptor m_fd;
    timespec m_changed{};
    // What was read: its length and its hash.
    off_t m_size = 0;
    QByteArray m_digest;
    Reading m_reading;
};

// The kernel's bytes of `path`: where Qt built it from the home folder's
// name (through $XDG_CONFIG_HOME or $HOME, as QStandardPaths does), that
// name's own bytes, which its text may not hold.
QByteArray nativeName(const QString& path)
{
    for (const char* variable : {"XDG_CONFIG_HOME", "HOME"}) {
        const QByteArray root = qgetenv(variable);
        const QString text = QFile::decodeName(root);
        if (root.startsWith('/') && QFile::encodeName(text) != root
            && (path == text || path.startsWith(text + QLatin1Char('/'))))
            return root + QFile::encodeName(path.mid(text.size()));
    }
    return QFile::encodeName(path);
}

// The stores' files by name; the mutex guards only the table.
std::shared_ptr<StoredSettings> storedSettings(const QString& path)
{
    static QMutex mutex;
    static QHash<QByteArray, std::shared_ptr<StoredSettings>> files;
    QByteArray native = nativeName(path);
    if (!native.startsWith('/'))
        native = QFile::encodeName(QDir::currentPath()) + '/' + native;
    std::shared_ptr<StoredSettings> found;
    {
        const QMutexLocker lock(&mutex);
        std::shared_ptr<StoredSettings>& file = files[native];
        if (!file) {
            file = std::make_shared<StoredSettings>();
            file->path = path;
            file->native = native;
        }
        found = file;
    }
    refresh(*found);
    return found;
}

// A name the whole-file writer takes to `target`: its text where its bytes
// are text, else its name in the folder held open (the kernel's own link to
// it), else `asked`, which the kernel takes there again.
QString nameOf(const ReplacedFile& target, const QString& asked)
{
    if (!target.path.isEmpty())
        return target.path;
    const QString name = QFile::decodeName(target.name);
    const QString through = QStringLiteral("/proc/self/fd/%1").arg(target.folder.get());
    if (target.folder.get() >= 0 && QFile::encodeName(name) == target.name && QFileInfo::exists(through))
        return through + QLatin1Char('/') + name;
    return asked;
}

// Makes the folders missing before `file` (the kernel's bytes).
void makeFolders(const QByteArray& file)
{
    for (qsizetype slash = file.indexOf('/', 1); slash > 0; slash = file.indexOf('/', slash + 1))
        ::mkdir(file.left(slash).constData(), 0777);
}

// Writes `values` as the whole of the file read under the lock, `held`,
// at `target`, where the store's file leads (the caller holds the lock):
// empty when written, else what to tell the user, the file left as it was.
QString write(StoredSettings& file, const ReplacedFile& target, const HeldFile& held,
              const QMap<QString, QVariant>& values)
{
    const QByteArray text = iniText(values);
    // What the stores would not read back is not written.
    if (text.size() > kMaxSettingsFileBytes)
        return QStringLiteral("%1,无法保存:%2").arg(settingsFileTooLarge(kMaxSettingsFileBytes), file.path) + kNotSaved;
    bool replaced = false;
    const int error = writeWholeFile(nameOf(target, file.path), text, [&](const QString&) {
        replaced = !held.stillAt(target.nativePath);
        return !replaced;
    });
    if (replaced)
        return QStringLiteral("设置文件无法保存:读取之后另一个程序改动或替换了它:%1").arg(file.path) + kNotSaved;
    if (error)
        return QStringLiteral("设置文件无法保存(%1):%2").arg(writeErrorText(error), file.path) + kNotSaved;
    // What has the name now is ours: no other writer goes before the lock is let go.
    const Seen written = look(file.native);
    const QMutexLocker lock(&file.mutex);
    ++file.generation;
    file.values = values;
    file.digest = digestOf(text);
    file.seen = written;
    file.looked = true;
    file.unreadable.clear();
    return QString();
}

// The file's keys as `edit` leaves them, written; false (with the user
// told) when they could not be. `edit` says whether it changed anything:
// what the file holds already is not written. Under the lock of the file
// it is read again and only this change is made to what it holds, so that
// the changes of other processes stay. The name is resolved once: the lock
// is taken beside, and the file read and written at, where it leads.
template<typename Edit>
bool change(StoredSettings& file, Edit edit)
{
    refresh(file);
    {
        const QMutexLocker lock(&file.mutex);
        if (QMap<QString, QVariant> values = file.values; !edit(values))
            return true;
    }
    QString why;
    // Resolved as the kernel's bytes: a folder whose name is no text is
    // still the one the lock, the read and the write all use.
    ReplacedFile target = replacedNativeFile(file.native);
    if (target.missingFolder && !target.nativePath.isEmpty()) {
        makeFolders(target.nativePath);
        target = replacedNativeFile(file.native);
    }
    // The file itself is held again under the lock (HeldFile).
    target.file = Descriptor();
    // Where the folder's name cannot be told, the name as asked, which the
    // kernel takes to the same file.
    if (target.nativePath.isEmpty())
        target.nativePath = file.native;
    // Only the kernel's refusal of the name refuses the change here: what
    // stands at it is looked at again under the lock. (EEXIST: another
    // thread's change gave the name its new file while it was looked at.)
    if (target.error && !target.missingFolder && target.error != EISDIR && target.error != kNotRegularFile
        && target.error != kReadOnlyFile && target.error != EEXIST) {
        why = QStringLiteral("设置文件无法保存(%1):%2").arg(writeErrorText(target.error), file.path) + kNotSaved;
    } else {
        const SettingsLock lock(target.nativePath);
        if (!lock.refusal().isEmpty()) {
            why = lock.refusal() + kNotSaved;
        } else {
            HeldFile held(file.path, target.nativePath);
            QMap<QString, QVariant> values;
            {
                const QMutexLocker state(&file.mutex);
                install(file, Reading(held.reading()), std::nullopt);
                values = file.values;
            }
            if (!held.reading().unreadable.isEmpty())
                why = held.reading().unreadable + kNotSaved;
            else if (!edit(values))
                return true;
            else
                why = write(file, target, held, values);
        }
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
    m_file = storedSettings(QDir(user).filePath(application));
    for (const QString& path : {organisationFile(user), QDir(system).filePath(application), organisationFile(system)})
        m_fallbacks.push_back(storedSettings(path));
}

SettingsFile::SettingsFile(const QString& path)
{
    const QString checked = settingsFileForThisRun(path);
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
    refresh(*m_file);
    for (StoredSettings* file : stores()) {
        const QMutexLocker lock(&file->mutex);
        if (const auto it = file->values.constFind(name); it != file->values.cend())
            return *it;
    }
    return defaultValue;
}

bool SettingsFile::contains(const QString& key) const
{
    const QString name = normalizedSettingsKey(key);
    refresh(*m_file);
    const auto has = [&](StoredSettings* file) {
        const QMutexLocker lock(&file->mutex);
        return file->values.contains(name);
    };
    const std::vector<StoredSettings*> files = stores();
    return std::any_of(files.cbegin(), files.cend(), has);
}

QStringList SettingsFile::allKeys() const
{
    refresh(*m_file);
    QStringList keys;
    for (StoredSettings* file : stores()) {
        const QMutexLocker lock(&file->mutex);
        keys += file->values.keys();
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

std::vector<StoredSettings*> SettingsFile::stores() const
{
    std::vector<StoredSettings*> files{m_file.get()};
    for (const auto& fallback : m_fallbacks)
        files.push_back(fallback.get());
    return files;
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
    refresh(*m_file, true);
    for (const auto& fallback : m_fallbacks)
        refresh(*fallback);
    const QMutexLocker lock(&m_file->mutex);
    return m_file->unreadable.isEmpty();
}
