/*
 * Takes, tests and drops advisory byte-range locks through fcntl, preferring descriptor-owned
 * locks and falling back to process-owned ones when the kernel answers EINVAL. Waiting calls try
 * once without blocking, then sleep in fcntl until the lock comes or a SIGALRM from the interval
 * timer interrupts them. That timer and the signal's handler belong to the whole process, so a
 * wait replaces any real-time timer already running and leaves it off.
 */
#include "posix/record_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>

#include "posix/linux_io.h"

namespace kypran::record_lock {

namespace {

flock lock_of(short type, std::int64_t start, std::int64_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    return fl;
}

int set_lock(int fd, short type, std::int64_t start, std::int64_t length) {
    struct flock fl = lock_of(type, start, length);
#ifdef F_OFD_SETLK
    if (linux_io::retry_eintr([&] { return ::fcntl(fd, F_OFD_SETLK, &fl); }) == 0) return 0;
    // Only EINVAL goes on to the older command; a conflict may be reported as EACCES or EAGAIN,
    // and callers test for EAGAIN alone.
    if (errno != EINVAL) return errno == EACCES ? EAGAIN : errno;
    fl.l_pid = 0;
#endif
    // A kernel without them: the process's own record locks.
    if (linux_io::retry_eintr([&] { return ::fcntl(fd, F_SETLK, &fl); }) == 0) return 0;
    return errno == EACCES ? EAGAIN : errno;
}

// The bound of a blocking wait is a one-shot timer's signal, whose handler
// does nothing: the signal only interrupts the wait (installed without
// SA_RESTART, so the wait is not taken up again after it).
void on_bound(int) {}

bool bound_signal_ready() {
    static const bool ready = [] {
        struct sigaction sa {};
        sa.sa_handler = on_bound;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        return ::sigaction(SIGALRM, &sa, nullptr) == 0;
    }();
    return ready;
}

timeval interval_of(int ms) {
    // Split because tv_usec must stay below one million: 2500 ms gives 2 s and 500000 us.
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// Should the first signal come before the wait has begun, the next one,
// a few milliseconds on, still ends it.
constexpr int kBoundRepeatMs = 5;

// Needs wait_ms above 0: a zero it_value disarms the timer, and the wait would have no bound.
int wait_lock(int fd, short type, std::int64_t start, std::int64_t length, int wait_ms) {
    struct flock fl = lock_of(type, start, length);
    itimerval bound{};
    bound.it_value = interval_of(wait_ms);
    bound.it_interval = interval_of(kBoundRepeatMs);
    if (::setitimer(ITIMER_REAL, &bound, nullptr) != 0) return errno;
    int r = -1;
#ifdef F_OFD_SETLKW
    r = ::fcntl(fd, F_OFD_SETLKW, &fl);
    if (r != 0 && errno == EINVAL) {
        fl.l_pid = 0;
        r = ::fcntl(fd, F_SETLKW, &fl);
    }
#else
    r = ::fcntl(fd, F_SETLKW, &fl);
#endif
    // Saved before the timer is turned off, since that call may overwrite errno.
    int e = r == 0 ? 0 : errno;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    if (e == EINTR || e == EACCES || e == EAGAIN) return EAGAIN;
    return e;
}

}  // namespace

int try_lock(int fd, Kind kind, std::int64_t start, std::int64_t length) {
    return set_lock(fd, kind == Kind::Shared ? F_RDLCK : F_WRLCK, start, length);
}

void unlock(int fd, std::int64_t start, std::int64_t length) {
    set_lock(fd, F_UNLCK, start, length);
}

// Asks as a writer would, so shared and exclusive locks both count as conflicts.
bool held_by_another(int fd, std::int64_t start, std::int64_t length) {
    struct flock fl = lock_of(F_WRLCK, start, length);
#ifdef F_OFD_GETLK
    if (::fcntl(fd, F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
    fl.l_type = F_WRLCK;
    fl.l_pid = 0;
#endif
    return ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

int lock_waiting(int fd, Kind kind, int wait_ms, std::int64_t start, std::int64_t length) {
    short type = kind == Kind::Shared ? F_RDLCK : F_WRLCK;
    int e = set_lock(fd, type, start, length);
    // Without the handler, SIGALRM's default action would end the process, so the single try has
    // to do.
    if (e != EAGAIN || wait_ms <= 0 || !bound_signal_ready()) return e;
    return wait_lock(fd, type, start, length, wait_ms);
}

int lock_within(int fd, Kind kind, int bound_ms) {
    std::int64_t give_up = linux_io::monotonic_ms() + bound_ms;
    for (;;) {
        // Recomputed each round: with a bound of 200 ms, a signal at 50 ms leaves 150 to wait.
        // Once nothing is left, one last try decides.
        std::int64_t left = give_up - linux_io::monotonic_ms();
        int e = lock_waiting(fd, kind, left > 0 ? static_cast<int>(left) : 0);
        if (e != EAGAIN || left <= 0) return e;
    }
}

}  // namespace kypran::record_lock
