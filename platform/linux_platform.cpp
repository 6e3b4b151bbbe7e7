#include "platform/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/linux_io.h"
#include "platform/text.h"

namespace kypran {

namespace {

static_assert(sizeof(termios) <= 64, "room for a saved termios");

// The screen is drawn at most this often while it changes, and always before a wait.
constexpr std::int64_t kDrawIntervalMs = 20;
// The keyboard is asked at most this often, unless a wait saw it readable.
constexpr std::int64_t kKeyPollIntervalMs = 1;
constexpr std::size_t kKeyChunk = 256;

// --- signals: the handlers only set a flag and write the wake pipe ---

volatile std::sig_atomic_t g_stop_signal = 0;
int g_wake_pipe[2] = {-1, -1};
LinuxPlatform* g_instance = nullptr;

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
struct sigaction g_old_crash_actions[sizeof kCrashSignals / sizeof kCrashSignals[0]];
int g_crash_fd = -1;
termios g_crash_modes;
char g_crash_reset[128];
std::size_t g_crash_reset_length = 0;

extern "C" void on_crash_signal(int sig) {
    if (g_crash_fd >= 0) {
        ::tcsetattr(g_crash_fd, TCSANOW, &g_crash_modes);
        ssize_t ignored = ::write(g_crash_fd, g_crash_reset, g_crash_reset_length);
        (void)ignored;
    }
    // The previous action (the default, or a sanitizer's report) takes over.
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        if (kCrashSignals[i] == sig) ::sigaction(sig, &g_old_crash_actions[i], nullptr);
    }
    ::raise(sig);
}

void install_signal_handlers() {
    if (g_wake_pipe[0] < 0 && ::pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        g_wake_pipe[0] = g_wake_pipe[1] = -1;
    }
    // Installed before curses starts, which then leaves these signals alone.
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    struct sigaction crash {};
    crash.sa_handler = on_crash_signal;
    sigemptyset(&crash.sa_mask);
    for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        ::sigaction(kCrashSignals[i], &crash, &g_old_crash_actions[i]);
    }
}

void arm_crash_restore(int fd, const termios& modes, const std::string& reset) {
    g_crash_modes = modes;
    std::size_t n = std::min(reset.size(), sizeof g_crash_reset);
    std::memcpy(g_crash_reset, reset.data(), n);
    g_crash_reset_length = n;
    g_crash_fd = fd;
}

void restore_at_exit() {
    if (g_instance != nullptr) g_instance->restore_terminal();
}

bool is_stdio(const char* value) {
    return value != nullptr && std::strcmp(value, "stdio") == 0;
}

bool is_local_command(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (start == std::string::npos) return false;
    return upper_case(text.substr(start, end - start + 1)) == "LOCAL";
}

}  // namespace

LinuxPlatform::LinuxPlatform(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    set_command_text(text);
    install_signal_handlers();
    // Only signals that reach this machine count (a test may build more than one).
    g_stop_signal = 0;
    linux_io::drain(g_wake_pipe[0]);
    g_instance = this;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(restore_at_exit) == 0;
    line_.set_interrupt(g_wake_pipe[0], [] { return g_stop_signal != 0; });

    // A board that runs the door with the caller on standard input and output
    // says so with KYPRAN_COMn=stdio: nothing local may be drawn there.
    stdio_reserved_ = !is_local_command(text) && (is_stdio(std::getenv("KYPRAN_COM1")) ||
                                                  is_stdio(std::getenv("KYPRAN_COM2")));
    if (!stdio_reserved_) start_local_side();
}

LinuxPlatform::~LinuxPlatform() {
    restore_terminal();
    if (g_instance == this) g_instance = nullptr;
}

void LinuxPlatform::start_local_side() {
    if (local_ != LocalSide::Pending) return;
    local_ = LocalSide::Started;
    bool in_tty = ::isatty(STDIN_FILENO) != 0;
    termios modes{};
    if (::isatty(STDOUT_FILENO) && ::tcgetattr(STDOUT_FILENO, &modes) == 0 && console_.start()) {
        arm_crash_restore(STDOUT_FILENO, modes, console_.reset_sequence());
        if (in_tty) keys_ = KeySource::Curses;
    }
    if (keys_ == KeySource::None && in_tty && ::tcgetattr(STDIN_FILENO, &modes) == 0) {
        std::memcpy(keyboard_modes_, &modes, sizeof modes);
        keyboard_modes_saved_ = true;
        if (!console_.active()) arm_crash_restore(STDIN_FILENO, modes, {});
        // Keys one at a time, unechoed, Enter as 13; ^C still stops the door.
        modes.c_lflag &= ~(ICANON | ECHO);
        modes.c_iflag &= ~(ICRNL | INLCR | IGNCR);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
        keys_ = KeySource::Terminal;
    }
    if (keys_ == KeySource::None && ::fcntl(STDIN_FILENO, F_GETFL) >= 0) keys_ = KeySource::Stream;
    draw_if_due(true);
}

void LinuxPlatform::restore_terminal() {
    if (restored_) return;
    restored_ = true;
    if (console_.active()) {
        draw_if_due(true);
        console_.stop();
    }
    if (keyboard_modes_saved_) {
        termios modes;
        std::memcpy(&modes, keyboard_modes_, sizeof modes);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    g_crash_fd = -1;
    line_.restore();
}

// --- console ---

void LinuxPlatform::draw_if_due(bool force) {
    if (!console_.active()) return;
    const Screen& s = screen();
    if (s.generation() == drawn_generation_ && !console_.redraw_pending()) return;
    std::int64_t now = linux_io::monotonic_ms();
    if (!force && now - last_draw_ms_ < kDrawIntervalMs) return;
    console_.draw(s);
    drawn_generation_ = s.generation();
    last_draw_ms_ = now;
}

void LinuxPlatform::backend_screen_changed() {
    draw_if_due(false);
}

// --- keys ---

int LinuxPlatform::key_fd() const {
    switch (keys_) {
        case KeySource::Curses:
            return terminal_gone_ ? -1 : STDIN_FILENO;
        case KeySource::Terminal:
        case KeySource::Stream:
            return stream_ended_ ? -1 : STDIN_FILENO;
        case KeySource::None:
            return -1;
    }
    return -1;
}

Bytes LinuxPlatform::backend_read_key() {
    if (keys_ == KeySource::None) return {};
    if (keys_ != KeySource::Curses && stream_pos_ < stream_keys_.size()) {
        Bytes key(1, stream_keys_[stream_pos_++]);
        if (keys_ == KeySource::Terminal && key[0] == '\x7f') key[0] = '\b';
        return key;
    }
    // Called at every platform call: ask the terminal at most once a millisecond.
    std::int64_t now = linux_io::monotonic_ms();
    if (console_.active() && now - last_draw_ms_ >= kDrawIntervalMs) draw_if_due(false);
    if (!key_check_now_ && !curses_more_ && now - last_key_poll_ms_ < kKeyPollIntervalMs) return {};
    last_key_poll_ms_ = now;
    key_check_now_ = false;
    return keys_ == KeySource::Curses ? read_curses_key() : read_stream_key();
}

Bytes LinuxPlatform::read_curses_key() {
    std::string key;
    // Keys the PC lacks are skipped; curses may hold more bytes of a sequence.
    for (int skipped = 0; skipped < 16; ++skipped) {
        if (!console_.read_key(key)) {
            curses_more_ = false;
            return {};
        }
        curses_more_ = true;
        if (!key.empty()) return key;
    }
    return {};
}

Bytes LinuxPlatform::read_stream_key() {
    if (stream_ended_) return {};
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return {};
    char chunk[kKeyChunk];
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
    if (n <= 0) {
        // End of the keys: none come any more, and no wait watches for them.
        stream_ended_ = true;
        if (keys_ == KeySource::Terminal) terminal_gone_ = true;
        return {};
    }
    stream_keys_.assign(chunk, static_cast<std::size_t>(n));
    stream_pos_ = 0;
    return backend_read_key();
}

// --- clock and waiting ---

LocalTime LinuxPlatform::backend_now() {
    std::int64_t now = system_seconds();
    // Read at every printed line: the local time is worked out once a second.
    if (now != clock_second_) {
        clock_second_ = now;
        clock_local_ = local_time_of(now);
    }
    return clock_local_;
}

void LinuxPlatform::backend_idle(int max_ms) {
    draw_if_due(true);
    // Keys read ahead are handed out at once, unless the door is not taking
    // any (the CTS wait with a full key buffer): then it sleeps like any wait.
    bool keys_wanted = taking_keys();
    if (g_stop_signal != 0 || (keys_wanted && stream_pos_ < stream_keys_.size())) return;
    pollfd fds[3];
    nfds_t n = 0;
    int wake = g_wake_pipe[0];
    int keys = keys_wanted ? key_fd() : -1;
    int line = line_.poll_fd();
    if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
    if (keys >= 0) fds[n++] = {keys, POLLIN, 0};
    if (line >= 0 && line != keys) fds[n++] = {line, POLLIN, 0};
    int r = ::poll(fds, n, max_ms < 0 ? 0 : max_ms);
    // Whatever woke the wait (a key, a resize, a signal), look at the keys next.
    key_check_now_ = true;
    if (r <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        if (fds[i].fd == wake) linux_io::drain(wake);
        if (fds[i].fd == line) line_.note_readable();
        if (fds[i].fd == keys && keys_ == KeySource::Curses &&
            (fds[i].revents & (POLLHUP | POLLERR)) != 0) {
            terminal_gone_ = true;
        }
    }
}

// --- the serial line ---

int LinuxPlatform::backend_open_serial(std::string_view device_text) {
    DeviceText text;
    LineTarget target;
    int e = parse_device_text(device_text, text);
    if (e == 0) {
        const char* value = std::getenv(text.port == 2 ? "KYPRAN_COM2" : "KYPRAN_COM1");
        e = resolve_line(text.port, value, target);
    }
    bool stdio = e == 0 && target.kind == LineKind::Stdio;
    if (e == 0) e = line_.open(text, target);
    if (e == 0) line_native_ = target.kind != LineKind::Device;
    if (stdio) {
        local_ = LocalSide::None;
    } else {
        // The line is elsewhere (or could not be had): the SysOp's side may start.
        start_local_side();
    }
    return e;
}

int LinuxPlatform::backend_serial_write(std::string_view bytes) {
    return line_.write(bytes);
}

bool LinuxPlatform::backend_serial_has_input() {
    return line_.has_input();
}

std::uint8_t LinuxPlatform::backend_serial_read() {
    return line_.read();
}

ModemLines LinuxPlatform::backend_modem_status() {
    return line_.modem_status();
}

void LinuxPlatform::backend_set_modem_control(bool dtr, bool rts) {
    line_.set_modem_control(dtr, rts);
}

void LinuxPlatform::backend_close_serial() {
    line_.close();
}

bool LinuxPlatform::backend_hung_up() {
    return g_stop_signal != 0 || terminal_gone_ || line_.far_side_gone();
}

bool LinuxPlatform::backend_keys_typed_live() const {
    return keys_ == KeySource::Curses || keys_ == KeySource::Terminal;
}

// --- errors and the end ---

bool LinuxPlatform::errors_to_stderr() const {
    if (!line_native_ && !stdio_reserved_) return false;
    if (!::isatty(STDERR_FILENO)) return true;
    // Not over the curses screen, nor onto the caller's own terminal.
    if (console_.active()) return false;
    if (line_.in_use() && line_.kind() != LineKind::Stdio) return true;
    struct stat err = {};
    struct stat line = {};
    return !(::fstat(STDERR_FILENO, &err) == 0 && ::fstat(STDIN_FILENO, &line) == 0 &&
             ::isatty(STDIN_FILENO) && err.st_rdev == line.st_rdev);
}

void LinuxPlatform::backend_report_error_line(std::string_view line) {
    if (!errors_to_stderr()) return;
    std::string text(line);
    text += '\n';
    linux_io::write_all(STDERR_FILENO, text, g_wake_pipe[0], [] { return g_stop_signal != 0; });
}

void LinuxPlatform::backend_shutdown() {
    restore_terminal();
}

}  // namespace kypran
