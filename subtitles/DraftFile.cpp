#include "subtitles/DraftFile.h"

#include "subtitles/JianyingDraftListCell.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    const auto fail = [&](Status status, const QString& why) {
        if (reason)
            *reason = why + path;
        return status;
    };
    const QString cannotOpen = QStringLiteral("无法打开文件:");
    const QString notRegular = QStringLiteral("文件不是普通文件(是链接、管道、设备或文件夹):");
    const QString tooLarge = QStringLiteral("文件过大(上限 %1):").arg(formatSize(bound));
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (path.isEmpty() || (links == Links::Refuse ? ::lstat(native.constData(), &st) : ::stat(native.constData(), &st)) != 0)
        return fail(Status::CannotOpen, cannotOpen);
    if (!S_ISREG(st.st_mode))
        return fail(Status::NotRegular, notRegular);
    if (st.st_size > bound)
        return fail(Status::TooLarge, tooLarge);
    // Non-blocking: should a FIFO take the file's place meanwhile, the open
    // returns instead of waiting for a writer, and fstat refuses it.
    const int fd = ::open(native.constData(),
                          O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        return fail(errno == ELOOP ? Status::NotRegular : Status::CannotOpen, errno == ELOOP ? notRegular : cannotOpen);
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
        ::close(fd);
        return fail(Status::NotRegular, notRegular);
    }
    // A file may hold more than its size said (it grows, or it is a kernel
    // file of size 0): never more than the bound is taken in.
    QByteArray data(qsizetype(qMin(held.st_size, bound)) + 1, Qt::Uninitialized);
    qsizetype have = 0;
    for (;;) {
        if (have == data.size()) {
            if (have > bound)
                break;
            data.resize(qsizetype(qMin<qint64>(bound + 1, qMax<qint64>(2 * have, have + (1 << 20)))));
        }
        const ssize_t n = ::read(fd, data.data() + have, size_t(data.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return fail(Status::ReadFailed, QStringLiteral("读取失败(%1):").arg(why));
        }
        if (n == 0)
            break;
        have += n;
    }
    ::close(fd);
    if (have > bound)
        return fail(Status::TooLarge, tooLarge);
    data.truncate(have);
    *bytes = std::move(data);
    return Status::Read;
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
    const QString system = QString::fromLocal8Bit(std::strerror(error));
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("磁盘空间已满(%1)").arg(system);
    return system;
}
