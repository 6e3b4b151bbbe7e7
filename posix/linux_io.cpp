#include "posix/linux_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/failure.h"

namespace kypran::linux_io {

namespace {

// file: the code for a file operation; device: for opening a serial device.
struct ErrnoCodes {
    int err;
    int file;
    int device;
};
constexpr ErrnoCodes kErrnoCodes[] = {
    {ENOENT, code::kFileNotFound, code::kFileNotFound},
    {ENOTDIR, code::kPathNotFound, code::kFileNotFound},
    {EACCES, code::kPermissionDenied, code::kPermissionDenied},
    {EPERM, code::kPermissionDenied, code::kPermissionDenied},
    {EROFS, code::kPermissionDenied, code::kPermissionDenied},
    {ETXTBSY, code::kPermissionDenied, code::kDeviceIo},
    {EBUSY, code::kPermissionDenied, code::kDeviceIo},
    {EWOULDBLOCK, code::kPermissionDenied, code::kDeviceIo},
    {EIO, code::kDeviceIo, code::kDeviceIo},
    {EEXIST, code::kFileExists, code::kDeviceIo},
    {ENOSPC, code::kDiskFull, code::kDeviceIo},
    {EDQUOT, code::kDiskFull, code::kDeviceIo},
    {EFBIG, code::kDiskFull, code::kDeviceIo},
    {ENAMETOOLONG, code::kBadFileName, code::kDeviceIo},
    {EINVAL, code::kBadFileName, code::kDeviceIo},
    {ELOOP, code::kBadFileName, code::kDeviceIo},
    {EMFILE, code::kTooManyFiles, code::kDeviceIo},
    {ENFILE, code::kTooManyFiles, code::kDeviceIo},
    {EBADF, code::kBadFileNumber, code::kDeviceIo},
};
constexpr ErrnoCodes kOtherErrno = {0, code::kPathFileAccess, code::kDeviceIo};

const ErrnoCodes& codes_for(int err) {
    for (const auto& c : kErrnoCodes) {
        if (c.err == err) return c;
    }
    return kOtherErrno;
}

}  // namespace

std::int64_t monotonic_ms() {
    // Read at every platform call to pace key polls and drawing: the coarse
    // clock (a tick of a few milliseconds) is enough for that and far cheaper.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int file_code(int err) {
    return codes_for(err).file;
}

int device_code(int err) {
    return codes_for(err).device;
}

bool is_hangup_errno(int err) {
    switch (err) {
        case EPIPE:
        case EIO:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
        case ENXIO:
        case ENODEV:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

bool same_file(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev) return true;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void drain(int fd) {
    if (fd < 0) return;
    char sink[64];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
}

int write_all(int fd, std::string_view bytes, std::int64_t offset, const WriteWait& wait) {
    std::size_t done = 0;
    // A peer that has gone can leave poll() reporting POLLHUP while write()
    // still says EAGAIN (a pty whose master closed): then it is gone.
    bool hangup_seen = false;
    while (done < bytes.size()) {
        const char* p = bytes.data() + done;
        std::size_t left = bytes.size() - done;
        ssize_t n = retry_eintr([&] {
            return offset < 0 ? ::write(fd, p, left)
                              : ::pwrite(fd, p, left,
                                         static_cast<off_t>(offset) + static_cast<off_t>(done));
        });
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return ENOSPC;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
        if (hangup_seen) return EPIPE;
        // A stop asked for earlier (its wake byte already drained) must not wait for ever.
        if (wait.stop && wait.stop()) return ECANCELED;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wait.wake_fd, POLLIN, 0}};
        if (retry_eintr([&] { return ::poll(fds, wait.wake_fd >= 0 ? 2 : 1, -1); }) < 0) {
            return errno;
        }
        if (wait.wake_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            drain(wait.wake_fd);
            if (wait.stop && wait.stop()) return ECANCELED;
        }
        if ((fds[0].revents & POLLNVAL) != 0) return EBADF;
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) hangup_seen = true;
    }
    return 0;
}

}  // namespace kypran::linux_io
