#pragma once

// The program's renames and hard links as a test steers them: a file system
// that can neither swap two names nor keep one from being replaced (the
// flags of renameat2 refused with EINVAL, as many FUSE servers answer), one
// without hard links (EPERM), swaps that fail after the first ones, and a
// call in the moment before each renameat2, after the writer's last look.
// Include it in one source file of a test program only: its renameat2(),
// linkat() and link() take the place of the C library's for the whole
// program (and do the same, through the system call, when nothing is asked).

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

namespace fenra::test {

struct RenameSeam
{
    bool noRenameFlags = false; // RENAME_EXCHANGE and RENAME_NOREPLACE refused
    bool noHardLinks = false;
    // Swaps (RENAME_EXCHANGE) after this many fail with `exchangeError`; -1: none fails.
    int exchangesAllowed = -1;
    int exchangeError = EIO;
    // Called before each renameat2 with its flags and its new name.
    std::function<void(unsigned flags, const char* to)> beforeRename;

    static RenameSeam*& current()
    {
        static RenameSeam* seam = nullptr;
        return seam;
    }
    RenameSeam() { current() = this; }
    ~RenameSeam() { current() = nullptr; }
    RenameSeam(const RenameSeam&) = delete;
    RenameSeam& operator=(const RenameSeam&) = delete;
};

} // namespace fenra::test

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    using fenra::test::RenameSeam;
    if (RenameSeam* seam = RenameSeam::current()) {
        if (seam->beforeRename)
            seam->beforeRename(flags, to);
        if (flags && seam->noRenameFlags) {
            errno = EINVAL;
            return -1;
        }
        if ((flags & RENAME_EXCHANGE) && seam->exchangesAllowed >= 0 && seam->exchangesAllowed-- == 0) {
            seam->exchangesAllowed = 0;
            errno = seam->exchangeError;
            return -1;
        }
    }
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    using fenra::test::RenameSeam;
    if (RenameSeam* seam = RenameSeam::current(); seam && seam->noHardLinks) {
        errno = EPERM;
        return -1;
    }
    return int(::syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}

extern "C" int link(const char* from, const char* to)
{
    return linkat(AT_FDCWD, from, AT_FDCWD, to, 0);
}
