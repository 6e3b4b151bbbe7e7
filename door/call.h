// One call as the board describes it. Every drop file the door reads, and an
// rlogin client's handshake, comes to this one value; start-up fills the
// door's state from it.
#pragma once

#include <optional>

#include "core/text.h"

namespace kypran {

// What carries the call.
enum class CallLine {
    Local,   // a local logon: no line at all
    Port,    // a serial port the drop file names; the SysOp's settings say what is behind it
    Handle,  // a serial line the board hands over open
    Telnet,  // a telnet socket the board hands over open
    Rlogin,  // the connection on standard input and output, after an rlogin handshake
};

// What the board says of the caller's colour: ANSI, none, or nothing it knows.
enum class CallColor { Unset, Ansi, Plain };

inline constexpr int kMaxNode = 65535;

struct Call {
    CallLine line = CallLine::Local;
    // The port as the board names it ("COM1:"; "COM0:" for a local logon),
    // exactly as written: it is the name the SysOp's settings go by.
    Bytes port;
    int handle = 0;     // the open descriptor of a Handle or Telnet line
    Bytes caller;       // the caller's name, as the board wrote it
    Bytes board_tag;    // the board an rlogin caller comes from (empty: none said)
    double speed = 0;   // bits per second; 0 when not told
    int data_bits = 0;  // 8 (no parity) or 7 (even parity); 0 when not told
    CallColor color = CallColor::Unset;
    // The caller's screen length in lines, as the board wrote it (a fraction,
    // or below zero, never pauses).
    double screen_lines = 0;
    double minutes = 0;       // the caller's minutes left
    std::optional<int> node;  // 0 to kMaxNode, once known
    // The terminal the client named (an rlogin call); none when not told.
    std::optional<Bytes> terminal;
};

// The board handed the caller's line over open (a DOOR32.SYS): the line is
// call.handle.
inline bool handed_over(const Call& call) {
    return call.line == CallLine::Handle || call.line == CallLine::Telnet;
}

}  // namespace kypran
