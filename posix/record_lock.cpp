#include "posix/record_lock.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "posix/linux_io.h"

namespace kypran::record_lock {

namespace {

int set_lock(int fd, short type, std::int64_t start, std::int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
    if (linux_io::retry_eintr([&] { return ::fcntl(fd, F_OFD_SETLK, &fl); }) == 0) return 0;
    if (errno != EINVAL) return errno == EACCES ? EAGAIN : errno;
    fl.l_pid = 0;
#endif
    // A kernel without them: the process's own record locks.
    if (linux_io::retry_eintr([&] { return ::fcntl(fd, F_SETLK, &fl); }) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
}

}  // namespace

int try_lock(int fd, Kind kind, std::int64_t start, std::int64_t length) {
    return set_lock(fd, kind == Kind::Shared ? F_RDLCK : F_WRLCK, start, length);
}

void unlock(int fd, std::int64_t start, std::int64_t length) {
    set_lock(fd, F_UNLCK, start, length);
}

bool held_by_another(int fd, std::int64_t start, std::int64_t length) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
#ifdef F_OFD_GETLK
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
    fl.l_type = F_WRLCK;
    fl.l_pid = 0;
#endif
    return ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

int lock_within(int fd, Kind kind, int bound_ms, int pause_ms) {
    std::int64_t give_up = linux_io::monotonic_ms() + bound_ms;
    for (;;) {
        int e = try_lock(fd, kind);
        if (e != EAGAIN || linux_io::monotonic_ms() >= give_up) return e;
        ::poll(nullptr, 0, pause_ms);
    }
}

}  // namespace kypran::record_lock
