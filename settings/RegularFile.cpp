#include "settings/RegularFile.h"

#include "settings/WholeFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Status = RegularFileRead::Status;

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', bytes % (1024 * 1024) == 0 ? 0 : 1);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

RegularFileRead refused(Status status, const QString& error)
{
    RegularFileRead result;
    result.status = status;
    result.error = error;
    return result;
}

RegularFileRead systemRefused(Status status, int error)
{
    RegularFileRead result = refused(status, systemError(error));
    result.systemError = error;
    return result;
}

RegularFileRead tooLarge(qint64 maxBytes)
{
    return refused(Status::TooLarge, QStringLiteral("larger than %1 MB").arg(megabytes(maxBytes)));
}

RegularFileRead notRegular()
{
    return refused(Status::NotRegular, QStringLiteral("not a regular file"));
}

// The open descriptor of `path` when it is a regular file, else -1 and
// `result` says why. `maxBytes` < 0 sets no bound on the announced size.
int openRegular(const QByteArray& native, FileLinks links, qint64 maxBytes, RegularFileRead& result)
{
    const auto announcesTooMuch = [&](qint64 size) {
        if (maxBytes < 0 || size <= maxBytes)
            return false;
        result = tooLarge(maxBytes);
        return true;
    };
    // A FIFO or a device is refused before it is opened (opening one may
    // act on it), and a sparse file announcing a huge size before any read.
    struct stat st {};
    if ((links == FileLinks::Refuse ? ::lstat(native.constData(), &st) : ::stat(native.constData(), &st)) != 0) {
        result = systemRefused(Status::CannotOpen, errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        result = notRegular();
        return -1;
    }
    if (announcesTooMuch(st.st_size))
        return -1;
    // Should a FIFO take the file's place meanwhile, a non-blocking open
    // returns at once instead of waiting for a writer, and fstat refuses it.
    const int fd = ::open(native.constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == FileLinks::Refuse ? O_NOFOLLOW : 0));
    if (fd < 0) {
        result = errno == ELOOP ? notRegular() : systemRefused(Status::CannotOpen, errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result = notRegular();
        return -1;
    }
    if (announcesTooMuch(st.st_size)) {
        ::close(fd);
        return -1;
    }
    result.size = st.st_size;
    return fd;
}

// Reads up to `limit` bytes of `fd` into result.data, sized first from the
// announced size: a file may hold more than it said (it grows, or it is a
// kernel file of size 0). Closes `fd`.
void readUpTo(int fd, qint64 limit, RegularFileRead& result)
{
    QByteArray& data = result.data;
    data.resize(qsizetype(std::min<qint64>(result.size + 1, limit)));
    qint64 filled = 0;
    while (filled < limit) {
        if (filled == data.size())
            data.resize(qsizetype(std::min<qint64>(std::max<qint64>(filled * 2, 4096), limit)));
        const ssize_t n = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = systemRefused(Status::ReadFailed, errno);
            ::close(fd);
            return;
        }
        if (n == 0)
            break;
        filled += n;
    }
    ::close(fd);
    data.truncate(qsizetype(filled));
}

} // namespace

RegularFileRead readRegularFile(const QString& path, qint64 maxBytes, FileLinks links)
{
    return readNativeRegularFile(QFile::encodeName(path), maxBytes, links);
}

RegularFileRead readNativeRegularFile(const QByteArray& path, qint64 maxBytes, FileLinks links)
{
    RegularFileRead result;
    const int fd = openRegular(path, links, maxBytes, result);
    if (fd < 0)
        return result;
    // One byte more than allowed tells that the file grew while it was read.
    readUpTo(fd, maxBytes + 1, result);
    if (result.status == Status::Read && result.data.size() > maxBytes)
        return tooLarge(maxBytes);
    return result;
}

RegularFileRead readRegularFileHead(const QString& path, qint64 bytes, FileLinks links)
{
    RegularFileRead result;
    const int fd = openRegular(QFile::encodeName(path), links, -1, result);
    if (fd >= 0)
        readUpTo(fd, bytes, result);
    return result;
}

QString readRefusalText(const RegularFileRead& read)
{
    switch (read.status) {
    case Status::Read:
        return QString();
    case Status::NotRegular:
        return QStringLiteral("不是普通文件");
    case Status::TooLarge:
        return QStringLiteral("文件过大，超过能打开的大小");
    case Status::CannotOpen:
    case Status::ReadFailed:
        break;
    }
    return read.systemError ? systemErrorText(read.systemError) : read.error;
}

QString writeErrorText(int error)
{
    if (error == kReadOnlyFile)
        return QStringLiteral("文件为只读");
    if (error == kNotRegularFile)
        return QStringLiteral("不是普通文件");
    if (error == kWorkingFileReplaced)
        return QStringLiteral("临时文件已被另一个文件替换");
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("磁盘空间已满(%1)").arg(systemError(error));
    return systemErrorText(error);
}

QString systemErrorText(int error)
{
    static const struct
    {
        int error;
        const char* meaning;
    } meanings[] = {
        {EROFS, "所在的磁盘是只读的，不能写入"},
        {EACCES, "没有权限"},
        {EPERM, "没有权限"},
        {ENOENT, "文件或文件夹不存在"},
        {ENOTDIR, "路径中有一项不是文件夹"},
        {EISDIR, "这是一个文件夹"},
        {EEXIST, "已有同名的文件"},
        {ENAMETOOLONG, "文件名或路径过长"},
        {ELOOP, "路径中的链接过多"},
        {EIO, "读写磁盘时出错"},
        {EMFILE, "打开的文件过多"},
        {ENFILE, "打开的文件过多"},
        {ENOMEM, "内存不足"},
    };
    const char* meaning = "系统报告错误";
    for (const auto& m : meanings)
        if (m.error == error)
            meaning = m.meaning;
    return QStringLiteral("%1（%2）").arg(QString::fromUtf8(meaning), systemError(error));
}
