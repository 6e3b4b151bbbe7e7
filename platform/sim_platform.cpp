/*
 * Plays a scripted machine: the test queues keys and caller bytes, and the backend calls take them
 * from the front in order. The clock moves only through set_clock() and advance(), which an idle
 * wait may call. The on_ hooks run before the state is read, so what a hook changes shows in that
 * same call. Opening, writing, modem control and closing go into events as they happen.
 */
#include "platform/sim_platform.h"

#include <stdexcept>

namespace kypran {

namespace {

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

SimPlatform::SimPlatform(std::string dir, std::string command_line) : dir_(std::move(dir)) {
    set_file_base(dir_);
    set_command_text(std::move(command_line));
    seconds_ = 21 * 3600 + 7 * 60 + 55;
}

void SimPlatform::type_local(std::string_view keys) {
    for (char c : keys)
        keys_.emplace_back(1, c);
}

void SimPlatform::press(TrappedKey key) {
    // A key other than F1 and F2 goes in as scan code 68, which is F10.
    char scan = key == TrappedKey::F1 ? 59 : key == TrappedKey::F2 ? 60 : 68;
    press_special(scan);
}

void SimPlatform::press_special(char scan_code) {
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
    day_ = 0;
    seconds_ = hour * 3600L + minute * 60L + second;
}

void SimPlatform::advance(long seconds) {
    seconds_ += seconds;
    // Whole days carry into the date: from 23:59:50 on 28 February 1992, 20 seconds make 86410,
    // which leaves 10 on the 29th, as 1992 is a leap year.
    while (seconds_ >= 86400) {
        seconds_ -= 86400;
        ++day_;
        if (++dom_ > days_in(year_, month_)) {
            dom_ = 1;
            if (++month_ > 12) {
                month_ = 1;
                ++year_;
            }
        }
    }
}

Bytes SimPlatform::backend_read_key() {
    ++steps;
    if (on_step) on_step(steps);
    if (keys_.empty()) return {};
    Bytes k = std::move(keys_.front());
    keys_.pop_front();
    return k;
}

void SimPlatform::backend_idle(int) {
    // idles_ is never reset, so the limit covers all waits of this object, scripted ones included.
    if (++idles_ > idle_limit)
        throw std::runtime_error("simulated door waits with nothing scripted");
    if (!at_idle.empty()) {
        auto action = std::move(at_idle.front());
        // Taken off the queue before it runs, so an action may itself add to at_idle. On such a
        // wait idle_seconds is not added.
        at_idle.pop_front();
        action();
        return;
    }
    advance(idle_seconds);
}

LocalTime SimPlatform::backend_now() {
    ++clock_reads;
    if (on_clock_read) on_clock_read(clock_reads);
    LocalTime t;
    t.year = year_;
    t.month = month_;
    t.day = dom_;
    t.hour = static_cast<int>(seconds_ / 3600);
    t.minute = static_cast<int>(seconds_ / 60 % 60);
    t.second = static_cast<int>(seconds_ % 60);
    return t;
}

int SimPlatform::backend_open_serial(std::string_view device_text) {
    events.push_back("open:" + std::string(device_text));
    // A failed open is still recorded in events, but leaves opened_device, dtr and rts as they
    // were.
    if (serial_open_fails) return serial_open_code;
    opened_device = device_text;
    dtr = rts = true;
    return 0;
}

int SimPlatform::backend_serial_write(std::string_view bytes) {
    events.push_back("send:" + std::string(bytes));
    sent.append(bytes);
    return 0;
}

bool SimPlatform::backend_serial_has_input() {
    return !caller_.empty();
}

std::uint8_t SimPlatform::backend_serial_read() {
    // Needs a queued byte: front() on an empty deque is undefined, so backend_serial_has_input()
    // must be true first.
    char c = caller_.front();
    caller_.pop_front();
    return static_cast<std::uint8_t>(c);
}

ModemLines SimPlatform::backend_modem_status() {
    ++msr_reads;
    if (on_msr_read) on_msr_read(msr_reads);
    return lines;
}

void SimPlatform::backend_set_modem_control(bool d, bool r) {
    dtr = d;
    rts = r;
    events.push_back(std::string("mcr:") + (d ? "DTR" : "dtr") + (r ? " RTS" : " rts"));
}

void SimPlatform::backend_close_serial() {
    events.push_back("close");
    // Closing the port through the serial service drops DTR; the door raises it again.
    dtr = false;
}

void SimPlatform::backend_shutdown() {
    ended = true;
}

int SimPlatform::backend_file_fault(FileOp op, std::string_view path) {
    // Counted even with no file_fault set; the first operation is number 1.
    ++file_ops;
    return file_fault ? file_fault(file_ops, op, path) : 0;
}

}  // namespace kypran
