// POSIX record locks on regular files, the kind that also holds between
// machines on a shared folder (NFS with locking on). Open-file-description
// locks where the kernel has them: a lock belongs to the descriptor that took
// it, so two descriptors of one process exclude each other and closing
// another descriptor of the same file drops nothing.
#pragma once

#include <cstdint>

namespace kypran::record_lock {

enum class Kind { Shared, Exclusive };

// One try, never waits. Returns 0 when held, EAGAIN when another holder has
// it, or the errno of the failure. length 0 means to the end of the file.
int try_lock(int fd, Kind kind, std::int64_t start = 0, std::int64_t length = 0);
void unlock(int fd, std::int64_t start = 0, std::int64_t length = 0);
// Some other descriptor holds a lock in the range (asked, nothing taken).
bool held_by_another(int fd, std::int64_t start = 0, std::int64_t length = 0);
// Waits for the lock at most wait_ms, asleep in the kernel's own queue of
// waiters: it is had the moment its holder lets go, with no poll to pace the
// waiters. 0 when held, EAGAIN when wait_ms passed first (or a signal ended
// the wait early: the caller looks at its flags and waits again), or the
// errno of the failure. wait_ms 0 is one try.
int lock_waiting(int fd, Kind kind, int wait_ms, std::int64_t start = 0, std::int64_t length = 0);
// Waits for the whole file until it is held or bound_ms have passed, for a
// lock whose holders keep it for one write. 0 when held, EAGAIN when the
// bound passed first, or the errno of the failure.
int lock_within(int fd, Kind kind, int bound_ms);

}  // namespace kypran::record_lock
