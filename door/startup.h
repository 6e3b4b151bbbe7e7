// Start-up: the command line, the door's configuration and the host's drop file.
#pragma once

#include "door/door_state.h"

namespace kypran {

// Fills the door's state, sets up the line and hands over to the title
// screen. Never returns: the door ends through one of its exits (ProgramEnd).
[[noreturn]] void start_door(Door& door);

}  // namespace kypran
