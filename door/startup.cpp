/*
 * Takes the door from its command line to the point where the application can run, then runs it. A
 * call follows one of three routes: LOCAL reads neither file, an rlogin call has its connection
 * opened before the configuration is read, and other calls go from configuration to drop file to
 * line. Each route fills the shared DoorState, and later steps build on it: the configuration
 * names the drop file, and the drop file names the line. Steps that may fail first record what
 * they are about through startup_step and startup_reason. Key traps and the caller's time come
 * last, common to all routes.
 */
#include "door/startup.h"

#include <array>
#include <vector>

#include "door/caller_terminal.h"
#include "door/caller_time.h"
#include "door/door_files.h"
#include "door/dropfiles/drop_file.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/palette.h"
#include "door/rlogin_call.h"
#include "door/serial_line.h"
#include "door/startup_failure.h"
#include "door/sysop_console.h"

namespace kypran {

namespace {

Bytes config_named(const Door& door) {
    return "configuration file " + quoted_value(door.state.command_line);
}

// Every call writes these in the door's folder: one the door's user may not
// write is found here, before a caller is in (BBS.DAT is opened for writing
// at the first view).
void check_door_folder(Door& door) {
    // The first file that cannot be written ends the start-up, so the names after it are not
    // tried.
    for (std::string_view name : {kDatabaseName, kErrorLogName, kCallLogName}) {
        int e = door.platform.may_write(name);
        if (e == 0) continue;
        startup_step(door, Bytes(name) + ", in the door's folder" +
                               (door.platform.folder().empty()
                                    ? Bytes{}
                                    : " " + quoted_value(door.platform.folder())));
        // Only a denied permission gets an explanation here; for other codes the text stays empty
        // and the code has to speak for itself.
        refuse_at_startup(door, e,
                          e == code::kPermissionDenied
                              ? "the door's user" + user_named(door.platform) +
                                    " may not write it (nor make it there): give the user the "
                                    "folder, or write access to it and its files"
                              : Bytes{});
    }
}

// The step is described before the file is touched, because a failure leaves from inside the read.
// An empty path is described too and still goes on to the read.
void read_config(Door& door) {
    DoorState& s = door.state;
    if (s.command_line.empty()) {
        startup_step(door, "the command line");
        startup_reason(door, code::kBadFileName,
                       "empty: give LOCAL, or the path of the door's configuration file");
    } else {
        startup_step(door, "configuration file " + path_named(door.platform, s.command_line) +
                               ", named on the command line");
    }
    // This runner wraps each platform step: it sets the location, records the reason that would
    // fit, and only then makes the call.
    DoorConfig config = read_door_config(
        door.platform, s.command_line,
        [&door](ConfigStep step, int line, int, const std::function<void()>& call) {
            LocationScope scope(
                door, step == ConfigStep::Close ? location::kConfigClose : location::kConfigRead);
            if (step == ConfigStep::ReadLine) {
                startup_reason(door, code::kInputPastEnd,
                               "it ends before line " + std::to_string(line) + " of the " +
                                   std::to_string(kDoorConfigLines) +
                                   " the door reads (lines 2 and 3 may be empty)");
            }
            call();
        });
    // The state changes only here, after all seven lines were read and the file closed; a failed
    // read leaves these fields as they were.
    s.bbs_name = std::move(config.bbs_name);
    s.drop_file_path = std::move(config.drop_file_path);
    s.locked_speed = std::move(config.locked_speed);
    s.ansi_bulletin_path = std::move(config.ansi_bulletin_path);
    s.plain_bulletin_path = std::move(config.plain_bulletin_path);
}

// Its lines up to the most any layout reads.
std::vector<Bytes> drop_file_lines(Files& files, int file) {
    std::vector<Bytes> lines;
    // The count is tested first, so a long file is read no further than the limit. A short file
    // gives a shorter list, not one filled up with empty lines.
    while (lines.size() < kDropFileLines && !files.end_of_file(file))
        lines.push_back(files.read_text_line(file));
    return lines;
}

// Fills s.call from the drop file named by the configuration, so read_config must have run. A
// handle the board passes on is taken over here, before set_up_line opens the line.
void read_drop_file(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    // Declared outside the block because the file is opened under one location number and closed
    // under another.
    int file;
    {
        LocationScope scope(door, location::kDropFileRead);
        if (s.drop_file_path.empty()) {
            startup_step(door, "the drop file");
            startup_reason(
                door, code::kBadFileName,
                "line 4 of " + config_named(door) + " is empty: name the drop file there");
        } else {
            startup_step(door, "drop file " + path_named(door.platform, s.drop_file_path) +
                                   ", named on line 4 of " + config_named(door));
        }
        file = p.files().open_input(s.drop_file_path);
        std::vector<Bytes> lines = drop_file_lines(p.files(), file);
        Bytes why;
        // A non-zero code ends the start-up: with the reader's own explanation when it gave one,
        // otherwise with the bare code.
        if (int e = read_drop_file(s.drop_file_path, lines, s.call, why)) {
            if (!why.empty()) refuse_at_startup(door, e, why);
            p.fail(e);
        }
        // A line the board hands over open is the call's line.
        if (handed_over(s.call))
            p.line().use_handle(s.call.handle, s.call.line == CallLine::Telnet);
    }
    LocationScope scope(door, location::kLineSetUp);
    p.files().close_file(file);
}

// The port name and its speed and framing come from the drop file; the
// machine says which line it tried when it gets that far.
void describe_line_step(Door& door) {
    // Opens nothing. It records a reason for each error code the opening may end with, worded for
    // the kind of line, so it has to run before set_up_line.
    const DoorState& s = door.state;
    Bytes from = "drop file " + quoted_value(s.drop_file_path);
    startup_line_step(
        door, "the caller's line " + quoted_value(s.call.port) + " (line 1 of " + from + ")");
    startup_reason(door, code::kBadFileName,
                   "use COM0:, COM1: or COM2: on line 1 and 7 or 8 on line 3 of the drop file, "
                   "and NO or a speed the line can take on line 5 of the configuration file");
    if (s.call.line == CallLine::Telnet) {
        startup_reason(door, code::kPathFileAccess,
                       "not a socket, as comm type 2 (telnet) on line 1 of the DOOR32.SYS says");
    }
    if (handed_over(s.call)) {
        startup_reason(door, code::kBadFileNumber,
                       "not open: the board must leave the descriptor on line 2 of the "
                       "DOOR32.SYS open (not close-on-exec) when it starts the door");
    } else {
        startup_reason(door, code::kBadFileNumber,
                       "not open: the board must leave it open (not close-on-exec) when it "
                       "starts the door");
    }
}

}  // namespace

// Each open, read and close goes through run, which must make the call it is given: the lambdas
// fill file and lines by reference, and a skipped call would leave them at 0 or empty.
DoorConfig read_door_config(Platform& p, std::string_view path, const ConfigStepRunner& run) {
    std::array<Bytes, kDoorConfigLines> lines;
    int file = 0;
    run(ConfigStep::Open, 0, file, [&] { file = p.files().open_input(path); });
    for (int n = 1; n <= kDoorConfigLines; ++n) {
        run(ConfigStep::ReadLine, n, file,
            [&] { lines[static_cast<std::size_t>(n - 1)] = p.files().read_text_line(file); });
    }
    run(ConfigStep::Close, 0, file, [&] { p.files().close_file(file); });
    return {lines[0], lines[3], lines[4], lines[5], lines[6]};
}

// The layout's name is set from the path alone, so it is filled in even when the file cannot be
// opened.
int read_drop_file_for_check(Platform& p, std::string_view path, Call& call, Bytes& layout,
                             Bytes& why) {
    layout = Bytes(drop_file_layout(path));
    why.clear();
    if (path.empty()) return code::kBadFileName;
    std::vector<Bytes> lines;
    try {
        int file = p.files().open_input(path);
        lines = drop_file_lines(p.files(), file);
        p.files().close_file(file);
    } catch (const PlatformError& e) {
        // The failure may come between open and close, where the file's number is out of reach, so
        // all files of p are closed.
        p.close_all_files();
        return e.code;
    }
    return read_drop_file(path, lines, call, why);
}

void init_door_state(Door& door) {
    DoorState& s = door.state;
    Platform& p = door.platform;
    door.location = location::kStartUp;
    s.door_name = kDoorName;
    s.door_version = kDoorVersion;
    p.console().clear_screen();
    s.command_line = p.command_tail();
    // LOCAL in any letter case; a configuration path is kept as it was typed.
    if (s.command_line != "LOCAL") {
        Bytes typed = p.command_text();
        std::size_t start = typed.find_first_not_of(" \t");
        s.command_line = start == Bytes::npos ? Bytes{} : typed.substr(start);
    }
    // The option is cut off the command line: "--rlogin door.cfg" leaves "door.cfg", and
    // "--rlogin" alone leaves it empty, which the next test catches.
    bool rlogin = take_rlogin_option(s.command_line);
    door.rlogin = rlogin;
    // Start-up does not stop here. Local mode keeps later steps off the modem line, and
    // read_config then records the empty command line as the reason.
    if (s.command_line.empty()) {
        p.console().write_line("");
        p.console().write_line("Invalid command line parameters.");
        s.local_mode = true;
    }
    p.console().set_color(13, 0);
    install_error_handler(door);
    // The connection first: a failure from here on is told to the caller.
    if (rlogin && !s.command_line.empty()) open_rlogin_line(door);
    read_line_settings(door);
    if (s.command_line == "LOCAL") {
        s.local_mode = true;
        s.user_name = "SysOp";
        s.speed_text = "Local";
        s.call.minutes = 999;
        s.bbs_name = "Your Computer";
        enable_ansi(door);
    } else if (rlogin) {
        // The line is already open on this route, so the locked speed read now played no part in
        // opening it. The caller's data come from the handshake instead of a drop file.
        read_config(door);
        start_rlogin_call(door);
    } else {
        read_config(door);
        read_drop_file(door);
        hold_drop_file_node(door);
        LocationScope scope(door, location::kLineSetUp);
        s.user_name = s.call.caller;
        // A local call from the board still has its drop file read and its node held, but no line
        // is opened.
        if (s.call.line == CallLine::Local) {
            s.local_mode = true;
            s.speed_text = "Local";
            s.port_name = "COM0:";
            p.local_logon();
            check_door_folder(door);
        } else {
            check_door_folder(door);
            describe_line_step(door);
            set_up_line(door);
            set_up_caller_terminal(door);
        }
    }
    // The empty step ends the start-up descriptions, so that a later error is not put down to the
    // last step recorded.
    startup_step(door, {});
    door.location = location::kOnLine;
    s.carriage_return = "\r";
    s.line_feed = "\n";
    s.form_feed = Bytes{kFormFeed};
    // Nothing from here to the caller's time serves the keys: a key pressed
    // meanwhile runs once that time is set.
    trap_sysop_key(door);
    trap_time_keys(door);
    // A caller who stops reading still runs out of time.
    p.on_line_stalled([&door] { check_time_limit(door); });
    // The blank wipes the character and the second move puts the cursor back on its place; the
    // caller's terminal gets the same with plain backspaces.
    s.local_backspace = Bytes{kCursorLeft, ' ', kCursorLeft};
    s.remote_backspace = "\b \b";
    // Taken after the line, the handshake and the drop file are done, so the time they took is not
    // charged to the caller.
    s.start_time = seconds_since_midnight(door);
    // One minute is held back: a start at 36000 with 60 minutes gives 36000 + 3600 - 60 = 39540.
    // The sum is not wrapped at midnight, so a start at 86000 gives 89540, more than a day's 86400
    // seconds.
    s.leave_time = static_cast<float>(static_cast<double>(s.start_time) + s.call.minutes * 60 - 60);
    open_console_watch(door);
}

void start_door(Door& door, const Application& application) {
    init_door_state(door);
    // Set only once init_door_state has returned, so a failure during start-up still finds it
    // unset.
    door.application_started = true;
    application(door);
    exit_door(door);
}

}  // namespace kypran
