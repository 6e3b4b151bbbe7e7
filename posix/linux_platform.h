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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix/door_folder.h"
#include "posix/linux_console.h"
#include "posix/linux_line.h"
#include "posix/local_keys.h"
#include "posix/node_claim.h"
#include "posix/posix_files.h"
#include "posix/system_clock.h"
#include "posix/watch_channel.h"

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
    void machine_idle(int max_ms) override;
    std::int64_t machine_elapsed_ms() override;
    void machine_service() override { service_step(false); }
    void machine_shutdown() override;
    bool machine_hung_up() override;
    void machine_report_error_line(std::string_view line) override;
    void machine_report_startup_failure(std::string_view line) override;
    void machine_local_logon() override;
    std::string machine_folder() const override { return door_folder::current(); }
    std::string machine_user() const override { return door_folder::user(); }
    int machine_may_write(std::string_view path) const override {
        return door_folder::may_write(path);
    }
    std::string machine_line_kind() const override { return line_.description(); }
    std::string machine_line_target() const override { return line_.target_text(); }
    void machine_report_notice(std::string_view line) override;
    std::string machine_open_watch(int node) override;
    void machine_set_watch_info(const watch::Info& info) override;
    void machine_close_watch(std::string_view how) override;
    int machine_append_shared_line(std::string_view path, std::string_view line) override;
    Bytes machine_setting(std::string_view name) override;
    bool machine_setting_is_set(std::string_view name) override;
    int machine_claim_node(std::string& error) override;
    NodeHold machine_hold_node(int node, std::string& error) override;

  private:
    enum class LocalSide {
        Pending,  // the caller may be on standard input and output: nothing local yet
        Started,
        None,  // standard input and output are the caller's line
    };

    void start_local_side();
    void line_opened(LineKind kind, bool by_default);
    // Tells the key service whether a key can still come.
    void note_key_source();
    // The periodic service, in one place: draws the SysOp's screen when it
    // changed and a frame is due, and serves an attached watcher when its
    // turn has come. Before a wait (before_wait) the screen is drawn at once
    // (but for a wait for room on the line, which keeps to frames) and the
    // watch channel served when anyone is connected. Returns the
    // milliseconds until a frame is due, or -1 with nothing to draw.
    int service_step(bool before_wait);
    // Draws the screen if it changed and a frame is due (or force); else the
    // milliseconds until the change is due, or -1 with nothing to draw.
    int draw_if_due(bool force);
    void serve_watch(bool now);
    void serve_watch_ready(const std::function<bool(int fd)>& ready);
    void note_terminal_size();
    void write_stderr(const std::string& line);
    void write_note(std::string_view text);
    void tell_sysop(const std::string& line);
    // Standard error is one open file (or terminal) with the caller's line,
    // or with the terminal the door draws on.
    bool stderr_is_callers() const;
    bool stderr_is_drawn_on() const;
    // The SysOp's lines go to the system log: standard error is the caller's
    // line or a socket that is not the journal's (posix/system_log.h).
    bool lines_to_system_log() const;
    // The line is the board's own descriptors (stdio, fd:N), not a device.
    bool line_native() const { return line_.in_use() && line_.kind() != LineKind::Device; }

    TerminalConsole terminal_;
    LocalKeys local_keys_{terminal_};
    LinuxLine line_{[this](std::string_view name) { return machine_setting(name); }};
    PosixFiles files_;
    SystemClock clock_;
    LocalSide local_ = LocalSide::Pending;
    bool stdio_reserved_ = false;
    std::uint64_t drawn_generation_ = ~std::uint64_t{0};
    std::int64_t last_draw_ms_ = -1000;
    // Let go after the watch channel: a door's socket is gone before its node
    // is given back, so a new holder of the node finds none of it.
    NodeClaim node_;
    // The SysOp's watcher (kypran --watch), served by the periodic service and the waits.
    watch::WatchChannel watch_;
    std::int64_t started_at_ = 0;  // system seconds
    std::int64_t last_watch_ms_ = -1000;
    bool watched_ = false;  // a watcher is attached, as the last service saw
    // Lines for standard error once the terminal is given back, below the last screen.
    std::vector<std::string> after_restore_;
    // Lines for the local screen's last drawing, below what the door wrote there.
    std::vector<std::string> last_screen_notes_;
    bool small_told_ = false;
    bool restored_ = false;
};

}  // namespace kypran
