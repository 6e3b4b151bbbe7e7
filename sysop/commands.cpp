/*
 * Runs the SysOp's command line from one table that gives each command's names, argument limits
 * and function. run_sysop_command turns away the door's own command lines, looks up the first
 * word, lets misuse judge the rest, and only then calls the function with a Context of borrowed
 * references. The functions rely on that order: they index the arguments their minimum guarantees
 * without testing again, and refuse for themselves only what the table cannot express, such as a
 * malformed number. An exception that escapes a command closes the files and gives status 1.
 */
#include "sysop/commands.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <string_view>

#include "core/text.h"
#include "listing/listing_record.h"
#include "sysop/check.h"
#include "sysop/upkeep.h"

#ifndef KYPRAN_BUILD_VERSION
// Used when the build does not define the macro. A definition has to be a string literal, because
// run_version joins it to the literals beside it.
#define KYPRAN_BUILD_VERSION "unknown"
#endif

namespace kypran {

namespace {

// Kept by hand beside kCommands: a command added to the table shows up here only when it is
// written in as well. Both run_help and usage_error print it.
constexpr std::string_view kUsage =
    "Usage: kypran LOCAL\n"
    "       kypran DOORCFG\n"
    "       kypran --rlogin DOORCFG\n"
    "       kypran --list [FILE]\n"
    "       kypran --delete N [FILE]\n"
    "       kypran --bulletins DOORCFG [FILE]\n"
    "       kypran --check [--rlogin] DOORCFG\n"
    "       kypran --watch [NODE] | --who\n"
    "       kypran --help | --version\n";

// Begins with an empty line because run_help prints it directly after kUsage.
constexpr std::string_view kHelp =
    "\n"
    "A door for a bulletin-board system, with a listing of other boards.\n"
    "\n"
    "Running the door:\n"
    "  LOCAL                  you are the caller, on this terminal: no modem, no\n"
    "                         configuration (any letter case)\n"
    "  DOORCFG                a call from the board: the seven-line configuration file,\n"
    "                         which names the board's drop file (DOOR.SYS, DOOR32.SYS,\n"
    "                         DORINFOn.DEF or CHAIN.TXT)\n"
    "  --rlogin DOORCFG       a door server's call: the rlogin connection a board's\n"
    "                         gateway made, on standard input and output (started by\n"
    "                         systemd or xinetd; KYPRAN_RLOGIN_PEERS says who may call)\n"
    "\n"
    "The line behind COM1: or COM2: in DOOR.SYS is named by KYPRAN_COM1 or KYPRAN_COM2:\n"
    "  /dev/...               a serial port, USB serial adapter or pseudo-terminal\n"
    "                         (unset: /dev/ttyS0 for COM1, /dev/ttyS1 for COM2)\n"
    "  stdio                  the caller is on standard input and output\n"
    "  fd:N                   the caller is on open descriptor N (a socket or terminal)\n"
    "\n"
    "While a caller is in: F1 five minutes more, F2 five minutes less, F10 send the\n"
    "caller back to the board. Every call adds one line to CALLS.LOG.\n"
    "\n"
    "The SysOp's console of a running door, in the door's directory:\n"
    "  --watch [NODE]         show its screen live here and type for the SysOp (F1, F2,\n"
    "                         F10 too); Ctrl-] detaches, the call goes on. A newer\n"
    "                         watcher takes over from an older one\n"
    "  --who                  list the doors running here\n"
    "\n"
    "Listing upkeep, never for a caller (FILE: BBS.DAT in the current directory):\n"
    "  --list [FILE]          show the listings with their record numbers\n"
    "  --delete N [FILE]      remove listing N; the later ones move up one place\n"
    "  --bulletins DOORCFG [FILE]\n"
    "                         rewrite the two bulletins that DOORCFG names\n"
    "\n"
    "Before the first call:\n"
    "  --check [--rlogin] DOORCFG\n"
    "                         check the door's settings, files, folder and line (a door\n"
    "                         server's with --rlogin), with no caller and writing\n"
    "                         nothing: one line per check, ok or what to change\n"
    "\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "Exit status: 0 whenever the door ends; for the upkeep commands 0 done,\n"
    "1 refused or failed, 2 a bad command line. See kypran(1).\n";

using Args = std::vector<std::string>;

// What a command runs with.
struct Context {
    Platform& p;
    const ConsoleCommands& console;
    std::ostream& out;
    std::ostream& err;
};

struct Command {
    std::string_view name;
    std::string_view alias;
    // Counts the words after the command's name, its own flag included. --check therefore takes 1
    // to 2: the path alone, or --rlogin and the path.
    std::size_t min_args, max_args;
    // Begins with a space unless it is empty, since misuse appends it directly to the name.
    std::string_view arguments;  // for the usage message
    // The first argument is a number: a word such as -1 there is refused as
    // not being one, not as an option.
    bool number_first;
    // An option of the command's own, taken among its arguments.
    std::string_view flag;
    int (*run)(Context&, const Args&);
};

// at is the place where the command expects FILE. The result may be a view into a, so a must
// outlive its use; run_sysop_command keeps the words until the command has returned.
std::string_view database_arg(const Args& a, std::size_t at) {
    return a.size() > at ? std::string_view(a[at]) : kDatabaseName;
}

// The message can quote words from the command line, so control characters are escaped before they
// reach the terminal. Returning the status lets callers refuse in one statement.
int usage_error(std::ostream& err, const std::string& message) {
    err << "kypran: " << escaped_controls(message) << "\n"
        << kUsage << "Try 'kypran --help' for more.\n";
    return kUsageError;
}

int run_help(Context& c, const Args&) {
    c.out << kUsage << kHelp;
    return 0;
}

int run_version(Context& c, const Args&) {
    c.out << kDoorName << " " << kDoorVersion << " (build " KYPRAN_BUILD_VERSION ")\n";
    return 0;
}

int run_list(Context& c, const Args& a) {
    return upkeep::list_records(c.p, database_arg(a, 0), c.out, c.err);
}

// A record number: decimal digits only. One too big for any file is kept as
// the largest, so that it is refused as out of range, like 0.
bool parse_number(std::string_view text, long& n) {
    // Without this, empty text would skip the loop and be accepted as 0.
    if (text.empty()) return false;
    constexpr long kLargest = 999'999'999'999;
    n = 0;
    for (char c : text) {
        if (!is_digit(c)) return false;
        // Clamped after every digit, so the product never exceeds 9,999,999,999,999 and cannot
        // overflow a 64-bit long. "1000000000000" thus ends as 999999999999.
        n = std::min(kLargest, n * 10 + (c - '0'));
    }
    return true;
}

int run_delete(Context& c, const Args& a) {
    long n = 0;
    if (!parse_number(a[0], n)) {
        c.err << "kypran: --delete: '" << escaped_controls(a[0])
              << "' is not a record number (1, 2, ...)\n";
        return kUsageError;
    }
    return upkeep::delete_record(c.p, n, database_arg(a, 1), c.out, c.err);
}

int run_bulletins(Context& c, const Args& a) {
    return upkeep::rewrite_bulletins(c.p, a[0], database_arg(a, 1), c.out, c.err);
}

// from_chars stops at the first character it cannot use and accepts a minus sign, so the end test
// is what refuses "3x" and the sign test what refuses "-1". value may have been changed even when
// the result is false.
bool parse_count(std::string_view text, std::int64_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// NODE, or NODE.PID for one of two doors that claim one node.
bool parse_door_choice(std::string_view text, std::int64_t& node, std::int64_t& pid) {
    pid = 0;
    std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return parse_count(text, node);
    // "3.1234" gives node 3 and pid 1234. "3." and ".1234" fail on their empty half, and "3.1.2"
    // fails because "1.2" is not a whole number.
    return parse_count(text.substr(0, dot), node) && parse_count(text.substr(dot + 1), pid);
}

int run_check(Context& c, const Args& a) {
    // misuse has only checked for one or two words, and the right count depends on the flag:
    // "--rlogin" alone lacks the path, and two words without the flag in front are one too many.
    // In both accepted forms the path is the last word.
    bool rlogin = a[0] == "--rlogin";
    if (rlogin && a.size() != 2)
        return usage_error(c.err, "use: kypran --check [--rlogin] DOORCFG");
    if (!rlogin && a.size() != 1)
        return usage_error(c.err, "use: kypran --check [--rlogin] DOORCFG");
    return check::check_door(c.p, c.console.check_line, a.back(), rlogin, c.out);
}

int run_watch(Context& c, const Args& a) {
    // These starting values stand for any node and any pid, and stay when no argument is given. A
    // typed -1 does not reach them as a wildcard, since parse_count refuses negative numbers.
    std::int64_t node = -1, pid = 0;
    if (!a.empty() && !parse_door_choice(a[0], node, pid)) {
        return usage_error(c.err, "use: kypran --watch [NODE]");
    }
    return c.console.watch(node, pid, c.out, c.err);
}

int run_who(Context& c, const Args&) {
    return c.console.who(c.out);
}

// command_named returns pointers into this array, so two words name the same command exactly when
// their pointers are equal; misuse depends on that.
constexpr Command kCommands[] = {
    {"--help", "-h", 0, 0, "", false, "", run_help},
    {"--version", "-V", 0, 0, "", false, "", run_version},
    {"--list", "", 0, 1, " [FILE]", false, "", run_list},
    {"--delete", "", 1, 2, " N [FILE]", true, "", run_delete},
    {"--bulletins", "", 1, 2, " DOORCFG [FILE]", false, "", run_bulletins},
    {"--check", "", 1, 2, " [--rlogin] DOORCFG", false, "--rlogin", run_check},
    {"--watch", "", 0, 1, " [NODE]", true, "", run_watch},
    {"--who", "", 0, 0, "", false, "", run_who},
};

// A word the door could take as its configuration path is not an option.
bool is_option(std::string_view word) {
    // The size test leaves a lone "-" as a path and also keeps front() from being called on an
    // empty word.
    return word.size() > 1 && word.front() == '-';
}

// An empty word would match the first row that has no alias, so callers pass only words that
// is_option has accepted.
const Command* command_named(std::string_view word) {
    for (const Command& c : kCommands) {
        if (word == c.name || word == c.alias) return &c;
    }
    return nullptr;
}

// A usage error's message for a command line the command does not take, or
// nothing when it takes it. An option among the arguments is one: a FILE
// that begins with '-' is named as ./-FILE.
std::optional<std::string> misuse(const Command& c, const Args& rest) {
    // Options are looked for before the words are counted, so "--who --list" is told that only one
    // command goes at a time, not that --who takes no arguments.
    for (std::size_t i = c.number_first ? 1 : 0; i < rest.size(); ++i) {
        if (!is_option(rest[i]) || (!c.flag.empty() && rest[i] == c.flag)) continue;
        const Command* other = command_named(rest[i]);
        // Compares rows, not spellings, so "--help -h" also counts as given twice.
        if (other == &c) return std::string(c.name) + " given twice";
        if (other != nullptr) {
            return "one command at a time: " + std::string(c.name) + " or " +
                   std::string(other->name);
        }
        return "unknown option '" + rest[i] + "'";
    }
    if (rest.size() < c.min_args || rest.size() > c.max_args) {
        return c.arguments.empty()
                   ? std::string(c.name) + " takes no arguments"
                   : "use: kypran " + std::string(c.name) + std::string(c.arguments);
    }
    return std::nullopt;
}

}  // namespace

// Unknown options count as well, so a mistyped one ends in a usage error and is not left to the
// door as a path.
bool is_sysop_command(const std::vector<std::string>& args) {
    // A door's call on a connection is the door's own option, not a command.
    return !args.empty() && is_option(args[0]) && args[0] != "--rlogin";
}

std::optional<int> run_sysop_command(Platform& p, const ConsoleCommands& console,
                                     const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err) {
    // Also guarantees that args[0] exists for the lines below.
    if (!is_sysop_command(args)) return std::nullopt;
    const Command* c = command_named(args[0]);
    if (c == nullptr) return usage_error(err, "unknown option '" + args[0] + "'");
    Args rest(args.begin() + 1, args.end());
    if (std::optional<std::string> message = misuse(*c, rest)) return usage_error(err, *message);
    // No command ends on an uncaught exception (memory running out, say):
    // the files are closed, which drops a lock and abandons an unfinished
    // bulletin, and the SysOp is told.
    Context context{p, console, out, err};
    try {
        int status = c->run(context, rest);
        out.flush();
        return status;
    } catch (const PlatformError& e) {
        // PlatformError has its own handler because it carries a failure code that can be put into
        // words; other exceptions offer at most their what() text.
        p.close_all_files();
        err << "kypran: " << c->name << ": stopped: " << upkeep::code_text(e.code) << '\n';
    } catch (const std::exception& e) {
        p.close_all_files();
        err << "kypran: " << c->name << ": stopped: " << escaped_controls(e.what()) << '\n';
    } catch (...) {
        p.close_all_files();
        err << "kypran: " << c->name << ": stopped by an unexpected failure\n";
    }
    // Reached only from the handlers, since the try block returns the command's own status.
    return 1;
}

}  // namespace kypran
