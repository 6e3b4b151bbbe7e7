// The real machine: the SysOp's terminal (or memory only), keys from it or
// from a pipe, the local clock, and the caller's line (serial device,
// pseudo-terminal, standard input and output, or an inherited descriptor).
//
// One at a time: its start installs the process's signal handlers
// (linux_signals.h), whose stop flag hung_up() reports. The terminal is put
// back at shutdown, at exit, on the way out of an exception, and after a
// crash signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix/linux_console.h"
#include "posix/linux_line.h"
#include "posix/node_claim.h"
#include "posix/posix_files.h"
#include "posix/system_clock.h"
#include "posix/watch_channel.h"

namespace kypran {

class LinuxPlatform : private KeySource, private LineDevice, public Platform {
  public:
    // The command text is argv[1..] joined with single spaces.
    LinuxPlatform(int argc, char** argv);
    ~LinuxPlatform() override;

    // Puts the SysOp's terminal, the keyboard modes and an inherited line back
    // as they were; safe to call more than once.
    void restore_terminal();

  protected:
    void machine_idle(int max_ms) override;
    std::int64_t machine_elapsed_ms() override;
    void machine_screen_changed() override;
    void machine_shutdown() override;
    bool machine_hung_up() override;
    void machine_report_error_line(std::string_view line) override;
    void machine_report_startup_failure(std::string_view line) override;
    void machine_local_logon() override;
    std::string machine_line_kind() const override { return line_kind_; }
    std::string machine_open_watch(int node) override;
    void machine_set_watch_info(const watch::Info& info) override;
    void machine_close_watch(std::string_view how) override;
    int machine_append_shared_line(std::string_view path, std::string_view line) override;
    Bytes machine_setting(std::string_view name) override;
    int machine_claim_node(std::string& error) override;

  private:
    Bytes read_key() override;
    bool keys_typed_live() const override;
    int line_open(std::string_view device_text) override;
    int line_write(std::string_view bytes, std::size_t& taken, bool more) override {
        return line_.write(bytes, taken, more);
    }
    bool line_has_input() override { return line_.has_input(); }
    std::uint8_t line_read() override { return line_.read(); }
    ModemLines line_modem_status() override { return line_.modem_status(); }
    void line_set_modem_control(bool dtr, bool rts) override { line_.set_modem_control(dtr, rts); }
    void line_close() override { line_.close(); }
    void line_use_handle(int handle) override { handle_ = handle; }
    bool line_is_network_socket() override { return line_.network_socket(); }
    bool line_has_modem_lines() override { return line_.has_modem_lines(); }
    std::string line_peer_address() override { return line_.peer_address(); }
    void line_send_urgent(std::uint8_t byte) override { line_.send_urgent(byte); }

    enum class LocalSide {
        Pending,  // the caller may be on standard input and output: nothing local yet
        Started,
        None,  // standard input and output are the caller's line
    };
    enum class KeyOrigin {
        None,
        Curses,    // the SysOp's terminal through curses
        Terminal,  // a terminal on standard input while standard output is not one
        Stream,    // a pipe or file on standard input: its bytes as typed keys
    };

    void start_local_side();
    // Tells the key service whether a key can still come.
    void note_key_source();
    // Draws the screen if it changed and a frame is due (or force); else the
    // milliseconds until the change is due, or -1 with nothing to draw.
    int draw_if_due(bool force);
    Bytes read_local_key();
    Bytes read_curses_key();
    void serve_watch(bool now);
    void note_terminal_size();
    void write_stderr(const std::string& line);
    void tell_sysop(const std::string& line);
    bool stderr_is_callers() const;
    Bytes read_stream_key();
    int key_fd() const;
    bool errors_to_stderr() const;

    TerminalConsole terminal_;
    LinuxLine line_;
    PosixFiles files_;
    SystemClock clock_;
    LocalSide local_ = LocalSide::Pending;
    KeyOrigin keys_ = KeyOrigin::None;
    bool stdio_reserved_ = false;
    bool line_native_ = false;  // the line is stdio or fd:N
    int handle_ = -1;           // the drop file's descriptor for the line, or -1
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
    // The SysOp's watcher (kypran --watch), serviced with the keys and the waits.
    watch::WatchChannel watch_;
    NodeClaim node_;
    std::int64_t started_at_ = 0;  // system seconds
    std::int64_t last_watch_ms_ = -1000;
    bool watched_ = false;  // a watcher is attached, as the last service saw
    std::string line_kind_;
    // Lines for standard error once the terminal is given back, below the last screen.
    std::vector<std::string> after_restore_;
    bool small_told_ = false;
    bool keyboard_modes_saved_ = false;
    unsigned char keyboard_modes_[64] = {};  // a struct termios, opaque here
    bool restored_ = false;
};

}  // namespace kypran
