// DOOR32.SYS, the drop file of boards that hand a native door the caller's
// open handle, read into the DOOR.SYS table the rest of the door uses.
#pragma once

#include <string_view>
#include <vector>

#include "door/door_state.h"

namespace kypran {

// DOOR32.SYS line 1.
enum class CommType { Local = 0, Serial = 1, Telnet = 2 };

struct Door32Call {
    CommType comm_type = CommType::Local;
    int handle = 0;  // the inherited descriptor of the caller's line (line 2)
    int node = 0;    // line 11
    // As a DOOR.SYS would give it: line 1 "COM0:" for a local logon, else
    // "COM1:" (the line layer puts the handle behind it), 2 the speed, 3 "8",
    // 4 the node, 10 the caller's name, 19 minutes left, 20 "GR" or "NG", 21 the screen
    // length ("24": DOOR32.SYS has none; the line layer puts in the window
    // height when telnet tells it).
    DropFile drop_file{};
};

// True when the file name at the end of the path is DOOR32.SYS, in any letter case.
bool is_door32_path(std::string_view path);

// Reads the lines of a DOOR32.SYS (line 1 first; a CR left at a line's end is
// ignored). The caller's name is the real name (line 6), or the alias (line
// 7) when the real name is blank. Numbers are decimal digits, blanks around
// them allowed. Returns 0 and fills call, or a failure code and leaves call
// as it was, with why (when given) saying which line and what it must hold:
//   code::kInputPastEnd   fewer than 11 lines
//   code::kBadFileNumber  the handle (line 2) is not a number
//   code::kBadFileName    comm type (line 1) not 0, 1 or 2, or the speed,
//                         minutes, emulation or node not a number
int read_door32(const std::vector<Bytes>& lines, Door32Call& call, Bytes* why = nullptr);

}  // namespace kypran
