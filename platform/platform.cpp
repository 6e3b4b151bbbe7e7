/*
 * Ties the services together through callbacks, so a file waiting for a lock or a line waiting for
 * room ends up in the same wait step as the door's own idle(). That step serves the keys both
 * before and after the machine sleeps. Hang-ups and long stalls are turned into a refusal to wait
 * further, and end_program() leaves by exception.
 */
#include "platform/platform.h"

#include "core/text.h"

namespace kypran {

Platform::Platform(Parts parts)
    : keys_(parts.keys),
      clock_(parts.clock),
      files_(parts.files, failure_,
             FileWaits{[this](int ms) { idle(ms); }, [this] { return clock_.elapsed_ms(); },
                       [this] { return hang_up_seen(); }}),
      line_(parts.line, failure_) {
    keys_.on_look([this] { machine_service(); });
    line_.set_clock([this] { return clock_.elapsed_ms(); });
    line_.set_room_wait([this](const RoomWait& wait) { return wait_for_line_room(wait); });
}

Platform::~Platform() = default;

Bytes Platform::command_tail() {
    // Blank or empty text gives npos, which substr() would throw on.
    std::size_t start = command_text_.find_first_not_of(" \t");
    return start == Bytes::npos ? Bytes{} : upper_case(command_text_.substr(start));
}

void Platform::idle(int max_ms, HeldOutput held) {
    if (held == HeldOutput::Flush) line_.flush();
    wait_a_while(max_ms);
}

// Leaves held output alone, so a write waiting for room does not start another flush.
void Platform::wait_a_while(int max_ms) {
    // A key that came in just now ends the wait; keys already waiting do not,
    // or a loop that is not reading keys (the CTS wait) would never idle.
    ++idles_;
    std::size_t waiting = keys_.keys_waiting();
    serve_background();
    if (keys_.keys_waiting() > waiting) return;
    machine_idle(max_ms);
    line_.note_wait();
    serve_background();
}

bool Platform::wait_for_line_room(const RoomWait& wait) {
    constexpr int kRoomPollMs = 1000;
    std::int64_t now = machine_elapsed_ms();
    // The stall start outlives the call; only progress restarts the countdown.
    if (wait.progressed) stall_since_ms_ = now;
    if (machine_hung_up()) return false;
    std::int64_t limit = wait.leaving ? kLeavingStallLimitMs : kLineStallLimitMs;
    if (now - stall_since_ms_ >= limit) return false;
    std::int64_t left = limit - (now - stall_since_ms_);
    // Leaving with 100 ms already stalled, 400 of the 500 remain, so the wait is 400 ms, not 1000.
    wait_a_while(static_cast<int>(left < kRoomPollMs ? left : kRoomPollMs));
    if (!wait.leaving && stall_check_ && !in_stall_check_) {
        in_stall_check_ = true;
        // Clears the flag even when the check throws.
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{in_stall_check_};
        stall_check_();
    }
    return !machine_hung_up();
}

bool Platform::hang_up_seen() {
    if (finishing_ || !hung_up()) return false;
    if (hang_up_handler_) hang_up_handler_();
    return true;
}

void Platform::close_all_files() {
    files_.close_all();
    line_.close();
}

void Platform::end_program() {
    // Comes first so that no trapped key's handler runs during the closing.
    keys_.stop_handlers();
    close_all_files();
    machine_shutdown();
    throw ProgramEnd{0};
}

}  // namespace kypran
