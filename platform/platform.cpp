#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/text.h"

namespace kypran {

std::int64_t system_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

LocalTime local_time_of(std::int64_t system_seconds) {
    auto now = static_cast<std::time_t>(system_seconds);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = std::min(tm.tm_sec, 59);  // a leap second counts as :59
    return t;
}

namespace {

constexpr int kBiosCom2Low = 2;
constexpr int kBiosCom2High = 3;
// Ordinary keys kept waiting before the keyboard is left unread.
constexpr std::size_t kKeyBufferLimit = 64;

int key_index(TrappedKey key) {
    switch (key) {
        case TrappedKey::F1:
            return 0;
        case TrappedKey::F2:
            return 1;
        case TrappedKey::F10:
            return 2;
    }
    return 0;
}

// Scan codes of F1, F2 and F10 after the leading 0.
int trapped_index(const Bytes& key) {
    if (key.size() != 2 || key[0] != '\0') return -1;
    switch (key[1]) {
        case 59:
            return 0;
        case 60:
            return 1;
        case 68:
            return 2;
        default:
            return -1;
    }
}

Bytes two_digits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

}  // namespace

Platform::Platform() {
    // A PC's BIOS names COM2 at 2F8h.
    bios_[kBiosCom2Low] = 0xF8;
    bios_[kBiosCom2High] = 0x02;
    files_.set_stop_waiting([this] { return backend_hung_up(); });
}

Platform::~Platform() = default;

bool Platform::taking_keys() const {
    return backend_keys_typed_live() || key_waiting_.size() < kKeyBufferLimit;
}

void Platform::serve_keys() {
    while (taking_keys()) {
        Bytes key = backend_read_key();
        if (key.empty()) break;
        int trapped = trapped_index(key);
        if (trapped >= 0 && key_handlers_[trapped]) {
            ++keys_pending_[trapped];
        } else if (key_waiting_.size() < kKeyBufferLimit) {
            key_waiting_.push_back(std::move(key));
        }
    }
    if (hold_count_ > 0 || in_handler_ || program_ended_) return;
    for (int i = 0; i < 3; ++i) {
        while (keys_pending_[i] > 0) {
            --keys_pending_[i];
            in_handler_ = true;
            struct Reset {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{in_handler_};
            key_handlers_[i]();
        }
    }
}

void Platform::console_changed() {
    backend_screen_changed();
}

void Platform::write_text(std::string_view text) {
    serve_keys();
    screen_.write_text(text);
    console_changed();
}

void Platform::write_line(std::string_view text) {
    serve_keys();
    screen_.write_line(text);
    console_changed();
}

void Platform::tab_to(int column) {
    serve_keys();
    screen_.tab_to(column);
    console_changed();
}

void Platform::set_color(int foreground, int background) {
    serve_keys();
    screen_.set_color(foreground, background);
}

void Platform::clear_screen() {
    serve_keys();
    screen_.clear_screen();
    console_changed();
}

void Platform::set_text_window(int top, int bottom) {
    serve_keys();
    screen_.set_text_window(top, bottom);
    console_changed();
}

void Platform::locate(int row, int column, int cursor_visible) {
    serve_keys();
    screen_.locate(row, column, cursor_visible);
    console_changed();
}

int Platform::cursor_row() {
    serve_keys();
    return screen_.cursor_row();
}

int Platform::cursor_column() {
    serve_keys();
    return screen_.cursor_column();
}

Bytes Platform::poll_key() {
    serve_keys();
    if (key_waiting_.empty()) return {};
    Bytes key = std::move(key_waiting_.front());
    key_waiting_.pop_front();
    return key;
}

void Platform::on_function_key(TrappedKey key, std::function<void()> handler) {
    serve_keys();
    key_handlers_[key_index(key)] = std::move(handler);
}

void Platform::hold_function_keys() {
    ++hold_count_;
}

void Platform::release_function_keys() {
    if (hold_count_ > 0) --hold_count_;
}

Bytes Platform::command_tail() {
    serve_keys();
    std::size_t start = command_text_.find_first_not_of(" \t");
    return start == Bytes::npos ? Bytes{} : upper_case(command_text_.substr(start));
}

LocalTime Platform::local_time() {
    serve_keys();
    return backend_now();
}

Bytes Platform::time_of_day() {
    LocalTime t = local_time();
    return two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second);
}

Bytes Platform::today() {
    LocalTime t = local_time();
    char year[16];
    std::snprintf(year, sizeof year, "%04d", t.year % 10000);
    return two_digits(t.month) + "-" + two_digits(t.day) + "-" + year;
}

void Platform::idle(int max_ms) {
    // A key that came in just now ends the wait; keys already waiting do not,
    // or a loop that is not reading keys (the CTS wait) would never idle.
    std::size_t waiting = key_waiting_.size();
    serve_keys();
    if (key_waiting_.size() > waiting) return;
    backend_idle(max_ms);
    serve_keys();
}

// --- files ---

void Platform::check_file(FileOp op, std::string_view path) {
    serve_keys();
    if (int e = backend_file_fault(op, path)) fail(e);
}

template <class F>
auto Platform::file_call(FileOp op, std::string_view path, F&& f) {
    check_file(op, path);
    auto r = f();
    if (r.error) fail(r.error);
    return r.value;
}

int Platform::open_input(std::string_view path) {
    return file_call(FileOp::OpenInput, path, [&] { return files_.open_input(path); });
}

bool Platform::end_of_file(int file) {
    return file_call(FileOp::ReadLine, {}, [&] { return files_.end_of_file(file); });
}

Bytes Platform::read_text_line(int file) {
    return file_call(FileOp::ReadLine, {}, [&] { return files_.read_text_line(file); });
}

int Platform::open_output(std::string_view path) {
    return file_call(FileOp::OpenOutput, path, [&] { return files_.open_output(path); });
}

int Platform::open_replacement(std::string_view path) {
    return file_call(FileOp::OpenReplacement, path, [&] { return files_.open_replacement(path); });
}

int Platform::open_append(std::string_view path) {
    return file_call(FileOp::OpenAppend, path, [&] { return files_.open_append(path); });
}

void Platform::write_text_line(int file, std::string_view text) {
    check_file(FileOp::WriteLine, {});
    if (int e = files_.write_text_line(file, text)) fail(e);
}

int Platform::open_records(std::string_view path) {
    return file_call(FileOp::OpenRecords, path, [&] { return files_.open_records(path); });
}

std::uint64_t Platform::file_length(int file) {
    return file_call(FileOp::Length, {}, [&] { return files_.length(file); });
}

Bytes Platform::read_bytes(int file, std::uint64_t offset, std::size_t count) {
    return file_call(FileOp::ReadBytes, {}, [&] { return files_.read_bytes(file, offset, count); });
}

void Platform::write_bytes(int file, std::uint64_t offset, std::string_view bytes) {
    check_file(FileOp::WriteBytes, {});
    if (int e = files_.write_bytes(file, offset, bytes)) fail(e);
}

void Platform::lock_file(int file) {
    check_file(FileOp::Lock, {});
    if (int e = files_.lock(file)) fail(e);
}

void Platform::unlock_file(int file) {
    serve_keys();
    files_.unlock(file);
}

void Platform::flush_file(int file) {
    check_file(FileOp::Flush, {});
    if (int e = files_.flush(file)) fail(e);
}

void Platform::truncate_file(int file, std::uint64_t length) {
    check_file(FileOp::Truncate, {});
    if (int e = files_.truncate(file, length)) fail(e);
}

void Platform::close_file(int file) {
    check_file(FileOp::Close, {});
    if (int e = files_.close(file)) fail(e);
}

void Platform::close_all_files() {
    serve_keys();
    files_.close_all();
    if (serial_open_) {
        serial_open_ = false;
        backend_close_serial();
        // The serial service drops DTR on close; the door raises it again by hand.
        mcr_ &= ~uart::kMcrDtr;
    }
}

// --- serial line ---

void Platform::open_serial(std::string_view device_text) {
    serve_keys();
    if (int e = backend_open_serial(device_text)) fail(e);
    serial_open_ = true;
    // Opening raises DTR and RTS, as a DOS serial driver does.
    mcr_ |= uart::kMcrDtr | uart::kMcrRts;
}

void Platform::serial_write(std::string_view bytes) {
    serve_keys();
    if (!serial_open_) fail(code::kBadFileNumber);
    if (bytes.empty()) return;
    if (int e = backend_serial_write(bytes)) fail(e);
}

bool Platform::serial_input_empty() {
    serve_keys();
    if (!serial_open_) return true;
    return !backend_serial_has_input();
}

Bytes Platform::serial_read_byte() {
    serve_keys();
    if (!serial_open_ || !backend_serial_has_input()) return {};
    return Bytes(1, static_cast<char>(backend_serial_read()));
}

int Platform::port_read(int address) {
    serve_keys();
    if (address == uart::kCom1Mcr || address == uart::kCom2Mcr) return mcr_;
    if (address == uart::kCom1Msr || address == uart::kCom2Msr) {
        ModemLines m = backend_modem_status();
        return (m.cts ? uart::kMsrCts : 0) | (m.dsr ? uart::kMsrDsr : 0) |
               (m.ri ? uart::kMsrRi : 0) | (m.dcd ? uart::kMsrDcd : 0);
    }
    return 0xFF;  // an empty I/O address reads as all ones
}

void Platform::port_write(int address, int value) {
    serve_keys();
    if (address == uart::kCom1Mcr || address == uart::kCom2Mcr) {
        mcr_ = value & 0xFF;
        backend_set_modem_control((mcr_ & uart::kMcrDtr) != 0, (mcr_ & uart::kMcrRts) != 0);
    }
}

int Platform::bios_byte(int offset) {
    serve_keys();
    return bios_[static_cast<std::size_t>(offset) & 0xFF];
}

void Platform::set_bios_byte(int offset, int value) {
    serve_keys();
    bios_[static_cast<std::size_t>(offset) & 0xFF] = static_cast<std::uint8_t>(value);
}

bool Platform::hung_up() {
    return backend_hung_up();
}

// --- errors and the end ---

void Platform::report_error_line(std::string_view line) {
    backend_report_error_line(line);
}

void Platform::on_runtime_error(std::function<void(int)> handler) {
    error_handler_ = std::move(handler);
}

void Platform::fail(int code) {
    if (error_handler_) error_handler_(code);
    throw PlatformError{code};
}

void Platform::end_program() {
    program_ended_ = true;
    files_.close_all();
    if (serial_open_) {
        serial_open_ = false;
        backend_close_serial();
    }
    backend_shutdown();
    throw ProgramEnd{0};
}

}  // namespace kypran
