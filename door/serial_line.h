// The modem line: port choice, BIOS COM2 entry, clear-to-send and carrier.
// In the local modes none of this touches the UART. The line goes back to
// the board through the exits (door/exits).
#pragma once

#include "door/door_state.h"

namespace kypran {

void set_up_line(Door& door);
// The speed text of the status bar for a caller's speed (empty for one the
// door does not know).
Bytes caller_speed_text(double bits_per_second);
// True when the door drives a modem line (DTR and the other MCR bits).
bool modem_lines(const Door& door);
// Returns once CTS is raised, at once in local mode or after a run-time error.
void wait_clear_to_send(Door& door);
// Returns while the carrier is present; otherwise ends the door (carrier lost).
void check_carrier(Door& door);
// check_carrier, then the clear-to-send wait right after it: on a line with
// modem lines one status read serves both.
inline void check_carrier_then_clear_to_send(Door& door);

// The checks above with a line in use or a hang-up seen.
void look_at_carrier_then_clear_to_send(Door& door);

inline void check_carrier_then_clear_to_send(Door& door) {
    // Every piece of text comes by: in the local modes this is two tests.
    if (!line_in_use(door) && !door.platform.hung_up()) return;
    look_at_carrier_then_clear_to_send(door);
}

}  // namespace kypran
