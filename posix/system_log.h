// Where the SysOp reads the door's own lines (a failed start, a refused call,
// a notice). Standard error is the SysOp's when it is a terminal, a file or a
// pipe that is not the caller's line, or the journal's stream under systemd
// (JOURNAL_STREAM names it); when it is the caller's line or some other socket
// (a board running the door on standard input and output, xinetd, which puts
// the connection on 0, 1 and 2) the lines go to the system log instead,
// through syslog(3): facility daemon, ident "kypran".
#pragma once

#include <string_view>

namespace kypran::system_log {

// Whether standard error is a socket other than the journal's stream.
bool stderr_is_foreign_socket();

enum class Weight { Error, Notice };
// One line to the system log; a leading "kypran: " is left to the ident.
void write(Weight weight, std::string_view line);

}  // namespace kypran::system_log
