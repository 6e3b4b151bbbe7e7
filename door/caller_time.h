// The caller's time: the door's clock, the status bar, warnings, the limit
// and the SysOp's F1/F2 keys.
#pragma once

#include "door/door_state.h"

namespace kypran {

// Whole seconds since midnight of the door's first reading, moved on by the
// elapsed time (a clock that never jumps): counting goes on past midnight
// (86400 and up) and through a change of the wall clock.
float seconds_since_midnight(Door& door);
double minutes_left(Door& door);
// The date and time of the door's first clock reading; false before any.
bool call_start(const Door& door, LocalTime& start);
void refresh_time_left(Door& door);
void check_time_limit(Door& door);
void check_time_warning(Door& door);
// The same with a clock reading (seconds_since_midnight) the caller has taken.
double minutes_left(const Door& door, float now);
void refresh_time_left(Door& door, float now);
void check_time_limit(Door& door, float now);
void check_time_warning(Door& door, float now);
void draw_status_bar(Door& door);
void time_up(Door& door);
void time_down(Door& door);
// From now on F1 and F2 give the caller five minutes more or less.
void trap_time_keys(Door& door);

}  // namespace kypran
