#include "subtitles/DraftFile.h"

#include "subtitles/JianyingDraftListCell.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int writeAll(int fd, const QByteArray& bytes)
{
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        at += n;
        left -= n;
    }
    return 0;
}

// Written, on the disk and closed: a full disk may show only at the end.
int finish(int fd, const QByteArray& bytes)
{
    int error = writeAll(fd, bytes);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

} // namespace

DraftFile::Status DraftFile::read(const QString& path, qint64 bound, Links links, QByteArray* bytes, QString* reason)
{
    bytes->clear();
    RegularFileRead file = readRegularFile(path, bound, links);
    if (file.status == Status::Read) {
        *bytes = std::move(file.data);
        return Status::Read;
    }
    if (reason) {
        switch (file.status) {
        case Status::NotRegular:
            *reason = QStringLiteral("文件不是普通文件(是链接、管道、设备或文件夹):");
            break;
        case Status::TooLarge:
            *reason = QStringLiteral("文件过大(上限 %1):").arg(formatSize(bound));
            break;
        case Status::ReadFailed:
            *reason = QStringLiteral("读取失败(%1):").arg(file.error);
            break;
        default:
            *reason = QStringLiteral("无法打开文件:");
            break;
        }
        *reason += quoted(path);
    }
    return file.status;
}

int DraftFile::createNew(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    const int error = finish(fd, bytes);
    if (error)
        ::unlink(native.constData());
    return error;
}

int DraftFile::replace(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    QByteArray aside = native + ".XXXXXX";
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = ::fchmod(fd, st.st_mode & 07777) != 0 ? errno : 0;
    if (error)
        ::close(fd);
    else
        error = finish(fd, bytes);
    if (!error && ::rename(aside.constData(), native.constData()) != 0)
        error = errno;
    if (error)
        ::unlink(aside.constData());
    return error;
}

QString DraftFile::writeError(int error)
{
    return writeErrorText(error);
}

QString DraftFile::quoted(const QString& field)
{
    if (field.size() <= kQuotedChars)
        return field;
    qsizetype head = kQuotedChars / 2;
    qsizetype tail = kQuotedChars - head - 1;
    // Never half a surrogate pair on either side of the cut.
    if (field[head - 1].isHighSurrogate())
        --head;
    if (field[field.size() - tail].isLowSurrogate())
        --tail;
    return field.left(head) + QChar(0x2026) + field.right(tail);
}
