// A simulated machine for tests: scripted keys, a caller who types bytes, a
// line whose modem lines the test sets, a clock that only moves
// when the test (or an idle door) moves it, files in a folder of the test's,
// and injected faults.
//
// It is strict where the real line would lose bytes: a write while
// clear-to-send is low is refused as a device I/O failure (57), unless the
// test says the door may send without waiting. Every modem-status read, idle
// wait and write is recorded, in order, in one event list.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix/posix_files.h"
#include "sim/faulty_file_store.h"

namespace kypran {

struct SimEvent {
    enum class Kind {
        Open,          // bytes: the device text
        Send,          // bytes: what went out
        Refused,       // bytes: a write while CTS was low
        ModemControl,  // value: kDtrUp and kRtsUp as set
        ModemStatus,   // lines: what the door read
        Idle,          // value: the wait's limit in milliseconds
        Close,
    };
    Kind kind;
    Bytes bytes;
    ModemLines lines;
    int value = 0;
    static constexpr int kDtrUp = 1, kRtsUp = 2;

    // "open:COM2:...", "send:...", "refused:...", "control:DTR rts", "status:CTS dsr ri DCD",
    // "idle:5", "close".
    std::string text() const;
};

class SimPlatform : private KeySource, private ClockSource, private LineDevice, public Platform {
  public:
    // dir: folder in which relative file names live.
    explicit SimPlatform(std::string dir, std::string command_line = "LOCAL");

    // --- the test's side ---
    void set_command_line(std::string text) { set_command_text(std::move(text)); }
    void type_local(std::string_view keys);  // bytes as ordinary keys
    void press(TrappedKey key);
    void press_special(char scan_code);         // key text 0, scan_code
    void caller_types(std::string_view bytes);  // bytes from the caller's terminal
    // The wall clock; moves only when told, or by an idle door. Setting it
    // (a daylight-saving change, say) leaves the elapsed time where it is;
    // advancing moves both.
    void set_clock(int year, int month, int day, int hour, int minute, int second);
    void advance(long seconds);
    // The elapsed-time clock (moved by advance() and idle waits only).
    std::int64_t elapsed_ms() override { return elapsed_ms_; }

    // What the machine does when asked.
    struct Script {
        ModemLines lines{true, true, false, true};
        // What an idle door costs the clock per wait (tests of the inactivity limit).
        long idle_seconds = 1;
        // Real milliseconds each idle wait takes (a test racing another thread).
        int idle_real_ms = 0;
        // Run at the next idle waits, one each, instead of moving the clock.
        std::deque<std::function<void()>> at_idle;
        // Keys come from a person at a keyboard (dropped when the buffer is full),
        // not from a script read ahead.
        bool keys_typed_live = false;
        // A door that keeps waiting with nothing scripted fails the test after this many waits.
        long idle_limit = 100000;
        // The door may send while CTS is low (the SysOp's farewell, an error report).
        bool sends_without_cts = false;
        // Called before each clock reading (lets a test move the clock at the k-th).
        std::function<void(long reading)> on_clock_read;
        // Called after each write that reached the caller, with its bytes (lets
        // a test lower CTS or drop the carrier right after a piece).
        std::function<void(std::string_view bytes)> after_send;
        // Called before each key read of the platform (lets a test press F10 at the k-th step).
        std::function<void(long step)> on_step;
        // The SysOp's settings (environment variables), by name.
        std::map<std::string, std::string, std::less<>> settings;
        // The line, once open, is a TCP/IP socket.
        bool network_socket = false;
        // The line has modem lines of its own (false: a socket or a pipe,
        // whose status only the line's state moves).
        bool modem_lines = true;
        // Its far end's address.
        std::string peer_address = "127.0.0.1";
        // The door's folder and user as the machine names them (empty: it cannot say).
        std::string folder;
        std::string user;
    } script;

    // What goes wrong.
    struct Faults {
        bool serial_open_fails = false;
        int serial_open_code = code::kDeviceIo;
        // Returns 0 or a failure code for the n-th file operation (counted from 1).
        std::function<int(long n, FileOp op, std::string_view path)> file_fault;
        // Called before each modem-status read (lets a test drop the carrier at the k-th).
        std::function<void(long read_number)> on_msr_read;
        bool hangup = false;  // a signal told the door to stop
        // 0, or the code an append of a shared line (the call log) fails with.
        int shared_line_code = 0;
        // 0, or the code every write to the line fails with.
        int line_write_code = 0;
        // A write that would carry the caller's byte at this offset of
        // everything sent takes the bytes before it and fails with 57.
        std::size_t write_fails_at = std::string::npos;
        // The caller stopped reading: the line takes no byte (until cleared).
        bool line_takes_nothing = false;
        // Paths the door's user may not write (70 from may_write).
        std::set<std::string, std::less<>> unwritable;
    } faults;

    // What the door did.
    struct Record {
        std::vector<SimEvent> events;
        std::string sent;  // every byte the caller received, in order
        std::string opened_device;
        std::string urgent;  // urgent bytes sent, in order
        int handle = -1;     // the descriptor the door named for the line, or -1
        bool dtr = false, rts = false;
        bool ended = false;
        std::vector<std::string> error_lines;       // lines reported for the board's log
        std::vector<std::string> startup_failures;  // start-up failures told in one line
        long msr_reads = 0, file_ops = 0, clock_reads = 0, steps = 0;

        // The events that reach the line (open, send, refused, control, close) as text.
        std::vector<std::string> line_events() const;
    } record;

  protected:
    void machine_idle(int max_ms) override;
    std::int64_t machine_elapsed_ms() override { return elapsed_ms_; }
    void machine_shutdown() override { record.ended = true; }
    bool machine_hung_up() override { return faults.hangup; }
    void machine_report_error_line(std::string_view line) override {
        record.error_lines.emplace_back(line);
    }
    void machine_report_startup_failure(std::string_view line) override {
        record.startup_failures.emplace_back(line);
    }
    int machine_append_shared_line(std::string_view path, std::string_view line) override {
        if (faults.shared_line_code != 0) return faults.shared_line_code;
        return files_.append_locked_line(path, line, 0);
    }
    std::string machine_folder() const override { return script.folder; }
    std::string machine_user() const override { return script.user; }
    int machine_may_write(std::string_view path) const override {
        return faults.unwritable.count(path) != 0 ? code::kPermissionDenied : 0;
    }
    Bytes machine_setting(std::string_view name) override {
        auto it = script.settings.find(name);
        return it == script.settings.end() ? Bytes{} : it->second;
    }
    bool machine_setting_is_set(std::string_view name) override {
        return script.settings.find(name) != script.settings.end();
    }

  private:
    Bytes read_key() override;
    bool keys_typed_live() const override { return script.keys_typed_live; }
    LocalTime now() override;
    int line_open(std::string_view device_text) override;
    int line_write(std::string_view bytes, std::size_t& taken) override;
    bool line_has_input() override { return !caller_.empty(); }
    std::uint8_t line_read() override;
    ModemLines line_modem_status() override;
    void line_set_modem_control(bool dtr, bool rts) override;
    void line_close() override;
    void line_use_handle(int handle, bool) override { record.handle = handle; }
    bool line_is_network_socket() override { return script.network_socket; }
    bool line_has_modem_lines() override { return script.modem_lines; }
    std::string line_peer_address() override {
        return script.network_socket ? script.peer_address : std::string{};
    }
    void line_send_urgent(std::uint8_t byte) override {
        record.urgent.push_back(static_cast<char>(byte));
    }
    int file_fault(FileOp op, std::string_view path);

    PosixFiles files_;
    FaultyFileStore faulty_files_{
        files_, [this](FileOp op, std::string_view path) { return file_fault(op, path); }};
    std::deque<Bytes> keys_;
    std::deque<char> caller_;
    long seconds_ = 0;  // of the day
    int year_ = 1992, month_ = 3, dom_ = 14;
    long idles_ = 0;
    std::int64_t elapsed_ms_ = 0;  // moved by advance() only, never by set_clock()
};

}  // namespace kypran
