#include "door/rlogin_call.h"

#include <memory>
#include <string>

#include "core/rlogin_session.h"
#include "core/text.h"
#include "door/board_names.h"
#include "door/caller_terminal.h"
#include "door/dropfiles/rlogin_handshake.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/serial_line.h"
#include "door/sysop_console.h"

namespace kypran {

namespace {

constexpr std::string_view kOption = "--rlogin";
// A client that has not finished its handshake by then is not one.
constexpr std::int64_t kHandshakeLimitMs = 10000;
constexpr int kHandshakeWaitMs = 50;
constexpr int kDefaultMinutes = 60;
constexpr std::size_t kMaxMinutesDigits = 5;
// The server's control byte that asks the client for its window size.
constexpr std::uint8_t kAskWindowSize = 0x80;

// Ends a call that never got to its first screen: the refused caller is told
// in one line, the SysOp's log says why, the call log has its line. The line
// comes after the handshake's answer: clients take any other first byte as
// a broken server and show nothing of it.
[[noreturn]] void refuse_call(Door& door, std::string_view why, std::string_view text) {
    Platform& p = door.platform;
    door.refusal = Bytes(why);
    p.line().set_terminal(TerminalKind::Bbs);
    if (!text.empty()) {
        p.line().serial_write(std::string_view("\0", 1));
        p.line().serial_write(Bytes(text) + "\r\n");
        p.line().flush();
    }
    p.report_error_line("kypran: rlogin call from " + door.rlogin_peer +
                        " ended before it began: " + Bytes(why));
    record_call_end(door);
    p.end_program();
}

int minutes_setting(Door& door) {
    Bytes value = door.platform.setting("KYPRAN_MINUTES");
    if (value.empty()) return kDefaultMinutes;
    if (value.size() > kMaxMinutesDigits || value.find_first_not_of("0123456789") != Bytes::npos) {
        refuse_setting(door, "KYPRAN_MINUTES", value, "a whole number of minutes");
    }
    return std::stoi(value);
}

PeerList peers_setting(Door& door) {
    PeerList peers;
    Bytes value = door.platform.setting("KYPRAN_RLOGIN_PEERS");
    std::string why;
    if (!value.empty() && !peers.parse(value, why)) {
        refuse_setting(door, "KYPRAN_RLOGIN_PEERS", value,
                       "addresses and prefixes, comma separated (" + why + ")");
    }
    return peers;
}

void check_peer(Door& door, const PeerList& peers) {
    IpAddress peer{};
    const Bytes& address = door.rlogin_peer;
    if (!parse_ip_address(address, peer) || !peers.allows(peer)) {
        refuse_call(door, "refused-peer",
                    "This door server takes no calls from " +
                        (address.empty() ? Bytes("there") : address) + ".");
    }
}

// The handshake, waited for a bounded time; the caller's bytes after it
// stay queued for the door.
RloginHandshake read_handshake(Door& door) {
    Platform& p = door.platform;
    const RloginSession& session = *p.line().rlogin();
    std::int64_t since = p.clock().elapsed_ms();
    for (;;) {
        p.line().pump_input();
        if (session.state() == HandshakeState::Malformed) refuse_call(door, "bad-handshake", {});
        if (session.state() == HandshakeState::Done) break;
        if (p.hung_up() || p.clock().elapsed_ms() - since >= kHandshakeLimitMs) {
            refuse_call(door, "no-handshake", {});
        }
        p.idle(kHandshakeWaitMs);
    }
    const RloginHandshake& h = session.handshake();
    if (has_controls(h.client_user) || has_controls(h.server_user) || has_controls(h.terminal)) {
        refuse_call(door, "bad-handshake", {});
    }
    return h;
}

}  // namespace

bool take_rlogin_option(Bytes& command_line) {
    if (command_line.compare(0, kOption.size(), kOption) != 0) return false;
    Bytes rest = command_line.substr(kOption.size());
    if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') return false;
    std::size_t start = rest.find_first_not_of(" \t");
    command_line = start == Bytes::npos ? Bytes{} : rest.substr(start);
    return true;
}

void start_rlogin_call(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    door.rlogin = true;
    PeerList peers;
    int minutes = 0;
    Bytes secret;
    {
        LocationScope scope(door, location::kStartUp);
        minutes = minutes_setting(door);
        peers = peers_setting(door);
        secret = p.setting("KYPRAN_RLOGIN_SECRET");
    }
    LocationScope scope(door, location::kLineSetUp);
    std::string why;
    int node = p.claim_node(why);
    if (node == 0) {
        Bytes line = "kypran: no node number for the rlogin call: " + why;
        p.console().write_line(line);
        p.report_error_line(line);
        p.fail(code::kPermissionDenied);
    }
    // The line is the connection on standard input and output, and never telnet.
    s.call = rlogin_call(minutes, node);
    p.line().use_handle(0, false);
    set_up_line(door);
    LocationScope on_line(door, location::kOnLine);
    if (!p.line().is_network_socket()) {
        Bytes line =
            "kypran --rlogin: standard input is not a TCP connection: run it from "
            "systemd (Accept=yes) or xinetd";
        p.console().write_line(line);
        p.report_error_line(line);
        p.fail(code::kBadFileName);
    }
    // Nothing of the door goes out before the caller's terminal is known.
    p.line().await_terminal();
    p.line().use_rlogin(std::make_unique<RloginSession>());
    door.rlogin_peer = p.line().peer_address();
    // The handshake is read first, also from a peer that is refused: one
    // whose bytes are left unread would have its connection reset and never
    // see the line.
    const RloginHandshake h = read_handshake(door);
    check_peer(door, peers);
    if (!read_rlogin_handshake(h, s.call)) refuse_call(door, "bad-handshake", {});
    s.user_name = s.call.caller;
    if (!secret.empty() && !same_secret(h.client_user, secret)) {
        refuse_call(door, "refused-secret", "This door server does not know your board.");
    }
    name_the_board(door);
    s.speed_text = caller_speed_text(s.call.speed);
    p.line().set_terminal(choose_terminal_kind(door.terminal_setting, s.call.terminal));
    // The handshake's answer; then the client is asked for its window size,
    // which it tells again whenever it changes.
    p.line().serial_write(std::string_view("\0", 1));
    p.line().send_urgent(kAskWindowSize);
}

}  // namespace kypran
