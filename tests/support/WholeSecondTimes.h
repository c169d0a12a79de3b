#pragma once

// A file system whose times are whole seconds (ext2 with small inodes, FAT,
// some network file systems), as a test makes it: every stat call of the
// program gives its times with no fraction of a second, so that two changes
// made within one second leave a file's times alike. Include it in one
// source file of a test program only: its stat, lstat, fstat, fstatat and
// statx take the place of the C library's for the whole program (and do the
// same, through the system calls).

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fenra::test {

inline int wholeSeconds(int result, struct stat* st)
{
    if (result == 0 && st) {
        st->st_atim.tv_nsec = 0;
        st->st_mtim.tv_nsec = 0;
        st->st_ctim.tv_nsec = 0;
    }
    return result;
}

} // namespace fenra::test

extern "C" {
int fenraStat(const char* path, struct stat* st) __asm__("stat");
int fenraLstat(const char* path, struct stat* st) __asm__("lstat");
int fenraFstat(int fd, struct stat* st) __asm__("fstat");
int fenraFstatat(int dir, const char* path, struct stat* st, int flags) __asm__("fstatat");
int fenraStat64(const char* path, struct stat* st) __asm__("stat64") __attribute__((alias("stat")));
int fenraLstat64(const char* path, struct stat* st) __asm__("lstat64") __attribute__((alias("lstat")));
int fenraFstat64(int fd, struct stat* st) __asm__("fstat64") __attribute__((alias("fstat")));
int fenraFstatat64(int dir, const char* path, struct stat* st, int flags) __asm__("fstatat64")
    __attribute__((alias("fstatat")));
int fenraStatx(int dir, const char* path, int flags, unsigned mask, struct statx* st) __asm__("statx");
}

int fenraFstatat(int dir, const char* path, struct stat* st, int flags)
{
    return fenra::test::wholeSeconds(int(::syscall(SYS_newfstatat, dir, path, st, flags)), st);
}

int fenraStat(const char* path, struct stat* st)
{
    return fenraFstatat(AT_FDCWD, path, st, 0);
}

int fenraLstat(const char* path, struct stat* st)
{
    return fenraFstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}

int fenraFstat(int fd, struct stat* st)
{
    return fenraFstatat(fd, "", st, AT_EMPTY_PATH);
}

int fenraStatx(int dir, const char* path, int flags, unsigned mask, struct statx* st)
{
    const int result = int(::syscall(SYS_statx, dir, path, flags, mask, st));
    if (result == 0 && st) {
        st->stx_atime.tv_nsec = 0;
        st->stx_btime.tv_nsec = 0;
        st->stx_ctime.tv_nsec = 0;
        st->stx_mtime.tv_nsec = 0;
    }
    return result;
}
