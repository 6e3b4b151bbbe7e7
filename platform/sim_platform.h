// A simulated machine for tests: scripted keys, a caller who types bytes, a
// UART whose modem lines the test sets, BIOS bytes, a clock that only moves
// when the test (or an idle door) moves it, files in a folder of the test's,
// and faults injected into file operations. Everything the door does to the
// line is recorded in order.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kypran {

class SimPlatform : public Platform {
  public:
    // dir: folder in which relative file names live.
    explicit SimPlatform(std::string dir, std::string command_line = "LOCAL");

    // --- the test's side ---
    void type_local(std::string_view keys);  // bytes as ordinary keys
    void press(TrappedKey key);
    void press_special(char scan_code);         // key text 0, scan_code
    void caller_types(std::string_view bytes);  // bytes from the caller's terminal

    // Seconds since midnight of day 0; moves only when told, or by an idle door.
    void set_clock(int year, int month, int day, int hour, int minute, int second);
    void advance(long seconds);
    // What an idle door costs the clock per wait (tests of the inactivity limit).
    long idle_seconds = 1;
    // Run at the next idle waits, one each, before the clock is moved.
    std::deque<std::function<void()>> at_idle;
    // Keys come from a person at a keyboard (dropped when the buffer is full),
    // not from a script read ahead.
    bool keys_typed_live = false;
    // A door that keeps waiting with nothing scripted fails the test after this many waits.
    long idle_limit = 100000;

    ModemLines lines{true, true, false, true};
    bool serial_open_fails = false;
    int serial_open_code = code::kDeviceIo;
    // Called before each modem-status read (lets a test drop the carrier at the k-th).
    std::function<void(long read_number)> on_msr_read;
    long msr_reads = 0;
    // Returns 0 or a failure code for the n-th file operation (counted from 1).
    std::function<int(long n, FileOp op, std::string_view path)> file_fault;
    long file_ops = 0;
    // Called before each clock reading (lets a test move the clock at the k-th).
    std::function<void(long reading)> on_clock_read;
    long clock_reads = 0;
    // Called before each key poll of the platform (lets a test press F10 at the k-th step).
    std::function<void(long step)> on_step;
    long steps = 0;

    std::string sent;  // every byte the caller received, in order
    std::vector<std::string>
        events;  // "open:COM2:2400,N,8,1,CS,DS,CD", "send:...", "mcr:DTR RTS", "close"
    std::string opened_device;
    bool dtr = false, rts = false;
    bool ended = false;
    bool hangup = false;                   // a signal told the door to stop
    std::vector<std::string> error_lines;  // lines reported for the board's log

    const Screen& console() const { return screen(); }
    std::string root() const { return dir_; }

  protected:
    Bytes backend_read_key() override;
    bool backend_keys_typed_live() const override { return keys_typed_live; }
    void backend_idle(int max_ms) override;
    LocalTime backend_now() override;
    int backend_open_serial(std::string_view device_text) override;
    int backend_serial_write(std::string_view bytes) override;
    bool backend_serial_has_input() override;
    std::uint8_t backend_serial_read() override;
    ModemLines backend_modem_status() override;
    void backend_set_modem_control(bool dtr, bool rts) override;
    void backend_close_serial() override;
    void backend_shutdown() override;
    int backend_file_fault(FileOp op, std::string_view path) override;
    bool backend_hung_up() override { return hangup; }
    void backend_report_error_line(std::string_view line) override {
        error_lines.emplace_back(line);
    }

  private:
    std::string dir_;
    std::deque<Bytes> keys_;
    std::deque<char> caller_;
    long day_ = 0;
    long seconds_ = 0;  // of the day
    int year_ = 1992, month_ = 3, dom_ = 14;
    long idles_ = 0;
};

}  // namespace kypran
