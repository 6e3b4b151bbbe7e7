/*
 * Gives a test a door on a simulated machine whose files live in a folder of its own. The folder
 * is made first, the machine is built on its path and the door on the machine. A test then writes
 * files, scripts input and runs the door, or lets start-up alone prepare a local or a modem call.
 * Afterwards it reads the folder, the screen text and the machine's record.
 */
#include "tests/harness.h"

#include <fstream>
#include <random>
#include <sstream>

#include "door/startup.h"
#include "listing/screens.h"

namespace kypran::test {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("kypran-test-" + std::to_string(rd()));
        // create_directory returns false when the name is taken, so the loop draws another number;
        // any other failure throws and ends it.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the whole test program.
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path_ / name, std::ios::binary);
    f << bytes;
}

// A missing file reads as an empty string, just like an empty one; exists tells them apart.
std::string TempDir::read(const std::string& name) const {
    std::ifstream f(path_ / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool TempDir::exists(const std::string& name) const {
    return std::filesystem::exists(path_ / name);
}

Run::Run(const std::string& command_line)
    : sim(std::make_unique<SimPlatform>(dir.str(), command_line)),
      door(std::make_unique<Door>(*sim)) {}

void Run::start() {
    go([&] { start_door(*door, show_title); });
}

std::string Run::screen_text() const {
    std::string out;
    for (int r = 1; r <= Screen::kRows; ++r) {
        std::string row = screen().row_text(r);
        // In a blank row nothing is found and npos + 1 wraps to 0, so the whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        out += row;
        if (r < Screen::kRows) out += '\n';
    }
    return out;
}

void local_call(Run& run) {
    run.sim->set_command_line("LOCAL");
    init_door_state(*run.door);
}

void modem_call(Run& run, bool ansi, const std::string& screen_lines) {
    run.dir.write("DOOR.CFG", door_cfg("DOOR.SYS"));
    run.dir.write("DOOR.SYS", door_sys("COM2:", "2400", "8", "John Caller", "60",
                                       ansi ? "GR" : "NG", screen_lines));
    run.sim->set_command_line("DOOR.CFG");
    init_door_state(*run.door);
    run.sim->record.sent.clear();
    run.sim->record.events.clear();
}

std::string door_cfg(const std::string& drop_path, const std::string& locked,
                     const std::string& ansi, const std::string& plain, const std::string& bbs) {
    return bbs + "\r\nline two\r\nline three\r\n" + drop_path + "\r\n" + locked + "\r\n" + ansi +
           "\r\n" + plain + "\r\n";
}

std::string door_sys(const std::string& port, const std::string& speed, const std::string& bits,
                     const std::string& name, const std::string& minutes,
                     const std::string& graphics, const std::string& screen_lines) {
    // Slot 0 stays unused so that an index is the line number in the file.
    std::string lines[22];
    lines[1] = port;
    lines[2] = speed;
    lines[3] = bits;
    lines[10] = name;
    lines[19] = minutes;
    lines[20] = graphics;
    lines[21] = screen_lines;
    std::string out;
    for (int i = 1; i <= 21; ++i)
        out += lines[i] + "\r\n";
    return out;
}

}  // namespace kypran::test
