// Line input: type-ahead, keyboard and caller, echo, erase, the inactivity
// limit and command stacking with ";".
#pragma once

#include "door/door_state.h"

namespace kypran {

// Writes out_text as the prompt and reads one answer into input_line.
void read_line(Door& door);

}  // namespace kypran
