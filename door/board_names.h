// A door server's name for each board it serves: BOARDS.CFG in the door's
// folder, one board a line, its tag, blanks and its name ("HL Harbour
// Light"). A call tagged [HL] is told that name wherever the configuration's
// board name would be (the goodbye, the carrier message, the SysOp's exit).
#pragma once

#include <string_view>
#include <vector>

#include "door/door_state.h"

namespace kypran {

inline constexpr std::string_view kBoardNamesFile = "BOARDS.CFG";

// The name lines give tag (letter case ignored); empty when no line names it.
// Blank lines and lines beginning with '#' are skipped; the name is the rest
// of the line after the tag's blanks, trailing blanks dropped.
Bytes board_name_for(const std::vector<Bytes>& lines, std::string_view tag);

// The call's board tag looked up in BOARDS.CFG: bbs_name becomes its name.
// No tag, no file or no line for the tag keeps bbs_name as it is; a file that
// cannot be read ends the door through the error handler.
void name_the_board(Door& door);

}  // namespace kypran
