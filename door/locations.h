// The location numbers that DPERR.LOG reports with a failure. A number
// belongs to a group of steps, not to a call path: a number marks a file
// opened or closed, and every later step keeps it until the next mark in the
// door's fixed order of steps. 5 and 6 are never used.
#pragma once

namespace kypran::location {

// Start-up up to the error handler, and every reading of the door's clock.
constexpr int kStartUp = 0;
// Opening the DoorConfig and reading its seven lines.
constexpr int kConfigRead = 1;
constexpr int kConfigClose = 2;
// Opening the drop file and reading its lines.
constexpr int kDropFileRead = 3;
// Closing the drop file, and the line's set-up up to the opening of the port.
constexpr int kLineSetUp = 4;
// Opening the port, the rest of start-up, and the work on the line: printing,
// input, the time-left field, CTS waits and carrier checks, and the exits
// that leave from there (inactivity, carrier lost).
constexpr int kOnLine = 7;
// Closing every file when the line goes back restoring the MCR, and the
// farewell lines of the normal end that come before its own closing.
constexpr int kLineRelease = 11;
// The normal end's closing, and the start of the error handler.
constexpr int kExitClose = 10;
// Opening DPERR.LOG and writing its line.
constexpr int kErrorLogWrite = 8;
// Closing DPERR.LOG and all that follows it in the order of steps: the error
// handler's messages, the colours, the status bar, time warnings, the time
// limit and time keys, the SysOp's exit, and the whole listing application.
constexpr int kScreens = 9;

}  // namespace kypran::location
