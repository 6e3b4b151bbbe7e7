#include "sysop/commands.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string_view>

#include "core/text.h"
#include "listing/listing_record.h"
#include "sysop/upkeep.h"

#ifndef KYPRAN_BUILD_VERSION
#define KYPRAN_BUILD_VERSION "unknown"
#endif

namespace kypran {

namespace {

constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "Usage: kypran LOCAL\n"
    "       kypran DOORCFG\n"
    "       kypran --rlogin DOORCFG\n"
    "       kypran --list [FILE]\n"
    "       kypran --delete N [FILE]\n"
    "       kypran --bulletins DOORCFG [FILE]\n"
    "       kypran --watch [NODE] | --who\n"
    "       kypran --help | --version\n";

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
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "Exit status: 0 whenever the door ends; for the upkeep commands 0 done,\n"
    "1 refused or failed, 2 a bad command line. See kypran(1).\n";

struct Command {
    std::string_view name;
    std::string_view alias;
    std::size_t min_args, max_args;
    std::string_view arguments;  // for the usage message
    int (*run)(Platform&, const std::vector<std::string>&, std::ostream&, std::ostream&);
};

std::string_view database_arg(const std::vector<std::string>& a, std::size_t at) {
    return a.size() > at ? std::string_view(a[at]) : kDatabaseName;
}

int run_help(Platform&, const std::vector<std::string>&, std::ostream& out, std::ostream&) {
    out << kUsage << kHelp;
    return 0;
}

int run_version(Platform&, const std::vector<std::string>&, std::ostream& out, std::ostream&) {
    out << kDoorName << " " << kDoorVersion << " (build " KYPRAN_BUILD_VERSION ")\n";
    return 0;
}

int run_list(Platform& p, const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
    return upkeep::list_records(p, database_arg(a, 0), out, err);
}

// A record number: decimal digits only. One too big for any file is kept as
// the largest, so that it is refused as out of range, like 0.
bool parse_number(std::string_view text, long& n) {
    if (text.empty()) return false;
    constexpr long kLargest = 999'999'999'999;
    n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = std::min(kLargest, n * 10 + (c - '0'));
    }
    return true;
}

int run_delete(Platform& p, const std::vector<std::string>& a, std::ostream& out,
               std::ostream& err) {
    long n = 0;
    if (!parse_number(a[0], n)) {
        err << "kypran: --delete: '" << escaped_controls(a[0])
            << "' is not a record number (1, 2, ...)\n";
        return kUsageError;
    }
    return upkeep::delete_record(p, n, database_arg(a, 1), out, err);
}

int run_bulletins(Platform& p, const std::vector<std::string>& a, std::ostream& out,
                  std::ostream& err) {
    return upkeep::rewrite_bulletins(p, a[0], database_arg(a, 1), out, err);
}

constexpr Command kCommands[] = {
    {"--help", "-h", 0, 0, "", run_help},
    {"--version", "-V", 0, 0, "", run_version},
    {"--list", "", 0, 1, " [FILE]", run_list},
    {"--delete", "", 1, 2, " N [FILE]", run_delete},
    {"--bulletins", "", 1, 2, " DOORCFG [FILE]", run_bulletins},
};

// A word the door could take as its configuration path is not an option.
bool is_option(std::string_view word) {
    return word.size() > 1 && word.front() == '-';
}

int usage_error(std::ostream& err, const std::string& message) {
    err << "kypran: " << escaped_controls(message) << "\n"
        << kUsage << "Try 'kypran --help' for more.\n";
    return kUsageError;
}

}  // namespace

std::optional<int> run_sysop_command(Platform& p, const std::vector<std::string>& args,
                                     std::ostream& out, std::ostream& err) {
    // A door's call on a connection is the door's own option, not a command.
    if (args.empty() || !is_option(args[0]) || args[0] == "--rlogin") return std::nullopt;
    for (const Command& c : kCommands) {
        if (args[0] != c.name && args[0] != c.alias) continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (rest.size() < c.min_args || rest.size() > c.max_args) {
            return usage_error(
                err, c.arguments.empty()
                         ? std::string(c.name) + " takes no arguments"
                         : "use: kypran " + std::string(c.name) + std::string(c.arguments));
        }
        // No command ends on an uncaught exception (memory running out, say):
        // the files are closed, which drops a lock and abandons an unfinished
        // bulletin, and the SysOp is told.
        try {
            return c.run(p, rest, out, err);
        } catch (const PlatformError& e) {
            p.close_all_files();
            err << "kypran: " << c.name << ": stopped: " << upkeep::code_text(e.code) << '\n';
        } catch (const std::exception& e) {
            p.close_all_files();
            err << "kypran: " << c.name << ": stopped: " << escaped_controls(e.what()) << '\n';
        } catch (...) {
            p.close_all_files();
            err << "kypran: " << c.name << ": stopped by an unexpected failure\n";
        }
        return 1;
    }
    return usage_error(err, "unknown option '" + args[0] + "'");
}

}  // namespace kypran
