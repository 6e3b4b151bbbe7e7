// The one record of the running door, and the context that every operation
// of the door and of the application it runs shares.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/terminal_translation.h"
#include "core/text_value.h"
#include "door/call.h"
#include "platform/platform.h"

namespace kypran {

inline constexpr std::string_view kDoorName = "KYPRAN";
inline constexpr std::string_view kDoorVersion = "2.1  beta";

constexpr int kColorCount = 21;

struct DoorState {
    // identity and mode
    Bytes door_name;
    Bytes door_version;
    Bytes command_line;
    bool local_mode = false;

    // caller, board and configuration
    Bytes user_name;
    Bytes bbs_name;
    Bytes speed_text;
    // The call as the drop file (or an rlogin client) describes it; in LOCAL
    // mode only its minutes, 999.
    Call call;
    Bytes drop_file_path;
    Bytes locked_speed;
    Bytes ansi_bulletin_path;
    Bytes plain_bulletin_path;

    // serial line: the port the drop file names
    Bytes port_name;

    // control texts, set at start-up. Line input compares the Enter key with
    // its byte, not carriage_return, so that a read before they are set (a
    // page pause while a start-up failure is told) still ends at Enter.
    Bytes carriage_return;
    Bytes line_feed;
    Bytes form_feed;
    Bytes local_backspace;
    Bytes remote_backspace;

    // time, in seconds since midnight of the day the door started. Single
    // precision, like every clock reading: the leave time is a float sum of
    // the start and the call's minutes (any size text_value gives), and
    // the minutes left, the warnings and the limit are worked out from it.
    float start_time = 0;
    float leave_time = 0;

    // output, colour, input, time and exits
    Bytes out_text;
    bool no_newline = false;
    // One of color_strings (filled once, at start-up, before anything is
    // printed), so a piece's colour is never copied.
    std::string_view pending_color;
    // A count, compared exactly with the page length, which may be a
    // fraction (21.5 is never reached) or negative (never paused).
    float line_count = 0;
    bool nonstop = false;
    std::array<Bytes, kColorCount> color_strings{};
    Bytes input_line;
    Bytes type_ahead;
    Bytes input_timeout_text;
    Bytes shown_time_left;
    float last_warned_minutes = 0;  // as minutes left gives them, rounded to float
    std::int16_t in_error = 0;
};

// How the run ended; the exit that ran last decides.
enum class ExitKind { None, Normal, Inactivity, CarrierLost, SysopKey, TimeLimit, RuntimeError };

struct Door {
    explicit Door(Platform& p) : platform(p) {}
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    DoorState state;
    Platform& platform;

    // Location number of the step running now, reported with a failure.
    int location = 0;
    // The last run of one piece again and again (show_same), as made.
    struct SameRun {
        Bytes text, color;
        int times = 0;
        Bytes local, caller;
    } same_run;
    ExitKind ended_by = ExitKind::None;
    // The failure the error handler is telling, with its location number.
    struct Failure {
        int code = 0;
        int location = 0;
        // Its DPERR.LOG line was written; else the code that stopped it.
        bool logged = false;
        int log_code = 0;
    } failure;
    // Day of the door's first clock reading; later days add 86400 seconds.
    long first_day = -1;
    // The first and the latest clock readings, in seconds since midnight of
    // first_day: the call's start and its length for the call log.
    float first_seconds = -1;
    float last_seconds = 0;
    // The elapsed-time reading taken with the first: later readings are the
    // first moved on by the time elapsed, whatever the wall clock does.
    std::int64_t first_elapsed_ms = 0;
    // The elapsed-time reading behind last_seconds: many lines come by
    // within one tick of the clock, and they need no arithmetic again.
    std::int64_t last_elapsed_ms = -1;
    // Start-up is done: the application's first screen is on.
    bool application_started = false;
    bool in_page_pause = false;
    // The serial port was opened: its modem lines are the door's to hand back,
    // also after the port itself is closed.
    bool line_opened = false;
    // The line opened has modem lines of its own (a serial port, a modem),
    // as the machine found when it opened it; a socket has none.
    bool modem_lines = false;
    // The SysOp sent the caller back: the farewell must not wait for a CTS
    // that may never rise.
    bool sysop_leaving = false;
    // What the door still owes once the call ends, whatever ends it (a
    // stored listing's bulletins): the exit does it before it closes the
    // files, sending nothing more to the caller.
    struct Owed {
        std::function<void()> work;  // empty: nothing is owed
        // The work's own file steps run now: a failure there is the work's
        // own, and it is not tried again on the way out.
        bool in_step = false;
        // An exit is doing it: a failure is logged and the exit goes on.
        bool paying = false;
    } owed;
    // The minutes last put into words for the status bar, and those words.
    double time_left_minutes = 0;
    Bytes time_left_text;
    // The clock reading and leave time those minutes came from: the same two
    // give the same minutes.
    float time_left_now = 0;
    float time_left_leave = 0;
    // Those words are the ones shown (state.shown_time_left), as last compared.
    bool time_left_shown = false;
    // The SysOp's settings for the caller's line: the terminal (none: guessed
    // from telnet) and telnet on or off (none: the line tells).
    std::optional<TerminalKind> terminal_setting;
    std::optional<bool> telnet_setting;
    // What start-up works on, for the SysOp's plain line should it fail there
    // (door/startup_failure.h): the thing and where it was named, whether it
    // is the opening of the line, and a reason for a failure of one code.
    struct {
        Bytes what;
        bool line = false;
        std::vector<std::pair<int, Bytes>> reasons;  // code, why
    } startup_step;
    // An rlogin call, and why it was refused or broken off before its first
    // screen (empty: it was not).
    bool rlogin = false;
    Bytes rlogin_peer;             // the connection's far end ("127.0.0.1")
    bool rlogin_answered = false;  // the handshake's answer (or a refusal) went out
    // Another live door held the drop file's node when this one started.
    bool node_shared = false;
    Bytes refusal;
};

// Sets the location number for a scope and puts the outer one back after it.
class LocationScope {
  public:
    LocationScope(Door& door, int location) : door_(door), saved_(door.location) {
        door.location = location;
    }
    ~LocationScope() { door_.location = saved_; }
    LocationScope(const LocationScope&) = delete;
    LocationScope& operator=(const LocationScope&) = delete;

  private:
    Door& door_;
    int saved_;
};

// True when output goes to a caller on an open line; false in the local modes,
// and before the port is open (a start-up failure is told on the local screen).
inline bool line_in_use(const Door& door) {
    const Platform& p = door.platform;  // a look that serves no keys
    return !door.state.local_mode && p.line().serial_is_open();
}

// True when output goes to a caller on a line with modem lines: there each
// piece waits for clear-to-send and meets the carrier check by itself, and
// nothing is held between pieces. The one answer everyone asks.
inline bool on_modem_lines(const Door& door) {
    return door.modem_lines && line_in_use(door);
}

// A whole number as the door shows it: a leading space when not negative.
Bytes number_text(double value);

}  // namespace kypran
