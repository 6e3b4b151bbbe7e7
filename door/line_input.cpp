#include "door/line_input.h"

#include "door/caller_line.h"
#include "door/caller_time.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/serial_line.h"

namespace kypran {

namespace {

constexpr std::size_t kMaxLine = 255;

Bytes next_key(Door& door) {
    DoorState& s = door.state;
    if (!s.type_ahead.empty()) {
        Bytes key(1, s.type_ahead.front());
        s.type_ahead.erase(0, 1);
        return key;
    }
    check_carrier(door);
    // The prompt's look at the keyboard: the SysOp's keys are served here too.
    door.platform.serve_background();
    Bytes key = door.platform.keys().poll_key();
    if (key.empty()) key = receive_from_caller(door);
    return key;
}

// Capped at one day, 86,400,000 ms, so the narrowing to int cannot overflow.
int wait_ms(Door& door, float deadline) {
    constexpr std::int64_t kLongestMs = 24L * 3600 * 1000;
    std::int64_t ms = ms_until_past(door, deadline);
    return static_cast<int>(ms < kLongestMs ? ms : kLongestMs);
}

void echo(Door& door, const Bytes& local, const Bytes& remote) {
    door.platform.console().write_text(local);
    send_to_caller(door, remote);
}

// "A;B;C" leaves "A" as the answer and "B\rC\r" as type-ahead, so the next two reads end without
// waiting. "A;" stacks a lone Enter, an empty answer.
void stack_commands(DoorState& s) {
    std::size_t p = s.input_line.find(';');
    if (p == Bytes::npos) return;
    s.type_ahead += s.input_line.substr(p + 1);
    s.input_line.resize(p);
    for (char& c : s.type_ahead) {
        if (c == ';') c = '\r';
    }
    s.type_ahead.push_back('\r');
}

}  // namespace

// The result refers to the state's input_line, so the next read overwrites it.
const Bytes& read_line(Door& door, std::string_view prompt) {
    LocationScope scope(door, location::kOnLine);
    DoorState& s = door.state;
    s.out_text += prompt;
    keep_books(door);
    // Cleared only after keep_books, whose page pause may read an answer into the same field.
    s.input_line.clear();
    s.line_count = 0;
    s.input_timeout_text = "3";
    float start = seconds_since_midnight(door);
    // Set once, 180 seconds after the start: further keys do not extend it.
    float deadline = start + static_cast<float>(text_value(s.input_timeout_text) * 60);
    for (;;) {
        if (seconds_since_midnight(door) > deadline) inactivity_exit(door);
        Bytes key = next_key(door);
        if (key == "\r") break;
        if (key == "\b" || key == "\a") {
            // With nothing typed there is nothing to erase, so the prompt stays intact.
            if (!s.input_line.empty()) {
                s.input_line.pop_back();
                echo(door, s.local_backspace, s.remote_backspace);
            }
            continue;
        }
        if (key.empty()) {
            // Nothing else falls due while the door waits for a key: the time
            // checks run at the line's end. The wait ends at a key, a byte
            // from the line or a hang-up, or just past the deadline.
            door.platform.idle(wait_ms(door, deadline));
            continue;
        }
        // Without the cast, bytes from 128 up would be negative where char is signed and be
        // dropped as control keys.
        if (static_cast<unsigned char>(key[0]) < 32) continue;
        echo(door, key, key);
        if (s.input_line.size() < kMaxLine) {
            s.input_line += key;
            // Covers stacked keys, which next_key hands out unchecked.
            check_carrier(door);
        }
    }
    s.no_newline = false;
    s.out_text.clear();
    print_line(door);
    stack_commands(s);
    s.no_newline = false;
    s.out_text.clear();
    s.pending_color = {};
    return s.input_line;
}

}  // namespace kypran
