// Start-up: the command line, the door's configuration and the host's drop file.
#pragma once

#include <functional>
#include <string_view>

#include "door/door_state.h"

namespace kypran {

// What the door runs once start-up is done: its first screen on. It ends the
// door through an exit; one that returns ends it as the caller's Quit does.
using Application = std::function<void(Door&)>;

// Everything start-up does before the application: fills the door's state
// from the command line, the configuration and the drop file, installs the
// run-time error handler, sets up and opens the line, and switches the
// SysOp's keys on. A failure ends the door through the error handler.
void init_door_state(Door& door);

// init_door_state, then the application. Never returns: the door ends
// through one of its exits (ProgramEnd).
[[noreturn]] void start_door(Door& door, const Application& application);

// The DoorConfig: exactly its first seven lines are read; 2 and 3 are not used.
constexpr int kDoorConfigLines = 7;
struct DoorConfig {
    Bytes bbs_name;             // line 1
    Bytes drop_file_path;       // line 4
    Bytes locked_speed;         // line 5, as written
    Bytes ansi_bulletin_path;   // line 6
    Bytes plain_bulletin_path;  // line 7
};

enum class ConfigStep { Open, ReadLine, Close };
// Runs one platform step of the reading: call does it on file (0 until the
// file is open); line counts from 1 for ReadLine. A runner may put a location
// number around it, look at the file first, or turn a failure into a message.
using ConfigStepRunner =
    std::function<void(ConfigStep step, int line, int file, const std::function<void()>& call)>;
DoorConfig read_door_config(Platform& p, std::string_view path, const ConfigStepRunner& run);

// The drop file at path read as a call's start-up reads it (the same
// layouts, no line opened), for the SysOp's checks: 0 with the call and its
// layout's name, or the failure code with why (empty when the code says it
// all). p must have no run-time error handler; every file is closed after.
int read_drop_file_for_check(Platform& p, std::string_view path, Call& call, Bytes& layout,
                             Bytes& why);

}  // namespace kypran
