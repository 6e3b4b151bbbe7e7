// Every byte between the door and the caller passes here: this is the one
// door-side entry to the line.
#pragma once

#include <string_view>

#include "door/door_state.h"

namespace kypran {

enum class ClearToSend { Wait, DontWait };

// Sends bytes to the caller, behind a clear-to-send wait unless told not to
// wait; nothing while no line is in use. Empty bytes are still a send (the
// SysOp's keys are served there).
void send_to_caller(Door& door, std::string_view bytes, ClearToSend cts = ClearToSend::Wait);
// The caller's next byte as a one-byte text, or empty when none waits or no
// line is in use.
Bytes receive_from_caller(Door& door);

}  // namespace kypran
