// DOOR.SYS, the drop file the door reads unless the file's name says it is
// of another layout.
#pragma once

#include <vector>

#include "door/call.h"

namespace kypran {

// Reads the lines of a DOOR.SYS (line 1 first), each taken exactly as read
// and a line the file lacks as empty: 1 the port ("COM0:", compared exactly,
// is a local logon), 2 the speed, 3 the data bits ("7" or "8", exactly), 4
// the node, 10 the caller's name, 19 the minutes left, 20 "GR" for colour or
// "NG" for none, 21 the screen length. Numbers are what text_value reads in
// them, the node bounded to 0 to kMaxNode. Every file gives a call.
Call read_door_sys(const std::vector<Bytes>& lines);

}  // namespace kypran
