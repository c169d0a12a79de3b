#include "settings/SettingsFile.h"

#include "settings/RegularFile.h"
#include "settings/Settings_info.h"
#include "settings/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <atomic>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The settings files the program reads at most (settingsFileProblem).
constexpr qint64 kMaxBytes = qint64(64) << 20;

struct Identity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
};

Identity identify(const QByteArray& native)
{
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size};
}

bool sameFile(const Identity& a, const Identity& b)
{
    return a.exists == b.exists && (!a.exists || (a.device == b.device && a.inode == b.inode));
}

// A copy of the file at `native` made at `kept`, with its permissions, on
// the disk: 0, or the error that kept it from being made whole (nothing is
// left then; EEXIST when `kept` is taken).
int copyTo(const QByteArray& native, const QByteArray& kept)
{
    const RegularFileRead old = readRegularFile(QFile::decodeName(native), kMaxBytes);
    struct stat st {};
    if (old.status != RegularFileRead::Status::Read || ::stat(native.constData(), &st) != 0)
        return EIO;
    return createWholeFile(QFile::decodeName(kept), old.data, st.st_mode & 0777);
}

// The old file under a second name beside it, until the new one proves
// whole: a hard link, which takes no room on the disk, or a copy where the
// file system has none. Empty when neither could be made.
QByteArray keepAside(const QByteArray& native)
{
    static std::atomic<int> made{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray kept =
            native + ".kept-" + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(made++);
        if (::link(native.constData(), kept.constData()) == 0)
            return kept;
        const int error = errno == EEXIST ? EEXIST : copyTo(native, kept);
        if (error == 0)
            return kept;
        if (error != EEXIST)
            return QByteArray();
    }
    return QByteArray();
}

// Whether the INI text Qt wrote for a map of `keys` keys is whole: one line
// for each key (the other lines name sections or are blank between them),
// and the last line ended. A write cut short loses the end of a line or
// whole lines, so it shows.
bool holdsKeys(const QByteArray& text, qsizetype keys)
{
    if (text.isEmpty())
        return keys == 0;
    if (!text.endsWith('\n'))
        return false;
    qsizetype lines = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = text.indexOf('\n', at);
        if (end > at && text[at] != '[')
            ++lines;
        at = end + 1;
    }
    return lines == keys;
}

// What keeps a file of `bytes` bytes from being written in `folder` now: the
// error of a trial write there (a full disk, a full quota, no right to
// write), 0 when none does. The trial leaves nothing behind.
int trialWrite(const QByteArray& folder, qint64 bytes)
{
    QByteArray name = folder + "/.fenra-trial-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::unlink(name.constData());
    return finishWrite(fd, QByteArray(qsizetype(qMin<qint64>(bytes, kMaxBytes)), '\n'));
}

void warnNotSaved(const QString& path, const QByteArray& native, qint64 bytes)
{
    const int error = trialWrite(QFile::encodeName(QFileInfo(QFile::decodeName(native)).path()), bytes);
    const QString why = error ? writeErrorText(error) : QStringLiteral("写入没有完成");
    warnAboutSettings(QStringLiteral("设置文件无法保存(%1):%2\n已保存的设置保持不变。").arg(why, path));
}

// The files whose stores hold changes a failed write left unwritten, with
// the keys the files would hold. Qt writes those changes again whenever a
// store of the file is made, so each making of one is a write to guard.
struct Unwritten
{
    QMutex mutex;
    QHash<QString, qsizetype> keys;
};

Unwritten& unwritten()
{
    static Unwritten u;
    return u;
}

// The keys the file at `path` would hold, when a failed write left changes
// to it; -1 when none did.
qsizetype unwrittenKeys(const QString& path)
{
    Unwritten& u = unwritten();
    const QMutexLocker lock(&u.mutex);
    return u.keys.value(QDir::cleanPath(path), -1);
}

bool anyUnwritten()
{
    Unwritten& u = unwritten();
    const QMutexLocker lock(&u.mutex);
    return !u.keys.isEmpty();
}

void setUnwritten(const QString& path, qsizetype keys)
{
    Unwritten& u = unwritten();
    const QMutexLocker lock(&u.mutex);
    if (keys >= 0)
        u.keys.insert(QDir::cleanPath(path), keys);
    else
        u.keys.remove(QDir::cleanPath(path));
}

// A write Qt is about to make to a store's file: the file as it was, kept
// under a second name, and the keys the new one must hold.
struct Attempt
{
    QString path;      // as the store names it
    QByteArray native; // the file written (through a link, the one it leads to)
    Identity before;
    QByteArray kept;
    qsizetype keys = 0;
};

Attempt begin(const QString& path, qsizetype keys)
{
    Attempt a;
    a.path = path;
    a.keys = keys;
    const QFileInfo info(path);
    a.native = QFile::encodeName(info.exists() ? info.canonicalFilePath() : path);
    a.before = identify(a.native);
    if (a.before.exists)
        a.kept = keepAside(a.native);
    return a;
}

// Whether `a` may go ahead: an old file that could not be kept has nothing
// to go back to.
bool mayWrite(const Attempt& a)
{
    return !a.before.exists || !a.kept.isEmpty();
}

// After Qt's write: whether the file holds the store's keys. A file that
// does not is replaced by the old one (or removed, when there was none),
// unless another writer has replaced it since; the user is told.
bool finish(const Attempt& a)
{
    // Making a store of the file writes again what the write could not; its
    // status tells whether that failed too.
    const bool failed = QSettings(a.path, QSettings::IniFormat).status() == QSettings::AccessError;
    bool written = !failed;
    const Identity after = identify(a.native);
    if (written && !sameFile(a.before, after)) {
        const RegularFileRead text = readRegularFile(QFile::decodeName(a.native), kMaxBytes);
        written = text.status == RegularFileRead::Status::Read && holdsKeys(text.data, a.keys);
        if (!written && sameFile(after, identify(a.native))) {
            if (a.kept.isEmpty())
                ::unlink(a.native.constData());
            else
                ::rename(a.kept.constData(), a.native.constData());
        }
    }
    if (!a.kept.isEmpty())
        ::unlink(a.kept.constData());
    // A write Qt refused keeps its changes for the next; one it made short
    // has none left (the file, back as it was, is read again).
    setUnwritten(a.path, failed ? a.keys : -1);
    if (!written)
        warnNotSaved(a.path, a.native, qMax<qint64>(a.before.size, after.size) + 4096);
    return written;
}

// The making of a store, which writes what a failed write left: the
// attempt begun before the making, finished by the store's constructor.
thread_local std::optional<Attempt> t_opening;

QObject* beforeOpening(const QString& path, QObject* parent)
{
    const qsizetype keys = unwrittenKeys(path);
    if (keys >= 0)
        t_opening = begin(path, keys);
    return parent;
}

// The program's own store's file, told by a store of the same folder whose
// file is never written.
QString programStorePath()
{
    const QSettings sibling(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                            QStringLiteral(".fenra-unused"));
    return QFileInfo(sibling.fileName()).dir().filePath(QCoreApplication::applicationName() + QStringLiteral(".conf"));
}

QObject* beforeOpeningProgramStore(QObject* parent)
{
    return anyUnwritten() ? beforeOpening(programStorePath(), parent) : parent;
}

} // namespace

SettingsFile::SettingsFile(QObject* parent)
    : QSettings(beforeOpeningProgramStore(parent))
    , m_keys(fileName(), QSettings::IniFormat)
{
    opened();
}

SettingsFile::SettingsFile(const QString& path, QObject* parent)
    : SettingsFile(Checked{settingsFileForThisRun(path)}, parent)
{
}

SettingsFile::SettingsFile(const Checked& file, QObject* parent)
    : QSettings(file.path, QSettings::IniFormat, beforeOpening(file.path, parent))
    , m_keys(file.path, QSettings::IniFormat)
{
    opened();
}

SettingsFile::~SettingsFile()
{
    if (m_unwritten)
        sync();
}

void SettingsFile::opened()
{
    if (!t_opening)
        return;
    const Attempt a = std::move(*t_opening);
    t_opening.reset();
    m_unwritten = !finish(a);
}

bool SettingsFile::setValue(const QString& key, const QVariant& value)
{
    QSettings::setValue(key, value);
    m_unwritten = true;
    return sync();
}

bool SettingsFile::remove(const QString& key)
{
    QSettings::remove(key);
    m_unwritten = true;
    return sync();
}

bool SettingsFile::clear()
{
    QSettings::clear();
    m_unwritten = true;
    return sync();
}

bool SettingsFile::sync()
{
    // Reading what others wrote is a write too when another store of the
    // file holds changes a failed write left.
    if (!m_unwritten && unwrittenKeys(fileName()) < 0) {
        QSettings::sync();
        return true;
    }
    Attempt a = begin(fileName(), 0);
    if (!mayWrite(a)) {
        // The changes wait for a write that can be undone.
        setUnwritten(a.path, m_keys.allKeys().size());
        warnNotSaved(a.path, a.native, a.before.size + 4096);
        return false;
    }
    QSettings::sync();
    // The keys Qt wrote (the file read again first, when it had changed,
    // and the changes laid over it), or would have: the file's own,
    // whatever the group, as Qt holds them now.
    a.keys = m_keys.allKeys().size();
    m_unwritten = !finish(a);
    return !m_unwritten;
}

bool SettingsFile::event(QEvent* event)
{
    if (event->type() == QEvent::UpdateRequest) {
        if (m_unwritten)
            sync();
        return true;
    }
    return QSettings::event(event);
}
