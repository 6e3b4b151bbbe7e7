// The Linux machine's signals. The handlers of SIGTERM, SIGINT and SIGHUP only
// set a flag and write a byte to the wake pipe, which waits watch; SIGPIPE and
// SIGXFSZ are ignored, so a write to a gone peer or past a file-size limit
// fails as an error instead of ending the process. After a crash signal the
// terminal armed here gets its modes and display back before the signal's
// previous action runs.
#pragma once

#include <string>

struct termios;

namespace kypran::linux_signals {

// Installs the handlers above (once per process) and forgets any stop signal
// that came before.
void install();
// A write past a file-size limit (ulimit -f) then fails as a full disk
// instead of killing the program with a half-written file.
void ignore_file_size_limit();

// True once SIGTERM, SIGINT or SIGHUP came in since install().
bool stop_requested();
// The wake pipe's reading end, or -1 when it could not be made.
int wake_fd();

// After a crash: puts modes back on fd and writes reset to it.
void arm_crash_restore(int fd, const termios& modes, const std::string& reset);
void disarm_crash_restore();
// After a crash: puts the descriptor flags back on an inherited line (a
// descriptor of -1 is skipped; the second is set last).
void arm_crash_flags(int fd1, int flags1, int fd2, int flags2);
void disarm_crash_flags();

}  // namespace kypran::linux_signals
