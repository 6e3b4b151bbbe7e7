// Descriptor helpers of the Linux machine: interrupted and would-block calls
// are retried here, in one place, and waits block in poll() instead of spinning.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kypran::linux_io {

// Milliseconds of a monotonic clock (a vDSO read, cheap enough for every call).
std::int64_t monotonic_ms();

enum class WriteOutcome {
    Done,         // every byte handed to the kernel, in order
    FarSideGone,  // the peer hung up or closed (EPIPE, EIO, a reset, POLLHUP)
    Stopped,      // wake_fd woke the wait and stop() asked to give up
    Failed,       // any other error
};

// Writes all of bytes to fd, non-blocking or not: partial writes, EINTR and
// EAGAIN are handled; a full buffer waits in poll() for room or for wake_fd.
// wake_fd may be -1; stop may be empty.
WriteOutcome write_all(int fd, std::string_view bytes, int wake_fd = -1,
                       const std::function<bool()>& stop = {});

// Reads whatever waits on the non-blocking wake pipe, so its poll stops firing.
void drain(int fd);

// True when errno after a read or write says the far side is gone.
bool is_hangup_errno(int err);

}  // namespace kypran::linux_io
