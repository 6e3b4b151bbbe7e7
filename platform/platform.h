// The machine the door runs on: console, keyboard, command line, clock, files,
// serial line, UART registers, BIOS bytes and the end of the program.
//
// The public calls are the door's whole view of the machine. They are shared
// by both machines (Linux and simulated); each machine supplies the protected
// backend below. Every public call first serves the SysOp's trapped keys, so
// their handlers run between any two steps of the door, also inside waits.
//
// Failures are not returned. A failing call reports its platform code to the
// installed error handler, which ends the program; without a handler it
// throws PlatformError. end_program throws ProgramEnd, which the program's
// entry point (or a test) catches: no exit returns to the code that started it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/posix_files.h"
#include "platform/screen.h"

namespace kypran {

using Bytes = std::string;  // code page 437 bytes, never converted

// Platform failure codes.
namespace code {
constexpr int kBadFileNumber = 52;
constexpr int kFileNotFound = 53;
constexpr int kDeviceIo = 57;
constexpr int kFileExists = 58;
constexpr int kDiskFull = 61;
constexpr int kInputPastEnd = 62;
constexpr int kBadFileName = 64;
constexpr int kTooManyFiles = 67;
constexpr int kPermissionDenied = 70;
constexpr int kPathFileAccess = 75;
constexpr int kPathNotFound = 76;
}  // namespace code

struct PlatformError {
    int code;
};

struct ProgramEnd {
    int exit_code = 0;
};

enum class TrappedKey { F1, F2, F10 };

struct LocalTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// The system clock now, and a reading of it in the local time zone.
std::int64_t system_seconds();
LocalTime local_time_of(std::int64_t system_seconds);

// UART register addresses the door knows (modem-control and modem-status of COM1 and COM2).
namespace uart {
constexpr int kCom1Mcr = 0x3FC, kCom1Msr = 0x3FE;
constexpr int kCom2Mcr = 0x2FC, kCom2Msr = 0x2FE;
constexpr int kMcrDtr = 0x01, kMcrRts = 0x02;
constexpr int kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;
}  // namespace uart

// Modem lines in the machine's own terms; port_read and port_write translate.
struct ModemLines {
    bool cts = false, dsr = false, ri = false, dcd = false;
};

class Platform {
  public:
    Platform();
    virtual ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    // --- console ---
    void write_text(std::string_view text);
    void write_line(std::string_view text);
    void tab_to(int column);
    void set_color(int foreground, int background);
    void clear_screen();
    void set_text_window(int top, int bottom);
    void locate(int row, int column, int cursor_visible = -1);
    int cursor_row();
    int cursor_column();
    const Screen& screen() const { return screen_; }

    // --- keyboard ---
    // Empty when no key waits; one byte for an ordinary key; byte 0 and a scan
    // code for a special key. Trapped keys are never returned.
    Bytes poll_key();
    void on_function_key(TrappedKey key, std::function<void()> handler);
    // While held (counted), trapped keys wait and run when the last hold ends.
    void hold_function_keys();
    void release_function_keys();

    // --- command line ---
    // Text after the program's name, leading blanks removed, letters upper-cased.
    Bytes command_tail();
    // The same text with its letters as typed (file names tell cases apart here).
    Bytes command_text() const { return command_text_; }

    // --- clock ---
    LocalTime local_time();
    Bytes time_of_day();  // hh:mm:ss
    Bytes today();        // mm-dd-yyyy

    // --- waiting ---
    // Gives the processor away until a key or a byte from the line may be
    // waiting, or until max_ms have passed. Never needed for correctness.
    void idle(int max_ms);

    // --- files ---
    int open_input(std::string_view path);
    bool end_of_file(int file);
    Bytes read_text_line(int file);  // line end (CR LF or LF) stripped
    int open_output(std::string_view path);
    // A text file that replaces path only when it is closed complete; until
    // then the old file stays as it was and the new one is held exclusively.
    int open_replacement(std::string_view path);
    int open_append(std::string_view path);
    void write_text_line(int file, std::string_view text);  // adds CR LF
    int open_records(std::string_view path);  // read/write, created empty when missing
    std::uint64_t file_length(int file);
    Bytes read_bytes(int file, std::uint64_t offset, std::size_t count);
    void write_bytes(int file, std::uint64_t offset, std::string_view bytes);
    void lock_file(int file);  // exclusive, waits for other holders
    void unlock_file(int file);
    void flush_file(int file);  // to stable storage
    void truncate_file(int file, std::uint64_t length);
    void close_file(int file);
    // Whether two paths name one file (through links too); never fails.
    bool same_file(std::string_view a, std::string_view b) const { return files_.same_file(a, b); }
    // Closes every open file and the serial port (the modem lines stay reachable).
    void close_all_files();

    // --- serial line ---
    // device_text: port name, speed and options joined, e.g. "COM2:2400,N,8,1,CS,DS,CD".
    void open_serial(std::string_view device_text);
    bool serial_is_open() const { return serial_open_; }
    void serial_write(std::string_view bytes);
    bool serial_input_empty();
    Bytes serial_read_byte();
    int port_read(int address);
    void port_write(int address, int value);
    int bios_byte(int offset);
    void set_bios_byte(int offset, int value);

    // True once the far side has gone for good or the process was told to stop
    // (SIGHUP, SIGTERM, SIGINT): the door treats it as a lost carrier.
    bool hung_up();

    // --- errors and the end ---
    // A run-time error line for the board's log as well (standard error when
    // the caller is on standard input and output); DPERR.LOG is written anyway.
    void report_error_line(std::string_view line);
    void on_runtime_error(std::function<void(int code)> handler);
    [[noreturn]] void end_program();
    // Reports a failure code as a failing platform call would.
    [[noreturn]] void fail(int code);

  protected:
    // A decoded key (as poll_key returns it, trapped keys included), or empty.
    virtual Bytes backend_read_key() = 0;
    virtual void backend_idle(int max_ms) = 0;
    virtual LocalTime backend_now() = 0;
    // The screen changed; a machine with a display may draw it now or later.
    virtual void backend_screen_changed() {}
    // Returns 0 or a failure code.
    virtual int backend_open_serial(std::string_view device_text) = 0;
    virtual int backend_serial_write(std::string_view bytes) = 0;
    virtual bool backend_serial_has_input() = 0;
    virtual std::uint8_t backend_serial_read() = 0;
    virtual ModemLines backend_modem_status() = 0;
    virtual void backend_set_modem_control(bool dtr, bool rts) = 0;
    virtual void backend_close_serial() = 0;
    // Last words before the process ends (the terminal restored, say).
    virtual void backend_shutdown() {}
    virtual bool backend_hung_up() { return false; }
    virtual void backend_report_error_line(std::string_view) {}
    // Lets a simulated machine fail a file operation: 0 or a failure code.
    virtual int backend_file_fault(FileOp, std::string_view) { return 0; }
    // Keys typed by a person as they come, not a script read ahead: when the
    // key buffer is full they are dropped, as a PC's keyboard drops them, so
    // that F1, F2 and F10 behind them still reach their handlers.
    virtual bool backend_keys_typed_live() const { return false; }
    // Whether keys are read from the machine now: always for live keys, for a
    // script only until the buffer is full (until the door reads some).
    bool taking_keys() const;

    void set_command_text(Bytes text) { command_text_ = std::move(text); }
    void set_file_base(std::string dir) { files_.set_base(std::move(dir)); }
    Screen& screen_model() { return screen_; }
    // Runs the handlers of any trapped keys that came in.
    void serve_keys();

  private:
    void check_file(FileOp op, std::string_view path);
    template <class F>
    auto file_call(FileOp op, std::string_view path, F&& f);
    void console_changed();

    Screen screen_;
    PosixFiles files_;
    Bytes command_text_;
    std::deque<Bytes> key_waiting_;
    std::array<std::function<void()>, 3> key_handlers_;
    std::array<int, 3> keys_pending_{};
    int hold_count_ = 0;
    bool in_handler_ = false;
    bool program_ended_ = false;  // no handler runs after the end
    std::function<void(int)> error_handler_;
    bool serial_open_ = false;
    int mcr_ = 0;  // bits of the modem-control register as last written
    std::array<std::uint8_t, 256> bios_{};
};

// Holds the trapped keys for a scope.
class FunctionKeyHold {
  public:
    explicit FunctionKeyHold(Platform& p) : p_(p) { p_.hold_function_keys(); }
    ~FunctionKeyHold() { p_.release_function_keys(); }
    FunctionKeyHold(const FunctionKeyHold&) = delete;
    FunctionKeyHold& operator=(const FunctionKeyHold&) = delete;

  private:
    Platform& p_;
};

}  // namespace kypran
