#include "door/exits.h"

#include <cmath>

#include "door/output.h"
#include "door/palette.h"
#include "door/serial_line.h"

namespace kypran {

namespace {

constexpr char kOpenQuote = '\xae';  // double angle quotes of the PC character set
constexpr char kCloseQuote = '\xaf';

void handler_message(Door& door, const Bytes& text) {
    door.state.out_text = text;
    print_line(door);
}

// The log line, or a plain word on the local screen when the log cannot be written.
void write_error_log(Door& door, int code, int location) {
    Bytes line = error_log_line(door, code, location);
    door.platform.report_error_line(line);
    int log_code = 0;
    Platform& p = door.platform;
    auto previous_location = door.location;
    try {
        door.location = 8;
        int file = p.open_append("DPERR.LOG");
        p.write_text_line(file, line);
        door.location = 9;
        p.close_file(file);
    } catch (const PlatformError& e) {
        log_code = e.code;
    }
    door.location = previous_location;
    if (log_code != 0) {
        p.write_line("DPERR.LOG could not be written (error" + number_text(log_code) +
                     "): " + line);
    }
}

}  // namespace

Bytes error_log_line(Door& door, int code, int location) {
    return door.state.door_name + " ERROR" + number_text(code) + " " + "at line" +
           number_text(location) + " " + "on " + door.platform.today() + " at " +
           door.platform.time_of_day();
}

void exit_door(Door& door) {
    DoorState& s = door.state;
    door.ended_by = ExitKind::Normal;
    {
        LocationScope scope(door, 11);
        s.line_count = 1;
        print_line(door);
        show(door, Bytes{kOpenQuote, ' '}, TextColor::BrightWhite);
        show(door, "Closing Door and Returning to ", TextColor::LightBlue);
        show(door, s.bbs_name, TextColor::LightRed);
        show(door, " ....", TextColor::LightBlue);
        show(door, Bytes{' ', kCloseQuote}, TextColor::BrightWhite);
        end_line(door);
        show(door, "Meeeooooowwwwww!", TextColor::Yellow);
        end_line(door);
    }
    LocationScope scope(door, 10);
    FunctionKeyHold hold(door.platform);  // the line goes back whole
    close_files_keep_dtr(door);
    restore_com2_base(door);
    door.platform.end_program();
}

void inactivity_exit(Door& door) {
    LocationScope scope(door, 7);
    DoorState& s = door.state;
    door.ended_by = ExitKind::Inactivity;
    s.out_text = "No input in " + s.input_timeout_text + " minutes!  Returning to BBS.";
    print_line(door);
    close_files_keep_dtr(door);
    door.platform.end_program();
}

void carrier_lost_exit(Door& door) {
    LocationScope scope(door, 7);
    DoorState& s = door.state;
    Platform& p = door.platform;
    door.ended_by = ExitKind::CarrierLost;
    p.set_text_window(1, 25);
    p.clear_screen();
    double column = std::floor((51.0 - static_cast<double>(s.bbs_name.size())) / 2);
    for (int i = 0; i < 4; ++i)
        p.write_line("");
    p.set_color(12, 0);
    // A long board name starts at the left edge instead of off the screen.
    p.tab_to(column < 1 ? 1 : static_cast<int>(column));
    p.write_line("Carrier Dropped - Returning to " + s.bbs_name);
    close_files_keep_dtr(door);
    p.end_program();
}

void sysop_exit(Door& door) {
    LocationScope scope(door, 9);
    DoorState& s = door.state;
    door.ended_by = ExitKind::SysopKey;
    door.sysop_leaving = true;
    print_line(door);
    print_line(door);
    show(door, "Sysop has requested that you return to ", TextColor::LightRed);
    show(door, s.bbs_name, TextColor::Yellow);
    print_line(door);
    print_line(door);
    s.line_count = 1;
    print_line(door);
    show(door,
         kOpenQuote + Bytes(" Closing Door and Returning you to your BBS -- Please Wait ") +
             kCloseQuote,
         TextColor::BrightWhite);
    end_line(door);
    close_files_keep_dtr(door);
    door.platform.end_program();
}

void on_runtime_error(Door& door, int code, int location) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    door.ended_by = ExitKind::RuntimeError;
    LocationScope scope(door, 10);
    s.in_error = -1;
    write_error_log(door, code, location);
    door.location = 9;
    try {
        switch (code) {
            case code::kDeviceIo:
                handler_message(door, "Comm Port I/O Error");
                break;
            case code::kBadFileName:
                handler_message(door, "Bad file name specified");
                break;
            case code::kFileNotFound:
                handler_message(door, "File not found");
                break;
            case code::kPermissionDenied:
                handler_message(door, "Permission denied");
                break;
            default:
                break;
        }
        handler_message(door, "Please notify SYSOP: Pgm failure in " + s.door_name);
        handler_message(door, "Error " + number_text(code) + " in line " + number_text(location));
        s.line_count = 1;
        end_line(door);
        show(door,
             kOpenQuote + Bytes(" Closing Door and Returning to your BBS -- Please Wait ") +
                 kCloseQuote,
             TextColor::BrightWhite);
        end_line(door);
    } catch (const PlatformError&) {
        // A second failure while telling the first (the line itself, say) is not
        // reported again: the line goes back to the board all the same.
    }
    close_files_restore_mcr(door);
    p.end_program();
}

}  // namespace kypran
