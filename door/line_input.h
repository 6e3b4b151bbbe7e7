// Line input: type-ahead, keyboard and caller, echo, erase, the inactivity
// limit and command stacking with ";".
#pragma once

#include "door/door_state.h"

namespace kypran {

// Writes out_text and then prompt, without line end, and reads one answer
// into input_line, which it returns.
const Bytes& read_line(Door& door, std::string_view prompt = {});

}  // namespace kypran
