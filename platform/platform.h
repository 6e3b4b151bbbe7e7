// The machine the door runs on, as one hub of small services: the console,
// the keys, the clock, the files and the caller's line, with the command
// line, the waits, the error handler and the end of the program.
//
// The accessors (console(), keys(), clock(), files(), line(), screen()) only
// give the service: background work (the SysOp's trapped keys, the drawing
// of the local screen, a watcher) runs in serve_background() alone, at the
// named points listed there.
//
// Each machine (Linux, simulated, files only) derives from Platform and brings
// its own key source, clock, file table and line device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "core/watch_protocol.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/line.h"

namespace kypran {

class Platform {
  public:
    // What a machine brings; the references must outlive the platform.
    struct Parts {
        KeySource& keys;
        ClockSource& clock;
        FileStore& files;
        LineDevice& line;
    };
    explicit Platform(Parts parts);
    virtual ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    Console& console() { return console_; }
    const Screen& screen() const { return console_.screen(); }
    Keys& keys() { return keys_; }
    Clock& clock() { return clock_; }
    Files& files() { return files_; }
    const Files& files() const { return files_; }
    Line& line() { return line_; }
    const Line& line() const { return line_; }

    // The one place background work runs: the machine's periodic step (the
    // SysOp's screen drawn when a frame is due, a watcher served), then the
    // SysOp's keys read and the handlers of trapped keys run (F1 and F2
    // return; F10 ends the program from here). Called at every wait (inside
    // idle(): the prompt, the page pause, clear-to-send, a file's lock, a
    // stalled line), at each look for a key in a prompt, and by the door after
    // each piece and each line it shows. So, as seen from the screen and the
    // line, the keys act between any two steps of the door.
    void serve_background() { keys_.serve(); }

    // Text after the program's name, leading blanks removed, letters upper-cased.
    Bytes command_tail();
    // The same text with its letters as typed (file names tell cases apart here).
    const Bytes& command_text() const { return command_text_; }
    // A setting the SysOp gave the machine (an environment variable on Linux);
    // empty when it is not set.
    Bytes setting(std::string_view name) { return machine_setting(name); }
    // The setting is there, also when it is empty.
    bool setting_is_set(std::string_view name) { return machine_setting_is_set(name); }

    // What a wait does with the caller's held output.
    enum class HeldOutput {
        Flush,  // it goes out first (every wait but one)
        Keep,   // it stays held: the clear-to-send wait, while CTS is low
    };
    // Gives the processor away until a key or a byte from the line may be
    // waiting, or until max_ms have passed. Never needed for correctness.
    void idle(int max_ms, HeldOutput held = HeldOutput::Flush);
    // Counts the waits so far (idle waits, and writes to the line, which may
    // stand while the far side is full): a clock reading taken at one count
    // still holds while the count stays the same.
    std::uint64_t wait_count() const { return idles_ + line_.writes(); }

    // True once the far side has gone for good, the line took nothing for
    // kLineStallLimitMs, or the process was told to stop (SIGHUP, SIGTERM,
    // SIGINT): the door treats it as a lost carrier.
    bool hung_up() { return line_.given_up() || machine_hung_up(); }

    // A write the caller's line does not take waits in the machine's idle
    // wait, serving the keys (F1, F2, F10) and watching for the stop signals.
    // It gives up, and the caller counts as gone, when the line has taken no
    // byte for as long as the door waits for a key; on the way out (a close,
    // or an exit's texts written from inside such a wait) after
    // kLeavingStallLimitMs, dropping what is left.
    static constexpr std::int64_t kLineStallLimitMs = 3 * 60 * 1000;
    static constexpr std::int64_t kLeavingStallLimitMs = 500;
    // Run about once a second while a write waits for room during the call
    // (the door checks its time limit there); not again from inside itself.
    void on_line_stalled(std::function<void()> check) { stall_check_ = std::move(check); }
    // Run when a wait inside a service (for a file's lock) sees a hang-up;
    // without one, or when it returns, the wait ends as one that timed out.
    void on_hang_up(std::function<void()> handler) { hang_up_handler_ = std::move(handler); }

    // The call is over and the door is finishing what it still owes (a
    // stored listing's bulletins): nothing more goes to the caller, and a
    // hang-up no longer ends a wait for a file's lock, which keeps its own bound.
    void finish_without_caller() {
        line_.stop_sending();
        finishing_ = true;
    }

    // Closes every open file and the serial port (the modem lines stay reachable).
    void close_all_files();

    // The SysOp's log below is standard error where that is the SysOp's (a
    // terminal, a file, the journal), else the system log: where standard
    // error is the caller's line or a socket (the caller on standard input
    // and output, xinetd).
    //
    // A run-time error line for the SysOp's log as well when the caller is
    // on standard input and output; DPERR.LOG is written anyway.
    // Here and below, control bytes go out as \xNN: a caller's or a file's
    // bytes in a line cannot drive the terminal the log is read on.
    void report_error_line(std::string_view line) {
        machine_report_error_line(escaped_controls(line));
    }
    void on_runtime_error(std::function<void(int code)> handler) {
        failure_.set_handler(std::move(handler));
    }
    // A start-up failure, before the door's first screen: one plain line for
    // the SysOp that names what failed and where. On the local screen below
    // the failure's own lines where the door draws one, and in the SysOp's
    // log unless that is the same terminal (so that nothing scrolls the
    // failure's lines away).
    void report_startup_failure(std::string_view line) {
        machine_report_startup_failure(escaped_controls(line));
    }

    // Where relative paths are resolved (the current folder) and the user the
    // door runs as, for the SysOp's messages; empty where the machine cannot say.
    std::string folder() const { return machine_folder(); }
    std::string user() const { return machine_user(); }
    // 0 when the door's user may write path (or create it there, when it is
    // missing); else the failure code. Never fails the door.
    int may_write(std::string_view path) const { return machine_may_write(path); }

    // The call has no caller's line (a local logon): the machine's own
    // terminal is the console, whatever the line's settings say.
    void local_logon() { machine_local_logon(); }
    // What the caller's line is on this machine ("stdio", "/dev/ttyS0",
    // "fd:5"), or empty when no line was opened.
    std::string line_kind() const { return machine_line_kind(); }
    // What the last opening of the line tried, in the SysOp's words, with the
    // setting that named it ("/dev/ttyS0, COM1:'s default (KYPRAN_COM1 is not
    // set)"); empty before one, or when the port name itself was refused.
    std::string line_target() const { return machine_line_target(); }
    // A notice for the SysOp that the local screen would lose (its next
    // screen clears it): in the SysOp's log at once where that is not the
    // terminal the door draws on, else below the door's last screen when it
    // ends; never on the caller's line.
    void report_notice(std::string_view line) { machine_report_notice(line); }

    // The console offered to the SysOp's watcher (kypran --watch), where the
    // machine has one. Empty when it is open or the machine has none; else
    // why it could not be opened (the door goes on without it).
    std::string open_watch(int node) { return machine_open_watch(node); }
    void set_watch_info(const watch::Info& info) { machine_set_watch_info(info); }
    // Tells a watcher how the call ended and closes the channel; safe to call again.
    void close_watch(std::string_view how) { machine_close_watch(how); }

    // A node number of its own for a call that is given none: the lowest
    // one from 1 that no door running in the door's folder holds, held until
    // the program ends. 0 with the reason in error where it cannot be had.
    // Asks no running door: the folder's node locks alone tell.
    int claim_node(std::string& error) { return machine_claim_node(error); }
    // The node a drop file gave, held as a claimed one is so that no call
    // given none takes it. A node another live door holds is still this
    // door's (the board chose it): HeldByAnother. Failed: the reason is in
    // error, and the door runs on without the hold.
    enum class NodeHold { Held, HeldByAnother, Failed };
    NodeHold hold_node(int node, std::string& error) { return machine_hold_node(node, error); }

    // Appends one line (CR LF added) to path in one write, under a lock shared
    // by every node, never torn; it never fails the call: 0 or the failure code.
    int append_shared_line(std::string_view path, std::string_view line) {
        return machine_append_shared_line(path, escaped_controls(line));
    }

    // Reports a failure code as a failing platform call would.
    [[noreturn]] void fail(int code) { failure_.fail(code); }
    // Closes everything, runs no more key handlers and throws ProgramEnd{0}.
    [[noreturn]] void end_program();

  protected:
    virtual void machine_idle(int max_ms) = 0;
    // The machine's periodic service (drawing, a watcher), run at each look
    // at its keys: as often as the key service looks, never from a handler's
    // own services only.
    virtual void machine_service() {}
    // Milliseconds on a clock that only moves forward (any origin).
    virtual std::int64_t machine_elapsed_ms() = 0;
    virtual bool machine_hung_up() { return false; }
    // Last words before the process ends (the terminal restored, say).
    virtual void machine_shutdown() {}
    virtual void machine_report_error_line(std::string_view) {}
    virtual void machine_report_startup_failure(std::string_view) {}
    virtual void machine_local_logon() {}
    virtual std::string machine_folder() const { return {}; }
    virtual std::string machine_user() const { return {}; }
    virtual int machine_may_write(std::string_view) const { return 0; }
    virtual std::string machine_line_kind() const { return {}; }
    virtual std::string machine_line_target() const { return {}; }
    virtual void machine_report_notice(std::string_view) {}
    virtual std::string machine_open_watch(int) { return {}; }
    virtual void machine_set_watch_info(const watch::Info&) {}
    virtual void machine_close_watch(std::string_view) {}
    virtual int machine_append_shared_line(std::string_view, std::string_view) { return 0; }
    virtual Bytes machine_setting(std::string_view) { return {}; }
    virtual bool machine_setting_is_set(std::string_view) { return false; }
    virtual int machine_claim_node(std::string&) { return 1; }
    virtual NodeHold machine_hold_node(int, std::string&) { return NodeHold::Held; }

    void set_command_text(Bytes text) { command_text_ = std::move(text); }
    bool line_waiting_for_room() const { return line_.waiting_for_room(); }

  private:
    bool wait_for_line_room(const RoomWait& wait);
    void wait_a_while(int max_ms);
    bool hang_up_seen();

    Failure failure_;
    Keys keys_;
    Console console_;
    Clock clock_;
    Files files_;
    Line line_;
    Bytes command_text_;
    std::uint64_t idles_ = 0;
    std::function<void()> stall_check_;
    bool in_stall_check_ = false;
    std::int64_t stall_since_ms_ = 0;
    std::function<void()> hang_up_handler_;
    bool finishing_ = false;
};

}  // namespace kypran
