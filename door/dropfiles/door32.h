// DOOR32.SYS, the drop file of boards that hand a native door the caller's
// open handle.
#pragma once

#include <string_view>
#include <vector>

#include "door/call.h"

namespace kypran {

// True when the file name at the end of the path is DOOR32.SYS, in any letter case.
bool is_door32_path(std::string_view path);

// Reads the lines of a DOOR32.SYS (line 1 first; a CR left at a line's end is
// ignored): 1 the comm type (0 a local logon, 1 a serial line, 2 a telnet
// socket), 2 the handle, 3 the speed, 6 the real name (the caller's name; the
// alias, line 7, when blank; a name of blanks is an empty one), 9 the minutes left, 10 the
// emulation (0 no colour), 11 the node. A line handed over is "COM1:" (a local logon "COM0:"), of 8
// data bits; the screen length is 24, as the file has none. Numbers are decimal digits, blanks
// around them allowed. Returns 0 and fills call, or a failure code and leaves call as it was, with
// why (when given) saying which line and what it must hold:
//   code::kInputPastEnd   fewer than 11 lines
//   code::kBadFileNumber  the handle (line 2) is not a number
//   code::kBadFileName    comm type (line 1) not 0, 1 or 2, or the speed,
//                         minutes, emulation or node not a number
int read_door32(const std::vector<Bytes>& lines, Call& call, Bytes* why = nullptr);

}  // namespace kypran
