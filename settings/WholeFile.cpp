#include "settings/WholeFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// A hidden name beside `path` ending in XXXXXX for mkostemp, within the
// folder's limit on a name's length.
QByteArray asidePattern(const QFileInfo& target)
{
    const int room = nameLimit(target.path()) - 8; // '.' before, ".XXXXXX" after
    return QFile::encodeName(target.path()) + "/." + QFile::encodeName(fitName(target.fileName(), room)) + ".XXXXXX";
}

bool inGroup(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// Whether the caller may write the file by its permission bits, as they
// apply to him: the owner's, else the group's, else the others'. Root, whom
// the system lets write anything (access(W_OK) always says yes), is held to
// the owner's bit: a file its owner made read-only stays so.
bool writableByMode(const struct stat& st)
{
    const uid_t user = ::geteuid();
    if (user == st.st_uid || user == 0)
        return st.st_mode & S_IWUSR;
    if (inGroup(st.st_gid))
        return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

} // namespace

ReplacedFile replacedFile(const QString& path)
{
    ReplacedFile old;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno != ENOENT)
            old.error = errno;
        return old;
    }
    if (S_ISDIR(st.st_mode))
        old.error = EISDIR;
    if (!S_ISREG(st.st_mode))
        return old;
    old.regular = true;
    old.mode = st.st_mode & 07777;
    old.group = st.st_gid;
    if (!writableByMode(st))
        old.error = kReadOnlyFile;
    return old;
}

int takePlaceOf(int fd, const ReplacedFile& old)
{
    if (!old.regular)
        return ::fchmod(fd, usualFileMode()) == 0 ? 0 : errno;
    // The group first: a change of group may clear the set-group-id bit. A
    // group the user is not in stays the user's own.
    if (::fchown(fd, uid_t(-1), old.group) != 0 && errno != EPERM)
        return errno;
    return ::fchmod(fd, old.mode) == 0 ? 0 : errno;
}

int nameLimit(const QString& folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? int(limit) : 255;
}

QString fitName(const QString& name, int bytes)
{
    // Every character takes a byte at least: only the first `bytes` can fit,
    // so a name of any length costs no more than a short one.
    const auto bytesOf = [](const QString& text) { return QFile::encodeName(text).size(); };
    QString fitted = name.left(std::max(0, bytes));
    if (!fitted.isEmpty() && fitted.back().isHighSurrogate())
        fitted.chop(1);
    while (!fitted.isEmpty() && bytesOf(fitted) > bytes) {
        fitted.chop(1);
        if (!fitted.isEmpty() && fitted.back().isHighSurrogate())
            fitted.chop(1);
    }
    return fitted;
}

// Written, on the disk and closed: a full disk may show only at the end.
int finishWrite(int fd, const QByteArray& bytes)
{
    int error = writeAll(fd, bytes);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    return error;
}

int writeWholeFile(const QString& path, const QByteArray& bytes, const std::function<bool(const QString&)>& check)
{
    const QFileInfo target(path);
    if (target.fileName().isEmpty())
        return EISDIR;
    const QByteArray native = QFile::encodeName(path);
    const ReplacedFile old = replacedFile(path);
    if (old.error)
        return old.error;
    QByteArray aside = asidePattern(target);
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = takePlaceOf(fd, old);
    if (error)
        ::close(fd);
    else
        error = finishWrite(fd, bytes);
    if (!error && check && !check(QFile::decodeName(aside)))
        error = ECANCELED;
    if (!error && ::rename(aside.constData(), native.constData()) != 0)
        error = errno;
    if (error)
        ::unlink(aside.constData());
    return error;
}

int createWholeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    const int error = finishWrite(fd, bytes);
    if (error)
        ::unlink(native.constData());
    return error;
}

mode_t usualFileMode()
{
    // The umask without changing it (umask(2) alone would race other threads
    // creating files); Linux shows it in the process status.
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}
