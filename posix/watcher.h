// The SysOp's watcher: "kypran --watch [NODE]" draws a running door's screen
// live on this terminal and types for the SysOp; "kypran --who" lists the
// doors running in the folder. Both run in the door's folder.
//
// Keys go to the door as its local keyboard gives them (F1, F2, F10 and
// ordinary typing). Ctrl-] detaches and leaves the door running, as does
// Ctrl-C (or SIGTERM, SIGHUP). A newer watcher of the same door takes over;
// this one is then told so and ends with status 1. The door ending ends the
// watcher with status 0 and "the door has ended (how)"; a door that hangs up
// this watcher (one that fell far behind) and goes on ends it with status 1.
// The last screen stays on the terminal: the alternate screen is not used.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "core/watch_protocol.h"

namespace kypran::watch {

// The key that detaches: Ctrl-] (byte 29), as telnet uses it.
constexpr char kDetachKey = 0x1D;

// --watch: watches the door of node (any node when negative) and pid (any
// when 0) running in the current folder; returns the exit status: 0 done, 1
// failed or refused. Where several doors match, lists them on out.
int run_watch(std::int64_t node, std::int64_t pid, std::ostream& out, std::ostream& err);

// The --who listing of folder on out, one line per door (or a line that none
// runs); returns 0. now: system seconds, for "since".
int list_doors(const std::string& folder, std::int64_t now, std::ostream& out);

// A door's line in the listing: "node 2: NAME, LINE, 41 minutes left, since
// 13:05 (pid 4242)". Texts are shown as code page 437 glyphs (as UTF-8 when
// utf8, else their printable ASCII with '?' for the rest).
std::string door_line(const Info& info, std::int64_t now, bool utf8);

}  // namespace kypran::watch
