// A machine with files only: no console on a terminal, no keyboard, no line.
// The SysOp's commands run on it so that they never take over the terminal
// the way the door's own machine does.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace kypran {

class FilesPlatform : public Platform {
  public:
    FilesPlatform() = default;

  protected:
    Bytes backend_read_key() override { return {}; }
    void backend_idle(int) override {}
    LocalTime backend_now() override;
    int backend_open_serial(std::string_view) override { return code::kDeviceIo; }
    int backend_serial_write(std::string_view) override { return code::kDeviceIo; }
    bool backend_serial_has_input() override { return false; }
    std::uint8_t backend_serial_read() override { return 0; }
    ModemLines backend_modem_status() override { return {}; }
    void backend_set_modem_control(bool, bool) override {}
    void backend_close_serial() override {}
};

}  // namespace kypran
