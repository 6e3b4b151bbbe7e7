// The modem line: its set-up, clear-to-send and carrier. In the local modes
// none of this touches the line. The line goes back to the board through the
// exits (door/exits).
#pragma once

#include "door/door_state.h"

namespace kypran {

void set_up_line(Door& door);
// The speed text of the status bar for a caller's speed (empty for one the
// door does not know).
Bytes caller_speed_text(double bits_per_second);
// The speed a port that is not locked opens at for a caller faster than the
// status bar's speeds (38400 to 230400); empty for any other.
Bytes fast_speed_text(double bits_per_second);
// True when the door drives the line's modem control (DTR and RTS): a line
// other than local was opened.
bool drives_modem_control(const Door& door);
// Returns once CTS is raised, at once in local mode or after a run-time error.
inline void wait_clear_to_send(Door& door);
// Returns while the carrier is present; otherwise ends the door (carrier lost).
inline void check_carrier(Door& door);
// check_carrier, then the clear-to-send wait right after it: on a line with
// modem lines one status read serves both.
inline void check_carrier_then_clear_to_send(Door& door);

// The slow halves of the checks above: a CTS that is low, a carrier that is
// gone or a hang-up seen; they end the door or wait as the checks say.
void wait_for_clear_to_send(Door& door);
void carrier_seems_lost(Door& door);
void look_at_carrier_then_clear_to_send(Door& door);

// Every piece of text comes by these: in the local modes they are a test or
// two, on a line without modem lines a look at the status last read.
inline void wait_clear_to_send(Door& door) {
    if (!line_in_use(door) || door.state.in_error || door.sysop_leaving) return;
    if (door.platform.line().modem_status().cts) return;
    wait_for_clear_to_send(door);
}

inline void check_carrier(Door& door) {
    Platform& p = door.platform;
    if (!p.hung_up() && (!line_in_use(door) || p.line().modem_status().dcd)) return;
    carrier_seems_lost(door);
}

inline void check_carrier_then_clear_to_send(Door& door) {
    Platform& p = door.platform;
    if (!line_in_use(door) && !p.hung_up()) return;
    if (!p.hung_up()) {
        ModemLines status = p.line().modem_status();
        if (status.dcd && (status.cts || door.state.in_error || door.sysop_leaving)) return;
    }
    look_at_carrier_then_clear_to_send(door);
}

}  // namespace kypran
