#pragma once

// A system without /proc (a container or chroot that does not mount it), as
// a test makes it while a WithoutProc object lives: every name under /proc
// is missing for open, access, readlink and linkat, as the kernel would say
// it. Include it in one source file of a test program only, and not beside
// FileSystemLacks.h: its functions take the place of the C library's for the
// whole program (and do the same, through the system calls).

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fenra::test {

class WithoutProc
{
public:
    WithoutProc() { active().store(true); }
    ~WithoutProc() { active().store(false); }
    WithoutProc(const WithoutProc&) = delete;
    WithoutProc& operator=(const WithoutProc&) = delete;

    // Whether `path` is missing now: a name under /proc while one lives.
    static bool hides(const char* path)
    {
        return active().load() && path && std::strncmp(path, "/proc", 5) == 0 && (path[5] == '/' || !path[5]);
    }

private:
    static std::atomic<bool>& active()
    {
        static std::atomic<bool> on{false};
        return on;
    }
};

inline int openWithoutProc(int folder, const char* path, int flags, va_list more)
{
    // The mode is there only for a file to make.
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(more, int)) : 0;
    if (WithoutProc::hides(path)) {
        errno = ENOENT;
        return -1;
    }
    return int(::syscall(SYS_openat, folder, path, flags, mode));
}

} // namespace fenra::test

// Named by their symbols: the headers may give these names other ones, or
// define them inline.
extern "C" int fenraTestOpen(const char* path, int flags, ...) __asm__("open");
// The 64-bit names are the same functions on a 64-bit system.
extern "C" int fenraTestOpen64(const char* path, int flags, ...) __asm__("open64") __attribute__((alias("open")));
extern "C" int fenraTestOpenat(int folder, const char* path, int flags, ...) __asm__("openat");
extern "C" int fenraTestOpenat64(int folder, const char* path, int flags, ...) __asm__("openat64")
    __attribute__((alias("openat")));
extern "C" int fenraTestAccess(const char* path, int mode) __asm__("access");
extern "C" ssize_t fenraTestReadlink(const char* path, char* buffer, size_t size) __asm__("readlink");
extern "C" int fenraTestLinkat(int from, const char* old, int to, const char* name, int flags) __asm__("linkat");

extern "C" int fenraTestOpen(const char* path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    const int fd = fenra::test::openWithoutProc(AT_FDCWD, path, flags, more);
    va_end(more);
    return fd;
}

extern "C" int fenraTestOpenat(int folder, const char* path, int flags, ...)
{
    va_list more;
    va_start(more, flags);
    const int fd = fenra::test::openWithoutProc(folder, path, flags, more);
    va_end(more);
    return fd;
}

extern "C" int fenraTestAccess(const char* path, int mode)
{
    if (fenra::test::WithoutProc::hides(path)) {
        errno = ENOENT;
        return -1;
    }
    return int(::syscall(SYS_faccessat, AT_FDCWD, path, mode));
}

extern "C" ssize_t fenraTestReadlink(const char* path, char* buffer, size_t size)
{
    if (fenra::test::WithoutProc::hides(path)) {
        errno = ENOENT;
        return -1;
    }
    return ::syscall(SYS_readlinkat, AT_FDCWD, path, buffer, size);
}

extern "C" int fenraTestLinkat(int from, const char* old, int to, const char* name, int flags)
{
    if (fenra::test::WithoutProc::hides(old) || fenra::test::WithoutProc::hides(name)) {
        errno = ENOENT;
        return -1;
    }
    return int(::syscall(SYS_linkat, from, old, to, name, flags));
}
