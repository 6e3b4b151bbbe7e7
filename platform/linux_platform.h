// The real machine: the SysOp's terminal (or memory only), keys from it or
// from a pipe, the local clock, and the caller's line (serial device,
// pseudo-terminal, standard input and output, or an inherited descriptor).
//
// One per process: it owns the handlers of SIGTERM, SIGINT and SIGHUP (they
// only set a flag, which hung_up() reports) and ignores SIGPIPE. The terminal
// is put back at shutdown, at exit, on the way out of an exception, and after
// a crash signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux_console.h"
#include "platform/linux_serial.h"
#include "platform/platform.h"

namespace kypran {

class LinuxPlatform : public Platform {
  public:
    // The command text is argv[1..] joined with single spaces.
    LinuxPlatform(int argc, char** argv);
    ~LinuxPlatform() override;

    // Puts the SysOp's terminal, the keyboard modes and an inherited line back
    // as they were; safe to call more than once.
    void restore_terminal();

  protected:
    Bytes backend_read_key() override;
    void backend_idle(int max_ms) override;
    LocalTime backend_now() override;
    void backend_screen_changed() override;
    int backend_open_serial(std::string_view device_text) override;
    int backend_serial_write(std::string_view bytes) override;
    bool backend_serial_has_input() override;
    std::uint8_t backend_serial_read() override;
    ModemLines backend_modem_status() override;
    void backend_set_modem_control(bool dtr, bool rts) override;
    void backend_close_serial() override;
    void backend_shutdown() override;
    bool backend_hung_up() override;
    bool backend_keys_typed_live() const override;
    void backend_report_error_line(std::string_view line) override;

  private:
    enum class LocalSide {
        Pending,  // the caller may be on standard input and output: nothing local yet
        Started,
        None,  // standard input and output are the caller's line
    };
    enum class KeySource {
        None,
        Curses,    // the SysOp's terminal through curses
        Terminal,  // a terminal on standard input while standard output is not one
        Stream,    // a pipe or file on standard input: its bytes as typed keys
    };

    void start_local_side();
    void draw_if_due(bool force);
    Bytes read_curses_key();
    Bytes read_stream_key();
    int key_fd() const;
    bool errors_to_stderr() const;

    TerminalConsole console_;
    SerialLine line_;
    LocalSide local_ = LocalSide::Pending;
    KeySource keys_ = KeySource::None;
    bool stdio_reserved_ = false;
    bool line_native_ = false;  // the line is stdio or fd:N
    std::uint64_t drawn_generation_ = ~std::uint64_t{0};
    int drawn_cursor_ = -1;
    std::int64_t last_draw_ms_ = -1000;
    std::int64_t last_key_poll_ms_ = -1000;
    bool key_check_now_ = true;
    bool curses_more_ = false;
    std::string stream_keys_;
    std::size_t stream_pos_ = 0;
    bool stream_ended_ = false;
    // The SysOp's terminal hung up without a SIGHUP (a pty whose other side
    // closed): it counts as one, and it is no longer watched.
    bool terminal_gone_ = false;
    bool keyboard_modes_saved_ = false;
    unsigned char keyboard_modes_[64] = {};  // a struct termios, opaque here
    bool restored_ = false;
    std::int64_t clock_second_ = -1;  // the second last read, and its local time
    LocalTime clock_local_{};
};

}  // namespace kypran
