#include "platform/line.h"

namespace kypran {

namespace {

bool is_mcr(int address) {
    return address == uart::kCom1Mcr || address == uart::kCom2Mcr;
}

bool is_msr(int address) {
    return address == uart::kCom1Msr || address == uart::kCom2Msr;
}

}  // namespace

Line::Line(LineDevice& device, const Failure& failure) : device_(device), failure_(failure) {
    bios_[bios::kCom2Low] = bios::kCom2BaseLow;
    bios_[bios::kCom2High] = bios::kCom2BaseHigh;
}

void Line::open_serial(std::string_view device_text) {
    if (int e = device_.line_open(device_text)) failure_.fail(e);
    open_ = true;
    set_mcr(mcr_ | uart::kMcrDtr | uart::kMcrRts);
}

void Line::serial_write(std::string_view bytes) {
    if (!open_) failure_.fail(code::kBadFileNumber);
    if (bytes.empty()) return;
    ++writes_;
    if (int e = device_.line_write(bytes)) failure_.fail(e);
}

bool Line::serial_input_empty() {
    return !open_ || !device_.line_has_input();
}

Bytes Line::serial_read_byte() {
    if (!open_ || !device_.line_has_input()) return {};
    return Bytes(1, static_cast<char>(device_.line_read()));
}

int Line::port_read(int address) {
    if (is_mcr(address)) return mcr_;
    if (is_msr(address)) {
        ModemLines m = device_.line_modem_status();
        return (m.cts ? uart::kMsrCts : 0) | (m.dsr ? uart::kMsrDsr : 0) |
               (m.ri ? uart::kMsrRi : 0) | (m.dcd ? uart::kMsrDcd : 0);
    }
    return 0xFF;  // an empty I/O address reads as all ones
}

void Line::port_write(int address, int value) {
    if (is_mcr(address)) set_mcr(value);
}

void Line::set_mcr(int value) {
    mcr_ = value & 0xFF;
    device_.line_set_modem_control((mcr_ & uart::kMcrDtr) != 0, (mcr_ & uart::kMcrRts) != 0);
}

int Line::bios_byte(int offset) const {
    return bios_[static_cast<std::size_t>(offset) & 0xFF];
}

void Line::set_bios_byte(int offset, int value) {
    bios_[static_cast<std::size_t>(offset) & 0xFF] = static_cast<std::uint8_t>(value);
}

void Line::close() {
    if (!open_) return;
    open_ = false;
    device_.line_close();
}

}  // namespace kypran
