#pragma once

// The program's calls of fsync() as a test sees them: the file or folder
// each flushes, and whatever the test wants to look at that moment. Include
// it in one source file of a test program only: its fsync() takes the place
// of the C library's for the whole program (and does the same through the
// system call).

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fenra::test {

struct FolderSyncs
{
    // The folders flushed, in order.
    QStringList folders;
    // Called with each folder as it is flushed.
    std::function<void(const QString& folder)> onFolder;

    static FolderSyncs*& current()
    {
        static FolderSyncs* recorder = nullptr;
        return recorder;
    }
    FolderSyncs() { current() = this; }
    ~FolderSyncs() { current() = nullptr; }
    FolderSyncs(const FolderSyncs&) = delete;
    FolderSyncs& operator=(const FolderSyncs&) = delete;
};

} // namespace fenra::test

extern "C" int fsync(int fd)
{
    using fenra::test::FolderSyncs;
    struct stat st {};
    if (FolderSyncs* log = FolderSyncs::current(); log && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        const QString folder = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        log->folders << folder;
        if (log->onFolder)
            log->onFolder(folder);
    }
    return int(::syscall(SYS_fsync, fd));
}
