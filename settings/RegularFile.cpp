#include "settings/RegularFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', bytes % (1024 * 1024) == 0 ? 0 : 1);
}

} // namespace

RegularFileRead readRegularFile(const QString& path, qint64 maxBytes)
{
    RegularFileRead result;
    // Opening a FIFO for reading would wait for a writer; without blocking it
    // opens at once and is then refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.error = QStringLiteral("not a regular file");
        return result;
    }
    // A sparse file announces its size without holding the data: refused
    // before anything is read.
    const auto tooLarge = [&] {
        return QStringLiteral("larger than %1 MB").arg(megabytes(maxBytes));
    };
    if (st.st_size > maxBytes) {
        ::close(fd);
        result.error = tooLarge();
        return result;
    }
    // The file may still grow while it is read: one byte more than allowed
    // tells that it did.
    result.data.resize(qsizetype(std::min<qint64>(st.st_size, maxBytes) + 1));
    qint64 filled = 0;
    while (filled < result.data.size()) {
        const ssize_t n = ::read(fd, result.data.data() + filled, size_t(result.data.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.error = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (n == 0)
            break;
        filled += n;
        if (filled == result.data.size() && filled <= maxBytes)
            result.data.resize(qsizetype(std::min<qint64>(filled * 2, maxBytes + 1)));
    }
    ::close(fd);
    if (result.error.isEmpty() && filled > maxBytes)
        result.error = tooLarge();
    if (!result.error.isEmpty())
        result.data.clear();
    else
        result.data.truncate(qsizetype(filled));
    return result;
}
