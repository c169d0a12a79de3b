#include "settings/SettingsFile.h"

#include "settings/RegularFile.h"
#include "settings/Settings_info.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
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

int writeAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += n;
    }
    return 0;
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
    const int fd = ::open(kept.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, old.data);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error)
        ::unlink(kept.constData());
    return error;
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
    int error = writeAll(fd, QByteArray(qsizetype(qMin<qint64>(bytes, kMaxBytes)), '\n'));
    if (!error && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

void warnNotSaved(const QString& path, const QByteArray& native, qint64 bytes)
{
    const int error = trialWrite(QFile::encodeName(QFileInfo(QFile::decodeName(native)).path()), bytes);
    const QString why = error ? writeErrorText(error) : QStringLiteral("写入没有完成");
    warnAboutSettings(QStringLiteral("设置文件无法保存(%1):%2\n已保存的设置保持不变。").arg(why, path));
}

} // namespace

SettingsFile::SettingsFile(QObject* parent)
    : QSettings(parent)
{
}

SettingsFile::SettingsFile(const QString& path, QObject* parent)
    : QSettings(settingsFileForThisRun(path), QSettings::IniFormat, parent)
{
}

SettingsFile::~SettingsFile()
{
    if (m_unwritten)
        sync();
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
    if (!m_unwritten) {
        QSettings::sync();
        return true;
    }
    const QString path = fileName();
    // Through a link, Qt writes the file it leads to.
    const QString target = QFileInfo(path).exists() ? QFileInfo(path).canonicalFilePath() : path;
    const QByteArray native = QFile::encodeName(target);
    const Identity before = identify(native);
    const QByteArray kept = before.exists ? keepAside(native) : QByteArray();
    if (before.exists && kept.isEmpty()) {
        // Nothing to go back to: the changes wait for a write that can be undone.
        warnNotSaved(path, native, before.size + 4096);
        return false;
    }
    QSettings::sync();
    // A view of the same file: making it writes again what the sync could
    // not (its status tells whether that failed too), and it counts the
    // keys the file must hold.
    const QSettings view(path, QSettings::IniFormat);
    bool written = view.status() != QSettings::AccessError;
    const Identity after = identify(native);
    if (written && !sameFile(before, after)) {
        const RegularFileRead text = readRegularFile(QFile::decodeName(native), kMaxBytes);
        written = text.status == RegularFileRead::Status::Read && holdsKeys(text.data, view.allKeys().size());
        // The old file back in the new one's place, unless another writer
        // has replaced it since.
        if (!written && sameFile(after, identify(native))) {
            if (kept.isEmpty())
                ::unlink(native.constData());
            else
                ::rename(kept.constData(), native.constData());
        }
    }
    if (!kept.isEmpty())
        ::unlink(kept.constData());
    m_unwritten = !written;
    if (!written)
        warnNotSaved(path, native, qMax<qint64>(before.size, after.size) + 4096);
    return written;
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
