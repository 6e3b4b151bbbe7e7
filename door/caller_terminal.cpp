#include "door/caller_terminal.h"

#include <memory>
#include <string>

#include "core/text.h"
#include "door/locations.h"
#include "door/startup_failure.h"

namespace kypran {

namespace {

// The client's terminal type is waited for at most this many waits of this
// length: a client that refuses to tell costs the whole second.
constexpr int kTerminalTypeWaits = 20;
constexpr int kTerminalTypeWaitMs = 50;

// The offer goes out at the first wait; each wait then takes the client's
// answers (and answers them), its data kept untranslated for the door's reads
// until the terminal kind is chosen.
void negotiate(Door& door) {
    Platform& p = door.platform;
    p.line().await_terminal();
    auto session = std::make_unique<TelnetSession>();
    session->start();
    p.line().use_telnet(std::move(session));
    const TelnetSession& telnet = *p.line().telnet();
    for (int i = 0; i < kTerminalTypeWaits && !telnet.terminal_type_answered(); ++i) {
        if (p.hung_up()) return;
        p.idle(kTerminalTypeWaitMs);
        p.line().pump_input();
    }
    p.line().flush();
}

}  // namespace

std::optional<bool> telnet_value(const Bytes& value) {
    Bytes v = upper_case(value);
    if (v == "ON") return true;
    if (v == "OFF") return false;
    return std::nullopt;
}

void refuse_setting(Door& door, std::string_view name, const Bytes& value,
                    std::string_view choices) {
    startup_step(door, Bytes(name) + "=" + quoted_value(value));
    refuse_at_startup(door, code::kBadFileName, "expected " + Bytes(choices));
}

void read_line_settings(Door& door) {
    Platform& p = door.platform;
    if (Bytes value = p.setting("KYPRAN_TERMINAL"); !value.empty()) {
        TerminalKind kind;
        if (!parse_terminal_kind(value, kind)) {
            refuse_setting(door, "KYPRAN_TERMINAL", value, "bbs, ansi or utf8");
        }
        door.terminal_setting = kind;
    }
    // An rlogin call never speaks telnet: the setting is not looked at.
    if (Bytes value = door.rlogin ? Bytes{} : p.setting("KYPRAN_TELNET"); !value.empty()) {
        door.telnet_setting = telnet_value(value);
        if (!door.telnet_setting) refuse_setting(door, "KYPRAN_TELNET", value, "on or off");
    }
}

void set_up_caller_terminal(Door& door) {
    Platform& p = door.platform;
    LocationScope scope(door, location::kOnLine);
    const Call& call = door.state.call;
    bool telnet =
        door.telnet_setting.value_or(call.line == CallLine::Telnet || p.line().is_network_socket());
    std::optional<std::string> terminal_type;
    if (telnet) {
        negotiate(door);
        const TelnetSession& session = *p.line().telnet();
        terminal_type = session.terminal_type();
        const auto& window = session.window_size();
        // A line the board hands over comes with no screen length of its own.
        if (handed_over(call) && window && window->rows > 0)
            door.state.call.screen_lines = window->rows;
    }
    p.line().set_terminal(choose_terminal_kind(door.terminal_setting, terminal_type));
}

}  // namespace kypran
