// The command line's SysOp commands: --help, --version and the upkeep of
// BBS.DAT and the bulletins. They never run for a caller: a door's command
// line (LOCAL, or the path of a DoorConfig) is left to the door.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kypran {

// args: the words after the program's name. Returns nothing for a door's
// command line (also an empty one); otherwise runs the command and returns
// its exit status: 0 done, 1 refused or failed, 2 a command line it does not
// know (an unknown option, a missing or extra argument). Messages go to err,
// everything else to out. p must have no run-time error handler installed.
std::optional<int> run_sysop_command(Platform& p, const std::vector<std::string>& args,
                                     std::ostream& out, std::ostream& err);

}  // namespace kypran
