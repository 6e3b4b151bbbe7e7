// Every byte between the door and the caller passes here: this is the one
// door-side entry to the line. Sent bytes are held by the line service and
// written together (platform/line.h lists where they go out).
#pragma once

#include <string_view>

#include "door/door_state.h"

namespace kypran {

enum class ClearToSend { Wait, DontWait };

// Sends bytes to the caller, behind a clear-to-send wait unless told not to
// wait; nothing while no line is in use. Empty bytes are still a send (the
// SysOp's keys are served there).
void send_to_caller(Door& door, std::string_view bytes, ClearToSend cts = ClearToSend::Wait);
// The caller's line has ended (or the door is about to look at the carrier
// after a line): what is held goes out now.
void end_of_line_to_caller(Door& door);
// The caller's next byte as a one-byte text, or empty when none waits or no
// line is in use.
Bytes receive_from_caller(Door& door);

}  // namespace kypran
