#include "door/rlogin_call.h"

#include <memory>
#include <optional>
#include <string>

#include "core/rlogin_session.h"
#include "core/text.h"
#include "door/board_names.h"
#include "door/caller_terminal.h"
#include "door/dropfiles/rlogin_handshake.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/serial_line.h"
#include "door/startup_failure.h"
#include "door/sysop_console.h"

namespace kypran {

namespace {

constexpr std::string_view kOption = "--rlogin";
// A client that has not finished its handshake by then is not one.
constexpr std::int64_t kHandshakeLimitMs = 10000;
// A caller who is refused anyway is not waited for longer than this: what it
// sent by then is read, so that closing does not reset the connection.
constexpr std::int64_t kRefusedReadLimitMs = 1000;
constexpr int kHandshakeWaitMs = 50;
constexpr int kDefaultMinutes = 60;
constexpr std::size_t kMaxMinutesDigits = 5;
// The server's control byte that asks the client for its window size.
constexpr std::uint8_t kAskWindowSize = 0x80;

constexpr std::string_view kNotSetUp =
    "This door server cannot take calls until its SysOp mends its set-up.";

// Reads the handshake as far as the client sends it, up to limit_ms; the
// caller's bytes after it stay queued for the door.
void read_handshake_for(Door& door, std::int64_t limit_ms) {
    Platform& p = door.platform;
    const RloginSession& session = *p.line().rlogin();
    std::int64_t since = p.clock().elapsed_ms();
    for (;;) {
        p.line().pump_input();
        if (session.state() != HandshakeState::Pending || p.hung_up() ||
            p.clock().elapsed_ms() - since >= limit_ms) {
            return;
        }
        p.idle(kHandshakeWaitMs);
    }
}

// The one line a caller turned away gets, after the handshake's answer:
// clients take any other first byte as a broken server and show nothing of
// it. What the client sent is read first, for at most a second: a
// connection closed with bytes unread is reset, and the line never shown.
void answer_refused(Door& door, std::string_view text) {
    Platform& p = door.platform;
    if (!p.line().serial_is_open() || door.rlogin_answered) return;
    door.rlogin_answered = true;
    if (p.line().rlogin() != nullptr && p.line().rlogin()->state() == HandshakeState::Pending) {
        read_handshake_for(door, kRefusedReadLimitMs);
    }
    p.line().set_terminal(TerminalKind::Bbs);
    if (!text.empty()) {
        p.line().serial_write(std::string_view("\0", 1));
        p.line().serial_write(Bytes(text) + "\r\n");
        p.line().flush();
    }
}

// Ends a call that never got to its first screen: the refused caller is told
// in one line, the SysOp's log says why, the call log has its line.
[[noreturn]] void refuse_call(Door& door, std::string_view why, std::string_view text,
                              std::string_view detail = {}) {
    Platform& p = door.platform;
    door.refusal = Bytes(why);
    answer_refused(door, text);
    p.report_error_line("kypran: rlogin call from " + door.rlogin_peer +
                        " ended before it began: " + Bytes(why) +
                        (detail.empty() ? Bytes{} : ": " + Bytes(detail)));
    record_call_end(door);
    p.end_program();
}

// A setting that cannot work, kept until the caller can be told.
struct SettingFault {
    std::string_view name;
    Bytes value;
    Bytes expected;
};

struct Settings {
    int minutes = kDefaultMinutes;
    PeerList peers;
    Bytes secret;
    std::optional<SettingFault> fault;
};

void read_minutes(Door& door, Settings& out) {
    Bytes value = door.platform.setting("KYPRAN_MINUTES");
    if (value.empty()) return;
    if (value.size() > kMaxMinutesDigits || value.find_first_not_of("0123456789") != Bytes::npos) {
        out.fault = SettingFault{"KYPRAN_MINUTES", value, "a whole number of minutes"};
        return;
    }
    out.minutes = std::stoi(value);
}

void read_peers(Door& door, Settings& out) {
    Bytes value = door.platform.setting("KYPRAN_RLOGIN_PEERS");
    std::string why;
    if (!value.empty() && !out.peers.parse(value, why)) {
        out.fault = SettingFault{"KYPRAN_RLOGIN_PEERS", value,
                                 "addresses and prefixes, comma separated (" + why + ")"};
    }
}

// A secret no handshake can carry would refuse every call: it is a fault,
// as an empty one (which would mean none) is.
void read_secret(Door& door, Settings& out) {
    Platform& p = door.platform;
    if (!p.setting_is_set("KYPRAN_RLOGIN_SECRET")) return;
    Bytes value = p.setting("KYPRAN_RLOGIN_SECRET");
    // Its value is never shown: the SysOp's log may be read by others.
    Bytes hidden = "(" + std::to_string(value.size()) + " bytes, not shown)";
    if (value.empty()) {
        out.fault = SettingFault{"KYPRAN_RLOGIN_SECRET", "",
                                 "the gateways' client-user name; "
                                 "unset it for no secret"};
    } else if (has_controls(value)) {
        out.fault = SettingFault{"KYPRAN_RLOGIN_SECRET", hidden,
                                 "a name without control bytes, as a handshake carries it"};
    } else if (value.size() > kMaxHandshakeField) {
        out.fault = SettingFault{"KYPRAN_RLOGIN_SECRET", hidden,
                                 "at most " + std::to_string(kMaxHandshakeField) +
                                     " bytes, the longest name a handshake carries"};
    }
    out.secret = value;
}

Settings read_settings(Door& door) {
    Settings out;
    read_minutes(door, out);
    if (!out.fault) read_peers(door, out);
    if (!out.fault) read_secret(door, out);
    return out;
}

void check_peer(Door& door, const PeerList& peers) {
    IpAddress peer{};
    const Bytes& address = door.rlogin_peer;
    if (!parse_ip_address(address, peer) || !peers.allows(peer)) {
        Platform& p = door.platform;
        Bytes value = p.setting("KYPRAN_RLOGIN_PEERS");
        refuse_call(door, "refused-peer",
                    "This door server takes no calls from " +
                        (address.empty() ? Bytes("there") : address) + ".",
                    "not in KYPRAN_RLOGIN_PEERS=" +
                        (value.empty() ? Bytes("(unset: loopback only)") : quoted_value(value)));
    }
}

// The handshake, waited for a bounded time, and checked.
RloginHandshake read_handshake(Door& door) {
    Platform& p = door.platform;
    read_handshake_for(door, kHandshakeLimitMs);
    const RloginSession& session = *p.line().rlogin();
    if (session.state() == HandshakeState::Malformed) refuse_call(door, "bad-handshake", {});
    if (session.state() != HandshakeState::Done) refuse_call(door, "no-handshake", {});
    const RloginHandshake& h = session.handshake();
    if (has_controls(h.client_user) || has_controls(h.server_user) || has_controls(h.terminal)) {
        refuse_call(door, "bad-handshake", {});
    }
    return h;
}

// The node, claimed only now: a connection that never made a valid call
// has cost none.
int claim_node(Door& door) {
    Platform& p = door.platform;
    std::string why;
    int node = p.claim_node(why);
    if (node != 0) return node;
    answer_refused(door, "This door server cannot take your call now; its SysOp has been told.");
    p.line().close();
    startup_step(door, "the node of the rlogin call");
    refuse_at_startup(door, code::kPermissionDenied, Bytes(why));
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

void open_rlogin_line(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    door.rlogin = true;
    LocationScope scope(door, location::kLineSetUp);
    // The line is the connection on standard input and output, and never
    // telnet; the call's node is not known yet.
    s.call = rlogin_call();
    p.line().use_handle(0, false);
    set_up_line(door);
    LocationScope on_line(door, location::kOnLine);
    Bytes wrong;
    if (p.line().is_listening_socket()) {
        wrong =
            "kypran --rlogin: standard input is a listening socket, not one connection: the "
            "engine must accept each connection and start the door with it (systemd: "
            "Accept=yes; systemd-socket-activate: --inetd -a; xinetd: wait = no)";
    } else if (!p.line().is_network_socket()) {
        wrong =
            "kypran --rlogin: standard input is not a TCP connection: run it from "
            "systemd (Accept=yes) or xinetd";
    }
    if (!wrong.empty()) {
        p.line().close();
        p.console().write_line(wrong);
        p.report_error_line(wrong);
        p.fail(code::kBadFileName);
    }
    // Nothing of the door goes out before the caller's terminal is known.
    p.line().await_terminal();
    p.line().use_rlogin(std::make_unique<RloginSession>());
    door.rlogin_peer = p.line().peer_address();
}

void answer_failed_rlogin_call(Door& door) {
    if (!door.rlogin || door.rlogin_answered) return;
    answer_refused(door, kNotSetUp);
    // What the failure says next is for the SysOp only.
    door.platform.line().close();
}

void start_rlogin_call(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    Settings settings;
    {
        LocationScope scope(door, location::kStartUp);
        settings = read_settings(door);
        if (settings.fault) {
            answer_failed_rlogin_call(door);
            refuse_setting(door, settings.fault->name, settings.fault->value,
                           settings.fault->expected);
        }
    }
    LocationScope scope(door, location::kOnLine);
    // The peer first: one that is refused costs a second at most, and no node.
    check_peer(door, settings.peers);
    const RloginHandshake h = read_handshake(door);
    if (!read_rlogin_handshake(h, s.call)) refuse_call(door, "bad-handshake", {});
    s.user_name = s.call.caller;
    if (!settings.secret.empty() && !same_secret(h.client_user, settings.secret)) {
        refuse_call(door, "refused-secret", "This door server does not know your board.");
    }
    {
        LocationScope set_up(door, location::kLineSetUp);
        s.call.node = claim_node(door);
    }
    s.call.minutes = settings.minutes;
    name_the_board(door);
    s.speed_text = caller_speed_text(s.call.speed);
    p.line().set_terminal(choose_terminal_kind(door.terminal_setting, s.call.terminal));
    // The handshake's answer; then the client is asked for its window size,
    // which it tells again whenever it changes.
    door.rlogin_answered = true;
    p.line().serial_write(std::string_view("\0", 1));
    p.line().send_urgent(kAskWindowSize);
}

}  // namespace kypran
