// The output engine's line side: every byte between the door and the caller
// passes here, and this is the one place that decides whether a piece is
// held or sent.
//
// On a line with modem lines (on_modem_lines) every send waits for clear-to-send and is
// written at once, so the next wait and the next carrier check look at a
// line that has the piece: a CTS or carrier change in mid-line stops the
// caller's bytes exactly where the door's steps say.
//
// On a line without modem lines (a socket, a pipe) clear-to-send is always
// raised and the carrier can go only when something happens on the line: no
// check can tell a held piece from a sent one, so pieces are held and go out
// together (platform/line.h lists when).
//
// Either way the bytes of each send are marked with the location of the step
// that sent them: a failing write is reported at the location of the first
// byte the line did not take.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "door/door_state.h"

namespace kypran {

enum class ClearToSend { Wait, DontWait };

// One send to the caller, behind a clear-to-send wait unless told not to
// wait; nothing while no line is in use. Empty bytes are still a send (the
// SysOp's keys are served there).
inline void send_to_caller(Door& door, std::string_view bytes, ClearToSend cts = ClearToSend::Wait);
// A coloured piece: the colour string, then its text behind a wait of its
// own. The caller has waited for clear-to-send just before.
inline void send_piece_to_caller(Door& door, std::string_view color, std::string_view text);
// A line's last text and its end: the text with CR behind a clear-to-send
// wait, then LF behind its own.
inline void send_line_end_to_caller(Door& door, std::string_view text);
// A piece of a line or a line was written: what is held goes out if the
// caller has seen nothing new for a while (a progress dot is seen within
// Line::kDueMs). now_ms: the clock's elapsed_ms, read just now.
inline void written_to_caller(Door& door, std::int64_t now_ms);
// The caller's next byte as a one-byte text, or empty when none waits or no
// line is in use.
Bytes receive_from_caller(Door& door);

// The sends with a line in use. Every piece of text comes by the inline
// sends above: in the local modes they cost a test, not a call.
void send_on_line(Door& door, std::string_view bytes, ClearToSend cts);
void send_piece_on_line(Door& door, std::string_view color, std::string_view text);
void send_line_end_on_line(Door& door, std::string_view text);
// Coloured pieces held as one send, on a line without modem lines only (on
// modem lines each piece is its own send); held_piece gives a piece's colour
// string and text.
template <class Piece, class ToHeld>
void send_pieces_on_line(Door& door, std::span<const Piece> pieces, ToHeld&& held_piece) {
    Line& line = door.platform.line();
    line.mark_held(door.location);
    line.serial_write_pieces(pieces, held_piece);
}

inline void send_to_caller(Door& door, std::string_view bytes, ClearToSend cts) {
    if (line_in_use(door)) send_on_line(door, bytes, cts);
}

inline void send_piece_to_caller(Door& door, std::string_view color, std::string_view text) {
    if (line_in_use(door)) send_piece_on_line(door, color, text);
}

inline void send_line_end_to_caller(Door& door, std::string_view text) {
    if (line_in_use(door)) send_line_end_on_line(door, text);
}

inline void written_to_caller(Door& door, std::int64_t now_ms) {
    if (line_in_use(door)) door.platform.line().flush_when_due(now_ms);
}

}  // namespace kypran
