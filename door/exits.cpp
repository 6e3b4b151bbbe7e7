#include "door/exits.h"

#include <cmath>
#include <utility>

#include "door/caller_line.h"
#include "door/door_files.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/palette.h"
#include "door/rlogin_call.h"
#include "door/serial_line.h"
#include "door/startup_failure.h"
#include "door/sysop_console.h"

namespace kypran {

namespace {

constexpr char kOpenQuote = '\xae';  // double angle quotes of the PC character set
constexpr char kCloseQuote = '\xaf';

// Closing the port may drop DTR; the door raises it again so that the modem
// keeps the caller for the board.
enum class Mcr {
    KeepDtr,  // close, then raise DTR in what the close left
    Restore,  // DTR and RTS as they were while open, DTR raised, set after the close
};

struct ExitWay {
    ExitKind kind;
    int texts_location;  // where its texts are shown
    void (*texts)(Door&);
    int close_location;  // where the files are closed and the line handed back
    Mcr mcr;
};

void close_files_keep_dtr(Door& door) {
    Platform& p = door.platform;
    p.close_all_files();
    if (!drives_modem_control(door)) return;
    ModemControl control = p.line().modem_control();
    control.dtr = true;
    p.line().set_modem_control(control);
}

void close_files_restore_mcr(Door& door) {
    Platform& p = door.platform;
    if (!drives_modem_control(door)) {
        p.close_all_files();
        return;
    }
    ModemControl control;
    {
        LocationScope scope(door, location::kOnLine);
        control = p.line().modem_control();
        control.dtr = true;
    }
    LocationScope scope(door, location::kLineRelease);
    p.close_all_files();
    p.line().set_modem_control(control);
}

void farewell_texts(Door& door) {
    DoorState& s = door.state;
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

void inactivity_texts(Door& door) {
    print_line(door,
               "No input in " + door.state.input_timeout_text + " minutes!  Returning to BBS.");
}

// The caller is gone: the local screen only.
void carrier_lost_texts(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    p.console().set_text_window(1, 25);
    p.console().clear_screen();
    double column = std::floor((51.0 - static_cast<double>(s.bbs_name.size())) / 2);
    for (int i = 0; i < 4; ++i)
        p.console().write_line("");
    p.console().set_color(12, 0);
    // A long board name starts at the left edge instead of off the screen.
    p.console().tab_to(column < 1 ? 1 : static_cast<int>(column));
    p.console().write_line("Carrier Dropped - Returning to " + s.bbs_name);
}

void sysop_texts(Door& door) {
    DoorState& s = door.state;
    // The farewell must not wait for a CTS that may never rise.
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
}

// Written directly, not through print_line, whose time check would come
// back here; the caller's copy does not wait for CTS.
void time_limit_texts(Door& door) {
    show(door, "", TextColor::LightRed);
    door.platform.console().write_line("TIME LIMIT EXCEEDED!");
    send_to_caller(door, "TIME LIMIT EXCEEDED!\r", ClearToSend::DontWait);
}

void handler_message(Door& door, const Bytes& text) {
    print_line(door, text);
}

// The log line, or a plain word on the local screen when the log
// cannot be written. A start-up failure is told to the board's log in its
// plain line instead (tell_startup_failure).
void write_error_log(Door& door, int code, int at) {
    Bytes line = error_log_line(door, code, at);
    Platform& p = door.platform;
    if (door.application_started) {
        // What the caller was sent goes out before anything written beside it.
        try {
            p.line().flush();
        } catch (const PlatformError&) {
        }
        p.report_error_line(line);
    }
    int log_code = 0;
    auto previous_location = door.location;
    try {
        door.location = location::kErrorLogWrite;
        int file = p.files().open_append(kErrorLogName);
        p.files().write_text_line(file, line);
        door.location = location::kScreens;
        p.files().close_file(file);
    } catch (const PlatformError& e) {
        log_code = e.code;
    }
    door.location = previous_location;
    door.failure.logged = log_code == 0;
    door.failure.log_code = log_code;
    if (log_code == code::kPermissionDenied) {
        // Most often the door's folder itself, which BBS.DAT needs as much.
        p.console().write_line("DPERR.LOG could not be written in the door's folder (error" +
                               number_text(log_code) +
                               "): the door's user must be able to write there, as for "
                               "BBS.DAT. " +
                               line);
    } else if (log_code != 0) {
        p.console().write_line("DPERR.LOG could not be written (error" + number_text(log_code) +
                               "): " + line);
    }
}

Bytes failure_words(int code) {
    switch (code) {
        case code::kDeviceIo:
            return "Comm Port I/O Error";
        case code::kBadFileName:
            return "Bad file name specified";
        case code::kFileNotFound:
            return "File not found";
        case code::kPermissionDenied:
            return "Permission denied";
        default:
            return {};
    }
}

// Before the first screen the local screen may be gone with the terminal, or
// never seen: the SysOp also gets the failure in one plain line.
void tell_startup_failure(Door& door, int code, int at) {
    door.platform.report_startup_failure(startup_failure_line(door, code, at));
}

void failure_texts(Door& door) {
    DoorState& s = door.state;
    const int code = door.failure.code;
    const int at = door.failure.location;
    s.in_error = -1;
    if (!door.application_started) answer_failed_rlogin_call(door);
    write_error_log(door, code, at);
    if (!door.application_started) tell_startup_failure(door, code, at);
    door.location = location::kScreens;
    try {
        Bytes words = failure_words(code);
        if (!words.empty()) handler_message(door, words);
        handler_message(door, "Please notify SYSOP: Pgm failure in " + s.door_name);
        handler_message(door, "Error " + number_text(code) + " in line " + number_text(at));
        s.line_count = 1;
        end_line(door);
        show(door,
             kOpenQuote + Bytes(" Closing Door and Returning to your BBS -- Please Wait ") +
                 kCloseQuote,
             TextColor::BrightWhite);
        end_line(door);
        // Held texts go now, where a failure of their write is not told again.
        if (line_in_use(door)) door.platform.line().flush();
    } catch (const PlatformError&) {
        // A second failure while telling the first (the line itself, say) is not
        // reported again: the line goes back to the board all the same.
    }
}

// Once the call is over, what the door still owes is done whole, whatever
// ended the call: the caller gets nothing more, what was half-written when the
// call ended is dropped (the old file stays) and the work starts afresh. A
// failure in it goes to DPERR.LOG and the board's log; the exit goes on.
void pay_what_is_owed(Door& door) {
    if (!door.owed.work) return;
    std::function<void()> work = std::move(door.owed.work);
    door.owed = {};
    door.platform.finish_without_caller();
    door.platform.files().close_all();
    door.owed.paying = true;
    try {
        work();
    } catch (const PlatformError& e) {
        write_error_log(door, e.code, door.failure.location);
    }
    door.owed.paying = false;
}

namespace at = location;

// How each exit leaves: its texts, then every file closed, the line handed
// back and the program ended. In local mode only the files are closed.
// clang-format off
using K = ExitKind;
constexpr ExitWay kExitWays[] = {
    // exit           texts at          texts               closing at        DTR
    {K::Normal,       at::kLineRelease, farewell_texts,     at::kExitClose,   Mcr::KeepDtr},
    {K::Inactivity,   at::kOnLine,      inactivity_texts,   at::kOnLine,      Mcr::KeepDtr},
    {K::CarrierLost,  at::kOnLine,      carrier_lost_texts, at::kOnLine,      Mcr::KeepDtr},
    {K::SysopKey,     at::kScreens,     sysop_texts,        at::kScreens,     Mcr::KeepDtr},
    {K::TimeLimit,    at::kScreens,     time_limit_texts,   at::kLineRelease, Mcr::Restore},
    {K::RuntimeError, at::kExitClose,   failure_texts,      at::kScreens,     Mcr::Restore},
};
// clang-format on

const ExitWay& way_of(ExitKind kind) {
    for (const ExitWay& w : kExitWays) {
        if (w.kind == kind) return w;
    }
    return kExitWays[0];
}

[[noreturn]] void leave(Door& door, ExitKind kind) {
    const ExitWay& way = way_of(kind);
    door.ended_by = kind;
    // Whatever step ran is left for good: a failure from here on is not its.
    door.owed.in_step = false;
    {
        // Another exit may take over while these are shown; the last one decides.
        LocationScope scope(door, way.texts_location);
        way.texts(door);
    }
    LocationScope scope(door, way.close_location);
    // The hand-back runs whole: its waits (a full line, the call log's lock)
    // run no key handler, or one could leave DTR down.
    door.platform.keys().stop_handlers();
    pay_what_is_owed(door);
    if (way.mcr == Mcr::KeepDtr) {
        close_files_keep_dtr(door);
    } else {
        close_files_restore_mcr(door);
    }
    record_call_end(door);
    door.platform.end_program();
}

}  // namespace

Bytes error_log_line(Door& door, int code, int location) {
    return door.state.door_name + " ERROR" + number_text(code) + " " + "at line" +
           number_text(location) + " " + "on " + door.platform.clock().today() + " at " +
           door.platform.clock().time_of_day();
}

void exit_door(Door& door) {
    leave(door, ExitKind::Normal);
}

void inactivity_exit(Door& door) {
    leave(door, ExitKind::Inactivity);
}

void carrier_lost_exit(Door& door) {
    leave(door, ExitKind::CarrierLost);
}

void sysop_exit(Door& door) {
    leave(door, ExitKind::SysopKey);
}

void time_limit_exit(Door& door) {
    leave(door, ExitKind::TimeLimit);
}

void on_runtime_error(Door& door, int code, int location) {
    door.failure = {code, location};
    // Failing again on the way out would only say the same again.
    if (door.owed.in_step) door.owed = {};
    leave(door, ExitKind::RuntimeError);
}

void install_error_handler(Door& door) {
    door.platform.on_runtime_error([&door](int code) {
        // Once the call is over, a failure in what the door still owes is
        // logged by the exit doing it (pay_what_is_owed).
        if (door.owed.paying) {
            door.failure = {code, door.location};
            return;
        }
        // A failure while a failure is being handled is not handled again.
        if (door.state.in_error) throw PlatformError{code};
        // A failing write of held bytes is the failure of the step that sent them.
        const Line& line = std::as_const(door.platform).line();
        int at =
            line.write_failing() && line.failing_tag() >= 0 ? line.failing_tag() : door.location;
        on_runtime_error(door, code, at);
    });
    // A hang-up seen while waiting for a file's lock ends the call like a
    // lost carrier; while a failure is being told, the wait just ends.
    door.platform.on_hang_up([&door] {
        if (!door.state.in_error) carrier_lost_exit(door);
    });
}

void trap_sysop_key(Door& door) {
    door.platform.keys().on_function_key(TrappedKey::F10, [&door] { sysop_exit(door); });
}

}  // namespace kypran
