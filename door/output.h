// The output engine: every line to the local screen and the caller, with
// the time-left refresh, paging and the time checks around it.
#pragma once

#include "door/door_state.h"

namespace kypran {

// Writes out_text (without line end when no_newline is set); empties out_text
// and clears no_newline.
void print_line(Door& door);
// Finishes the line being written: print_line with nothing left to write.
void end_line(Door& door);
void page_pause(Door& door);
void wait_for_enter(Door& door);
double page_length(const Door& door);

}  // namespace kypran
