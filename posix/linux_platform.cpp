#include "posix/linux_platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "posix/linux_io.h"
#include "posix/linux_signals.h"

namespace kypran {

namespace {

static_assert(sizeof(termios) <= 64, "room for a saved termios");

// The screen is drawn at most this often while it changes, and always before a wait.
constexpr std::int64_t kDrawIntervalMs = 20;
// The keyboard is asked at most this often, unless a wait saw it readable.
constexpr std::int64_t kKeyPollIntervalMs = 1;
// A busy door serves its keys at every platform call, a microsecond or so
// apart: after a look that found no key the next few services rest.
constexpr int kCallsPerClockLook = 16;
constexpr std::size_t kKeyChunk = 256;
// A busy door (not waiting) looks at its watcher at most this often.
constexpr std::int64_t kWatchIntervalMs = 20;
// A call log held locked by another node longer than this is not written.
constexpr int kSharedLineLockMs = 2000;
constexpr std::size_t kMaxWatchPolls = 8;

LinuxPlatform* g_instance = nullptr;

void restore_at_exit() {
    if (g_instance != nullptr) g_instance->restore_terminal();
}

bool is_stdio(const char* value) {
    return value != nullptr && std::strcmp(value, "stdio") == 0;
}

bool is_socket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool is_local_command(const std::string& text) {
    std::size_t start = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (start == std::string::npos) return false;
    return upper_case(text.substr(start, end - start + 1)) == "LOCAL";
}

}  // namespace

LinuxPlatform::LinuxPlatform(int argc, char** argv)
    : Platform(Parts{*this, clock_, files_, *this}) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    set_command_text(text);
    started_at_ = system_seconds();
    // Before the wake pipe or the terminal take the lowest free numbers.
    line_.limit_inherited_to(OpenDescriptors::now());
    linux_signals::install();
    files_.on_notice([this](const std::string& line) { tell_sysop(line); });
    g_instance = this;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(restore_at_exit) == 0;

    // A board that runs the door with the caller on standard input and output
    // says so with KYPRAN_COMn=stdio: nothing local may be drawn there.
    // So does one that hands the door a socket there (a telnet caller).
    stdio_reserved_ = !is_local_command(text) &&
                      (is_stdio(std::getenv("KYPRAN_COM1")) ||
                       is_stdio(std::getenv("KYPRAN_COM2")) || is_socket(STDIN_FILENO));
    if (!stdio_reserved_) start_local_side();
    note_key_source();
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
    // The normal screen, not the alternate one: the door's last screen stays after it ends.
    if (::isatty(STDOUT_FILENO) && ::tcgetattr(STDOUT_FILENO, &modes) == 0 &&
        terminal_.start(false)) {
        linux_signals::arm_crash_restore(STDOUT_FILENO, modes, terminal_.reset_sequence());
        if (in_tty) keys_ = KeyOrigin::Curses;
    }
    if (keys_ == KeyOrigin::None && in_tty && ::tcgetattr(STDIN_FILENO, &modes) == 0) {
        std::memcpy(keyboard_modes_, &modes, sizeof modes);
        keyboard_modes_saved_ = true;
        if (!terminal_.active()) linux_signals::arm_crash_restore(STDIN_FILENO, modes, {});
        // Keys one at a time, unechoed, Enter as 13; ^C still stops the door.
        modes.c_lflag &= ~(ICANON | ECHO);
        modes.c_iflag &= ~(ICRNL | INLCR | IGNCR);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
        keys_ = KeyOrigin::Terminal;
    }
    if (keys_ == KeyOrigin::None && ::fcntl(STDIN_FILENO, F_GETFL) >= 0) keys_ = KeyOrigin::Stream;
    note_key_source();
    draw_if_due(true);
}

void LinuxPlatform::note_key_source() {
    // Live keys are served at every platform call, and that service draws
    // when a frame is due: a change of the screen is told only to a terminal
    // not drawn that way (no clock reading for every piece of text).
    want_screen_changes(terminal_.active() && !(keys_typed_live() && key_fd() >= 0));
    // A screen on the terminal is also drawn from the key service, and an
    // attached watcher's keys and frames go through it.
    keys().set_source_open(key_fd() >= 0 || stream_pos_ < stream_keys_.size() ||
                           terminal_.active() || watched_);
}

void LinuxPlatform::restore_terminal() {
    if (restored_) return;
    restored_ = true;
    if (watch_.is_open()) {
        serve_watch(true);
        watch_.close("the door stopped");
        watched_ = false;
    }
    if (terminal_.active()) {
        draw_if_due(true);
        terminal_.stop();
        want_screen_changes(false);
    }
    if (keyboard_modes_saved_) {
        termios modes;
        std::memcpy(&modes, keyboard_modes_, sizeof modes);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    }
    linux_signals::disarm_crash_restore();
    line_.restore();
    for (const std::string& line : after_restore_)
        write_stderr(line);
    after_restore_.clear();
}

// --- console ---

int LinuxPlatform::draw_if_due(bool force) {
    if (!terminal_.active()) return -1;
    const Screen& s = screen();
    if (s.generation() == drawn_generation_ && !terminal_.redraw_pending()) return -1;
    std::int64_t now = linux_io::monotonic_ms();
    if (!force && now - last_draw_ms_ < kDrawIntervalMs)
        return static_cast<int>(kDrawIntervalMs - (now - last_draw_ms_));
    terminal_.draw(s);
    drawn_generation_ = s.generation();
    last_draw_ms_ = now;
    note_terminal_size();
    return -1;
}

// Told once a call, on standard error: at once where it is a log, else below
// the last screen when the terminal is given back (not over the drawing).
void LinuxPlatform::note_terminal_size() {
    if (small_told_ || !terminal_.too_small()) return;
    small_told_ = true;
    std::string line = "kypran: the SysOp's terminal was " + std::to_string(terminal_.columns()) +
                       "x" + std::to_string(terminal_.rows()) +
                       ", smaller than 80x25: part of the local screen and its status bar "
                       "was not shown while it was";
    if (::isatty(STDERR_FILENO)) {
        after_restore_.push_back(line);
    } else {
        write_stderr(line);
    }
}

void LinuxPlatform::machine_screen_changed() {
    // Told only while no live key service draws the screen (note_key_source).
    draw_if_due(false);
}

// --- keys ---

int LinuxPlatform::key_fd() const {
    switch (keys_) {
        case KeyOrigin::Curses:
            return terminal_gone_ ? -1 : STDIN_FILENO;
        case KeyOrigin::Terminal:
        case KeyOrigin::Stream:
            return stream_ended_ ? -1 : STDIN_FILENO;
        case KeyOrigin::None:
            return -1;
    }
    return -1;
}

Bytes LinuxPlatform::read_key() {
    Bytes key = read_local_key();
    if (key.empty() && watched_) {
        // The watcher's keys come in as the local keyboard's, after them.
        serve_watch(false);
        watch_.take_key(key);
    }
    if (key.empty() && !curses_more_) keys().rest(kCallsPerClockLook);
    return key;
}

void LinuxPlatform::serve_watch(bool now) {
    std::int64_t ms = linux_io::monotonic_ms();
    if (!now && ms - last_watch_ms_ < kWatchIntervalMs) return;
    last_watch_ms_ = ms;
    watch_.service(0);
    // Without a watcher the channel is served only by the waits, at no cost elsewhere.
    if (watch_.watched() != watched_) {
        watched_ = watch_.watched();
        note_key_source();
    }
}

Bytes LinuxPlatform::read_local_key() {
    if (keys_ == KeyOrigin::None) return {};
    if (keys_ != KeyOrigin::Curses && stream_pos_ < stream_keys_.size()) {
        Bytes key(1, stream_keys_[stream_pos_++]);
        if (keys_ == KeyOrigin::Terminal && key[0] == '\x7f') key[0] = '\b';
        return key;
    }
    // Called at every platform call: ask the terminal at most once a millisecond.
    std::int64_t now = linux_io::monotonic_ms();
    if (terminal_.active() && now - last_draw_ms_ >= kDrawIntervalMs) draw_if_due(false);
    if (!key_check_now_ && !curses_more_ && now - last_key_poll_ms_ < kKeyPollIntervalMs) return {};
    last_key_poll_ms_ = now;
    key_check_now_ = false;
    return keys_ == KeyOrigin::Curses ? read_curses_key() : read_stream_key();
}

Bytes LinuxPlatform::read_curses_key() {
    std::string key;
    // Keys the PC lacks are skipped; curses may hold more bytes of a sequence.
    for (int skipped = 0; skipped < 16; ++skipped) {
        if (!terminal_.read_key(key)) {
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
    ssize_t n = linux_io::retry_eintr([&] { return ::read(STDIN_FILENO, chunk, sizeof chunk); });
    if (n < 0 && errno == EAGAIN) return {};
    if (n <= 0) {
        // End of the keys: none come any more, and no wait watches for them.
        stream_ended_ = true;
        if (keys_ == KeyOrigin::Terminal) terminal_gone_ = true;
        note_key_source();
        return {};
    }
    stream_keys_.assign(chunk, static_cast<std::size_t>(n));
    stream_pos_ = 0;
    return read_local_key();
}

// --- waiting ---

void LinuxPlatform::machine_idle(int max_ms) {
    // Before a wait the SysOp sees the screen as it is; a wait for room on
    // the caller's line (a slow reader, many times a page) keeps to frames,
    // and wakes for the next one.
    int frame_in = draw_if_due(!line_waiting_for_room());
    if (frame_in >= 0 && frame_in < max_ms) max_ms = frame_in;
    // Keys read ahead are handed out at once, unless the door is not taking
    // any (the CTS wait with a full key buffer): then it sleeps like any wait.
    bool keys_wanted = keys().taking_keys();
    if (linux_signals::stop_requested() || (keys_wanted && stream_pos_ < stream_keys_.size()))
        return;
    // With no connection the poll below watches the listening socket alone:
    // serving first would only ask it for a caller who has not come.
    if (watch_.is_open() && watch_.has_peers()) serve_watch(true);
    pollfd fds[4 + kMaxWatchPolls];
    nfds_t n = 0;
    int wake = linux_signals::wake_fd();
    int keys = keys_wanted ? key_fd() : -1;
    int line = line_.poll_fd();
    // A write waiting for room: the wait ends when the line can take more.
    int room = line_waiting_for_room() ? line_.write_poll_fd() : -1;
    if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
    if (keys >= 0) fds[n++] = {keys, POLLIN, 0};
    if (line >= 0 && line != keys) fds[n++] = {line, POLLIN, 0};
    std::size_t room_at = n;
    if (room >= 0) fds[n++] = {room, POLLOUT, 0};
    nfds_t watch_from = n;
    if (watch_.is_open()) {
        // Writing is asked for only while bytes wait: an idle door stays asleep.
        for (const watch::PollWant& want : watch_.poll_wants()) {
            if (n == sizeof fds / sizeof fds[0]) break;
            short events =
                static_cast<short>((want.read ? POLLIN : 0) | (want.write ? POLLOUT : 0));
            fds[n++] = {want.fd, events, 0};
        }
    }
    int r = ::poll(fds, n, max_ms < 0 ? 0 : max_ms);
    if (r == 0 && keys >= 0) {
        // The poll has just seen that no key waits: as good as a key poll now.
        key_check_now_ = false;
        last_key_poll_ms_ = linux_io::monotonic_ms();
        return;
    }
    // Whatever woke the wait (a key, a resize, a signal), look at the keys next.
    key_check_now_ = true;
    Platform::keys().rest(0);
    if (r <= 0) return;
    for (nfds_t i = watch_from; i < n; ++i) {
        if (fds[i].revents != 0) {
            serve_watch(true);
            break;
        }
    }
    for (nfds_t i = 0; i < watch_from; ++i) {
        if (fds[i].revents == 0) continue;
        if (i == room_at) {
            if ((fds[i].revents & (POLLHUP | POLLERR)) != 0) line_.note_write_hangup();
            continue;
        }
        if (fds[i].fd == wake) linux_io::drain(wake);
        if (fds[i].fd == line) line_.note_readable();
        if (fds[i].fd == keys && keys_ == KeyOrigin::Curses &&
            (fds[i].revents & (POLLHUP | POLLERR)) != 0) {
            terminal_gone_ = true;
            note_key_source();
        }
    }
}

std::int64_t LinuxPlatform::machine_elapsed_ms() {
    return linux_io::monotonic_ms();
}

// --- the serial line ---

int LinuxPlatform::line_open(std::string_view device_text) {
    DeviceText text;
    LineTarget target;
    int e = parse_device_text(device_text, text);
    if (e == 0 && handle_ >= 0) {
        // Descriptor 0 (or 1) is standard input and output, which belong together.
        target.kind = handle_ <= 1 ? LineKind::Stdio : LineKind::Inherited;
        target.fd = handle_;
    } else if (e == 0) {
        const char* value = std::getenv(text.port == 2 ? "KYPRAN_COM2" : "KYPRAN_COM1");
        e = resolve_line(text.port, value, target);
    }
    bool stdio = e == 0 && target.kind == LineKind::Stdio;
    if (e == 0) e = line_.open(text, target);
    if (e == 0) {
        switch (target.kind) {
            case LineKind::Device:
                line_kind_ = target.path;
                break;
            case LineKind::Stdio:
                line_kind_ = "stdio";
                break;
            case LineKind::Inherited:
                line_kind_ = "fd:" + std::to_string(target.fd);
                break;
        }
    }
    if (e == 0) line_native_ = target.kind != LineKind::Device;
    if (stdio) {
        local_ = LocalSide::None;
    } else {
        // The line is elsewhere (or could not be had): the SysOp's side may start.
        start_local_side();
    }
    return e;
}

bool LinuxPlatform::machine_hung_up() {
    return linux_signals::stop_requested() || terminal_gone_ || line_.far_side_gone();
}

bool LinuxPlatform::keys_typed_live() const {
    return keys_ == KeyOrigin::Curses || keys_ == KeyOrigin::Terminal;
}

// --- errors and the end ---

bool LinuxPlatform::errors_to_stderr() const {
    if (!line_native_ && !stdio_reserved_) return false;
    if (!::isatty(STDERR_FILENO)) return true;
    // Not over the curses screen, nor onto the caller's own terminal.
    if (terminal_.active()) return false;
    if (line_.in_use() && line_.kind() != LineKind::Stdio) return true;
    struct stat err = {};
    struct stat line = {};
    return !(::fstat(STDERR_FILENO, &err) == 0 && ::fstat(STDIN_FILENO, &line) == 0 &&
             ::isatty(STDIN_FILENO) && err.st_rdev == line.st_rdev);
}

void LinuxPlatform::machine_report_error_line(std::string_view line) {
    if (!errors_to_stderr()) return;
    std::string text(line);
    text += '\n';
    linux_io::write_all(STDERR_FILENO, text, -1,
                        {linux_signals::wake_fd(), linux_signals::stop_requested});
}

Bytes LinuxPlatform::machine_setting(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? Bytes{} : Bytes(value);
}

void LinuxPlatform::machine_shutdown() {
    restore_terminal();
}

void LinuxPlatform::write_stderr(const std::string& line) {
    linux_io::write_all(STDERR_FILENO, line + "\n", -1,
                        {linux_signals::wake_fd(), linux_signals::stop_requested});
}

// Standard error is the caller's own terminal (the caller on standard input and output).
bool LinuxPlatform::stderr_is_callers() const {
    bool caller_on_stdio = (line_.in_use() && line_.kind() == LineKind::Stdio) ||
                           local_ == LocalSide::None ||
                           (stdio_reserved_ && local_ == LocalSide::Pending);
    if (!caller_on_stdio || !::isatty(STDERR_FILENO)) return false;
    struct stat err = {};
    struct stat in = {};
    return ::fstat(STDERR_FILENO, &err) == 0 && ::fstat(STDIN_FILENO, &in) == 0 &&
           ::isatty(STDIN_FILENO) && err.st_rdev == in.st_rdev;
}

void LinuxPlatform::machine_report_startup_failure(std::string_view line) {
    // Already there with the error line, or it would reach the caller.
    if (errors_to_stderr() || stderr_is_callers()) return;
    std::string text = "kypran: " + std::string(line);
    if (terminal_.active()) {
        after_restore_.push_back(text);
    } else {
        write_stderr(text);
    }
}

// What the SysOp should mend, though it fails nothing: on the local screen,
// and on standard error (below the last screen when that is a terminal).
void LinuxPlatform::tell_sysop(const std::string& line) {
    console().write_line(line);
    if (stderr_is_callers()) return;
    std::string text = "kypran: " + escaped_controls(line);
    if (terminal_.active()) {
        after_restore_.push_back(text);
    } else {
        write_stderr(text);
    }
}

void LinuxPlatform::machine_local_logon() {
    // No caller's line: the terminal the door runs on is the console.
    stdio_reserved_ = false;
    start_local_side();
}

std::string LinuxPlatform::machine_open_watch(int node) {
    std::string error;
    if (watch_.is_open()) return {};
    if (watch_.open(".", node, screen(), error)) return {};
    return error;
}

void LinuxPlatform::machine_set_watch_info(const watch::Info& info) {
    if (!watch_.is_open()) return;
    watch::Info i = info;
    i.started_at = started_at_;
    watch_.set_info(i);
}

void LinuxPlatform::machine_close_watch(std::string_view how) {
    if (!watch_.is_open()) return;
    // The last frame first, so the watcher keeps the door's last screen.
    serve_watch(true);
    watch_.close(how);
    watched_ = false;
    note_key_source();
}

int LinuxPlatform::machine_claim_node(std::string& error) {
    // Doors whose drop file gave their node keep it: those numbers are passed over.
    std::vector<int> taken;
    for (const watch::DoorSocket& door : watch::find_doors("."))
        taken.push_back(door.node);
    return node_.claim(".", taken, error);
}

int LinuxPlatform::machine_append_shared_line(std::string_view path, std::string_view line) {
    return files_.append_locked_line(path, line, kSharedLineLockMs);
}

}  // namespace kypran
