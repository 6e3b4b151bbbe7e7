#include "posix/linux_signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "posix/linux_io.h"

namespace kypran::linux_signals {

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
int g_wake_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    int saved = errno;
    g_stop_signal = 1;
    if (g_wake_pipe[1] >= 0) {
        ssize_t ignored = ::write(g_wake_pipe[1], "!", 1);
        (void)ignored;
    }
    errno = saved;
}

// After a crash only async-signal-safe calls are left: the terminal's modes
// as saved before the door touched them, and the bytes that reset its display.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
struct sigaction g_old_crash_actions[kCrashSignalCount];
int g_crash_fd = -1;
termios g_crash_modes;
char g_crash_reset[128];
std::size_t g_crash_reset_length = 0;

struct CrashLine {
    int fd = -1;
    int flags = -1;
    bool has_modes = false;
    termios modes;
};
// Set while disarmed only: a crash reads them as they stand.
CrashLine g_crash_line[2];
volatile std::sig_atomic_t g_crash_line_armed = 0;

extern "C" void on_crash_signal(int sig) {
    // The line's descriptors in the order they were armed in.
    for (int i = 0; g_crash_line_armed && i < 2; ++i) {
        const CrashLine& line = g_crash_line[i];
        if (line.fd < 0) continue;
        if (line.has_modes) ::tcsetattr(line.fd, TCSANOW, &line.modes);
        if (line.flags >= 0) ::fcntl(line.fd, F_SETFL, line.flags);
    }
    if (g_crash_fd >= 0) {
        ::tcsetattr(g_crash_fd, TCSANOW, &g_crash_modes);
        ssize_t ignored = ::write(g_crash_fd, g_crash_reset, g_crash_reset_length);
        (void)ignored;
    }
    // The previous action (the default, or a sanitizer's report) takes over.
    for (std::size_t i = 0; i < kCrashSignalCount; ++i) {
        if (kCrashSignals[i] == sig) ::sigaction(sig, &g_old_crash_actions[i], nullptr);
    }
    ::raise(sig);
}

}  // namespace

void ignore_file_size_limit() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void install() {
    static bool installed = false;
    if (!installed) {
        installed = true;
        if (::pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
        // Installed before curses starts, which then leaves these signals alone.
        struct sigaction stop {};
        stop.sa_handler = on_stop_signal;
        sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &stop, nullptr);
        std::signal(SIGPIPE, SIG_IGN);
        ignore_file_size_limit();

        struct sigaction crash {};
        crash.sa_handler = on_crash_signal;
        sigemptyset(&crash.sa_mask);
        for (std::size_t i = 0; i < kCrashSignalCount; ++i)
            ::sigaction(kCrashSignals[i], &crash, &g_old_crash_actions[i]);
    }
    // Only signals that reach this machine count (a test may build more than one).
    g_stop_signal = 0;
    linux_io::drain(g_wake_pipe[0]);
}

bool stop_requested() {
    return g_stop_signal != 0;
}

int wake_fd() {
    return g_wake_pipe[0];
}

void arm_crash_restore(int fd, const termios& modes, const std::string& reset) {
    g_crash_modes = modes;
    std::size_t n = std::min(reset.size(), sizeof g_crash_reset);
    std::memcpy(g_crash_reset, reset.data(), n);
    g_crash_reset_length = n;
    g_crash_fd = fd;
}

void arm_crash_line(const SavedLine& first, const SavedLine& last) {
    g_crash_line_armed = 0;
    const SavedLine* saved[2] = {&first, &last};
    for (int i = 0; i < 2; ++i) {
        CrashLine& line = g_crash_line[i];
        line.fd = saved[i]->fd;
        line.flags = saved[i]->flags;
        line.has_modes = saved[i]->modes != nullptr;
        if (line.has_modes) line.modes = *saved[i]->modes;
    }
    g_crash_line_armed = 1;
}

void disarm_crash_line() {
    g_crash_line_armed = 0;
}

void disarm_crash_restore() {
    g_crash_fd = -1;
}

}  // namespace kypran::linux_signals
