// A call that comes over rlogin to a door server (kypran --rlogin DOORCFG):
// the connection on standard input and output, the caller named by the
// client's handshake, who may call checked before anything else.
#pragma once

#include <string_view>

#include "door/door_state.h"

namespace kypran {

// "--rlogin PATH" (the option as typed, then blanks): true, with the command
// line left as the path (empty when none follows).
bool take_rlogin_option(Bytes& command_line);

// Before anything else of the call: the line opened as the socket on
// standard input and output without telnet, and its peer known, so that
// every refusal and start-up failure after it reaches the caller as one line.
// A listening socket or anything but a TCP connection there fails with 64.
void open_rlogin_line(Door& door);

// After the DoorConfig is read: the settings, the peer, the handshake and
// the secret checked, and only then a node of its own; then the caller's
// name, board tag, terminal, speed and minutes. A refused or broken call
// ends here: one line to a refused caller, one in the call log, exit status
// 0. A setting that cannot work ends the door with 64 at location 0, a node
// that cannot be had with 70, the caller told in one line either way.
//   KYPRAN_MINUTES        the caller's minutes (default 60)
//   KYPRAN_RLOGIN_PEERS   who may connect (default loopback only)
//   KYPRAN_RLOGIN_SECRET  when set, the client-user name must be this
void start_rlogin_call(Door& door);

// A start-up failure of an rlogin call before its handshake was answered:
// the caller gets its one line, and the line is closed, so that what the
// failure shows is for the SysOp only. Nothing for other calls.
void answer_failed_rlogin_call(Door& door);

}  // namespace kypran
