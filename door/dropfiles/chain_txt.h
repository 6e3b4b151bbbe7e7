// CHAIN.TXT, the drop file of boards of another family.
#pragma once

#include <string_view>
#include <vector>

#include "door/call.h"

namespace kypran {

// True when the file name at the end of the path is CHAIN.TXT, in any letter case.
bool is_chain_txt_path(std::string_view path);

// Reads the lines of a CHAIN.TXT (line 1 first; a CR left at a line's end is
// ignored): 2 the alias, 3 the real name (the caller's name; the alias when
// blank; a name of blanks is an empty one), 10 the screen length, 14 ANSI (1 colour, 0 none), 15
// remote (0 a local logon), 16 seconds left (whole minutes, rounded down, are the caller's; a
// fraction is allowed), 20 the speed, 21 the port number (1 or 2, looked at for a remote call
// only). The line has 8 data bits and the node is 0. Returns 0 and fills call, or a failure code
// and leaves it as it was:
//   code::kInputPastEnd   fewer than 21 lines
//   code::kBadFileName    the screen length, ANSI, remote, seconds or speed
//                         not a number, or a remote call's port not 1 or 2
int read_chain_txt(const std::vector<Bytes>& lines, Call& call);

}  // namespace kypran
