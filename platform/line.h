// The caller's line: the port as the door opens and uses it, in the line's
// own terms: carrier, clear-to-send, DTR and RTS, and the speed the device
// text names. Opening raises DTR and RTS, as a serial driver does; closing
// leaves them as they are, so that a modem keeps the caller for the board.
//
// Every byte to and from the caller passes through one LinePipeline
// (line_pipeline.h): pieces are held and written together, through the
// terminal's translation and telnet when those stages are on.
//
// Held output goes out (flush points):
//   - when the door says so (flush: the door's output engine sends each piece
//     at once on a line with modem lines);
//   - when the door has written a line or a part of one (flush_when_due) and
//     kHeldLimit bytes are held, or the last write was kDueMs or more ago, so
//     the caller sees steady progress (a progress dot) without one write per
//     line;
//   - before an input test or read;
//   - before any wait (Platform::idle), except a clear-to-send wait that saw
//     CTS low: those bytes may not go out until CTS rises again;
//   - before DTR or RTS change;
//   - before the port is closed, and so before every end of the program.
// A write the line does not take at once waits for room the way every other
// wait does (see set_room_wait). Every write pushes its bytes out: the last
// one before a wait or a hand-back is not left for more to follow.
//
// On a line without modem lines the modem status can change only when
// something happens on the line (a write, a read, a wait, a DTR or RTS change): it
// is asked of the machine once after each such event, not once per piece. On
// modem lines every modem_status asks; recent_modem_status lets a second
// look within one step reuse the first.
//
// A failing call reports its code to the run-time error handler and does not
// return (failure.h); the line is then as it was before the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_pipeline.h"
#include "platform/failure.h"

namespace kypran {

// What the modem tells: clear-to-send, data-set-ready, ring and carrier.
struct ModemLines {
    bool cts = false, dsr = false, ri = false, dcd = false;
};

// What the door tells the modem.
struct ModemControl {
    bool dtr = false, rts = false;
};

// A machine's end of the caller's line. Calls return 0 or a failure code.
class LineDevice {
  public:
    virtual ~LineDevice() = default;
    // device_text: port name, speed and options joined, e.g. "COM2:2400,N,8,1,CS,DS,CD".
    virtual int line_open(std::string_view device_text) = 0;
    // Takes what the line accepts now, without waiting, and says how much in
    // taken; what was taken goes out now. A far side that has gone takes
    // everything (the bytes are lost).
    virtual int line_write(std::string_view bytes, std::size_t& taken) = 0;
    virtual bool line_has_input() = 0;
    virtual std::uint8_t line_read() = 0;  // only after line_has_input()
    virtual ModemLines line_modem_status() = 0;
    virtual void line_set_modem_control(bool dtr, bool rts) = 0;
    // Closed for the door; the modem lines stay reachable and as they are.
    virtual void line_close() = 0;
    // The next open is of this inherited descriptor, whatever the machine's
    // own settings name for the port (a drop file that hands the door its line).
    // socket: the drop file says it is a socket; the open fails with 75 when
    // it is open and is not one.
    virtual void line_use_handle(int /*handle*/, bool /*socket*/) {}
    // True when the open line is a TCP/IP stream socket.
    virtual bool line_is_network_socket() { return false; }
    // True when the open line is a socket that listens for connections
    // rather than one connection.
    virtual bool line_is_listening_socket() { return false; }
    // False when the open line has no modem lines of its own (a socket, a
    // pipe): its status then follows from the line's state alone.
    virtual bool line_has_modem_lines() { return true; }
    // The far end's address as text ("127.0.0.1", "::1"), empty when the
    // line is not a TCP/IP socket.
    virtual std::string line_peer_address() { return {}; }
    // One byte of urgent data (rlogin's control byte); the held bytes went first.
    virtual void line_send_urgent(std::uint8_t /*byte*/) {}
};

// What a write waits for when the line takes no more.
struct RoomWait {
    // The line is being closed, or the write runs inside another write's wait
    // (an exit's texts, a SysOp key's handler): the program is on its way out.
    bool leaving = false;
    // The line took bytes since the last wait: a stall's time starts again.
    bool progressed = false;
};

class Line {
  public:
    Line(LineDevice& device, const Failure& failure);
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Fails with the machine's code (64 for a device text it does not know).
    void open_serial(std::string_view device_text);
    bool serial_is_open() const { return open_; }
    // The open line has modem lines of its own (a serial port, a modem).
    bool has_modem_lines() const { return open_ && modem_lines_; }
    // Before open_serial: the port is this inherited descriptor.
    void use_handle(int handle, bool socket) { device_.line_use_handle(handle, socket); }
    // The open line is a TCP/IP stream socket (telnet, or a raw TCP link).
    bool is_network_socket() { return open_ && device_.line_is_network_socket(); }
    bool is_listening_socket() { return open_ && device_.line_is_listening_socket(); }
    // Held, in order, all of them; 52 when the port is not open.
    void serial_write(std::string_view bytes) {
        held_by([bytes](LinePipeline& p) {
            if (!bytes.empty()) p.hold(bytes);
        });
    }
    // A colour string (bytes every stage passes as they are) and its text.
    void serial_write_colored(std::string_view color, std::string_view text) {
        held_by([color, text](LinePipeline& p) { p.hold_colored(color, text); });
    }
    // Coloured pieces, each as serial_write_colored (held_piece: as
    // LinePipeline::hold_pieces).
    template <class Piece, class ToHeld>
    void serial_write_pieces(std::span<const Piece> pieces, ToHeld&& held_piece) {
        held_by([&](LinePipeline& p) { p.hold_pieces(pieces, held_piece); });
    }
    // Held door bytes written at the next flush_when_due once this many are held.
    static constexpr std::size_t kHeldLimit = 64 * 1024;
    // The bytes held from now on are this tag's (the door's location number
    // of the step that sends them) should their write fail.
    void mark_held(int tag) {
        if (given_up_ || dropping_) return;  // nothing more is held
        if (marks_.empty() || marks_.back().tag != tag)
            marks_.push_back({written_total_ + pipeline_.held_size(), tag});
    }
    // While a write fails: the tag of the first byte the line did not take,
    // -1 when that byte was marked with none.
    int failing_tag() const { return failing_tag_; }
    // Output is held or not yet written.
    bool holds_output() const { return pipeline_.has_output(); }
    // A write of held output failed and its failure is being reported.
    bool write_failing() const { return write_failing_; }
    // Writes that reached the machine so far (each may have stood while the far side was full).
    std::uint64_t writes() const { return writes_; }
    // Writes what is held, waiting for room as long as the room wait lets it.
    // A failure drops what was not written and reports its code.
    void flush() { flush_out(); }
    // What is held goes out when kHeldLimit bytes are held or the last write
    // was kDueMs or more ago. now_ms: the clock set_clock gives, read since
    // the line last waited or wrote.
    void flush_when_due(std::int64_t now_ms) {
        if (open_ && pipeline_.has_output() &&
            (pipeline_.held_size() >= kHeldLimit || now_ms - last_write_ms_ >= kDueMs))
            write_out(false);
    }
    static constexpr std::int64_t kDueMs = 50;
    // The clock a write's time is taken from (milliseconds, any origin);
    // flush_when_due's now_ms is of the same clock.
    void set_clock(std::function<std::int64_t()> elapsed_ms) {
        elapsed_ms_ = std::move(elapsed_ms);
    }
    // The line may have changed while the machine waited.
    void note_wait() { status_known_ = false; }
    // True also when the port is not open.
    bool serial_input_empty();
    // The next received byte, or empty when none waits.
    Bytes serial_read_byte();
    // Reads what the line has into the pipeline (telnet answers its
    // negotiation there); the caller's bytes stay queued for serial_read_byte.
    void pump_input();

    // --- the pipeline's stages, both off until set ---
    void set_terminal(TerminalKind kind) { pipeline_.set_terminal(kind); }
    // Until set_terminal, the caller's data and the door's output wait
    // untranslated (telnet's negotiation still goes both ways).
    void await_terminal() { pipeline_.await_terminal(); }
    TerminalKind terminal() const { return pipeline_.terminal(); }
    // The session's queued offer goes out with the next flush.
    void use_telnet(std::unique_ptr<TelnetSession> session) {
        pipeline_.use_telnet(std::move(session));
    }
    TelnetSession* telnet() const { return pipeline_.telnet(); }
    // rlogin on the way in: the handshake, then window sizes taken out.
    void use_rlogin(std::unique_ptr<RloginSession> session) {
        pipeline_.use_rlogin(std::move(session));
    }
    const RloginSession* rlogin() const { return pipeline_.rlogin(); }
    // The rows of the window an rlogin client last told, 0 when none.
    int window_rows() const {
        const RloginSession* r = pipeline_.rlogin();
        return r && r->window_size() ? r->window_size()->rows : 0;
    }
    std::string peer_address() { return open_ ? device_.line_peer_address() : std::string{}; }
    // What is held goes first, then the urgent byte.
    void send_urgent(std::uint8_t byte);

    // Called while a write waits for room; returns false to give up. Without
    // one, a write that the line does not take is given up at once.
    void set_room_wait(std::function<bool(const RoomWait&)> wait) { room_wait_ = std::move(wait); }
    // A write waits for room now (the machine's idle wait watches for it).
    bool waiting_for_room() const { return waiting_for_room_; }
    // A write was given up outside an exit: the caller counts as gone, and
    // everything sent from now on is dropped.
    bool given_up() const { return given_up_; }
    // The modem lines as they are now. Inline: the carrier and CTS checks
    // look for every piece of text (a line without modem lines answers from
    // the status it last read until something happens on it).
    ModemLines modem_status() { return !modem_lines_ && status_known_ ? status_ : read_status(); }
    // modem_status, except that the status is answered as the last read
    // found it when nothing has happened on the line since (no write reached
    // the machine, no read, no wait, no DTR or RTS change): a second look
    // within one step of the door asks the machine once.
    ModemLines recent_modem_status() { return status_known_ ? status_ : read_status(); }
    // DTR and RTS as last set.
    ModemControl modem_control() const { return control_; }
    // Held output goes first; the modem then sees the change.
    void set_modem_control(ModemControl control);
    // Closes the port for the door; the modem lines stay as they are.
    void close();
    // Nothing more goes to the caller: what is held, and whatever is sent
    // from now on, is dropped. The modem lines stay as they are.
    void stop_sending() {
        pipeline_.drop_output();
        dropping_ = true;
    }

  private:
    // The one way bytes are held: 52 when the port is not open, nothing once
    // the line is given up. Holding never writes: a write may wait for room,
    // and waits are served only where the door says (a SysOp's key may be
    // held off while a run of pieces is shown).
    template <class Hold>
    void held_by(Hold&& hold) {
        if (!open_) failure_.fail(code::kBadFileNumber);
        if (given_up_ || dropping_) return;
        hold(pipeline_);
    }
    void flush_out();
    void write_out(bool leaving);
    void wrote(std::size_t n);
    ModemLines read_status();

    LineDevice& device_;
    const Failure& failure_;
    LinePipeline pipeline_;
    std::function<bool(const RoomWait&)> room_wait_;
    int writing_ = 0;  // writes under way, one inside another's wait
    bool waiting_for_room_ = false;
    bool given_up_ = false;
    bool dropping_ = false;  // given up on the way out: drop, but no hang-up
    bool write_failing_ = false;
    bool open_ = false;
    std::uint64_t writes_ = 0;
    // Where each step's held bytes begin, counted in wire bytes since the
    // open: the oldest still held, then the later ones in order.
    struct Mark {
        std::uint64_t at;
        int tag;
    };
    std::vector<Mark> marks_;
    std::uint64_t written_total_ = 0;
    int failing_tag_ = 0;
    std::function<std::int64_t()> elapsed_ms_;
    std::int64_t last_write_ms_ = 0;
    bool modem_lines_ = true;
    // status_ still holds the line's status: for a line without modem lines
    // until something happens on it, for modem lines as a recent reading.
    bool status_known_ = false;
    ModemLines status_;
    ModemControl control_;
};

}  // namespace kypran
