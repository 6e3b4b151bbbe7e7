// The caller's terminal and telnet on the caller's line: the SysOp's settings
// for them, and what the line does with them once it is open.
#pragma once

#include <optional>

#include "door/door_state.h"

namespace kypran {

// KYPRAN_TERMINAL (bbs, ansi or utf8; unset or empty: guessed) and
// KYPRAN_TELNET (on or off; unset or empty: the line tells; not read for an
// rlogin call), read once. A value the door does not know ends the door as a
// bad file name (64) at start-up, the SysOp's plain line naming it.
void read_line_settings(Door& door);
// KYPRAN_TELNET's value: on, off (any letter case), or nothing for any other text.
std::optional<bool> telnet_value(const Bytes& value);
// Ends the door as such a setting does, with 64; the SysOp's plain line reads
// "NAME=VALUE: expected CHOICES".
[[noreturn]] void refuse_setting(Door& door, std::string_view name, const Bytes& value,
                                 std::string_view choices);

// Once the line is open. Telnet when the SysOp says so, or else when the
// drop file says the call is one (DOOR32.SYS comm type 2) or the line is a
// TCP/IP socket: the door makes its offer and waits up to about a second for
// the client's terminal type. Then the caller's terminal kind: the setting,
// else the one the terminal type suggests, else bbs. A DOOR32.SYS call takes
// its screen length from the window height telnet told, if any.
void set_up_caller_terminal(Door& door);

}  // namespace kypran
