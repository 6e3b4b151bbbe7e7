#include "platform/linux_io.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kypran::linux_io {

std::int64_t monotonic_ms() {
    // Read at every platform call to pace key polls and drawing: the coarse
    // clock (a tick of a few milliseconds) is enough for that and far cheaper.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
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

void drain(int fd) {
    if (fd < 0) return;
    char sink[64];
    while (::read(fd, sink, sizeof sink) > 0) {
    }
}

WriteOutcome write_all(int fd, std::string_view bytes, int wake_fd,
                       const std::function<bool()>& stop) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // A peer that has gone can leave poll() reporting POLLHUP while write()
    // still says EAGAIN (a pty whose master closed): then it is gone.
    bool hangup_seen = false;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return is_hangup_errno(errno) ? WriteOutcome::FarSideGone : WriteOutcome::Failed;
        }
        if (hangup_seen) return WriteOutcome::FarSideGone;
        // A stop asked for earlier (its wake byte already drained) must not wait for ever.
        if (stop && stop()) return WriteOutcome::Stopped;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
        int r = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return WriteOutcome::Failed;
        }
        if (wake_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            drain(wake_fd);
            if (stop && stop()) return WriteOutcome::Stopped;
        }
        if ((fds[0].revents & POLLNVAL) != 0) return WriteOutcome::Failed;
        if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) hangup_seen = true;
    }
    return WriteOutcome::Done;
}

}  // namespace kypran::linux_io
