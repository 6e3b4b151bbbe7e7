#include "platform/line.h"

namespace kypran {

namespace {

// Read from the line into the pipeline at one time.
constexpr std::size_t kReadChunk = 4096;

}  // namespace

Line::Line(LineDevice& device, const Failure& failure) : device_(device), failure_(failure) {}

void Line::open_serial(std::string_view device_text) {
    if (int e = device_.line_open(device_text)) failure_.fail(e);
    open_ = true;
    modem_lines_ = device_.line_has_modem_lines();
    status_known_ = false;
    set_modem_control({true, true});
}

void Line::flush_out() {
    if (!open_ || !pipeline_.has_output()) return;
    write_out(false);
}

void Line::wrote(std::size_t n) {
    pipeline_.written(n);
    written_total_ += n;
    std::size_t passed = 0;
    while (passed + 1 < marks_.size() && marks_[passed + 1].at <= written_total_)
        ++passed;
    if (pipeline_.wire().empty() && !pipeline_.has_output()) passed = marks_.size();
    marks_.erase(marks_.begin(), marks_.begin() + static_cast<std::ptrdiff_t>(passed));
}

void Line::write_out(bool leaving) {
    struct Depth {
        Line& line;
        bool was_waiting;
        ~Depth() {
            --line.writing_;
            line.waiting_for_room_ = was_waiting;
        }
    } depth{*this, waiting_for_room_};
    ++writing_;
    RoomWait wait;
    wait.leaving = leaving || writing_ > 1;
    wait.progressed = true;
    for (;;) {
        pipeline_.stage_output();
        if (given_up_ || dropping_) {
            pipeline_.drop_output();
            marks_.clear();
            return;
        }
        std::string_view bytes = pipeline_.wire();
        if (bytes.empty()) return;
        std::size_t taken = 0;
        ++writes_;
        status_known_ = false;
        int e = device_.line_write(bytes, taken);
        if (elapsed_ms_) last_write_ms_ = elapsed_ms_();
        if (e != 0) {
            written_total_ += taken;
            failing_tag_ = -1;
            for (const Mark& m : marks_) {
                if (m.at > written_total_) break;
                failing_tag_ = m.tag;
            }
            pipeline_.drop_output();
            marks_.clear();
            write_failing_ = true;
            struct Reported {
                bool& flag;
                ~Reported() { flag = false; }
            } reported{write_failing_};
            failure_.fail(e);
        }
        wrote(taken);
        if (pipeline_.wire().empty() && !pipeline_.has_output()) return;
        if (taken > 0) {
            wait.progressed = true;
            continue;  // take what the line still accepts before waiting
        }
        waiting_for_room_ = true;
        bool go_on = room_wait_ && room_wait_(wait);
        waiting_for_room_ = false;
        wait.progressed = false;
        if (!go_on) {
            // On the way out the line is handed back all the same; during the
            // call a line that takes nothing counts as a caller who has gone.
            if (wait.leaving) {
                dropping_ = true;
            } else {
                given_up_ = true;
            }
        }
    }
}

bool Line::serial_input_empty() {
    if (!open_) return true;
    flush();
    if (!pipeline_.has_input()) pump_input();
    return !pipeline_.has_input();
}

Bytes Line::serial_read_byte() {
    if (serial_input_empty()) return {};
    return Bytes(1, static_cast<char>(pipeline_.next_input()));
}

void Line::pump_input() {
    if (!open_ || pipeline_.input_held_full()) return;
    status_known_ = false;
    std::string wire;
    while (wire.size() < kReadChunk && device_.line_has_input())
        wire.push_back(static_cast<char>(device_.line_read()));
    if (!wire.empty()) pipeline_.receive(wire);
}

void Line::send_urgent(std::uint8_t byte) {
    if (!open_) return;
    flush();
    if (!given_up_ && !dropping_) device_.line_send_urgent(byte);
}

ModemLines Line::read_status() {
    status_ = device_.line_modem_status();
    status_known_ = true;
    return status_;
}

void Line::set_modem_control(ModemControl control) {
    // What the modem sees keeps its order: bytes before a DTR or RTS change.
    flush();
    status_known_ = false;  // the modem may answer a DTR or RTS change
    control_ = control;
    device_.line_set_modem_control(control.dtr, control.rts);
}

void Line::close() {
    if (!open_) return;
    // A door that ends before the kind was chosen still says its last words.
    if (pipeline_.awaiting_terminal()) pipeline_.set_terminal(pipeline_.terminal());
    if (pipeline_.has_output()) write_out(true);
    open_ = false;
    pipeline_.drop_input();
    device_.line_close();
}

}  // namespace kypran
