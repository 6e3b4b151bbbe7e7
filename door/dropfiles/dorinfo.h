// DORINFO1.DEF (DORINFOn.DEF, one per node), the drop file of boards that
// write neither DOOR.SYS nor DOOR32.SYS.
#pragma once

#include <string_view>
#include <vector>

#include "door/call.h"

namespace kypran {

// True when the file name at the end of the path is DORINFOn.DEF, n a digit
// or a letter, in any letter case.
bool is_dorinfo_path(std::string_view path);

// Reads the lines of a DORINFOn.DEF (line 1 first; a CR left at a line's end
// is ignored): 4 the port (COM0 a local logon, COM1, COM2), 5 the speed and
// line ("2400 BAUD,N,8,1": N 8 data bits, E 7), 7 and 8 the caller's first
// and last name (both blank: an empty name), 10 graphics (0 no colour, 1 or more colour), 12
// minutes left. The node is the file name's n (a digit, or A for 10 and on to Z); the screen length
// is 24, as the file has none. Returns 0 and fills call, or a failure code and leaves it as it was:
//   code::kInputPastEnd   fewer than 12 lines
//   code::kBadFileName    a port other than COM0, COM1 or COM2, or the speed,
//                         graphics or minutes not a number
int read_dorinfo(std::string_view path, const std::vector<Bytes>& lines, Call& call);

}  // namespace kypran
