// The door's ways out. None returns: each ends the program (ProgramEnd).
#pragma once

#include "door/door_state.h"

namespace kypran {

[[noreturn]] void exit_door(Door& door);
[[noreturn]] void inactivity_exit(Door& door);
[[noreturn]] void carrier_lost_exit(Door& door);
[[noreturn]] void sysop_exit(Door& door);
[[noreturn]] void on_runtime_error(Door& door, int code, int location);
// The line of DPERR.LOG for a failure, without its line end.
Bytes error_log_line(Door& door, int code, int location);

}  // namespace kypran
