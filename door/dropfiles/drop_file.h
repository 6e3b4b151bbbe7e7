// The board's drop file, read in the layout its name says into the call it
// describes. Only start-up reads it.
#pragma once

#include <string_view>
#include <vector>

#include "door/call.h"

namespace kypran {

// No layout uses a line after 21: reading stops after this many, so that a
// path naming a device that never ends cannot keep the door.
constexpr int kDropFileLines = 80;

// Reads the lines of the drop file at path (line 1 first), in the layout the
// file's name says (any letter case): DOOR32.SYS, DORINFOn.DEF, CHAIN.TXT, and
// DOOR.SYS for any other name. Returns 0 and
// fills call, or a failure code and leaves call as it was, with why saying
// what is wrong when the layout tells (see the readers in this folder).
int read_drop_file(std::string_view path, const std::vector<Bytes>& lines, Call& call, Bytes& why);

// The layout read_drop_file reads path in: "DOOR.SYS", "DOOR32.SYS",
// "DORINFOn.DEF" or "CHAIN.TXT".
std::string_view drop_file_layout(std::string_view path);

}  // namespace kypran
