#include "door/serial_line.h"

#include "core/text.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/palette.h"

namespace kypran {

namespace {

// How long a CTS wait gives the processor away between two status reads.
constexpr int kCtsPollMs = 5;

Bytes options_for(int data_bits) {
    if (data_bits == 7) return ",E,7,1,CS,DS,CD";
    if (data_bits == 8) return ",N,8,1,CS,DS,CD";
    return {};
}

}  // namespace

Bytes caller_speed_text(double value) {
    if (value == 2400) return "2400";
    if (value == 300) return "300";
    if (value == 1200) return "1200";
    if (value == 9600) return "9600";
    if (value == 19200) return "19200";
    return {};
}

Bytes fast_speed_text(double value) {
    for (const char* speed : {"38400", "57600", "115200", "230400"}) {
        if (value == text_value(speed)) return speed;
    }
    return {};
}

void set_up_line(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    {
        LocationScope scope(door, location::kLineSetUp);
        s.port_name = s.call.port;
        Bytes speed = caller_speed_text(s.call.speed);
        s.locked_speed = upper_case(s.locked_speed);
        // A port left at its old speed garbles every byte: a fast caller's
        // port opens at that speed, though the status bar shows none.
        if (s.locked_speed == "NO") {
            s.locked_speed = speed.empty() ? fast_speed_text(s.call.speed) : speed;
        }
        if (s.call.color == CallColor::Ansi) enable_ansi(door);
        if (s.call.color == CallColor::Plain) disable_ansi(door);
        s.speed_text = speed;
    }
    LocationScope scope(door, location::kOnLine);
    p.line().open_serial(s.port_name + s.locked_speed + options_for(s.call.data_bits));
    door.line_opened = true;
    // Decided here, once: the line cannot grow or lose modem lines while open.
    door.modem_lines = p.line().has_modem_lines();
}

void wait_for_clear_to_send(Door& door) {
    LocationScope scope(door, location::kOnLine);
    // The fast half's reading saw CTS low: it is the first look.
    while (!door.platform.line().recent_modem_status().cts) {
        // A board that has hung up the caller also stops a door stuck here.
        if (door.platform.hung_up()) carrier_lost_exit(door);
        // Held bytes may not go out while CTS is low: they wait for it too.
        door.platform.idle(kCtsPollMs, Platform::HeldOutput::Keep);
    }
}

void carrier_seems_lost(Door& door) {
    LocationScope scope(door, location::kOnLine);
    if (door.platform.hung_up()) carrier_lost_exit(door);
    if (!line_in_use(door)) return;
    // The reading the fast half made, not a second one.
    if (door.platform.line().recent_modem_status().dcd) return;
    carrier_lost_exit(door);
}

void look_at_carrier_then_clear_to_send(Door& door) {
    LocationScope scope(door, location::kOnLine);
    if (door.platform.hung_up()) carrier_lost_exit(door);
    if (!line_in_use(door)) return;
    // The status the fast half just read: nothing happened on the line since.
    ModemLines status = door.platform.line().recent_modem_status();
    if (!status.dcd) carrier_lost_exit(door);
    if (door.state.in_error || door.sysop_leaving) return;
    while (!status.cts) {
        if (door.platform.hung_up()) carrier_lost_exit(door);
        door.platform.idle(kCtsPollMs, Platform::HeldOutput::Keep);
        status = door.platform.line().modem_status();
    }
}

bool drives_modem_control(const Door& door) {
    return !door.state.local_mode && door.line_opened;
}

}  // namespace kypran
