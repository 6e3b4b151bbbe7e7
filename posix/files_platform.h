// A machine with files only: no console on a terminal, no keyboard, no line.
// The SysOp's commands run on it so that they never take over the terminal
// the way the door's own machine does.
#pragma once

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

#include "platform/platform.h"
#include "posix/door_folder.h"
#include "posix/posix_files.h"
#include "posix/system_clock.h"

namespace kypran {

class FilesPlatform : private KeySource, private LineDevice, public Platform {
  public:
    FilesPlatform() : Platform(Parts{*this, clock_, files_, *this}) {
        keys().set_source_open(false);
        files_.on_notice([](const std::string& line) {
            std::cerr << "kypran: " << escaped_controls(line) << '\n';
        });
    }

  protected:
    // Only the waits for a lock idle here.
    void machine_idle(int max_ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(max_ms));
    }
    std::int64_t machine_elapsed_ms() override { return clock_.elapsed_ms(); }
    Bytes machine_setting(std::string_view name) override {
        const char* value = std::getenv(std::string(name).c_str());
        return value == nullptr ? Bytes{} : Bytes(value);
    }
    std::string machine_folder() const override { return door_folder::current(); }
    std::string machine_user() const override { return door_folder::user(); }
    int machine_may_write(std::string_view path) const override {
        return door_folder::may_write(path);
    }

  private:
    Bytes read_key() override { return {}; }
    int line_open(std::string_view) override { return code::kDeviceIo; }
    int line_write(std::string_view, std::size_t&) override { return code::kDeviceIo; }
    bool line_has_input() override { return false; }
    std::uint8_t line_read() override { return 0; }
    ModemLines line_modem_status() override { return {}; }
    void line_set_modem_control(bool, bool) override {}
    void line_close() override {}

    PosixFiles files_;
    SystemClock clock_;
};

}  // namespace kypran
