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

// After the DoorConfig is read: a node of its own, the line opened as the
// socket on standard input and output without telnet, the peer and the
// handshake checked, then the caller's name, board tag, terminal, speed and
// minutes. A refused or broken call ends here: one line to a refused caller,
// one in the call log, exit status 0.
//   KYPRAN_MINUTES        the caller's minutes (default 60)
//   KYPRAN_RLOGIN_PEERS   who may connect (default loopback only)
//   KYPRAN_RLOGIN_SECRET  when set, the client-user name must be this
void start_rlogin_call(Door& door);

}  // namespace kypran
