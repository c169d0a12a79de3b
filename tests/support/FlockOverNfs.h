#pragma once

// flock as an NFS client carries it out: a whole-file POSIX lock, which a
// write lock needs a descriptor open for writing for, and which belongs to
// the process. Include it in one source file of a test program only: its
// flock() takes the place of the C library's for the whole program.

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace fenra::test {
// Called after each lock taken, with its descriptor and operation (a test
// that orders threads around the moment a lock is held).
inline void (*afterFlock)(int fd, int operation) = nullptr;
} // namespace fenra::test

extern "C" int flock(int fd, int operation)
{
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    lock.l_type = (operation & LOCK_UN) ? F_UNLCK : (operation & LOCK_SH) ? F_RDLCK : F_WRLCK;
    if (::fcntl(fd, (operation & LOCK_NB) ? F_SETLK : F_SETLKW, &lock) == 0) {
        if (fenra::test::afterFlock && !(operation & LOCK_UN))
            fenra::test::afterFlock(fd, operation);
        return 0;
    }
    if (errno == EACCES || errno == EAGAIN)
        errno = EWOULDBLOCK;
    return -1;
}
