// Descriptor helpers of the POSIX side: every call a signal may interrupt is
// retried through retry_eintr (but for a wait's poll, which a signal ends on
// purpose so that its caller looks at the signal's flag, and close(), which
// is never retried), errno values become platform codes in one table, and
// waits block in poll() instead of spinning.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kypran::linux_io {

// Calls f until it is not interrupted by a signal; returns its last result
// (negative with errno set on failure).
template <class F>
auto retry_eintr(F&& f) {
    auto r = f();
    while (r < 0 && errno == EINTR)
        r = f();
    return r;
}

// Milliseconds of a monotonic clock (a vDSO read, cheap enough for every call).
std::int64_t monotonic_ms();

// errno after a file operation as a platform code.
int file_code(int err);
// errno after opening a serial device: found or not, allowed or not, else an I/O failure.
int device_code(int err);

// True when errno after a read or write says the far side is gone.
bool is_hangup_errno(int err);

// What a write waits for when the descriptor is full.
struct WriteWait {
    int wake_fd = -1;            // woken by a byte here ...
    std::function<bool()> stop;  // ... it gives up when this says so
};

// Writes all of bytes to fd, non-blocking or not, at offset (pwrite) or at the
// descriptor's position (offset < 0). Partial writes, EINTR and EAGAIN are
// handled; a full descriptor waits in poll() for room or for wait.wake_fd.
// Returns 0, or the errno of the failure: ECANCELED when wait.stop gave up,
// EPIPE when poll saw the far side hang up, ENOSPC when nothing more is taken.
int write_all(int fd, std::string_view bytes, std::int64_t offset = -1, const WriteWait& wait = {});

// Two descriptors lead to one open file, socket or terminal (a terminal
// opened twice counts as one).
bool same_file(int a, int b);

// Reads whatever waits on the non-blocking wake pipe, so its poll stops firing.
void drain(int fd);

}  // namespace kypran::linux_io
