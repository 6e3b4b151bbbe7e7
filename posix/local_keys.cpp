#include "posix/local_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/linux_io.h"
#include "posix/linux_signals.h"

namespace kypran {

namespace {

static_assert(sizeof(termios) <= 64, "room for a saved termios");

// The keyboard is asked at most this often, unless a wait saw it readable.
constexpr std::int64_t kKeyPollIntervalMs = 1;
constexpr std::size_t kKeyChunk = 256;

}  // namespace

void LocalKeys::start() {
    if (origin_ != Origin::None) return;
    bool in_tty = ::isatty(STDIN_FILENO) != 0;
    if (terminal_.active() && in_tty) origin_ = Origin::Curses;
    termios modes{};
    if (origin_ == Origin::None && in_tty && ::tcgetattr(STDIN_FILENO, &modes) == 0) {
        std::memcpy(modes_, &modes, sizeof modes);
        modes_saved_ = true;
        if (!terminal_.active()) linux_signals::arm_crash_restore(STDIN_FILENO, modes, {});
        // Keys one at a time, unechoed, Enter as 13; ^C still stops the door.
        modes.c_lflag &= ~(ICANON | ECHO);
        modes.c_iflag &= ~(ICRNL | INLCR | IGNCR);
        modes.c_cc[VMIN] = 1;
        modes.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
        origin_ = Origin::Terminal;
    }
    if (origin_ == Origin::None && ::fcntl(STDIN_FILENO, F_GETFL) >= 0) origin_ = Origin::Stream;
    changed();
}

void LocalKeys::restore() {
    if (!modes_saved_) return;
    modes_saved_ = false;
    termios modes;
    std::memcpy(&modes, modes_, sizeof modes);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

int LocalKeys::fd() const {
    switch (origin_) {
        case Origin::Curses:
            return terminal_gone_ ? -1 : STDIN_FILENO;
        case Origin::Terminal:
        case Origin::Stream:
            return stream_ended_ ? -1 : STDIN_FILENO;
        case Origin::None:
            return -1;
    }
    return -1;
}

bool LocalKeys::keys_typed_live() const {
    return origin_ == Origin::Curses || origin_ == Origin::Terminal;
}

void LocalKeys::waited(bool key_seen) {
    if (key_seen) {
        check_now_ = true;
        return;
    }
    // The poll has just seen that no key waits: as good as a key poll now.
    check_now_ = false;
    last_poll_ms_ = linux_io::monotonic_ms();
}

void LocalKeys::hung_up() {
    if (origin_ != Origin::Curses || terminal_gone_) return;
    terminal_gone_ = true;
    changed();
}

Bytes LocalKeys::read_key() {
    Bytes key = read_local_key();
    if (key.empty() && more_) more_(key);
    return key;
}

Bytes LocalKeys::read_local_key() {
    if (origin_ == Origin::None) return {};
    if (origin_ != Origin::Curses && stream_pos_ < stream_keys_.size()) {
        Bytes key(1, stream_keys_[stream_pos_++]);
        if (origin_ == Origin::Terminal && key[0] == '\x7f') key[0] = '\b';
        return key;
    }
    // Called at every serving point (each piece shown): the terminal is asked
    // at most once a millisecond.
    std::int64_t now = linux_io::monotonic_ms();
    if (!check_now_ && !curses_more_ && now - last_poll_ms_ < kKeyPollIntervalMs) return {};
    last_poll_ms_ = now;
    check_now_ = false;
    return origin_ == Origin::Curses ? read_curses_key() : read_stream_key();
}

Bytes LocalKeys::read_curses_key() {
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

Bytes LocalKeys::read_stream_key() {
    if (stream_ended_) return {};
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return {};
    char chunk[kKeyChunk];
    ssize_t n = linux_io::retry_eintr([&] { return ::read(STDIN_FILENO, chunk, sizeof chunk); });
    if (n < 0 && errno == EAGAIN) return {};
    if (n <= 0) {
        // End of the keys: none come any more, and no wait watches for them.
        stream_ended_ = true;
        if (origin_ == Origin::Terminal) terminal_gone_ = true;
        changed();
        return {};
    }
    stream_keys_.assign(chunk, static_cast<std::size_t>(n));
    stream_pos_ = 0;
    return read_local_key();
}

}  // namespace kypran
