// The Linux machine's signals. The handlers of SIGTERM, SIGINT and SIGHUP only
// set a flag and write a byte to the wake pipe, which waits watch; SIGPIPE and
// SIGXFSZ are ignored, so a write to a gone peer or past a file-size limit
// fails as an error instead of ending the process. After a crash signal the
// terminal armed here gets its modes and display back before the signal's
// previous action runs, and so does an inherited line.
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
// What an inherited line's descriptor had before the door changed it.
struct SavedLine {
    int fd = -1;                     // -1: nothing to put back
    int flags = -1;                  // -1: flags left as they are
    const termios* modes = nullptr;  // null: not a terminal
};
// After a crash: puts an inherited line's modes and descriptor flags back
// (the second descriptor is set last). The modes are copied.
void arm_crash_line(const SavedLine& first, const SavedLine& last);
void disarm_crash_line();

}  // namespace kypran::linux_signals
