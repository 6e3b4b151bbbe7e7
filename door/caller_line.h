// Every byte between the door and the caller passes here: this is the one
// door-side entry to the line. Sent bytes are held by the line service and
// written together (platform/line.h lists where they go out).
#pragma once

#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace kypran {

enum class ClearToSend { Wait, DontWait };

// Sends bytes to the caller, behind a clear-to-send wait unless told not to
// wait; nothing while no line is in use. Empty bytes are still a send (the
// SysOp's keys are served there).
inline void send_to_caller(Door& door, std::string_view bytes, ClearToSend cts = ClearToSend::Wait);
// A coloured piece: the colour string, then its text. The caller has waited
// for clear-to-send just before; holding bytes changes nothing on the line,
// so the text's own wait would find what that wait found.
inline void send_piece_to_caller(Door& door, std::string_view color, std::string_view text);
// A line's last text and its end behind a clear-to-send wait: the text, CR,
// then LF behind its own wait (which sees the status CR's read); without
// modem lines CR and LF are held together, as that wait could find nothing new.
inline void send_line_end_to_caller(Door& door, std::string_view text);
// The caller's line has ended (or the door is about to look at the carrier
// after a line): what is held goes out now.
inline void end_of_line_to_caller(Door& door);
// A piece of a line was written (a progress dot, a prompt): what is held goes
// out if the caller has seen nothing new for a while. now_ms: the clock's
// elapsed_ms, read just now.
inline void part_of_line_to_caller(Door& door, std::int64_t now_ms);
// The caller's next byte as a one-byte text, or empty when none waits or no
// line is in use.
Bytes receive_from_caller(Door& door);

// The sends with a line in use. Every piece of text comes by the inline
// sends above: in the local modes they cost a test, not a call.
void send_on_line(Door& door, std::string_view bytes, ClearToSend cts);
void send_piece_on_line(Door& door, std::string_view color, std::string_view text);
void send_line_end_on_line(Door& door, std::string_view text);
void end_of_line_on_line(Door& door);

inline void send_to_caller(Door& door, std::string_view bytes, ClearToSend cts) {
    if (line_in_use(door)) send_on_line(door, bytes, cts);
}

inline void send_piece_to_caller(Door& door, std::string_view color, std::string_view text) {
    if (line_in_use(door)) send_piece_on_line(door, color, text);
}

inline void send_line_end_to_caller(Door& door, std::string_view text) {
    if (line_in_use(door)) send_line_end_on_line(door, text);
}

inline void end_of_line_to_caller(Door& door) {
    if (line_in_use(door)) end_of_line_on_line(door);
}

inline void part_of_line_to_caller(Door& door, std::int64_t now_ms) {
    if (line_in_use(door)) door.platform.line().flush_when_due(now_ms);
}

}  // namespace kypran
