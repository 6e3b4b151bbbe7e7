#include "posix/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/text.h"
#include "posix/linux_console.h"
#include "posix/record_lock.h"
#include "posix/system_clock.h"
#include "posix/watch_channel.h"

namespace kypran::watch {

namespace {

constexpr int kAnswerMs = 3000;  // a live door answers at once; a stuck one is not waited for

volatile sig_atomic_t g_leave = 0;

void on_leave_signal(int) {
    g_leave = 1;
}

// The leaving signals only set a flag. They are held back but for the wait
// (wait_mask), so one that comes just before it still ends it at once: the
// wait needs no timeout to look at the flag again. The old handlers and mask
// come back with this.
class LeaveSignals {
  public:
    LeaveSignals() {
        struct sigaction sa {};
        sa.sa_handler = on_leave_signal;
        sigemptyset(&sa.sa_mask);
        sigset_t leave;
        sigemptyset(&leave);
        for (int i = 0; i < 3; ++i) {
            ::sigaction(kSignals[i], &sa, &old_[i]);
            sigaddset(&leave, kSignals[i]);
        }
        ::sigprocmask(SIG_BLOCK, &leave, &old_mask_);
        wait_mask_ = old_mask_;
        for (int i = 0; i < 3; ++i)
            sigdelset(&wait_mask_, kSignals[i]);
    }
    ~LeaveSignals() {
        // Unblocked first: a signal held back meanwhile only sets the flag.
        ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &old_[i], nullptr);
    }
    LeaveSignals(const LeaveSignals&) = delete;
    LeaveSignals& operator=(const LeaveSignals&) = delete;
    const sigset_t& wait_mask() const { return wait_mask_; }

  private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[3]{};
    sigset_t old_mask_{};
    sigset_t wait_mask_{};
};

bool locale_utf8() {
    std::setlocale(LC_CTYPE, "");
    return locale_is_utf8();
}

// A door's text on the SysOp's terminal: never a control byte.
std::string shown(std::string_view text, bool utf8) {
    std::string out;
    for (char ch : text) {
        auto b = static_cast<std::uint8_t>(ch);
        if (utf8) {
            append_utf8(out, cp437_glyph(b));
        } else {
            out.push_back(b >= 32 && b < 127 ? ch : '?');
        }
    }
    return out;
}

// A door's info, asked over its socket.
std::optional<Info> ask_info(const DoorSocket& door) {
    DoorLink link;
    std::string error;
    if (!link.connect(door, error) || !link.send(encode(InfoRequest{}))) return std::nullopt;
    while (std::optional<Message> m = link.receive(kAnswerMs)) {
        if (const Info* info = std::get_if<Info>(&*m)) return *info;
    }
    return std::nullopt;
}

std::string user_text(uid_t uid) {
    const passwd* pw = ::getpwuid(uid);
    std::string id = "uid " + std::to_string(uid);
    return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) + " (" + id + ")"
                                                   : id;
}

std::string folder_text(const std::string& folder) {
    char* full = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (full == nullptr) return folder;
    std::string text(full);
    std::free(full);
    return text;
}

// Some door holds a node in the folder's node locks (one that made no
// socket here holds its node all the same).
bool nodes_held(const std::string& folder) {
    std::string path = (folder.empty() ? std::string(".") : folder) + "/NODES.LCK";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool held = record_lock::held_by_another(fd);
    ::close(fd);
    return held;
}

// Why no door was found: none runs, or those that run are out of this
// user's reach.
std::string none_to_watch(const std::string& folder, std::size_t unreachable) {
    std::string where = folder_text(folder);
    std::string me = user_text(::geteuid());
    if (unreachable > 0) {
        return "No door can be watched in " + where + ": " + std::to_string(unreachable) +
               (unreachable == 1 ? " door runs" : " doors run") + " there as another user, which " +
               me + " cannot reach (watch as the door's user, or as root)";
    }
    if (nodes_held(folder)) {
        return "No door can be watched in " + where +
               ": doors hold nodes there but none has a socket " + me +
               " can reach (a door that cannot write its socket in the folder is not seen)";
    }
    return "No door can be watched in " + where + ": no door runs there";
}

std::string listed(const DoorSocket& door, std::int64_t now, bool utf8) {
    if (std::optional<Info> info = ask_info(door)) return door_line(*info, now, utf8);
    return "node " + std::to_string(door.node) + ": does not answer (pid " +
           std::to_string(door.pid) + ")";
}

enum class WatchEnd { DoorEnded, Detached, Refused, Lost };

struct Watch {
    TerminalConsole console;
    DoorLink link;
    Screen screen;
    bool have_screen = false;
    std::string text;  // how the door ended, or why it refused
};

// Takes what the door sent; an end when it said it ended or refused.
std::optional<WatchEnd> take_messages(Watch& w) {
    bool drawn = false;
    Message m;
    while (w.link.next(m)) {
        if (Screen* s = std::get_if<Screen>(&m)) {
            w.screen = *s;
            w.have_screen = drawn = true;
        } else if (Ended* e = std::get_if<Ended>(&m)) {
            w.text = e->how;
            if (drawn) w.console.draw(w.screen);
            return WatchEnd::DoorEnded;
        } else if (Refused* r = std::get_if<Refused>(&m)) {
            w.text = r->reason;
            return WatchEnd::Refused;
        }
    }
    if (drawn) w.console.draw(w.screen);
    if (w.link.ended()) return WatchEnd::Lost;
    return std::nullopt;
}

// Reads the SysOp's keys; an end when the detach key came.
std::optional<WatchEnd> take_keys(Watch& w) {
    std::string key;
    while (w.console.read_key(key)) {
        if (key.size() == 1 && key[0] == kDetachKey) return WatchEnd::Detached;
        std::string encoded = encode_key(key);
        if (!encoded.empty() && !w.link.send(encoded)) return WatchEnd::Lost;
    }
    if (w.console.redraw_pending() && w.have_screen) w.console.draw(w.screen);
    return std::nullopt;
}

WatchEnd watch_loop(Watch& w, const LeaveSignals& signals) {
    for (;;) {
        if (std::optional<WatchEnd> end = take_messages(w)) return *end;
        if (g_leave != 0) return WatchEnd::Detached;
        // Asleep until the door sends, a key, a resize or a leaving signal.
        // A frame the terminal has not taken yet wakes it once there is room.
        const int frame = w.console.write_poll_fd();
        pollfd fds[3] = {{w.link.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {frame, POLLOUT, 0}};
        int r = ::ppoll(fds, frame >= 0 ? 3 : 2, nullptr, &signals.wait_mask());
        if (r < 0 && errno != EINTR) return WatchEnd::Lost;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) w.link.read_available();
        // A resize wakes the wait too (curses's SIGWINCH): read_key reports it.
        if (std::optional<WatchEnd> end = take_keys(w)) return *end;
        if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            (fds[1].revents & POLLIN) == 0) {
            return WatchEnd::Detached;  // the SysOp's terminal has gone
        }
    }
}

int watch_door(const DoorSocket& door, std::ostream& err) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        err << "kypran: --watch needs a terminal on standard input and output\n";
        return 1;
    }
    Watch w;
    std::string error;
    if (!w.link.connect(door, error)) {
        err << "kypran: cannot watch node " << door.node << ": " << escaped_controls(error) << "\n";
        return 1;
    }
    // The first answer tells whether the door lets this user in.
    if (!w.link.send(encode(Attach{}))) {
        err << "kypran: node " << door.node << " hung up\n";
        return 1;
    }
    std::optional<Message> first = w.link.receive(kAnswerMs);
    if (!first || std::holds_alternative<Refused>(*first)) {
        const Refused* r = first ? std::get_if<Refused>(&*first) : nullptr;
        err << "kypran: node " << door.node
            << " refused: " << escaped_controls(r != nullptr ? r->reason : "no answer") << "\n";
        return 1;
    }
    if (!w.console.start(false)) {
        err << "kypran: this terminal cannot show the door's screen\n";
        return 1;
    }
    g_leave = 0;
    WatchEnd end;
    {
        LeaveSignals signals;
        end = watch_loop(w, signals);
    }
    if (end == WatchEnd::Detached) w.link.send(encode(Detach{}));
    w.link.close();
    // The last screen stays, the cursor on the line below it.
    if (w.have_screen) w.console.finish(w.screen);
    w.console.stop();
    switch (end) {
        case WatchEnd::DoorEnded:
            err << "kypran: the door has ended (" << shown(w.text, locale_utf8()) << ")\n";
            return 0;
        case WatchEnd::Lost:
            // The door drops a watcher that falls far behind, and goes on.
            if (door_goes_on(door)) {
                err << "kypran: the door hung up this watcher; the door goes on\n";
                return 1;
            }
            err << "kypran: the door has ended (its connection closed)\n";
            return 0;
        case WatchEnd::Detached:
            err << "kypran: detached; the door goes on\n";
            return 0;
        case WatchEnd::Refused:
            err << "kypran: " << shown(w.text, locale_utf8()) << "\n";
            return 1;
    }
    return 1;
}

}  // namespace

int run_watch(std::int64_t node, std::int64_t pid, std::ostream& out, std::ostream& err) {
    std::size_t unreachable = 0;
    std::vector<DoorSocket> doors = find_doors(".", &unreachable);
    std::vector<DoorSocket> chosen;
    for (const DoorSocket& d : doors) {
        if ((node < 0 || d.node == node) && (pid == 0 || d.pid == pid)) chosen.push_back(d);
    }
    if (chosen.size() == 1) return watch_door(chosen.front(), err);
    if (doors.empty()) {
        err << "kypran: " << escaped_controls(none_to_watch(".", unreachable)) << "\n";
        return 1;
    }
    if (chosen.empty()) {
        err << "kypran: no door of node " << node << " is running in this folder\n";
        return 1;
    }
    bool utf8 = locale_utf8();
    for (const DoorSocket& d : chosen)
        out << listed(d, system_seconds(), utf8) << "\n";
    out.flush();
    if (node < 0) {
        err << "kypran: " << chosen.size()
            << " doors are running in this folder: name one, kypran --watch NODE\n";
    } else {
        err << "kypran: " << chosen.size() << " doors claim node " << node
            << ": name one, kypran --watch " << node << ".PID\n";
    }
    return 1;
}

std::string door_line(const Info& info, std::int64_t now, bool utf8) {
    LocalTime started = local_time_of(info.started_at);
    LocalTime today = local_time_of(now);
    std::string since = two_digits(started.hour) + ":" + two_digits(started.minute);
    if (started.year != today.year || started.month != today.month || started.day != today.day) {
        since = std::to_string(started.year) + "-" + two_digits(started.month) + "-" +
                two_digits(started.day) + " " + since;
    }
    return "node " + std::to_string(info.node) + ": " + shown(info.caller, utf8) + ", " +
           shown(info.line, utf8) + ", " + std::to_string(info.minutes_left) +
           (info.minutes_left == 1 ? " minute" : " minutes") + " left, since " + since + " (pid " +
           std::to_string(info.pid) + ")";
}

int list_doors(const std::string& folder, std::int64_t now, std::ostream& out) {
    bool utf8 = locale_utf8();
    std::size_t unreachable = 0;
    std::vector<DoorSocket> doors = find_doors(folder, &unreachable);
    if (doors.empty()) out << escaped_controls(none_to_watch(folder, unreachable)) << ".\n";
    for (const DoorSocket& d : doors)
        out << listed(d, now, utf8) << "\n";
    return 0;
}

}  // namespace kypran::watch
