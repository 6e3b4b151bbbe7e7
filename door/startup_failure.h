// What start-up is working on, so that a failure there tells the SysOp in
// one plain line what failed, where it was named and what to change; the
// DPERR.LOG line stays as it is.
#pragma once

#include <string_view>

#include "door/door_state.h"

namespace kypran {

// From now on start-up works on this ("drop file /bbs/DOOR.SYS, named on
// line 4 of DOOR.CFG"); any reason given for the previous step is dropped.
void startup_step(Door& door, Bytes what);
// The step opens the caller's line: where the machine says what it tried
// (the device and the setting that named it), that is what failed.
void startup_line_step(Door& door, Bytes what);
// Should the step fail with this code, this says why better than the code's
// own words (one reason per code; a later one for the same code wins).
void startup_reason(Door& door, int code, Bytes why);
// Ends start-up with this code, the reason given first.
[[noreturn]] void refuse_at_startup(Door& door, int code, Bytes why);

// A value from outside (a path, a setting) as it may be shown: in quotes when
// it holds a blank or is empty, its control bytes as \xNN.
Bytes quoted_value(std::string_view value);

// " bbs", the user the door runs as, for "the door's user bbs"; empty where
// the machine cannot say.
Bytes user_named(const Platform& p);
// A path as the SysOp's messages name it: a relative one with the folder it
// was resolved in ("DOOR.SYS in /srv/bbs").
Bytes path_named(const Platform& p, std::string_view path);

// What failed and why, in plain words: "drop file DOOR.SYS, named on line 4
// of DOOR.CFG: not found".
Bytes startup_failure_reason(const Door& door, int code);
// "could not start: " and the reason, then the code and location and whether
// DPERR.LOG has its line: "(error 53 at location 3; DPERR.LOG has its line)".
Bytes startup_failure_line(const Door& door, int code, int location);

}  // namespace kypran
