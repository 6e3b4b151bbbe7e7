#include "sim/sim_platform.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kypran {

namespace {

// Century years need the 400 rule: 1900 is not a leap year, 2000 is.
bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table.
int days_in(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Upper case for a line that is up.
std::string line_name(const char* name, bool up) {
    // The name must be all capitals A to Z, because the shift below is applied to each character
    // untested.
    std::string s = name;
    if (!up) {
        for (char& c : s)
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

std::string SimEvent::text() const {
    switch (kind) {
        case Kind::Open:
            return "open:" + bytes;
        case Kind::Send:
            return "send:" + bytes;
        case Kind::Refused:
            return "refused:" + bytes;
        case Kind::ModemControl:
            return "control:" + line_name("DTR", (value & kDtrUp) != 0) + " " +
                   line_name("RTS", (value & kRtsUp) != 0);
        case Kind::ModemStatus:
            return "status:" + line_name("CTS", lines.cts) + " " + line_name("DSR", lines.dsr) +
                   " " + line_name("RI", lines.ri) + " " + line_name("DCD", lines.dcd);
        case Kind::Idle:
            return "idle:" + std::to_string(value);
        case Kind::Close:
            return "close";
    }
    return {};
}

std::vector<std::string> SimPlatform::Record::line_events() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
        // Status reads and idle waits depend on how often the door polls; without them a test can
        // compare what happened on the line alone.
        if (e.kind != SimEvent::Kind::ModemStatus && e.kind != SimEvent::Kind::Idle) {
            out.push_back(e.text());
        }
    }
    return out;
}

// The base class is built before the members, so at that point faulty_files_ may only be referred
// to, not called. The clock starts at 21:07:55, which is 76,075 seconds into the day.
SimPlatform::SimPlatform(std::string dir, std::string command_line)
    : Platform(Parts{*this, *this, faulty_files_, *this}) {
    files_.set_base(std::move(dir));
    set_command_text(std::move(command_line));
    seconds_ = 21 * 3600 + 7 * 60 + 55;
}

void SimPlatform::type_local(std::string_view keys) {
    for (char c : keys)
        keys_.emplace_back(1, c);
}

void SimPlatform::press(TrappedKey key) {
    press_special(scan_code(key));
}

void SimPlatform::press_special(char scan_code) {
    // Built by count, because a string made from the literal "\0" would be empty.
    Bytes k(1, '\0');
    k.push_back(scan_code);
    keys_.push_back(std::move(k));
}

void SimPlatform::caller_types(std::string_view bytes) {
    caller_.insert(caller_.end(), bytes.begin(), bytes.end());
}

void SimPlatform::set_clock(int year, int month, int day, int hour, int minute, int second) {
    year_ = year;
    month_ = month;
    dom_ = day;
    seconds_ = hour * 3600L + minute * 60L + second;
}

void SimPlatform::advance(long seconds) {
    elapsed_ms_ += seconds * 1000;
    seconds_ += seconds;
    // One turn per midnight passed: 100,000 seconds from 14 March 21:07:55 make 176,075, and two
    // turns leave 3,275, which is 16 March 00:54:35. Days are carried forward only.
    while (seconds_ >= 86400) {
        seconds_ -= 86400;
        if (++dom_ > days_in(year_, month_)) {
            dom_ = 1;
            if (++month_ > 12) {
                month_ = 1;
                ++year_;
            }
        }
    }
}

Bytes SimPlatform::read_key() {
    ++record.steps;
    // Runs before the queue is tested, so a key pressed in the hook is returned by this very read.
    // An empty result means that no key waits.
    if (script.on_step) script.on_step(record.steps);
    if (keys_.empty()) return {};
    Bytes k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

void SimPlatform::machine_idle(int max_ms) {
    record.events.push_back({SimEvent::Kind::Idle, {}, {}, max_ms});
    // The count is never reset: it covers all the waits of this object's life, and with a limit of
    // 100,000 the wait numbered 100,001 throws.
    if (++idles_ > script.idle_limit)
        throw std::runtime_error("simulated door waits with nothing scripted");
    if (script.idle_real_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(script.idle_real_ms));
    if (!script.at_idle.empty()) {
        // Taken off the queue before it runs, so an action can queue further ones. The clock
        // stands still for this wait unless the action calls advance itself.
        auto action = std::move(script.at_idle.front());
        script.at_idle.pop_front();
        action();
        return;
    }
    advance(script.idle_seconds);
}

LocalTime SimPlatform::now() {
    ++record.clock_reads;
    if (script.on_clock_read) script.on_clock_read(record.clock_reads);
    LocalTime t;
    t.year = year_;
    t.month = month_;
    t.day = dom_;
    t.hour = static_cast<int>(seconds_ / 3600);
    t.minute = static_cast<int>(seconds_ / 60 % 60);
    t.second = static_cast<int>(seconds_ % 60);
    return t;
}

int SimPlatform::line_open(std::string_view device_text) {
    record.events.push_back({SimEvent::Kind::Open, Bytes(device_text), {}, 0});
    // The attempt is already in the events, but opened_device changes only when the open succeeds.
    if (faults.serial_open_fails) return faults.serial_open_code;
    record.opened_device = device_text;
    return 0;
}

int SimPlatform::line_write(std::string_view bytes, std::size_t& taken) {
    taken = 0;
    if (!script.lines.cts && !script.sends_without_cts) {
        record.events.push_back({SimEvent::Kind::Refused, Bytes(bytes), {}, 0});
        return code::kDeviceIo;
    }
    if (faults.line_write_code != 0) return faults.line_write_code;
    if (faults.line_takes_nothing) return 0;
    int e = 0;
    if (faults.write_fails_at != std::string::npos &&
        record.sent.size() + bytes.size() > faults.write_fails_at) {
        bytes = bytes.substr(
            0, faults.write_fails_at - std::min(faults.write_fails_at, record.sent.size()));
        e = code::kDeviceIo;
    }
    if (!bytes.empty()) {
        record.events.push_back({SimEvent::Kind::Send, Bytes(bytes), {}, 0});
        record.sent.append(bytes);
    }
    taken = bytes.size();
    if (!bytes.empty() && script.after_send) script.after_send(bytes);
    return e;
}

std::uint8_t SimPlatform::line_read() {
    // The queue must not be empty; line_has_input tells whether a byte is there.
    char c = caller_.front();
    caller_.pop_front();
    return static_cast<std::uint8_t>(c);
}

ModemLines SimPlatform::line_modem_status() {
    ++record.msr_reads;
    if (faults.on_msr_read) faults.on_msr_read(record.msr_reads);
    record.events.push_back({SimEvent::Kind::ModemStatus, {}, script.lines, 0});
    return script.lines;
}

void SimPlatform::line_set_modem_control(bool dtr, bool rts) {
    record.dtr = dtr;
    record.rts = rts;
    int value = (dtr ? SimEvent::kDtrUp : 0) | (rts ? SimEvent::kRtsUp : 0);
    record.events.push_back({SimEvent::Kind::ModemControl, {}, {}, value});
}

void SimPlatform::line_close() {
    // As on the real line, closing leaves DTR and RTS as they are.
    record.events.push_back({SimEvent::Kind::Close, {}, {}, 0});
}

int SimPlatform::file_fault(FileOp op, std::string_view path) {
    // Counted even when no fault is set. A lock's repeated tries do not come here, so the
    // numbering does not depend on how long a lock is waited for.
    ++record.file_ops;
    return faults.file_fault ? faults.file_fault(record.file_ops, op, path) : 0;
}

}  // namespace kypran
