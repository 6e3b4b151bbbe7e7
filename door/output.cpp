#include "door/output.h"

#include <algorithm>

#include "core/text.h"
#include "door/caller_line.h"
#include "door/caller_time.h"
#include "door/line_input.h"
#include "door/locations.h"
#include "door/palette.h"
#include "door/serial_line.h"

namespace kypran {

namespace {

constexpr double kLocalPageLength = 21;

void pause_prompt(Door& door) {
    show(door, "Press  ", TextColor::LightMagenta);
    show(door, "[", TextColor::BrightWhite);
    show(door, "ENTER", TextColor::Yellow);
    show(door, "]", TextColor::BrightWhite);
    show(door, " to continue", TextColor::LightGreen);
    show(door, ", ", TextColor::LightMagenta);
    show(door, "[", TextColor::BrightWhite);
    show(door, "N", TextColor::Yellow);
    show(door, "]", TextColor::BrightWhite);
    show(door, "onstop ", TextColor::LightGreen);
    show(door, "? ", TextColor::LightMagenta);
}

}  // namespace

double page_length(const Door& door) {
    if (door.state.local_mode) return kLocalPageLength;
    // An rlogin client tells its window whenever it changes.
    const Platform& p = door.platform;
    if (int rows = p.line().window_rows(); rows > 0) return rows - 2;
    return door.state.call.screen_lines - 2;
}

void print_line(Door& door) {
    LocationScope scope(door, location::kOnLine);
    DoorState& s = door.state;
    Platform& p = door.platform;
    // One clock reading serves the time-left field and both checks, unless
    // the door waited in between (the clock may have moved by then).
    std::int64_t now_ms;
    float now = seconds_since_midnight(door, now_ms);
    std::uint64_t waits = p.wait_count();
    refresh_time_left(door, now);
    bool line_end = !s.no_newline;
    if (line_end) {
        s.line_count += 1;
        p.console().write_line(s.out_text);
    } else {
        s.no_newline = false;
        // Nothing to write changes nothing on the screen (a line of progress
        // dots comes here once a dot with nothing after it).
        Console& console = p.console();
        if (!s.out_text.empty()) console.write_text(s.out_text);
    }
    if (line_in_use(door)) {
        if (!s.pending_color.empty()) send_to_caller(door, s.pending_color);
        s.pending_color = {};
        if (line_end) {
            send_line_end_to_caller(door, s.out_text);
        } else {
            send_to_caller(door, s.out_text);
        }
        // A clear-to-send wait may have taken a while: due is due now.
        written_to_caller(door, p.wait_count() == waits ? now_ms : p.clock().elapsed_ms());
        check_carrier(door);
    }
    p.serve_background();
    double length = page_length(door);
    // A window told smaller in mid-page pauses at once, not never.
    if (s.line_count == length || (door.rlogin && length > 0 && s.line_count > length)) {
        page_pause(door);
    }
    s.out_text.clear();
    if (p.wait_count() != waits) now = seconds_since_midnight(door);
    check_time_limit(door, now);
    check_time_warning(door, now);
    s.no_newline = false;
}

void print_line(Door& door, std::string_view text) {
    door.state.out_text = text;
    door.state.no_newline = false;
    print_line(door);
}

void end_line(Door& door) {
    door.state.out_text.clear();
    door.state.no_newline = false;
    print_line(door);
}

void keep_books(Door& door) {
    door.state.no_newline = true;
    print_line(door);
}

void show_repeatedly(Door& door, std::string_view text, TextColor color, int n) {
    // On modem lines each piece keeps its own books too.
    const int at_once = on_modem_lines(door) ? 1 : 64;
    for (int shown = 0; shown < n; shown += at_once) {
        show_same(door, text, color, std::min(at_once, n - shown));
        keep_books(door);
    }
}

ProgressDots::ProgressDots(Door& door, std::string_view dot, TextColor color)
    : door_(door), dot_(dot), color_(color), at_once_(on_modem_lines(door) ? 1 : kAtOnce) {}

void ProgressDots::show_due() {
    show_repeatedly(door_, dot_, color_, due_);
    due_ = 0;
}

void page_pause(Door& door) {
    LocationScope scope(door, location::kOnLine);
    DoorState& s = door.state;
    // A pause never starts inside another: with a page of one line the line
    // end after each answer would otherwise open a new pause for ever.
    if (door.in_page_pause) return;
    door.in_page_pause = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{door.in_page_pause};
    if (!s.nonstop) {
        end_line(door);
        for (;;) {
            pause_prompt(door);
            read_line(door);
            if (!s.input_line.empty())
                s.input_line = upper_case(s.input_line.substr(s.input_line.size() - 1));
            if (s.input_line.empty() || s.input_line == "C") break;
            if (s.input_line == "N") {
                s.nonstop = true;
                break;
            }
        }
    }
    s.line_count = 0;
}

void wait_for_enter(Door& door) {
    LocationScope scope(door, location::kOnLine);
    door.state.line_count = 0;
    show(door, "Press [", TextColor::BrightWhite);
    show(door, "ENTER", TextColor::LightGreen);
    show(door, "] to continue...", TextColor::BrightWhite);
    read_line(door);
}

}  // namespace kypran
