#include "door/sysop_console.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "door/caller_time.h"
#include "door/startup_failure.h"

namespace kypran {

namespace {

Bytes whole_number(long n) {
    return std::to_string(n);
}

// A field of the log line holds no blank, so that every field splits at one.
Bytes without_blanks(Bytes text) {
    std::replace(text.begin(), text.end(), ' ', ':');
    return text;
}

// A call without a line: LOCAL, or a local logon of the drop file. An empty
// command line is no call at all.
bool is_local(const Door& door) {
    const DoorState& s = door.state;
    return s.local_mode && (s.command_line == "LOCAL" || s.port_name == "COM0:");
}

// Start-up ended before it knew the node: no drop file was read, and no
// node claimed for an rlogin call.
bool node_known(const Door& door) {
    return door.state.command_line == "LOCAL" || door.state.call.node.has_value();
}

}  // namespace

int door_node(const Door& door) {
    return door.state.call.node.value_or(0);
}

Bytes line_description(const Door& door) {
    // The connection's far end: the board's gateway.
    if (door.rlogin) return "RLOGIN " + door.rlogin_peer;
    if (is_local(door)) return "LOCAL";
    // Start-up ended before the drop file named the port.
    if (door.state.port_name.empty()) return "-";
    Bytes port = escaped_controls(door.state.port_name);
    if (!port.empty() && port.back() == ':') port.pop_back();
    std::string kind = door.platform.line_kind();
    return kind.empty() ? port : port + " " + kind;
}

void hold_drop_file_node(Door& door) {
    int node = door_node(door);
    if (node < 1) return;
    std::string why;
    switch (door.platform.hold_node(node, why)) {
        case Platform::NodeHold::Held:
            return;
        case Platform::NodeHold::HeldByAnother:
            door.node_shared = true;
            door.platform.report_notice("kypran: node " + std::to_string(node) +
                                        " is held by another door running in this folder; "
                                        "this door runs as node " +
                                        std::to_string(node) +
                                        " too, as its drop file says (kypran --who lists both): "
                                        "give each board's nodes their own numbers");
            return;
        case Platform::NodeHold::Failed:
            door.platform.report_notice(
                "kypran: node " + std::to_string(node) +
                " is not held, so an rlogin call may take it too: " + escaped_controls(why));
            return;
    }
}

void open_console_watch(Door& door) {
    std::string why = door.platform.open_watch(door_node(door));
    if (!why.empty()) {
        // The title would clear it from the local screen at once.
        door.platform.report_notice(
            "kypran: the console cannot be watched (kypran --watch, "
            "kypran --who do not see this door): " +
            escaped_controls(why));
    }
    tell_watcher(door);
}

void tell_watcher(Door& door) {
    const DoorState& s = door.state;
    watch::Info info;
    info.node = door_node(door);
    info.caller = s.user_name;
    info.line = line_description(door);
    // The minutes the status bar shows; before its first drawing, those of the drop file.
    double left =
        door.time_left_text.empty()
            ? std::floor((static_cast<double>(s.leave_time) - static_cast<double>(s.start_time)) /
                         60)
            : door.time_left_minutes;
    info.minutes_left = static_cast<int>(std::clamp(left, -1e6, 1e6));
    door.platform.set_watch_info(info);
}

Bytes call_ending(const Door& door) {
    // A failure decides, also where the time check ended its texts.
    if (!door.refusal.empty()) return door.refusal;
    if (door.failure.code != 0) {
        return "error-" + whole_number(door.failure.code) + "-at-" +
               whole_number(door.failure.location);
    }
    switch (door.ended_by) {
        case ExitKind::Normal:
        case ExitKind::None:
            return "normal";
        case ExitKind::Inactivity:
            return "inactivity";
        case ExitKind::CarrierLost:
            return "carrier-lost";
        case ExitKind::SysopKey:
            return "sysop-key";
        case ExitKind::TimeLimit:
            return "time-limit";
        case ExitKind::RuntimeError:
            return "error-" + whole_number(door.failure.code) + "-at-" +
                   whole_number(door.failure.location);
    }
    return "normal";
}

// A failed start says why in quotes (its own quotes as \x22), before the
// caller's name, which stays last.
Bytes failed_start_reason(const Door& door) {
    if (door.failure.code == 0 || door.application_started) return {};
    Bytes why;
    for (char c : startup_failure_reason(door, door.failure.code)) {
        if (c == '"') {
            why += "\\x22";
        } else {
            why += c;
        }
    }
    return " reason=\"" + why + "\"";
}

Bytes call_log_line(const Door& door) {
    LocalTime start;
    long minutes = 0;
    if (call_start(door, start)) {
        minutes = static_cast<long>(std::floor((door.last_seconds - door.first_seconds) / 60.0f));
    }
    // The caller's name last: it may hold blanks.
    Bytes node = node_known(door) ? whole_number(door_node(door)) : Bytes("-");
    return date_text(start) + " " + time_text(start) + " node=" + node +
           " line=" + without_blanks(line_description(door)) +
           " minutes=" + whole_number(std::max(0L, minutes)) + " end=" + call_ending(door) +
           (door.node_shared ? " node-shared=yes" : "") +
           (door.state.call.board_tag.empty()
                ? Bytes{}
                : " board=" + without_blanks(door.state.call.board_tag)) +
           failed_start_reason(door) + " caller=" + door.state.user_name;
}

void write_call_log(Door& door) {
    Platform& p = door.platform;
    // A bare command line is a mistyped command, not a call; an rlogin
    // connection is one, whatever its command line.
    if (door.state.command_line.empty() && !door.rlogin) return;
    // Nor is a door server started without a connection (a listening socket).
    if (door.rlogin && door.rlogin_peer.empty()) return;
    if (door.first_seconds < 0) {
        // Ended before any clock reading: the start is now.
        (void)seconds_since_midnight(door);
    }
    int e = p.append_shared_line(kCallLogName, call_log_line(door));
    if (e != 0) {
        p.console().write_line(Bytes(kCallLogName) + " could not be written (error" +
                               number_text(e) + ")");
    }
}

void record_call_end(Door& door) {
    write_call_log(door);
    door.platform.close_watch(call_ending(door));
}

}  // namespace kypran
