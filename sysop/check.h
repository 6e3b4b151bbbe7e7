// kypran --check [--rlogin] DOORCFG: the SysOp's first checks of a door's
// settings, with no caller and nothing written. One line per check, "ok" or
// "fix" and what to change.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kypran::check {

// What the line behind COMn: (1 or 2) is, as the SysOp's setting (value of
// KYPRAN_COMn, empty when unset) names it: 0 when it opens as the door would
// open it, else the failure code; what says what it is or was.
using LineCheck = std::function<int(int port, const std::string& value, std::string& what)>;

// Runs every check for the door configured by path (an rlogin door server's
// when rlogin); returns 0 when each passed, 1 otherwise. p must have no
// run-time error handler installed.
int check_door(Platform& p, const LineCheck& line, std::string_view path, bool rlogin,
               std::ostream& out);

}  // namespace kypran::check
