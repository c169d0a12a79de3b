#include "settings/SettingsFile.h"

#include "settings/IniText.h"
#include "settings/RegularFile.h"
#include "settings/Settings_info.h"
#include "settings/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSettings>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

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

// Reads the file again when it is not the one last read or written (the
// caller holds the lock).
void refresh(StoredSettings& file)
{
    const Seen now = look(file.path);
    if (file.looked && now == file.seen)
        return;
    file.looked = true;
    file.seen = now;
    file.unreadable.clear();
    if (now.kind == Seen::Kind::Missing) {
        file.values.clear();
        return;
    }
    const RegularFileRead read = readRegularFile(file.path, kMaxSettingsFileBytes);
    QMap<QString, QVariant> values;
    if (read.status != RegularFileRead::Status::Read || !readIniText(read.data, values)) {
        file.unreadable = settingsFileProblem(file.path);
        if (file.unreadable.isEmpty())
            file.unreadable = QStringLiteral("设置文件无法读取(%1):%2")
                                  .arg(read.error.isEmpty() ? QStringLiteral("内存不足") : read.error, file.path);
        // Looked at again next time: it may be readable then.
        file.looked = false;
        return;
    }
    file.values = std::move(values);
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
    int error = target.isEmpty() ? ELOOP : 0;
    if (!error) {
        const QString folder = QFileInfo(target).path();
        if (!QFileInfo::exists(folder))
            QDir().mkpath(folder);
        error = writeWholeFile(target, text);
    }
    if (error)
        return QStringLiteral("设置文件无法保存(%1):%2").arg(writeErrorText(error), file.path) + kNotSaved;
    file.values = values;
    file.seen = look(file.path);
    file.looked = true;
    return QString();
}

// The file's keys as `edit` leaves them, written; false (with the user
// told) when they could not be. `edit` says whether it changed anything.
template<typename Edit>
bool change(StoredSettings& file, Edit edit)
{
    QString why;
    {
        const QMutexLocker lock(&storesMutex());
        refresh(file);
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
    refresh(*m_file);
    for (const auto& fallback : m_fallbacks)
        refresh(*fallback);
    return m_file->unreadable.isEmpty();
}
