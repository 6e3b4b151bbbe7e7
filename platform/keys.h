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
    // After a look that found no key: the services that pass by before the
    // next look (a machine that asks its keyboard only so often).
    virtual int services_to_rest() const { return 0; }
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
    // Run at every service call: while the machine rests, or once no key can
    // come, and no handler is due, it costs one test.
    void serve() {
        if (skip_ > 0) {
            --skip_;
            return;
        }
        serve_now();
    }
    // The machine has no key to give for the next n services (it asks its
    // keyboard only so often): they cost a test each, unless a handler is due.
    void rest(int n) {
        if (source_open_ && !any_pending_) skip_ = n;
    }
    // The machine says whether a key can still come (false: it has no
    // keyboard, or the keyboard's stream has ended); when none can, the
    // machine is not asked again.
    void set_source_open(bool open) {
        if (open == source_open_) return;
        source_open_ = open;
        skip_ = open || any_pending_ ? 0 : kForever;
    }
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
    // The services that pass by without a look: none while a handler is due,
    // all while no key can come, else those the machine rests for.
    static constexpr long kForever = 1L << 62;

    KeySource& source_;
    std::function<void()> look_;
    bool source_open_ = true;
    long skip_ = 0;
    std::deque<Bytes> waiting_;
    std::array<std::function<void()>, 3> handlers_;
    std::array<int, 3> pending_{};
    bool any_pending_ = false;  // some pending_ count is above 0
    bool in_handler_ = false;
    bool stopped_ = false;
};

}  // namespace kypran
