// The call an rlogin connection stands for: the door server's own line, and
// what the client's handshake says of its caller.
#pragma once

#include "core/rlogin_session.h"
#include "door/call.h"

namespace kypran {

// Before the handshake is read: the connection on standard input and
// output, of 8 data bits, in colour, with a screen of 24 lines until the
// client tells its window. The minutes and the node come once the call is
// taken: a connection refused before then holds no node.
Call rlogin_call();

// What the handshake adds: the board tag the server-user name begins with,
// then the caller (the rest of that name), the terminal and the speed.
// False when it names no caller (an empty name, or one of blanks): the call
// keeps its tag, for the log, and nothing else changes.
bool read_rlogin_handshake(const RloginHandshake& handshake, Call& call);

}  // namespace kypran
