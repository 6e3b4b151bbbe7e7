#include "door/serial_line.h"

#include <cctype>

#include "door/exits.h"
#include "door/palette.h"

namespace kypran {

namespace {

constexpr int kBiosCom2Low = 2;
constexpr int kBiosCom2High = 3;
constexpr int kCom2BaseLow = 248;  // 2F8h
constexpr int kCom2BaseHigh = 2;
// How long a CTS wait gives the processor away between two status reads.
constexpr int kCtsPollMs = 5;

Bytes speed_for(double value) {
    if (value == 2400) return "2400";
    if (value == 300) return "300";
    if (value == 1200) return "1200";
    if (value == 9600) return "9600";
    if (value == 19200) return "19200";
    return {};
}

Bytes options_for(const Bytes& data_bits) {
    if (data_bits == "7") return ",E,7,1,CS,DS,CD";
    if (data_bits == "8") return ",N,8,1,CS,DS,CD";
    return {};
}

int msr(Door& door) {
    return door.platform.port_read(static_cast<int>(door.state.msr_port));
}
int mcr(Door& door) {
    return door.platform.port_read(static_cast<int>(door.state.mcr_port));
}

}  // namespace

void set_up_line(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    {
        LocationScope scope(door, 4);
        s.port_name = s.drop_file[1];
        if (s.port_name == "COM1:") {
            s.mcr_port = uart::kCom1Mcr;
            s.msr_port = uart::kCom1Msr;
        }
        if (s.port_name == "COM2:") {
            s.mcr_port = uart::kCom2Mcr;
            s.msr_port = uart::kCom2Msr;
            s.saved_com2_base_low = static_cast<float>(p.bios_byte(kBiosCom2Low));
            s.saved_com2_base_high = static_cast<float>(p.bios_byte(kBiosCom2High));
            if (s.saved_com2_base_low != kCom2BaseLow) p.set_bios_byte(kBiosCom2Low, kCom2BaseLow);
            if (s.saved_com2_base_high != kCom2BaseHigh) {
                p.set_bios_byte(kBiosCom2High, kCom2BaseHigh);
            }
        }
        Bytes speed = speed_for(text_value(s.drop_file[2]));
        for (char& c : s.locked_speed) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (s.locked_speed == "NO") s.locked_speed = speed;
        if (s.drop_file[20] == "GR") enable_ansi(door);
        if (s.drop_file[20] == "NG") disable_ansi(door);
        s.speed_text = speed;
    }
    LocationScope scope(door, 7);
    p.open_serial(s.port_name + s.locked_speed + options_for(s.drop_file[3]));
    door.line_opened = true;
}

void wait_clear_to_send(Door& door) {
    LocationScope scope(door, 7);
    if (!line_in_use(door) || door.state.in_error || door.sysop_leaving) return;
    while ((msr(door) & uart::kMsrCts) == 0) {
        // A board that has hung up the caller also stops a door stuck here.
        if (door.platform.hung_up()) carrier_lost_exit(door);
        door.platform.idle(kCtsPollMs);
    }
}

void check_carrier(Door& door) {
    LocationScope scope(door, 7);
    if (door.platform.hung_up()) carrier_lost_exit(door);
    if (!line_in_use(door)) return;
    if (msr(door) >= uart::kMsrDcd) return;
    carrier_lost_exit(door);
}

bool modem_lines(const Door& door) {
    return door.state.local_mode == 0 && door.line_opened;
}

void close_files_keep_dtr(Door& door) {
    Platform& p = door.platform;
    // The hand-back runs whole: a trapped key may not leave DTR down.
    FunctionKeyHold hold(p);
    p.close_all_files();
    if (!modem_lines(door)) return;
    int port = static_cast<int>(door.state.mcr_port);
    p.port_write(port, p.port_read(port) | uart::kMcrDtr);
}

void close_files_restore_mcr(Door& door) {
    Platform& p = door.platform;
    FunctionKeyHold hold(p);
    if (!modem_lines(door)) {
        p.close_all_files();
        return;
    }
    int value;
    {
        LocationScope scope(door, 7);
        value = mcr(door) | uart::kMcrDtr;
    }
    LocationScope scope(door, 11);
    p.close_all_files();
    p.port_write(static_cast<int>(door.state.mcr_port), value);
}

void restore_com2_base(Door& door) {
    DoorState& s = door.state;
    if (s.port_name != "COM2:") return;
    FunctionKeyHold hold(door.platform);
    if (s.saved_com2_base_low != kCom2BaseLow) {
        door.platform.set_bios_byte(kBiosCom2Low, static_cast<int>(s.saved_com2_base_low));
    }
    if (s.saved_com2_base_high != kCom2BaseHigh) {
        door.platform.set_bios_byte(kBiosCom2High, static_cast<int>(s.saved_com2_base_high));
    }
}

void release_line(Door& door) {
    FunctionKeyHold hold(door.platform);
    close_files_restore_mcr(door);
    LocationScope scope(door, 11);
    restore_com2_base(door);
    door.platform.end_program();
}

}  // namespace kypran
