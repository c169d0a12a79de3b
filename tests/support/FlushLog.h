#pragma once

// The program's calls of fsync() as a test sees them: the file or folder
// each flushes to the disk, in order, and whatever the test wants to look at
// that moment. Include it in one source file of a test program only: its
// fsync() takes the place of the C library's for the whole program (and
// does the same, through the system call).

#include <QFileInfo>
#include <QList>
#include <QString>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fenra::test {

struct FlushLog
{
    struct Flush
    {
        QString path;
        bool folder = false;
    };
    QList<Flush> flushes;
    // Called as each is flushed.
    std::function<void(const Flush&)> onFlush;

    // The folders flushed, in order.
    QStringList folders() const
    {
        QStringList found;
        for (const Flush& flush : flushes)
            if (flush.folder)
                found << flush.path;
        return found;
    }

    static FlushLog*& current()
    {
        static FlushLog* log = nullptr;
        return log;
    }
    FlushLog() { current() = this; }
    ~FlushLog() { current() = nullptr; }
    FlushLog(const FlushLog&) = delete;
    FlushLog& operator=(const FlushLog&) = delete;
};

} // namespace fenra::test

extern "C" int fsync(int fd)
{
    using fenra::test::FlushLog;
    struct stat st {};
    if (FlushLog* log = FlushLog::current(); log && ::fstat(fd, &st) == 0) {
        const FlushLog::Flush flush{QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget(),
                                    S_ISDIR(st.st_mode)};
        log->flushes << flush;
        if (log->onFlush)
            log->onFlush(flush);
    }
    return int(::syscall(SYS_fsync, fd));
}
