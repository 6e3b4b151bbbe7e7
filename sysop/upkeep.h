// The SysOp's upkeep of BBS.DAT and the bulletins, outside any call.
//
// Each operation returns an exit status: 0 when done, 1 when it refused or a
// file failed, with one message line on err. A refusal changes nothing on
// disk. Every failure closes all files of the platform, which drops a lock
// and abandons an unfinished bulletin. The platform must have no run-time
// error handler installed: its failures are caught here as PlatformError.
#pragma once

#include <ostream>
#include <string_view>

#include "door/door_state.h"
#include "platform/platform.h"

namespace kypran::upkeep {

// Prints each whole record with its number. A trailing partial record is
// left out and reported on err; it does not fail the listing.
int list_records(Platform& p, std::string_view database, std::ostream& out, std::ostream& err);

// Removes record n and moves the later records down one place, in the same
// file (a door may hold it open) and under the lock the door takes to
// append, then truncates the tail and flushes to stable storage. Refuses a
// file that ends in a partial record and a number outside 1..record count.
int delete_record(Platform& p, long n, std::string_view database, std::ostream& out,
                  std::ostream& err);

// Rewrites both bulletins named by lines 6 (ANSI) and 7 (plain) of the
// DoorConfig from the records of the database, as the door does after a new
// listing. Both paths are tried before either bulletin is replaced, so a bad
// path leaves both as they were.
int rewrite_bulletins(Platform& p, std::string_view door_cfg, std::string_view database,
                      std::ostream& out, std::ostream& err);

// The text of a platform failure code, e.g. "file not found (error 53)".
std::string code_text(int code);

}  // namespace kypran::upkeep
