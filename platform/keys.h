// The keyboard service: keys as the PC gives them, and the SysOp's trapped
// F1, F2 and F10, whose handlers run between any two steps of the door.
//
// serve() runs the machine's periodic step (on_look), reads what the machine
// has typed and runs the handlers of trapped keys that came in, unless a
// handler is already running or the program has ended. Its one
// caller is the platform's serve_background(); nothing else here serves.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <functional>

#include "core/scan_codes.h"
#include "platform/failure.h"

namespace kypran {

enum class TrappedKey { F1, F2, F10 };

// The scan code that follows byte 0 in the key text of a trapped key.
constexpr char scan_code(TrappedKey key) {
    switch (key) {
        case TrappedKey::F1:
            return static_cast<char>(scan::kF1);
        case TrappedKey::F2:
            return static_cast<char>(scan::kF2);
        case TrappedKey::F10:
            return static_cast<char>(scan::kF10);
    }
    return 0;
}

// Where a machine's keys come from.
class KeySource {
  public:
    virtual ~KeySource() = default;
    // The next decoded key (as poll_key returns it, trapped keys included), or empty.
    virtual Bytes read_key() = 0;
    // Keys typed by a person as they come, not a script read ahead: when the
    // key buffer is full they are dropped, as a PC's keyboard drops them, so
    // that F1, F2 and F10 behind them still reach their handlers.
    virtual bool keys_typed_live() const { return false; }
};

class Keys {
  public:
    explicit Keys(KeySource& source) : source_(source) {}
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // The next key the service has read: empty when none waits; one byte for
    // an ordinary key; byte 0 and a scan code for a special key. Trapped keys
    // with a handler are never returned.
    Bytes poll_key();
    // From now on the key runs handler instead of being returned.
    void on_function_key(TrappedKey key, std::function<void()> handler);
    // Once no key can come and no handler waits, it costs a test.
    void serve() {
        if (source_open_ || keys_pending_ > 0) serve_now();
    }
    // The machine says whether a key can still come (false: it has no
    // keyboard, or the keyboard's stream has ended); when none can, the
    // machine is not asked again.
    void set_source_open(bool open) { source_open_ = open; }
    // Whether keys are read from the machine now: always for live keys, for a
    // script only until the buffer is full (until the door reads some).
    bool taking_keys() const;
    std::size_t keys_waiting() const { return waiting_.size(); }
    // No handler runs from now on (the program is ending).
    void stop_handlers() { stopped_ = true; }
    // Run at each look at the machine's keys, before reading them: the
    // machine's periodic step, at the key service's pace.
    void on_look(std::function<void()> step) { look_ = std::move(step); }

  private:
    void serve_now();

    KeySource& source_;
    std::function<void()> look_;
    bool source_open_ = true;
    std::deque<Bytes> waiting_;
    std::array<std::function<void()>, 3> handlers_;
    std::array<int, 3> pending_{};
    int keys_pending_ = 0;  // the sum of pending_
    bool in_handler_ = false;
    bool stopped_ = false;
};

}  // namespace kypran
