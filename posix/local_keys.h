// The SysOp's keys on Linux: from the SysOp's terminal through curses, from
// a terminal on standard input while standard output is not one (raw, one
// key at a time), or from a pipe or file on standard input whose bytes are
// typed keys; then the keys of a watcher (kypran --watch), after them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/keys.h"
#include "posix/linux_console.h"

namespace kypran {

class LocalKeys : public KeySource {
  public:
    explicit LocalKeys(TerminalConsole& terminal) : terminal_(terminal) {}
    ~LocalKeys() override { restore(); }
    LocalKeys(const LocalKeys&) = delete;
    LocalKeys& operator=(const LocalKeys&) = delete;

    // Chooses where the keys come from once the SysOp's side has started
    // (after the terminal's console, whose keys curses then reads). A
    // terminal on standard input alone is set to raw modes, put back by
    // restore(); ^C still stops the door.
    void start();
    // The keyboard's modes as they were; safe to call more than once.
    void restore();
    // Keys that come after the local keyboard's (a watcher's); false when none waits.
    void also_from(std::function<bool(std::string&)> more) { more_ = std::move(more); }
    // Run when whether a key can still come may have changed.
    void on_change(std::function<void()> changed) { changed_ = std::move(changed); }

    Bytes read_key() override;
    bool keys_typed_live() const override;

    // The descriptor a wait watches for keys, or -1 when no key can come from it.
    int fd() const;
    // Keys read ahead from a pipe that the key service has not taken yet.
    bool read_ahead() const { return stream_pos_ < stream_keys_.size(); }
    // A wait watched fd(): nothing came (the next look can wait its turn),
    // or something woke it (the next look asks at once).
    void waited(bool key_seen);
    // A wait saw fd() hang up. Curses's terminal has then gone without a
    // SIGHUP (a pty whose other side closed): it counts as one, and it is no
    // longer watched. A pipe's end is found by reading it.
    void hung_up();
    bool terminal_gone() const { return terminal_gone_; }

  private:
    enum class Origin {
        None,
        Curses,    // the SysOp's terminal through curses
        Terminal,  // a terminal on standard input while standard output is not one
        Stream,    // a pipe or file on standard input: its bytes as typed keys
    };
    Bytes read_local_key();
    Bytes read_curses_key();
    Bytes read_stream_key();
    void changed() {
        if (changed_) changed_();
    }

    TerminalConsole& terminal_;
    Origin origin_ = Origin::None;
    std::function<bool(std::string&)> more_;
    std::function<void()> changed_;
    std::int64_t last_poll_ms_ = -1000;
    bool check_now_ = true;
    bool curses_more_ = false;
    std::string stream_keys_;
    std::size_t stream_pos_ = 0;
    bool stream_ended_ = false;
    bool terminal_gone_ = false;
    bool modes_saved_ = false;
    unsigned char modes_[64] = {};  // a struct termios, opaque here
};

}  // namespace kypran
