#include "posix/linux_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "posix/linux_io.h"
#include "posix/linux_signals.h"

namespace kypran {

namespace {

static_assert(sizeof(termios) <= 64, "room for a saved termios");

constexpr std::size_t kChunk = 4096;
// Received bytes held before the kernel is left to hold back the rest.
constexpr std::size_t kBufferLimit = 64 * 1024;
// An input test reads the line at most this often unless poll() said it is readable.
constexpr std::int64_t kFillIntervalMs = 1;
// The clock for that is looked at once in so many input tests (a status read
// before every piece of text is one; a wait's poll reads the line at once).
constexpr unsigned kProbeCalls = 8;

struct SpeedEntry {
    int bps;
    speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {300, B300},     {1200, B1200},   {2400, B2400},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool speed_code(int bps, speed_t& out) {
    for (const auto& s : kSpeeds) {
        if (s.bps == bps) {
            out = s.code;
            return true;
        }
    }
    return false;
}

// What named the line, for the SysOp: the setting and its value, or the default.
std::string described_target(int port, const std::string& value, const LineTarget& target) {
    std::string setting = port == 2 ? "KYPRAN_COM2" : "KYPRAN_COM1";
    std::string com = port == 2 ? "COM2:" : "COM1:";
    if (value.empty()) return target.path + ", " + com + "'s default (" + setting + " is not set)";
    std::string v = escaped_controls(value);
    switch (target.kind) {
        case LineKind::Device:
            return target.path + ", named by " + setting;
        case LineKind::Stdio:
            return "standard input and output, named by " + setting + "=stdio";
        case LineKind::Inherited:
            return "descriptor " + std::to_string(target.fd) + ", named by " + setting + "=" + v;
    }
    return setting + "=" + v;
}

}  // namespace

int parse_device_text(std::string_view text, DeviceText& out) {
    DeviceText d;
    if (text.substr(0, 5) == "COM1:") {
        d.port = 1;
    } else if (text.substr(0, 5) == "COM2:") {
        d.port = 2;
    } else {
        return code::kBadFileName;
    }
    std::string_view rest = text.substr(5);
    std::size_t comma = rest.find(',');
    std::string_view speed = rest.substr(0, comma);
    std::string_view options = comma == std::string_view::npos ? "" : rest.substr(comma);
    if (!speed.empty()) {
        if (speed.size() > 6 || speed.find_first_not_of("0123456789") != std::string_view::npos) {
            return code::kBadFileName;
        }
        d.speed = std::atoi(std::string(speed).c_str());
        speed_t unused;
        if (!speed_code(d.speed, unused)) return code::kBadFileName;
    }
    if (options == ",N,8,1,CS,DS,CD") {
        d.framing = Framing::NoParity8;
    } else if (options == ",E,7,1,CS,DS,CD") {
        d.framing = Framing::Even7;
    } else if (!options.empty()) {
        return code::kBadFileName;
    }
    out = d;
    return 0;
}

int resolve_line(int port, const char* value, LineTarget& out) {
    std::string v = value ? value : "";
    LineTarget t;
    if (v.empty()) {
        t.path = port == 2 ? "/dev/ttyS1" : "/dev/ttyS0";
    } else if (v == "stdio") {
        t.kind = LineKind::Stdio;
    } else if (v.rfind("fd:", 0) == 0) {
        std::string n = v.substr(3);
        if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) {
            return code::kBadFileName;
        }
        t.kind = LineKind::Inherited;
        t.fd = std::atoi(n.c_str());
    } else if (v[0] == '/') {
        t.path = v;
    } else {
        return code::kBadFileName;
    }
    out = t;
    return 0;
}

int check_line_setting(int port, const std::string& value, std::string& what) {
    LineTarget target;
    std::string setting = port == 2 ? "KYPRAN_COM2" : "KYPRAN_COM1";
    if (int e = resolve_line(port, value.c_str(), target)) {
        what = setting + "=" + escaped_controls(value) +
               ": use a device path (/dev/ttyS0), stdio or fd:N";
        return e;
    }
    what = described_target(port, value, target);
    if (target.kind != LineKind::Device) {
        what += ": the board's to hand over, looked at when it starts the door";
        return 0;
    }
    int fd = ::open(target.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return linux_io::device_code(errno);
    bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    if (!terminal) {
        what += ", not a terminal";
        return code::kDeviceIo;
    }
    what += ": opens, a terminal";
    return 0;
}

bool is_network_socket(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

bool LinuxLine::line_is_listening_socket() {
    int listening = 0;
    socklen_t size = sizeof listening;
    return in_use() && ::getsockopt(in_fd_, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
           listening;
}

std::string LinuxLine::line_peer_address() {
    if (!in_use() || !network_socket_) return {};
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(in_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return {};
        return text;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        // A dual-stack listener's IPv4 caller: the SysOp writes IPv4 for it.
        if (!::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text)) return {};
        return text;
    }
    if (!::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) return {};
    return text;
}

void LinuxLine::line_send_urgent(std::uint8_t byte) {
    if (!in_use() || !network_socket_ || gone_) return;
    char b = static_cast<char>(byte);
    // A client that has gone or a full buffer loses only the request.
    linux_io::retry_eintr([&] { return ::send(out_fd_, &b, 1, MSG_OOB | MSG_NOSIGNAL); });
}

bool set_line_modes(termios& t, const DeviceText& text) {
    // Raw both ways: the door's CR and LF bytes reach the caller unchanged and
    // nothing is echoed by the kernel.
    ::cfmakeraw(&t);
    // Nor does the kernel put XOFF and XON bytes into the caller's stream when
    // the door's input queue fills (a line set up for a getty may have IXOFF).
    t.c_iflag &= ~(IXOFF | IXANY);
    // CLOCAL: opening and reading never wait for carrier, which the door tests
    // itself; no CRTSCTS, since the door does its own CTS wait; no HUPCL, so
    // that neither a close nor the process's end drops DTR.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(CRTSCTS | HUPCL | CSTOPB | PARODD);
    if (text.framing == Framing::Even7) {
        t.c_cflag &= ~CSIZE;
        t.c_cflag |= CS7 | PARENB;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t speed;
    if (text.speed != 0 && speed_code(text.speed, speed)) {
        if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
    }
    return true;
}

ModemLines modem_lines_from_tiocm(int bits) {
    ModemLines m;
    m.cts = (bits & TIOCM_CTS) != 0;
    m.dsr = (bits & TIOCM_DSR) != 0;
    m.ri = (bits & TIOCM_RI) != 0;
    m.dcd = (bits & TIOCM_CAR) != 0;
    return m;
}

int tiocm_from_control(bool dtr, bool rts) {
    return (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
}

LinuxLine::~LinuxLine() {
    if (owns_fd_ && in_fd_ >= 0) ::close(in_fd_);
}

int LinuxLine::open(const DeviceText& text, const LineTarget& target) {
    if (in_use()) return code::kDeviceIo;
    text_ = text;
    kind_ = target.kind;
    socket_required_ = target.socket;
    int e = 0;
    switch (target.kind) {
        case LineKind::Device:
            e = open_device(target.path);
            break;
        case LineKind::Stdio:
            e = adopt(0, 1);
            break;
        case LineKind::Inherited:
            e = adopt(target.fd, target.fd);
            break;
    }
    if (e != 0) return e;
    int bits = 0;
    modem_lines_ = ::ioctl(in_fd_, TIOCMGET, &bits) == 0;
    network_socket_ = is_network_socket(out_fd_);
    if (network_socket_) {
        // A prompt goes out at once rather than behind the last write's
        // acknowledgement; a burst fills its packets by being held and
        // written in large pieces. The board's setting comes back with restore().
        socklen_t size = sizeof saved_nodelay_;
        if (::getsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &saved_nodelay_, &size) != 0) {
            saved_nodelay_ = 1;
        }
        int on = 1;
        ::setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return 0;
}

int LinuxLine::line_open(std::string_view device_text) {
    DeviceText text;
    LineTarget target;
    int e = parse_device_text(device_text, text);
    target_text_.clear();
    bool by_default = false;
    if (e == 0 && handle_ >= 0) {
        // Descriptor 0 (or 1) is standard input and output, which belong together.
        target.kind = handle_ <= 1 ? LineKind::Stdio : LineKind::Inherited;
        target.fd = handle_;
        target.socket = handle_is_socket_;
        target_text_ = "descriptor " + std::to_string(handle_) + ", named by the drop file";
    } else if (e == 0) {
        const char* setting = text.port == 2 ? "KYPRAN_COM2" : "KYPRAN_COM1";
        std::string value = setting_ ? setting_(setting) : std::string();
        e = resolve_line(text.port, value.c_str(), target);
        if (e == 0) {
            target_text_ = described_target(text.port, value, target);
        } else {
            target_text_ = std::string(setting) + "=" + escaped_controls(value) +
                           ", which is neither a device path, stdio nor fd:N";
        }
        by_default = e == 0 && value.empty();
    }
    // A missing setting shows at once, not as a line that never answers.
    if (by_default && opened_) opened_(target.kind, true);
    if (e == 0) e = open(text, target);
    if (e == 0) {
        switch (target.kind) {
            case LineKind::Device:
                description_ = target.path;
                break;
            case LineKind::Stdio:
                description_ = "stdio";
                break;
            case LineKind::Inherited:
                description_ = "fd:" + std::to_string(target.fd);
                break;
        }
    }
    if (!by_default && opened_) opened_(target.kind, false);
    return e;
}

int LinuxLine::open_device(const std::string& path) {
    // Non-blocking and without a controlling terminal: never wait for carrier.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return linux_io::device_code(errno);
    Saved unused;
    if (!::isatty(fd) || set_up_tty(fd, unused) != 0) {
        ::close(fd);
        return code::kDeviceIo;
    }
    in_fd_ = out_fd_ = fd;
    owns_fd_ = true;
    return 0;
}

int LinuxLine::adopt(int in_fd, int out_fd) {
    for (int fd : {in_fd, out_fd}) {
        if (::fcntl(fd, F_GETFL) < 0) return code::kBadFileNumber;
        // A number the board never passed may be one the door opened itself.
        if (kind_ == LineKind::Inherited && passed_ && !passed_->contains(fd))
            return code::kBadFileNumber;
        struct stat st {};
        if (::fstat(fd, &st) != 0) return code::kDeviceIo;
        // A telnet call's negotiation would go into whatever else it is.
        if (socket_required_ && !S_ISSOCK(st.st_mode)) return code::kPathFileAccess;
        // A directory can carry no caller; a regular file is accepted on standard
        // input and output only (a scripted caller), never as fd:N.
        if (S_ISDIR(st.st_mode)) return code::kDeviceIo;
        if (kind_ == LineKind::Inherited && S_ISREG(st.st_mode)) return code::kDeviceIo;
    }
    Saved in_saved, out_saved;
    if (::isatty(in_fd) && set_up_tty(in_fd, in_saved) != 0) return code::kDeviceIo;
    if (out_fd != in_fd && ::isatty(out_fd)) {
        bool same_tty = linux_io::same_file(in_fd, out_fd);
        if (!same_tty && set_up_tty(out_fd, out_saved) != 0) {
            if (in_saved.has_termios) {
                termios t;
                std::memcpy(&t, in_saved.termios, sizeof t);
                ::tcsetattr(in_fd, TCSANOW, &t);
            }
            return code::kDeviceIo;
        }
    }
    // Non-blocking so that neither reads nor writes wait; the board is not
    // using the descriptors while the door runs, and restore() puts the flags
    // back. Both are read before either is set: 0 and 1 are often one open
    // file, whose flags setting one would change for the other.
    in_saved.fd = in_fd;
    in_saved.flags = ::fcntl(in_fd, F_GETFL);
    if (out_fd != in_fd) {
        out_saved.fd = out_fd;
        out_saved.flags = ::fcntl(out_fd, F_GETFL);
    }
    ::fcntl(in_fd, F_SETFL, in_saved.flags | O_NONBLOCK);
    if (out_fd != in_fd) ::fcntl(out_fd, F_SETFL, out_saved.flags | O_NONBLOCK);
    // A crash puts back what restore() would: output's first, input's last.
    termios in_modes, out_modes;
    linux_signals::SavedLine first{out_saved.fd, out_saved.flags, nullptr};
    linux_signals::SavedLine last{in_saved.fd, in_saved.flags, nullptr};
    if (out_saved.has_termios) {
        std::memcpy(&out_modes, out_saved.termios, sizeof out_modes);
        first.modes = &out_modes;
    }
    if (in_saved.has_termios) {
        std::memcpy(&in_modes, in_saved.termios, sizeof in_modes);
        last.modes = &in_modes;
    }
    linux_signals::arm_crash_line(first, last);
    saved_in_ = in_saved;
    saved_out_ = out_saved;
    in_fd_ = in_fd;
    out_fd_ = out_fd;
    owns_fd_ = false;
    return 0;
}

int LinuxLine::set_up_tty(int fd, Saved& saved) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return code::kDeviceIo;
    std::memcpy(saved.termios, &t, sizeof t);
    saved.has_termios = true;
    if (!set_line_modes(t, text_)) return code::kDeviceIo;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return code::kDeviceIo;
    return 0;
}

int LinuxLine::line_write(std::string_view bytes, std::size_t& taken) {
    taken = 0;
    if (!in_use()) return code::kDeviceIo;
    if (!gone_) {
        ssize_t n = 0;
        while (taken < bytes.size()) {
            n = linux_io::retry_eintr([&] {
                const char* at = bytes.data() + taken;
                std::size_t size = bytes.size() - taken;
                return network_socket_ ? ::send(out_fd_, at, size, MSG_NOSIGNAL)
                                       : ::write(out_fd_, at, size);
            });
            if (n <= 0) break;
            taken += static_cast<std::size_t>(n);
        }
        if (taken == bytes.size()) return 0;
        int err = n == 0 ? ENOSPC : errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // A pty whose master closed can report POLLHUP while write()
            // still says EAGAIN: then it is gone.
            if (!write_hangup_ || taken > 0) return 0;
        } else if (!linux_io::is_hangup_errno(err)) {
            return code::kDeviceIo;
        }
        gone_ = true;
    }
    taken = bytes.size();
    return 0;
}

void LinuxLine::fill() {
    if (!in_use() || closed_ || gone_) return;
    last_fill_ms_ = linux_io::monotonic_ms();
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    }
    if (buffer_.size() - pos_ >= kBufferLimit) return;
    if (pos_ > kBufferLimit) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    char chunk[kChunk];
    ssize_t n = linux_io::retry_eintr([&] { return ::read(in_fd_, chunk, sizeof chunk); });
    if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
        gone_ = true;  // end of input: the far side closed
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        gone_ = true;
    }
}

void LinuxLine::probe() {
    if (++probes_ % kProbeCalls != 0) return;
    if (linux_io::monotonic_ms() - last_fill_ms_ >= kFillIntervalMs) fill();
}

bool LinuxLine::line_has_input() {
    if (pos_ < buffer_.size()) return true;
    probe();
    return pos_ < buffer_.size();
}

std::uint8_t LinuxLine::line_read() {
    if (pos_ >= buffer_.size()) return 0;
    return static_cast<std::uint8_t>(buffer_[pos_++]);
}

ModemLines LinuxLine::line_modem_status() {
    if (!in_use()) return {};
    if (modem_lines_) {
        int bits = 0;
        if (::ioctl(in_fd_, TIOCMGET, &bits) == 0) {
            ModemLines m = modem_lines_from_tiocm(bits);
            if (gone_) m.dcd = false;
            return m;
        }
        // The device itself went away (a USB adapter pulled out).
        gone_ = true;
    }
    // No modem lines: clear-to-send always, carrier until the far side goes.
    // Reading is the only way to learn that it went.
    probe();
    ModemLines m;
    m.cts = true;
    m.dsr = !gone_;
    m.dcd = !gone_;
    return m;
}

void LinuxLine::line_set_modem_control(bool dtr, bool rts) {
    if (!in_use() || !modem_lines_) return;
    int raise = tiocm_from_control(dtr, rts);
    int lower = tiocm_from_control(!dtr, !rts);
    if (raise != 0) ::ioctl(in_fd_, TIOCMBIS, &raise);
    if (lower != 0) ::ioctl(in_fd_, TIOCMBIC, &lower);
}

void LinuxLine::line_close() {
    closed_ = true;
    buffer_.clear();
    pos_ = 0;
}

int LinuxLine::poll_fd() const {
    if (!in_use() || closed_ || gone_) return -1;
    if (buffer_.size() - pos_ >= kBufferLimit) return -1;
    return in_fd_;
}

void LinuxLine::restore() {
    // Output first, input last: when both are one open file (and one
    // terminal), what was saved from input before anything changed is what
    // stays.
    for (Saved* s : {&saved_out_, &saved_in_}) {
        if (s->fd < 0) continue;
        if (s->has_termios) {
            termios t;
            std::memcpy(&t, s->termios, sizeof t);
            ::tcsetattr(s->fd, TCSANOW, &t);
        }
        if (s->flags >= 0) ::fcntl(s->fd, F_SETFL, s->flags);
        s->fd = -1;
    }
    if (network_socket_ && saved_nodelay_ == 0) {
        ::setsockopt(out_fd_, IPPROTO_TCP, TCP_NODELAY, &saved_nodelay_, sizeof saved_nodelay_);
        saved_nodelay_ = 1;
    }
    linux_signals::disarm_crash_line();
}

}  // namespace kypran
