// The caller's time: the door's clock, the status bar, warnings, the limit
// and the SysOp's F1/F2 keys.
#pragma once

#include "door/door_state.h"
#include "door/locations.h"

namespace kypran {

// Whole seconds since midnight of the door's first reading, moved on by the
// elapsed time (a clock that never jumps): counting goes on past midnight
// (86400 and up) and through a change of the wall clock.
inline float seconds_since_midnight(Door& door);
// The same, with the elapsed time (the clock's elapsed_ms) it was read at.
inline float seconds_since_midnight(Door& door, std::int64_t& elapsed_ms);
double minutes_left(Door& door);
// The date and time of the door's first clock reading; false before any.
bool call_start(const Door& door, LocalTime& start);
void refresh_time_left(Door& door);
void check_time_limit(Door& door);
// The same with a clock reading (seconds_since_midnight) the caller has taken.
double minutes_left(const Door& door, float now);
inline void refresh_time_left(Door& door, float now);
inline void check_time_limit(Door& door, float now);
inline void check_time_warning(Door& door, float now);
// Milliseconds of elapsed time from now until seconds_since_midnight first
// reads more than deadline; 0 when it does already.
std::int64_t ms_until_past(Door& door, float deadline);
void draw_status_bar(Door& door);
void time_up(Door& door);
void time_down(Door& door);
// From now on F1 and F2 give the caller five minutes more or less.
void trap_time_keys(Door& door);

// The slow halves of the inline steps below, which run at every printed
// line: the first reading of the call or a new tick of the clock; the field
// redrawn or its words made again; the limit reached; a warning due.
float first_seconds_since_midnight(Door& door);
float seconds_since_midnight_at(Door& door, std::int64_t elapsed_ms);
void redo_time_left(Door& door, float now);
[[noreturn]] void time_limit_reached(Door& door);
void warn_of_time(Door& door, float now);

// Seconds before the leave time from which the caller is warned each minute.
constexpr float kWarningWindow = 180;

inline float seconds_since_midnight(Door& door) {
    std::int64_t elapsed_ms;
    return seconds_since_midnight(door, elapsed_ms);
}

inline float seconds_since_midnight(Door& door, std::int64_t& elapsed_ms) {
    if (door.first_day < 0) {
        float first = first_seconds_since_midnight(door);
        elapsed_ms = door.last_elapsed_ms;
        return first;
    }
    LocationScope scope(door, location::kStartUp);
    elapsed_ms = door.platform.clock().elapsed_ms();
    // Many lines come by within one tick of the clock.
    if (elapsed_ms == door.last_elapsed_ms) return door.last_seconds;
    return seconds_since_midnight_at(door, elapsed_ms);
}

inline void check_time_limit(Door& door, float now) {
    if (now > door.state.leave_time) time_limit_reached(door);
}

inline void check_time_warning(Door& door, float now) {
    // Far from the leave time nothing happens here (every line comes by).
    if (now > door.state.leave_time - kWarningWindow) warn_of_time(door, now);
}

inline void refresh_time_left(Door& door, float now) {
    // The same reading and leave time give the same words, already shown.
    if (door.time_left_shown && now == door.time_left_now &&
        door.state.leave_time == door.time_left_leave)
        return;
    redo_time_left(door, now);
}

}  // namespace kypran
