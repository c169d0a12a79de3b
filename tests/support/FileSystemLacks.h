#pragma once

// A file system as some FUSE servers are, and another program acting at a
// write's last moment, as a test makes them: renameat2 with flags answered
// EINVAL, linkat EPERM and fchown ENOSYS (as such servers answer), and a
// call made just before each rename. Include it in one source file of a test program only:
// its renameat2, renameat and linkat take the place of the C library's for
// the whole program (and do the same, through the system calls), as its
// fchown does.

#include <functional>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenra::test {

struct FileSystemLacks
{
    bool renameFlags = false; // renameat2 with flags fails with EINVAL
    bool hardLinks = false;   // linkat fails with EPERM
    bool chown = false;       // fchown fails with ENOSYS (FAT through FUSE)
    // Called before each rename with its flags (0 for a plain one); what it
    // returns, when not 0, is the errno the rename then fails with.
    std::function<int(unsigned flags)> beforeRename;

    static FileSystemLacks*& current()
    {
        static FileSystemLacks* lacks = nullptr;
        return lacks;
    }
    FileSystemLacks() { current() = this; }
    ~FileSystemLacks() { current() = nullptr; }
    FileSystemLacks(const FileSystemLacks&) = delete;
    FileSystemLacks& operator=(const FileSystemLacks&) = delete;
};

// Runs `write` in a child process killed as the write's first rename is
// about to be made (a save killed part-way); true when it was.
inline bool killedAtItsRename(const std::function<void()>& write)
{
    const pid_t child = ::fork();
    if (child == 0) {
        FileSystemLacks lacks;
        lacks.beforeRename = [](unsigned) {
            ::raise(SIGKILL);
            return 0;
        };
        write();
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace fenra::test

extern "C" int renameat2(int from, const char* old, int to, const char* name, unsigned flags)
{
    using fenra::test::FileSystemLacks;
    if (FileSystemLacks* lacks = FileSystemLacks::current()) {
        if (lacks->beforeRename) {
            if (const int error = lacks->beforeRename(flags)) {
                errno = error;
                return -1;
            }
        }
        if (flags && lacks->renameFlags) {
            errno = EINVAL;
            return -1;
        }
    }
    return int(::syscall(SYS_renameat2, from, old, to, name, flags));
}

extern "C" int renameat(int from, const char* old, int to, const char* name)
{
    return renameat2(from, old, to, name, 0);
}

extern "C" int linkat(int from, const char* old, int to, const char* name, int flags)
{
    using fenra::test::FileSystemLacks;
    if (FileSystemLacks* lacks = FileSystemLacks::current(); lacks && lacks->hardLinks) {
        errno = EPERM;
        return -1;
    }
    return int(::syscall(SYS_linkat, from, old, to, name, flags));
}

extern "C" int fchown(int fd, uid_t owner, gid_t group)
{
    using fenra::test::FileSystemLacks;
    if (FileSystemLacks* lacks = FileSystemLacks::current(); lacks && lacks->chown) {
        errno = ENOSYS;
        return -1;
    }
    return int(::syscall(SYS_fchown, fd, owner, group));
}
