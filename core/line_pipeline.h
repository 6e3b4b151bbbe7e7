// The caller's line as one ordered path, with a fixed slot for each stage:
//
//   out: the door's pieces -> terminal translation -> telnet escaping, as
//        they are held -> the wire bytes the line service writes
//   in:  the wire bytes read -> telnet receive -> terminal input -> the door's bytes
//
// An rlogin call has no telnet: its stage comes first on the way in (the
// handshake, then the window-size messages taken out) and does nothing on
// the way out.
//
// Translation comes before telnet on the way out (255 is doubled after a
// glyph became UTF-8) and after it on the way in (UTF-8 is decoded from the
// caller's data, never from negotiation). With no stage enabled (the bbs
// terminal, no telnet) every byte passes as it came, both ways.
//
// No I/O: the line service (line.h) owns the pipeline, writes its wire bytes,
// feeds it what it reads and decides when held pieces go out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_buffer.h"
#include "core/rlogin_session.h"
#include "core/telnet_session.h"
#include "core/terminal_translation.h"
#include "core/text.h"

namespace kypran {

// A colour string (bytes every stage passes as they are: ESC and 32 to 126)
// and the text written in it.
struct HeldPiece {
    std::string_view color;
    std::string_view text;
};

class LinePipeline {
  public:
    LinePipeline();
    ~LinePipeline();
    LinePipeline(const LinePipeline&) = delete;
    LinePipeline& operator=(const LinePipeline&) = delete;

    // --- the stages ---
    // The caller's terminal for both ways; Bbs passes every byte.
    void set_terminal(TerminalKind kind);
    // The kind is not known yet (telnet may still tell it): until set_terminal,
    // the caller's data and the door's pieces wait untranslated, while
    // telnet's own bytes pass both ways.
    void await_terminal() { awaiting_terminal_ = true; }
    bool awaiting_terminal() const { return awaiting_terminal_; }
    TerminalKind terminal() const { return input_.kind(); }
    // Telnet on the wire from now on (null: none). What the session has
    // queued already (its opening offer) goes out with the next flush.
    void use_telnet(std::unique_ptr<TelnetSession> session);
    TelnetSession* telnet() const { return telnet_.get(); }
    // rlogin on the way in from now on (null: none).
    void use_rlogin(std::unique_ptr<RloginSession> session) { rlogin_ = std::move(session); }
    const RloginSession* rlogin() const { return rlogin_.get(); }

    // --- output ---
    // A piece from the door, held: translated and escaped straight into the
    // wire bytes, or kept as it is while the kind is awaited.
    void hold(std::string_view door_bytes) {
        if (awaiting_terminal_) {
            held_.append(door_bytes);
            return;
        }
        take_answers();
        char* at = wire_.room(encoder_.room_for(door_bytes.size()));
        wire_.grew_to(encoder_.encode_into(door_bytes, at));
    }
    // A colour string and its text, held one after the other. The colour's
    // bytes pass every stage as they are (ESC and bytes from 32 to 126, as
    // an ANSI colour string is), so only the text is encoded.
    void hold_colored(std::string_view color, std::string_view text) {
        if (awaiting_terminal_) {
            held_.append(color);
            held_.append(text);
            return;
        }
        take_answers();
        char* at = wire_.room(color.size() + encoder_.room_for(text.size()));
        if (!color.empty()) std::memcpy(at, color.data(), color.size());
        wire_.grew_to(encoder_.encode_into(text, at + color.size()));
    }
    // Coloured pieces held one after the other, as hold_colored of each;
    // held_piece(piece) gives a piece's HeldPiece. They are copied as they
    // are and looked at once: a run in which every byte passes (a listing's
    // row, mostly) is not encoded piece by piece.
    template <class Piece, class ToHeld>
    void hold_pieces(std::span<const Piece> pieces, ToHeld&& held_piece) {
        if (awaiting_terminal_) {
            hold_each(pieces, held_piece);
            return;
        }
        take_answers();
        std::size_t size = 0;
        for (const Piece& piece : pieces) {
            const HeldPiece p = held_piece(piece);
            size += p.color.size() + p.text.size();
        }
        char* const start = wire_.room(size);
        char* at = start;
        for (const Piece& piece : pieces) {
            const HeldPiece p = held_piece(piece);
            copy_short(at, p.color.data(), p.color.size());
            at += p.color.size();
            copy_short(at, p.text.data(), p.text.size());
            at += p.text.size();
        }
        if (encoder_.passes(start, at)) {
            wire_.grew_to(at);
            return;
        }
        // A byte some stage replaces: the copy is left unheld (room() moved
        // nothing) and each piece goes through the encoder instead.
        hold_each(pieces, held_piece);
    }
    // Bytes held and not yet written.
    std::size_t held_size() const { return held_.size() + wire_.size(); }
    // Telnet's own answers join the wire bytes; the result waits in wire()
    // until written.
    void stage_output();
    // Wire bytes not yet written, oldest first.
    std::string_view wire() const { return wire_.view(); }
    bool has_output() const { return !held_.empty() || !wire_.empty() || telnet_answers(); }
    // The first n bytes of wire() went out.
    void written(std::size_t n) { wire_.consume(n); }
    // Everything not yet written is dropped (a line that is gone).
    void drop_output();

    // --- input ---
    // Bytes read from the line, through telnet and the terminal's input stage.
    void receive(std::string_view wire_bytes);
    bool has_input() const { return in_pos_ < in_.size(); }
    // The caller's data held while the kind is awaited is at its bound: the
    // line reads no more until the kind is chosen (the kernel holds the rest).
    bool input_held_full() const {
        return awaiting_terminal_ && untranslated_in_.size() >= kAwaitedInputLimit;
    }
    static constexpr std::size_t kAwaitedInputLimit = 4096;
    std::uint8_t next_input();  // only after has_input()
    void drop_input();

  private:
    template <class Piece, class ToHeld>
    void hold_each(std::span<const Piece> pieces, ToHeld& held_piece) {
        for (const Piece& piece : pieces) {
            const HeldPiece p = held_piece(piece);
            hold_colored(p.color, p.text);
        }
    }
    bool telnet_answers() const { return telnet_ && telnet_->has_output(); }
    // Only telnet's own bytes go before the kind is known. Run for every
    // piece: the look is inline, the taking is not.
    void take_answers() {
        if (telnet_answers()) take_answers_now();
    }
    void take_answers_now();
    void translate_input(std::string_view caller_bytes);

    std::string held_;  // the door's bytes while the kind is awaited
    ByteBuffer wire_;
    std::unique_ptr<TelnetSession> telnet_;
    std::unique_ptr<RloginSession> rlogin_;
    TerminalInput input_{TerminalKind::Bbs};
    OutputEncoder encoder_{TerminalKind::Bbs, false};
    std::string in_;
    std::size_t in_pos_ = 0;
    bool awaiting_terminal_ = false;
    std::string untranslated_in_;  // the caller's data while the kind is awaited
};

}  // namespace kypran
