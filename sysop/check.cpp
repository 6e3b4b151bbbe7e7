/*
 * Looks over a door's setup before any call and writes a line for each finding, then returns an
 * exit status. check_door runs the steps in a fixed order, because each one feeds the next: the
 * configuration names the drop file, and the drop file names the port whose line is tried. Steps
 * whose input could not be read are left out, while the folder and the named settings are looked
 * at regardless. The steps share one Report through Checked, and a single fix line is enough to
 * make the result 1.
 */
#include "sysop/check.h"

#include <array>
#include <vector>

#include "core/rlogin_session.h"
#include "core/terminal_translation.h"
#include "door/caller_terminal.h"
#include "door/door_files.h"
#include "door/serial_line.h"
#include "door/startup.h"
#include "door/startup_failure.h"
#include "sysop/upkeep.h"

namespace kypran::check {

namespace {

// The node claims of calls the board gives no node (rlogin, some drop files).
constexpr std::string_view kNodeLockName = "NODES.LCK";
// Bounds the text's length, not its value: 99999 passes, while 100000 is refused, and so is 000060
// with its six digits.
constexpr std::size_t kMaxMinutesDigits = 5;

// Writes each finding straight to the stream and remembers only whether one of them was a fix.
// passed_ goes from true to false and never back, so a later ok cannot hide an earlier failure.
class Report {
  public:
    explicit Report(std::ostream& out) : out_(out) {}
    void ok(std::string_view what, std::string_view detail) {
        out_ << "ok   " << what << ": " << detail << '\n';
    }
    void fix(std::string_view what, std::string_view change) {
        passed_ = false;
        out_ << "fix  " << what << ": " << change << '\n';
    }
    bool passed() const { return passed_; }

  private:
    std::ostream& out_;
    bool passed_ = true;
};

// Holds references only, so the Platform and the Report must outlive it; check_door keeps both
// alive for the whole run.
struct Checked {
    Platform& p;
    Report& report;
};

Bytes user_words(const Platform& p) {
    return "the door's user" + user_named(p);
}

// The DoorConfig's seven lines, or nothing when it cannot be read whole.
std::optional<DoorConfig> check_config(Checked& c, std::string_view path) {
    Bytes what = "configuration file " + path_named(c.p, path);
    if (path.empty()) {
        c.report.fix("the command line", "give the path of the door's configuration file");
        return std::nullopt;
    }
    int at_line = 0;
    try {
        DoorConfig config = read_door_config(
            c.p, path, [&](ConfigStep step, int line, int, const std::function<void()>& call) {
                at_line = step == ConfigStep::ReadLine ? line : 0;
                call();
            });
        c.report.ok(what, "its 7 lines read");
        return config;
    } catch (const PlatformError& e) {
        // The exception may have left the configuration file open. Later checks still run after
        // this failure, so they must not inherit it.
        c.p.close_all_files();
        if (at_line > 0) {
            c.report.fix(what, "it ends before line " + std::to_string(at_line) +
                                   ": give it all 7 lines (2 and 3 may be empty)");
        } else {
            c.report.fix(what, "cannot be read: " + upkeep::code_text(e.code));
        }
    }
    return std::nullopt;
}

// The digit test refuses text such as "+9600" whatever value text_value gives it. The value must
// then be one for which at least one of the two speed functions has a text.
bool speed_the_line_takes(const Bytes& text) {
    double value = text_value(text);
    return !text.empty() && text.find_first_not_of("0123456789") == Bytes::npos &&
           (!caller_speed_text(value).empty() || !fast_speed_text(value).empty());
}

void check_config_lines(Checked& c, const DoorConfig& config, bool rlogin) {
    Report& r = c.report;
    r.ok("line 1, the board's name", config.bbs_name.empty()
                                         ? Bytes("empty (the goodbye names no board)")
                                         : quoted_value(config.bbs_name));
    if (rlogin) {
        r.ok("line 4, the drop file", "not read for an rlogin call");
    } else if (config.drop_file_path.empty()) {
        r.fix("line 4, the drop file", "empty: name the board's drop file (DOOR.SYS, ...)");
    } else {
        r.ok("line 4, the drop file", quoted_value(config.drop_file_path));
    }
    // Upper-cased so that "no" is taken as NO. The fix message quotes the line as it was written,
    // not this copy.
    Bytes speed = upper_case(config.locked_speed);
    if (speed == "NO") {
        r.ok("line 5, the port's speed", "NO: the caller's speed");
    } else if (speed_the_line_takes(speed)) {
        r.ok("line 5, the port's speed", "locked at " + speed);
    } else {
        r.fix("line 5, the port's speed",
              quoted_value(config.locked_speed) +
                  " is neither NO nor a speed (300, 1200, 2400, 9600, 19200, 38400, 57600, "
                  "115200, 230400)");
    }
    // Both bulletins go through the same tests. The tuples hold pointers into config, so the paths
    // are not copied, and the number is used only to name the line in the report.
    for (const auto& [line, name, path] :
         {std::tuple{6, "the ANSI bulletin", &config.ansi_bulletin_path},
          std::tuple{7, "the plain bulletin", &config.plain_bulletin_path}}) {
        Bytes what = "line " + std::to_string(line) + ", " + name;
        if (path->empty()) {
            r.fix(what, "empty: name the file the door writes");
        } else if (int e = c.p.may_write(*path)) {
            r.fix(what, path_named(c.p, *path) + ": " + user_words(c.p) + " may not write it (" +
                            upkeep::code_text(e) + ")");
        } else {
            r.ok(what, path_named(c.p, *path) + ", writable");
        }
    }
}

// There is no default case, so a compiler can warn when a new colour is added without words for
// it. Unset leaves the switch and gets the text at the end.
Bytes color_words(CallColor color) {
    switch (color) {
        case CallColor::Ansi:
            return "ANSI colour";
        case CallColor::Plain:
            return "no colour";
        case CallColor::Unset:
            break;
    }
    return "colour not said";
}

// Drops one leading blank from number_text's result, so that " 9600" reads as "9600" inside a
// sentence. Text that begins with anything else, a minus sign for instance, is kept whole.
Bytes number(double value) {
    Bytes text = number_text(value);
    return text.empty() || text.front() != ' ' ? text : text.substr(1);
}

// The drop file as a call would read it, or nothing.
std::optional<Call> check_drop_file(Checked& c, const Bytes& path) {
    Bytes what = "drop file " + path_named(c.p, path);
    Call call;
    Bytes layout, why;
    if (int e = read_drop_file_for_check(c.p, path, call, layout, why)) {
        c.report.fix(what, (why.empty() ? upkeep::code_text(e) : why) +
                               (e == code::kFileNotFound
                                    ? ": the board writes it for each call; check line 4"
                                    : ""));
        return std::nullopt;
    }
    // Values the drop file may leave out are worded, not shown as numbers: 0 data bits becomes
    // "not said", and a call without a node gets no node part at all.
    Bytes values =
        layout + ": port " + quoted_value(call.port) + ", speed " + number(call.speed) + ", " +
        (call.data_bits == 0 ? Bytes("data bits not said")
                             : number(call.data_bits) + " data bits") +
        ", caller " + quoted_value(call.caller) + ", " + number(call.minutes) + " minutes, " +
        color_words(call.color) + (call.node ? ", node " + std::to_string(*call.node) : Bytes{});
    c.report.ok(what, values);
    return call;
}

void check_folder(Checked& c) {
    Bytes what = c.p.folder().empty() ? Bytes("the door's folder")
                                      : "the door's folder " + quoted_value(c.p.folder());
    Bytes refused;
    // Refusals are collected, not reported one by one, so a single fix line lists them with their
    // codes. The ok text below spells out the four names by hand, so a name added here has to be
    // added there too.
    for (std::string_view name : {kDatabaseName, kErrorLogName, kCallLogName, kNodeLockName}) {
        if (int e = c.p.may_write(name)) {
            refused +=
                (refused.empty() ? "" : ", ") + Bytes(name) + " (" + upkeep::code_text(e) + ")";
        }
    }
    if (refused.empty()) {
        c.report.ok(what,
                    user_words(c.p) + " may write BBS.DAT, DPERR.LOG, CALLS.LOG and NODES.LCK");
    } else {
        c.report.fix(what, user_words(c.p) + " may not write " + refused +
                               ": give the user the folder, or write access to it and its files");
    }
}

// Local calls and lines handed over open end in the switch with an ok, since nothing can be opened
// for them at this point. Rlogin and Port go on to the port's name.
void check_line(Checked& c, const LineCheck& line_check, const Call& call) {
    Bytes what = quoted_value(call.port) + "'s line";
    switch (call.line) {
        case CallLine::Local:
            c.report.ok(what, "a local logon: no line");
            return;
        case CallLine::Handle:
        case CallLine::Telnet:
            c.report.ok(what, "handed over open by the board (descriptor " +
                                  std::to_string(call.handle) +
                                  "): looked at when the board starts the door");
            return;
        case CallLine::Rlogin:
        case CallLine::Port:
            break;
    }
    // The name must match exactly, colon included: "COM2:" gives 2, while "COM2" gives 0 and is
    // reported as a fix.
    int port = call.port == "COM1:" ? 1 : call.port == "COM2:" ? 2 : 0;
    if (port == 0) {
        c.report.fix(what, "use COM0:, COM1: or COM2: on line 1 of the drop file");
        return;
    }
    std::string setting = port == 2 ? "KYPRAN_COM2" : "KYPRAN_COM1";
    std::string value = c.p.setting(setting);
    std::string said;
    // When line_check holds no function the line counts as good and said stays empty. Otherwise
    // the call fills said, which both messages use.
    int e = line_check ? line_check(port, value, said) : 0;
    if (e == 0) {
        c.report.ok(what, said);
    } else {
        c.report.fix(what, said + ": " + upkeep::code_text(e));
    }
}

void check_rlogin_settings(Checked& c) {
    Report& r = c.report;
    Bytes minutes = c.p.setting("KYPRAN_MINUTES");
    if (minutes.empty()) {
        r.ok("KYPRAN_MINUTES", "not set: 60 minutes a call");
    } else if (minutes.size() > kMaxMinutesDigits ||
               minutes.find_first_not_of("0123456789") != Bytes::npos) {
        r.fix("KYPRAN_MINUTES", quoted_value(minutes) + " is not a whole number of minutes");
    } else {
        r.ok("KYPRAN_MINUTES", minutes + " minutes a call");
    }
    Bytes peers = c.p.setting("KYPRAN_RLOGIN_PEERS");
    // Thrown away after the check: parse is called only for its verdict and for the reason it
    // leaves in why.
    PeerList list;
    std::string why;
    if (peers.empty()) {
        r.ok("KYPRAN_RLOGIN_PEERS", "not set: calls from this machine (loopback) only");
    } else if (!list.parse(peers, why)) {
        r.fix("KYPRAN_RLOGIN_PEERS",
              quoted_value(peers) + ": give addresses and prefixes, comma separated (" + why + ")");
    } else {
        r.ok("KYPRAN_RLOGIN_PEERS", quoted_value(peers));
    }
    Bytes secret = c.p.setting("KYPRAN_RLOGIN_SECRET");
    // An empty text alone cannot tell an unset secret from one set to nothing, and the two have
    // opposite results. This test must come before the plain test for empty, which would report an
    // ok.
    if (secret.empty() && c.p.setting_is_set("KYPRAN_RLOGIN_SECRET")) {
        r.fix("KYPRAN_RLOGIN_SECRET",
              "set but empty, which every call is refused for: unset it for no secret, or give "
              "the gateways' client-user name");
    } else if (secret.empty()) {
        r.ok("KYPRAN_RLOGIN_SECRET", "not set: any gateway's client-user name is taken");
    } else if (has_controls(secret) || secret.size() > kMaxHandshakeField) {
        r.fix("KYPRAN_RLOGIN_SECRET",
              "no handshake can match it: use printable characters, at most " +
                  std::to_string(kMaxHandshakeField));
    } else {
        // Never shown: it is a secret.
        r.ok("KYPRAN_RLOGIN_SECRET", "set (" + std::to_string(secret.size()) + " characters)");
    }
}

// The caller's terminal and telnet, as a call reads them at start-up.
void check_line_settings(Checked& c, bool rlogin) {
    Report& r = c.report;
    Bytes terminal = c.p.setting("KYPRAN_TERMINAL");
    TerminalKind kind;
    if (terminal.empty()) {
        r.ok("KYPRAN_TERMINAL", "not set: the terminal type a telnet client tells, else bbs");
    } else if (!parse_terminal_kind(terminal, kind)) {
        r.fix("KYPRAN_TERMINAL",
              quoted_value(terminal) + " ends every call: give bbs, ansi or utf8");
    } else {
        r.ok("KYPRAN_TERMINAL", quoted_value(terminal));
    }
    // An rlogin call never speaks telnet, and does not look at the setting.
    if (rlogin) return;
    Bytes telnet = c.p.setting("KYPRAN_TELNET");
    if (telnet.empty()) {
        r.ok("KYPRAN_TELNET", "not set: telnet when the drop file says so or the line is a socket");
    } else if (!telnet_value(telnet)) {
        r.fix("KYPRAN_TELNET", quoted_value(telnet) + " ends every call: give on or off");
    } else {
        r.ok("KYPRAN_TELNET", quoted_value(telnet));
    }
}

}  // namespace

int check_door(Platform& p, const LineCheck& line, std::string_view path, bool rlogin,
               std::ostream& out) {
    Report report(out);
    Checked c{p, report};
    std::optional<DoorConfig> config = check_config(c, path);
    // An unreadable configuration thus gives one fix line, not a string of follow-on errors about
    // its lines.
    if (config) check_config_lines(c, *config, rlogin);
    check_folder(c);
    check_line_settings(c, rlogin);
    if (rlogin) {
        check_rlogin_settings(c);
    } else if (config && !config->drop_file_path.empty()) {
        if (std::optional<Call> call = check_drop_file(c, config->drop_file_path)) {
            check_line(c, line, *call);
        }
    }
    return report.passed() ? 0 : 1;
}

}  // namespace kypran::check
