// A whole door run on the simulated machine, in-process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "door/door_state.h"
#include "sim/sim_platform.h"

namespace kypran::test {

// A fresh folder for one test, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

  private:
    std::filesystem::path path_;
};

struct Run {
    TempDir dir;
    std::unique_ptr<SimPlatform> sim;
    std::unique_ptr<Door> door;
    bool ended = false;  // ProgramEnd was thrown

    explicit Run(const std::string& command_line = "LOCAL");
    // Runs start_door with the listing application to its end.
    void start();
    // Runs any piece of the door, catching its end.
    template <class F>
    void go(F&& f) {
        try {
            f();
        } catch (const ProgramEnd&) {
            ended = true;
        }
    }
    DoorState& state() { return door->state; }
    const Screen& screen() const { return sim->screen(); }
    // The rows of the local screen joined with '\n', trailing blanks removed.
    std::string screen_text() const;
};

// A call as start-up itself sets it up, stopped before the title screen: for
// tests of single operations. Local: the door started with LOCAL. Modem: a
// DOOR.CFG and a DOOR.SYS for John Caller on COM2 at 2400 baud with 60
// minutes, GR or NG as ansi says, screen_lines as line 21; what start-up did
// on the line is forgotten.
void local_call(Run& run);
void modem_call(Run& run, bool ansi = true, const std::string& screen_lines = "24");

// A DOOR.CFG with the given lines and a DOOR.SYS drop file in the run's folder.
std::string door_cfg(const std::string& drop_path, const std::string& locked = "NO",
                     const std::string& ansi = "BULL.SCR", const std::string& plain = "BULL.BBS",
                     const std::string& bbs = "Test Board");
// DOOR.SYS lines 1..21 (others empty) for a modem call.
std::string door_sys(const std::string& port = "COM2:", const std::string& speed = "2400",
                     const std::string& bits = "8", const std::string& name = "John Caller",
                     const std::string& minutes = "60", const std::string& graphics = "GR",
                     const std::string& screen_lines = "24");

}  // namespace kypran::test
