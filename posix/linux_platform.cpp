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
#include "posix/system_log.h"

namespace kypran {

namespace {

// The screen is drawn at most this often while it changes, and always before a wait.
constexpr std::int64_t kDrawIntervalMs = 20;
// A line whose carrier no poll sees (modem lines) is looked at this often while idle.
constexpr int kCarrierLookMs = 1000;
// A busy door (not waiting) looks at its watcher at most this often.
constexpr std::int64_t kWatchIntervalMs = 20;
// A call log held locked by another node longer than this is not written.
constexpr int kSharedLineLockMs = 2000;
constexpr std::size_t kMaxWatchPolls = 8;

LinuxPlatform* g_instance = nullptr;

void restore_at_exit() {
    if (g_instance != nullptr) g_instance->restore_terminal();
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
    : Platform(Parts{local_keys_, clock_, files_, line_}) {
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
                      (machine_setting("KYPRAN_COM1") == "stdio" ||
                       machine_setting("KYPRAN_COM2") == "stdio" || is_socket(STDIN_FILENO));
    local_keys_.on_change([this] { note_key_source(); });
    local_keys_.also_from([this](std::string& key) { return watched_ && watch_.take_key(key); });
    line_.on_opened([this](LineKind kind, bool by_default) { line_opened(kind, by_default); });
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
    termios modes{};
    // The normal screen, not the alternate one: the door's last screen stays after it ends.
    if (::isatty(STDOUT_FILENO) && ::tcgetattr(STDOUT_FILENO, &modes) == 0 &&
        terminal_.start(false)) {
        linux_signals::arm_crash_restore(STDOUT_FILENO, modes, terminal_.reset_sequence());
    }
    local_keys_.start();
    note_key_source();
    draw_if_due(true);
}

void LinuxPlatform::note_key_source() {
    // The periodic service runs at each look at the keys: it goes on while a
    // screen is drawn on the terminal or a watcher is attached.
    keys().set_source_open(local_keys_.fd() >= 0 || local_keys_.read_ahead() ||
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
        for (const std::string& note : last_screen_notes_)
            write_note(note);
        last_screen_notes_.clear();
        terminal_.finish(screen());
        terminal_.stop();
    }
    local_keys_.restore();
    linux_signals::disarm_crash_restore();
    line_.restore();
    for (const std::string& line : after_restore_)
        write_stderr(line);
    after_restore_.clear();
}

// --- the periodic service ---

int LinuxPlatform::service_step(bool before_wait) {
    int frame_in = draw_if_due(before_wait && !line_waiting_for_room());
    if (before_wait) {
        // The wait's poll watches every socket of the channel: before it only
        // what is due goes out (a frame, an answer), and nothing is asked.
        if (watch_.due()) serve_watch_ready([](int) { return false; });
    } else if (watched_) {
        serve_watch(false);
    }
    return frame_in;
}

// A note on the local screen, broken at blanks to the screen's width.
void LinuxPlatform::write_note(std::string_view text) {
    constexpr std::size_t kWidth = Screen::kColumns;
    while (text.size() > kWidth) {
        std::size_t cut = text.rfind(' ', kWidth);
        if (cut == std::string_view::npos || cut == 0) cut = kWidth;
        console().write_line(text.substr(0, cut));
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
    }
    console().write_line(text);
}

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
    machine_report_notice("kypran: the SysOp's terminal was " +
                          std::to_string(terminal_.columns()) + "x" +
                          std::to_string(terminal_.rows()) +
                          ", smaller than 80x25: part of the local screen and its status bar "
                          "was not shown while it was");
}

void LinuxPlatform::machine_report_notice(std::string_view line) {
    if (lines_to_system_log()) {
        system_log::write(system_log::Weight::Notice, line);
        return;
    }
    if (terminal_.active() && stderr_is_drawn_on()) {
        after_restore_.emplace_back(line);
    } else {
        write_stderr(std::string(line));
    }
}

void LinuxPlatform::serve_watch(bool now) {
    std::int64_t ms = linux_io::monotonic_ms();
    if (!now && ms - last_watch_ms_ < kWatchIntervalMs) return;
    last_watch_ms_ = ms;
    serve_watch_ready([](int) { return true; });
}

void LinuxPlatform::serve_watch_ready(const std::function<bool(int fd)>& ready) {
    watch_.serve(ready);
    // Without a watcher the channel is served only by the waits, at no cost elsewhere.
    if (watch_.watched() != watched_) {
        watched_ = watch_.watched();
        note_key_source();
    }
}

// --- waiting ---

void LinuxPlatform::machine_idle(int max_ms) {
    // Before a wait the SysOp sees the screen as it is; a wait for room on
    // the caller's line (a slow reader, many times a page) keeps to frames,
    // and wakes for the next one.
    int frame_in = service_step(true);
    if (frame_in >= 0 && frame_in < max_ms) max_ms = frame_in;
    // Keys read ahead are handed out at once, unless the door is not taking
    // any (the CTS wait with a full key buffer): then it sleeps like any wait.
    bool keys_wanted = keys().taking_keys();
    if (linux_signals::stop_requested() || (keys_wanted && local_keys_.read_ahead())) return;
    pollfd fds[5 + kMaxWatchPolls];
    nfds_t n = 0;
    int wake = linux_signals::wake_fd();
    int keys = keys_wanted ? local_keys_.fd() : -1;
    int line = line_.poll_fd();
    // A write waiting for room: the wait ends when the line can take more.
    int room = line_waiting_for_room() ? line_.write_poll_fd() : -1;
    if (wake >= 0) fds[n++] = {wake, POLLIN, 0};
    if (keys >= 0) fds[n++] = {keys, POLLIN, 0};
    if (line >= 0 && line != keys) fds[n++] = {line, POLLIN, 0};
    std::size_t room_at = n;
    if (room >= 0) fds[n++] = {room, POLLOUT, 0};
    // A frame the SysOp's terminal has not taken: the wait ends when it can
    // take more (unless the next frame is due first anyway).
    int frame = frame_in < 0 ? terminal_.write_poll_fd() : -1;
    if (frame >= 0) fds[n++] = {frame, POLLOUT, 0};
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
    // A carrier that drops wakes no poll: a line with modem lines is read
    // again within a second. A watcher's time bounds end the wait too.
    if (line_.in_use() && line_.has_modem_lines() && max_ms > kCarrierLookMs)
        max_ms = kCarrierLookMs;
    int watch_in = watch_.next_deadline_ms();
    if (watch_in >= 0 && watch_in < max_ms) max_ms = watch_in;
    int r = ::poll(fds, n, max_ms < 0 ? 0 : max_ms);
    if (r == 0 && keys >= 0) {
        local_keys_.waited(false);
        return;
    }
    // Whatever woke the wait (a key, a resize, a signal), look at the keys next.
    local_keys_.waited(true);
    if (r <= 0) return;
    for (nfds_t i = watch_from; i < n; ++i) {
        if (fds[i].revents != 0) {
            serve_watch_ready([&](int fd) {
                for (nfds_t j = watch_from; j < n; ++j) {
                    if (fds[j].fd == fd) return fds[j].revents != 0;
                }
                return false;
            });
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
        if (fds[i].fd == keys && (fds[i].revents & (POLLHUP | POLLERR)) != 0) {
            local_keys_.hung_up();
        }
    }
}

std::int64_t LinuxPlatform::machine_elapsed_ms() {
    return linux_io::monotonic_ms();
}

// --- the serial line ---

void LinuxPlatform::line_opened(LineKind kind, bool by_default) {
    if (by_default) {
        start_local_side();
        machine_report_notice("kypran: the caller's line is " + line_.target_text());
        return;
    }
    if (kind == LineKind::Stdio) {
        local_ = LocalSide::None;
    } else {
        // The line is elsewhere (or could not be had): the SysOp's side may start.
        start_local_side();
    }
}

bool LinuxPlatform::machine_hung_up() {
    return linux_signals::stop_requested() || local_keys_.terminal_gone() || line_.far_side_gone();
}

// --- errors and the end ---

bool LinuxPlatform::lines_to_system_log() const {
    return stderr_is_callers() || system_log::stderr_is_foreign_socket();
}

void LinuxPlatform::machine_report_error_line(std::string_view line) {
    // A line with its own terminal shows its errors on the local screen.
    if (!line_native() && !stdio_reserved_) return;
    if (lines_to_system_log()) {
        system_log::write(system_log::Weight::Error, line);
    } else if (!(terminal_.active() && stderr_is_drawn_on())) {
        // Not over the curses screen.
        write_stderr(std::string(line));
    }
}

Bytes LinuxPlatform::machine_setting(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? Bytes{} : Bytes(value);
}

bool LinuxPlatform::machine_setting_is_set(std::string_view name) {
    return std::getenv(std::string(name).c_str()) != nullptr;
}

void LinuxPlatform::machine_shutdown() {
    restore_terminal();
}

void LinuxPlatform::write_stderr(const std::string& line) {
    linux_io::write_all(STDERR_FILENO, line + "\n", -1,
                        {linux_signals::wake_fd(), linux_signals::stop_requested});
}

// Compared as open files, not as "a terminal": a socket on descriptors 0 to
// 2 is the caller's as much as a pty is.
bool LinuxPlatform::stderr_is_callers() const {
    bool caller_on_stdio = (line_.in_use() && line_.kind() == LineKind::Stdio) ||
                           local_ == LocalSide::None ||
                           (stdio_reserved_ && local_ == LocalSide::Pending);
    if (caller_on_stdio && (linux_io::same_file(STDERR_FILENO, STDIN_FILENO) ||
                            linux_io::same_file(STDERR_FILENO, STDOUT_FILENO))) {
        return true;
    }
    if (line_.in_use() && linux_io::same_file(STDERR_FILENO, line_.write_poll_fd())) return true;
    return line_.handle() >= 0 && linux_io::same_file(STDERR_FILENO, line_.handle());
}

bool LinuxPlatform::stderr_is_drawn_on() const {
    return linux_io::same_file(STDERR_FILENO, STDOUT_FILENO);
}

void LinuxPlatform::machine_report_startup_failure(std::string_view line) {
    std::string text = "kypran: " + std::string(line);
    // On the local screen below the failure's own lines; where that terminal
    // is also standard error, that is the one copy, so nothing scrolls them away.
    if (terminal_.active()) last_screen_notes_.push_back(text);
    if (lines_to_system_log()) {
        system_log::write(system_log::Weight::Error, text);
        return;
    }
    if (terminal_.active() && stderr_is_drawn_on()) return;
    write_stderr(text);
}

// What the SysOp should mend, though it fails nothing: on the local screen,
// and as a notice.
void LinuxPlatform::tell_sysop(const std::string& line) {
    console().write_line(line);
    machine_report_notice("kypran: " + escaped_controls(line));
}

void LinuxPlatform::machine_local_logon() {
    // No caller's line: the terminal the door runs on is the console.
    stdio_reserved_ = false;
    start_local_side();
}

std::string LinuxPlatform::machine_open_watch(int node) {
    std::string error;
    if (watch_.is_open()) return {};
    // A node this door does not hold: any door may have left its sockets.
    DeadSockets dead = node_.node() == node ? node_.dead_sockets() : DeadSockets::OfThisNode;
    if (watch_.open(".", node, screen(), error, dead)) return {};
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
    return node_.claim(".", error);
}

Platform::NodeHold LinuxPlatform::machine_hold_node(int node, std::string& error) {
    switch (node_.hold(".", node, error)) {
        case NodeClaim::Hold::Held:
            return NodeHold::Held;
        case NodeClaim::Hold::HeldByAnother:
            return NodeHold::HeldByAnother;
        case NodeClaim::Hold::Failed:
            break;
    }
    return NodeHold::Failed;
}

int LinuxPlatform::machine_append_shared_line(std::string_view path, std::string_view line) {
    return files_.append_locked_line(path, line, kSharedLineLockMs);
}

}  // namespace kypran
