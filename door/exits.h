// The door's ways out, and how each one hands the line back to the board.
// None returns: each ends the program (ProgramEnd).
#pragma once

#include "door/door_state.h"

namespace kypran {

[[noreturn]] void exit_door(Door& door);
[[noreturn]] void inactivity_exit(Door& door);
[[noreturn]] void carrier_lost_exit(Door& door);
[[noreturn]] void sysop_exit(Door& door);
[[noreturn]] void time_limit_exit(Door& door);
[[noreturn]] void on_runtime_error(Door& door, int code, int location);
// The line of DPERR.LOG for a failure, without its line end.
Bytes error_log_line(Door& door, int code, int location);

// From now on every platform failure ends the door through on_runtime_error.
void install_error_handler(Door& door);
// From now on F10 sends the caller back to the board (sysop_exit).
void trap_sysop_key(Door& door);

}  // namespace kypran
