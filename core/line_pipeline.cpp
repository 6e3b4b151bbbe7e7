/*
 * Takes a caller's bytes from the wire, strips the rlogin or telnet protocol, translates them for
 * the terminal and queues them in in_ for next_input. While awaiting_terminal_ is set, input stays
 * untranslated; set_terminal then translates it and passes on the held output.
 */
#include "core/line_pipeline.h"

namespace kypran {

LinePipeline::LinePipeline() = default;
LinePipeline::~LinePipeline() = default;

void LinePipeline::set_terminal(TerminalKind kind) {
    // A UTF-8 sequence half read under the old kind is not the new kind's.
    input_ = TerminalInput(kind);
    encoder_ = OutputEncoder(kind, telnet_ != nullptr);
    if (!awaiting_terminal_) return;
    awaiting_terminal_ = false;
    translate_input(untranslated_in_);
    untranslated_in_.clear();
    take_answers();
    hold(held_);
    held_.clear();
}

void LinePipeline::use_telnet(std::unique_ptr<TelnetSession> session) {
    telnet_ = std::move(session);
    encoder_ = OutputEncoder(terminal(), telnet_ != nullptr);
}

// Needs a telnet session, as telnet_ is used unchecked.
void LinePipeline::take_answers_now() {
    wire_.append(telnet_->take_output());
}

void LinePipeline::stage_output() {
    take_answers();
}

void LinePipeline::drop_output() {
    held_.clear();
    wire_.clear();
    // Taking the session's answers and ignoring them empties its queue too.
    if (telnet_) telnet_->take_output();
}

void LinePipeline::receive(std::string_view wire_bytes) {
    // Telnet's answers queue in the session and go out with the next flush.
    std::string data;
    if (rlogin_) {
        data = rlogin_->receive(wire_bytes);
    } else if (telnet_) {
        data = telnet_->receive(wire_bytes);
    }
    // Without a protocol the wire bytes are used directly, uncopied.
    std::string_view caller_bytes = telnet_ || rlogin_ ? std::string_view(data) : wire_bytes;
    if (awaiting_terminal_) {
        untranslated_in_.append(caller_bytes);
        return;
    }
    translate_input(caller_bytes);
}

void LinePipeline::translate_input(std::string_view caller_bytes) {
    // Cleared only once all is read, so unread bytes keep their place.
    if (in_pos_ == in_.size()) {
        in_.clear();
        in_pos_ = 0;
    }
    input_.translate(caller_bytes, in_);
}

std::uint8_t LinePipeline::next_input() {
    // An empty queue gives 0, the same as a zero byte.
    if (in_pos_ >= in_.size()) return 0;
    return static_cast<std::uint8_t>(in_[in_pos_++]);
}

void LinePipeline::drop_input() {
    in_.clear();
    in_pos_ = 0;
    untranslated_in_.clear();
}

}  // namespace kypran
