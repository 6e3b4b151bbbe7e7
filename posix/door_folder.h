// The door's folder and its user as the SysOp's messages name them: the
// current folder (where every relative path is resolved), the user the
// process runs as, and whether that user may write a file there.
#pragma once

#include <string>
#include <string_view>

namespace kypran::door_folder {

// The current folder's absolute path; empty when it cannot be had.
std::string current();
// The user's name ("bbs"), or its number when it has none.
std::string user();
// 0 when this user may write path, or create it in its folder when it is
// missing; else the failure code (70 not allowed, 76 no such folder, ...).
int may_write(std::string_view path);

}  // namespace kypran::door_folder
