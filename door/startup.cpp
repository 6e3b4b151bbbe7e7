#include "door/startup.h"

#include "door/caller_time.h"
#include "door/exits.h"
#include "door/palette.h"
#include "door/serial_line.h"
#include "listing/screens.h"

namespace kypran {

namespace {

constexpr int kConfigLines = 7;

void install_error_handler(Door& door) {
    door.platform.on_runtime_error([&door](int code) {
        // A failure while a failure is being handled is not handled again.
        if (door.state.in_error) throw PlatformError{code};
        on_runtime_error(door, code, door.location);
    });
}

void read_config(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    int file;
    {
        LocationScope scope(door, 1);
        file = p.open_input(s.command_line);
        Bytes lines[kConfigLines];
        for (auto& line : lines)
            line = p.read_text_line(file);
        s.bbs_name = lines[0];
        s.drop_file_path = lines[3];
        s.locked_speed = lines[4];
        s.ansi_bulletin_path = lines[5];
        s.plain_bulletin_path = lines[6];
    }
    LocationScope scope(door, 2);
    p.close_file(file);
}

void read_drop_file(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    int file;
    {
        LocationScope scope(door, 3);
        file = p.open_input(s.drop_file_path);
        // Lines past the table are read and dropped: no line after 21 is used.
        for (int n = 1; !p.end_of_file(file); ++n) {
            Bytes line = p.read_text_line(file);
            if (n <= kDropFileLines) s.drop_file[static_cast<std::size_t>(n)] = std::move(line);
        }
    }
    LocationScope scope(door, 4);
    p.close_file(file);
}

}  // namespace

void start_door(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    door.location = 0;
    s.door_name = kDoorName;
    s.door_version = kDoorVersion;
    p.clear_screen();
    s.command_line = p.command_tail();
    // LOCAL in any letter case; a configuration path is kept as it was typed.
    if (s.command_line != "LOCAL") {
        Bytes typed = p.command_text();
        std::size_t start = typed.find_first_not_of(" \t");
        s.command_line = start == Bytes::npos ? Bytes{} : typed.substr(start);
    }
    if (s.command_line.empty()) {
        p.write_line("");
        p.write_line("Invalid command line parameters.");
        s.local_mode = 1;
    }
    p.set_color(13, 0);
    install_error_handler(door);
    if (s.command_line == "LOCAL") {
        s.local_mode = 1;
        s.user_name = "SysOp";
        s.speed_text = "Local";
        s.drop_file[19] = "999";
        s.bbs_name = "Your Computer";
        enable_ansi(door);
    } else {
        read_config(door);
        read_drop_file(door);
        LocationScope scope(door, 4);
        s.user_name = s.drop_file[10];
        if (s.drop_file[1] == "COM0:") {
            s.local_mode = 1;
            s.speed_text = "Local";
            s.port_name = "COM0:";
        } else {
            set_up_line(door);
        }
    }
    door.location = 7;
    s.carriage_return = "\r";
    s.line_feed = "\n";
    s.form_feed = "\f";
    {
        // A key pressed before the caller's time is set waits until it is.
        FunctionKeyHold hold(p);
        p.on_function_key(TrappedKey::F10, [&door] { sysop_exit(door); });
        p.on_function_key(TrappedKey::F2, [&door] { time_down(door); });
        p.on_function_key(TrappedKey::F1, [&door] { time_up(door); });
        s.local_backspace = "\x1d\x20\x1d";
        s.remote_backspace = "\b \b";
        s.start_time = seconds_since_midnight(door);
        double minutes = text_value(s.drop_file[19]);
        s.leave_time = static_cast<float>(static_cast<double>(s.start_time) + minutes * 60 - 60);
    }
    show_title(door);
}

}  // namespace kypran
