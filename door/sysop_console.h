// The SysOp's side of a call beyond the local screen: the console offered to
// a watcher (kypran --watch) and the call log, one line per call.
#pragma once

#include <string_view>

#include "door/door_files.h"
#include "door/door_state.h"

namespace kypran {

// The node the drop file gives (DOOR.SYS line 4), 0 when it gives none.
int door_node(const Door& door);
// The kind of line: "LOCAL", the port and what it is on ("COM1 stdio"), or
// "RLOGIN" and the address an rlogin call came from.
Bytes line_description(const Door& door);

// Holds the node a drop file gave in the folder's node locks, so that no
// rlogin call takes it while this door runs. One that a live door holds
// already is this door's all the same: the SysOp's notice and the call log
// say so.
void hold_drop_file_node(Door& door);
// Offers the console to watchers; where it cannot, says why in a notice
// (Platform::report_notice), and the call goes on without it.
void open_console_watch(Door& door);
// What a watcher and --who are told: node, caller, line, minutes left.
void tell_watcher(Door& door);

// How the call ended, as one word: normal, inactivity, carrier-lost,
// sysop-key, time-limit, error-<code>-at-<location> (a run-time error, also
// when another exit took over while it was told).
Bytes call_ending(const Door& door);
// "05-01-2024 13:02:11 node=2 line=COM1:stdio minutes=17 end=normal caller=ANN CALLER",
// with node-shared=yes before the caller when another door held the node.
Bytes call_log_line(const Door& door);
// Appends the call's line to the call log; a failure is shown on the local
// screen only and changes nothing else.
void write_call_log(Door& door);
// The call log, then the watcher told how the call ended: the last words of every exit.
void record_call_end(Door& door);

}  // namespace kypran
