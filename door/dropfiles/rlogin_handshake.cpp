#include "door/dropfiles/rlogin_handshake.h"

#include <string>

#include "core/text_value.h"

namespace kypran {

Call rlogin_call() {
    Call call;
    call.line = CallLine::Rlogin;
    call.port = "COM1:";
    call.data_bits = 8;
    call.color = CallColor::Ansi;
    call.screen_lines = 24;
    return call;
}

bool read_rlogin_handshake(const RloginHandshake& handshake, Call& call) {
    RloginCaller caller = split_board_tag(handshake.server_user);
    call.board_tag = caller.board_tag;
    // A name of blanks is refused as an empty one is (tabs are control bytes,
    // refused with the handshake).
    if (caller.name.find_first_not_of(' ') == std::string::npos) return false;
    RloginTerminal terminal = split_terminal(handshake.terminal);
    call.caller = caller.name;
    call.speed = text_value(terminal.speed);
    call.terminal = terminal.terminal;
    return true;
}

}  // namespace kypran
