/*
 * Keeps the caller's time on one scale: seconds since midnight of the first clock reading, which
 * leave_time shares. The first reading fixes a day, a time of day and an elapsed count; later ones
 * only add elapsed time. Minutes left, the warnings, the limit and the status field all come from
 * comparing such a reading with leave_time. The header's inline steps filter out the frequent
 * cases, and the functions here do the rest, remembering in the door what was last read and shown.
 */
#include "door/caller_time.h"

#include <cmath>

#include "door/caller_line.h"
#include "door/exits.h"
#include "door/locations.h"
#include "door/output.h"
#include "door/palette.h"
#include "door/sysop_console.h"

namespace kypran {

namespace {

constexpr float kTimeKeySeconds = 300;
constexpr int kBarForeground = 1, kBarBackground = 15;
constexpr int kFieldRow = 24, kFieldColumn = 73;
// The field may run to the last column of its row, never past it.
constexpr std::size_t kFieldWidth = 8;
// Row 25 holds a blank, the name and a blank from column 9 on.
constexpr std::size_t kMaxShownName = 70;

// 29 February 2000 gives 730484 and 1 March 2000 gives 730485: January and February count as the
// last months of the year before.
long day_number(const LocalTime& t) {
    // Days since 1 March of year 0, so leap days fall at the end of a year.
    long y = t.year - (t.month <= 2 ? 1 : 0);
    // Division rounds towards zero, so negative years are shifted first to round down: year -1
    // falls in era -1 with yoe 399, never a negative yoe.
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long m = t.month;
    // Five months from March have 153 days, and the integer division spreads them as 31, 30, 31,
    // 30, 31. For 1 April m - 3 is 1, and (153 + 2) / 5 is 31 days.
    long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

// The date of a day_number.
LocalTime date_of_day(long day) {
    long era = (day >= 0 ? day : day - 146096) / 146097;
    long doe = day - era * 146097;
    // The terms take the leap days out before dividing by 365. On the last day of an era, 146096,
    // they give 146096 - 100 + 4 - 1 = 145999, so year 399; without the last term it would be 400.
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    LocalTime t;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Months 10 and 11 counted from March are January and February, which belong to the next
    // calendar year.
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
}

void write_field(Door& door, const Bytes& text) {
    Platform& p = door.platform;
    p.console().locate(kFieldRow, kFieldColumn, 0);
    p.console().set_color(kBarForeground, kBarBackground);
    p.console().write_text(text);
}

}  // namespace

float first_seconds_since_midnight(Door& door) {
    LocationScope scope(door, location::kStartUp);
    Clock& clock = door.platform.clock();
    LocalTime t = clock.local_time();
    // Until this is set, a negative first_day sends every inline reading here; call_start also
    // takes it to mean that there is no reading yet.
    door.first_day = day_number(t);
    door.first_seconds = static_cast<float>(t.hour * 3600L + t.minute * 60L + t.second);
    door.first_elapsed_ms = clock.elapsed_ms();
    return seconds_since_midnight_at(door, clock.elapsed_ms());
}

float seconds_since_midnight_at(Door& door, std::int64_t ms) {
    // The time of day of the first reading, moved on by the time elapsed since:
    // a change of the wall clock (daylight saving) never shortens a call, and
    // counting goes on past midnight.
    door.last_elapsed_ms = ms;
    std::int64_t elapsed = ms - door.first_elapsed_ms;
    // Part seconds are dropped: a first reading of 86390 and 25999 ms elapsed give 86415. A float
    // holds whole numbers exactly up to 16777216, far longer than a call.
    auto reading = static_cast<float>(static_cast<double>(door.first_seconds) +
                                      static_cast<double>(elapsed / 1000));
    door.last_seconds = reading;
    return reading;
}

bool call_start(const Door& door, LocalTime& start) {
    if (door.first_day < 0 || door.first_seconds < 0) return false;
    auto seconds = static_cast<long>(door.first_seconds);
    // Whole days are carried into the date before the time of day is split: 90000 seconds is
    // 01:00:00 on the next day.
    start = date_of_day(door.first_day + seconds / 86400);
    seconds %= 86400;
    start.hour = static_cast<int>(seconds / 3600);
    start.minute = static_cast<int>(seconds / 60 % 60);
    start.second = static_cast<int>(seconds % 60);
    return true;
}

double minutes_left(Door& door) {
    return minutes_left(door, seconds_since_midnight(door));
}

double minutes_left(const Door& door, float now) {
    // Rounds down, not towards zero: 59 seconds left is 0 minutes, and one second past the leave
    // time is already -1.
    return std::floor((static_cast<double>(door.state.leave_time) - now) / 60);
}

std::int64_t ms_until_past(Door& door, float deadline) {
    float now = seconds_since_midnight(door);
    if (now > deadline) return 0;
    // The reading moves on by one at each whole second of elapsed time.
    std::int64_t into_second = (door.last_elapsed_ms - door.first_elapsed_ms) % 1000;
    // With a deadline of 100, a reading of 98 and 400 ms into the second, this gives 3 * 1000 -
    // 400 = 2600 ms, when the reading becomes 101. A reading equal to the deadline is not yet past
    // it, hence the 1 added.
    auto seconds = static_cast<std::int64_t>(
        std::floor(static_cast<double>(deadline) - static_cast<double>(now)) + 1);
    return seconds * 1000 - into_second;
}

void refresh_time_left(Door& door) {
    refresh_time_left(door, seconds_since_midnight(door));
}

void redo_time_left(Door& door, float now) {
    LocationScope scope(door, location::kOnLine);
    DoorState& s = door.state;
    Platform& p = door.platform;
    // Printed at every line: the words are made again only when the minutes change.
    bool same_reading = !door.time_left_text.empty() && now == door.time_left_now &&
                        s.leave_time == door.time_left_leave;
    if (!same_reading) {
        double m = minutes_left(door, now);
        door.time_left_now = now;
        door.time_left_leave = s.leave_time;
        if (door.time_left_text.empty() || m != door.time_left_minutes) {
            door.time_left_minutes = m;
            door.time_left_text = number_text(m);
            // Told only when the minutes differ from the last ones worded, not at every tick.
            tell_watcher(door);
        }
    }
    const Bytes& t = door.time_left_text;
    door.time_left_shown = true;
    // The words may be new to the cache yet already on the screen, as after draw_status_bar; then
    // the console is left alone.
    if (t == s.shown_time_left) return;
    int row = p.console().cursor_row();
    int column = p.console().cursor_column();
    // The field's row lies outside the scrolling window of rows 1 to 23, so the window is widened
    // for the write, then narrowed again and the cursor put back.
    p.console().set_text_window(1, 24);
    // Blanks go first so that a shorter number does not leave the end of a longer one behind it.
    write_field(door, "     ");
    write_field(door, t.substr(0, kFieldWidth));
    p.console().set_text_window(1, 23);
    p.console().locate(row, column, 1);
    s.shown_time_left = t;
    p.console().set_color(14, 0);
}

void check_time_limit(Door& door) {
    check_time_limit(door, seconds_since_midnight(door));
}

void time_limit_reached(Door& door) {
    LocationScope scope(door, location::kScreens);
    time_limit_exit(door);
}

void warn_of_time(Door& door, float now) {
    DoorState& s = door.state;
    LocationScope scope(door, location::kScreens);
    double m = minutes_left(door, now);
    // One warning for each minute figure: with 170 seconds left it says 2, then stays silent until
    // fewer than 120 are left and the figure is 1.
    if (m == s.last_warned_minutes) return;
    Bytes w = "** You have" + number_text(m) + " minutes remaining! **";
    door.platform.console().write_line(w);
    s.last_warned_minutes = static_cast<float>(m);
    send_to_caller(door, w + s.line_feed);
    send_to_caller(door, "\a");
    end_line(door);
}

void draw_status_bar(Door& door) {
    LocationScope scope(door, location::kScreens);
    DoorState& s = door.state;
    Platform& p = door.platform;
    p.console().set_text_window(1, 25);
    p.console().clear_screen();
    p.console().locate(24, 1, 0);
    p.console().set_color(kBarForeground, kBarBackground);
    p.console().write_text(Bytes(80, ' '));
    s.shown_time_left = number_text(minutes_left(door));
    // Makes the next refresh go through redo_time_left, even with an unchanged reading and leave
    // time.
    door.time_left_shown = false;
    Bytes title = s.door_name + " " + s.door_version;
    // A title of 20 characters starts at column (80 - 20) / 2 + 2 = 32.
    int title_column =
        static_cast<int>(std::floor((80.0 - static_cast<double>(title.size())) / 2 + 2));
    p.console().locate(24, 2);
    p.console().write_text("Baud:");
    p.console().tab_to(8);
    p.console().write_text("(" + s.speed_text + ")");
    p.console().tab_to(title_column);
    p.console().write_text(title);
    p.console().tab_to(64);
    p.console().write_text("Timeleft:");
    // The label fills columns 64 to 72, so the number starts at column 73, where write_field later
    // redraws it.
    p.console().write_line(s.shown_time_left.substr(0, kFieldWidth - 1) + " ");
    p.console().locate(25, 1);
    p.console().set_color(kBarForeground, kBarBackground);
    p.console().write_text(Bytes(79, ' '));
    p.console().locate(25, 8);
    p.console().write_text("[" + Bytes(27, '*') + "]");
    p.console().locate(25, 2);
    p.console().write_text("User: ");
    p.console().locate(25, 9);
    // Written over the asterisks and before the key labels, so the labels from column 41 on stay
    // readable over a long name.
    p.console().write_text(" " + s.user_name.substr(0, kMaxShownName) + " ");
    p.console().locate(25, 41);
    p.console().write_text("[F1]=TimeUp");
    p.console().locate(25, 56);
    p.console().write_text("[F2]=TimeDn");
    p.console().locate(25, 70);
    p.console().write_text("[F10]=BBS");
    p.console().locate(25, 80);
    p.console().write_text(" ");
    p.console().set_text_window(1, 23);
    show(door, Bytes(79, ' '), TextColor::Yellow);
    end_line(door);
    p.console().locate(1, 1, 1);
}

void time_up(Door& door) {
    LocationScope scope(door, location::kScreens);
    // The changed leave time no longer matches the remembered one, so the refresh works out the
    // minutes again even within the same second.
    door.state.leave_time += kTimeKeySeconds;
    refresh_time_left(door);
}

void time_down(Door& door) {
    LocationScope scope(door, location::kScreens);
    door.state.leave_time -= kTimeKeySeconds;
    refresh_time_left(door);
}

void trap_time_keys(Door& door) {
    // Both handlers hold a reference to door, which must outlive the trapping of the keys.
    door.platform.keys().on_function_key(TrappedKey::F2, [&door] { time_down(door); });
    door.platform.keys().on_function_key(TrappedKey::F1, [&door] { time_up(door); });
}

}  // namespace kypran
