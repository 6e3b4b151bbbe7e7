// The command line's SysOp commands: --help, --version, the upkeep of
// BBS.DAT and the bulletins, and the console of a running door (--watch,
// --who). They never run for a caller: a door's command line (LOCAL, or the
// path of a DoorConfig) is left to the door.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kypran {

// Exit status of a command line no command takes.
inline constexpr int kUsageError = 2;

// The commands that work on the real machine's terminal and sockets rather
// than on files: the program's entry point hands them in.
struct ConsoleCommands {
    // Watches the door of node (any node when negative) and pid (any when 0)
    // in the current folder; returns the exit status.
    std::function<int(std::int64_t node, std::int64_t pid, std::ostream& out, std::ostream& err)>
        watch;
    // Lists the doors running in the current folder; returns the exit status.
    std::function<int(std::ostream& out)> who;
    // What the line behind COMn: (1 or 2) is, for --check: 0 when it opens
    // as the door would open it, else the failure code; what says what it is.
    std::function<int(int port, const std::string& value, std::string& what)> check_line;
};

// Whether args (the words after the program's name) are a SysOp command's:
// they begin with an option. Otherwise they are the door's.
bool is_sysop_command(const std::vector<std::string>& args);

// args: the words after the program's name. Returns nothing for a door's
// command line (also an empty one); otherwise runs the command and returns
// its exit status: 0 done, 1 refused or failed, kUsageError a command line it
// does not know (an unknown or repeated option, a missing or extra argument).
// Messages go to err, everything else to out. p must have no run-time error
// handler installed.
std::optional<int> run_sysop_command(Platform& p, const ConsoleCommands& console,
                                     const std::vector<std::string>& args, std::ostream& out,
                                     std::ostream& err);

}  // namespace kypran
