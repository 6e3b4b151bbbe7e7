// The caller's line on Linux: a serial device (port, USB adapter or
// pseudo-terminal), standard input and output, or an inherited descriptor.
// The kernel's modem-line bits map onto the platform's ModemLines here.
// It is the machine's LineDevice itself: the port name of the door's device
// text chooses the SysOp's setting (KYPRAN_COM1, KYPRAN_COM2) that names it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line.h"
#include "posix/inherited_fds.h"
#include "posix/linux_io.h"

struct termios;

namespace kypran {

enum class Framing { Default, NoParity8, Even7 };

// What the door's device text asks for, e.g. "COM2:2400,N,8,1,CS,DS,CD".
struct DeviceText {
    int port = 0;                        // 1 or 2
    int speed = 0;                       // bits per second; 0 leaves the line's speed as it is
    Framing framing = Framing::Default;  // Default: 8 bits, no parity
};

// Returns 0, or code::kBadFileName for an unknown port name, speed or option text.
int parse_device_text(std::string_view text, DeviceText& out);

enum class LineKind { Device, Stdio, Inherited };

struct LineTarget {
    LineKind kind = LineKind::Device;
    std::string path;  // Device
    int fd = -1;       // Inherited
    // Stdio and Inherited: the drop file says it is a socket (a telnet call);
    // open and passed, anything else is refused with 75.
    bool socket = false;
};

// What the SysOp's KYPRAN_COMn value (null or empty: the port's default
// device) names. Returns 0, or code::kBadFileName for a value that is neither
// an absolute device path, "stdio" nor "fd:N".
int resolve_line(int port, const char* value, LineTarget& out);

// For the SysOp's check, with no caller: what KYPRAN_COMn's value names (in
// what) and whether a device there opens as the door opens it, a terminal,
// its modes left as they were. stdio and fd:N are the board's to hand over and
// are not looked at. Returns 0 or the failure code.
int check_line_setting(int port, const std::string& value, std::string& what);

// True when fd is a stream socket of the IPv4 or IPv6 family.
bool is_network_socket(int fd);

// Raw both ways, the text's speed and framing, one stop bit, CLOCAL, no
// CRTSCTS, no HUPCL: the modes a terminal line gets. Returns false for a speed
// the kernel refuses.
bool set_line_modes(termios& modes, const DeviceText& text);

// The one translation between the kernel's TIOCM_* bits and the line's terms.
ModemLines modem_lines_from_tiocm(int bits);
int tiocm_from_control(bool dtr, bool rts);

class LinuxLine : public LineDevice {
  public:
    // A setting of the machine's by name (KYPRAN_COM1, KYPRAN_COM2), empty when unset.
    using Setting = std::function<std::string(std::string_view name)>;
    explicit LinuxLine(Setting setting = {}) : setting_(std::move(setting)) {}
    ~LinuxLine() override;
    LinuxLine(const LinuxLine&) = delete;
    LinuxLine& operator=(const LinuxLine&) = delete;

    // Returns 0 or a failure code, holding nothing on failure:
    //   53 the device path does not exist, 70 it may not be opened,
    //   52 the inherited descriptor is not open (or was not when the
    //   process started: see limit_inherited_to), 57 any other open or set-up
    //   failure (not a terminal, a regular file, termios refused on a terminal).
    // A line that is not a terminal (a socket, a pipe) simply gets no termios.
    // DTR and RTS are as the device had them: the platform raises them.
    int open(const DeviceText& text, const LineTarget& target);
    // An inherited line (fd:N) must be one of these, noted before the
    // process opened descriptors of its own; without, any open one will do.
    void limit_inherited_to(OpenDescriptors passed) { passed_ = std::move(passed); }

    // --- the machine's line device ---
    // Parses the device text and opens the line its port's setting names (or
    // the handle given before); 64 for a text or a setting it does not know.
    // Then tells the opened handler, failed or not.
    int line_open(std::string_view device_text) override;
    // Writes what the line takes now without waiting; taken says how much.
    // 0, or code::kDeviceIo. A far side that has gone is not an error: the
    // bytes are taken and dropped, and the carrier reads as lost.
    int line_write(std::string_view bytes, std::size_t& taken) override;
    // The descriptor a write waiting for room watches, or -1.
    int write_poll_fd() const { return in_use() && !gone_ ? out_fd_ : -1; }
    // poll() saw the output side hung up or failed: a write that still finds
    // no room finds the far side gone.
    void note_write_hangup() { write_hangup_ = true; }
    bool line_has_input() override;
    std::uint8_t line_read() override;  // only after line_has_input()
    ModemLines line_modem_status() override;
    void line_set_modem_control(bool dtr, bool rts) override;
    // Closed for the door; the descriptors stay so that later MCR writes reach
    // the line and neither this nor the process's end drops DTR.
    void line_close() override;
    void line_use_handle(int handle, bool socket) override {
        handle_ = handle;
        handle_is_socket_ = socket;
    }
    bool line_is_network_socket() override { return network_socket_; }
    bool line_is_listening_socket() override;
    bool line_has_modem_lines() override { return modem_lines_; }

    // Run in each line_open with the kind the text and setting named, and
    // whether that was the port's default for want of a setting: before the
    // line is opened when the default was taken (so the SysOp hears of it
    // first), else after, whether or not the open succeeded.
    void on_opened(std::function<void(LineKind kind, bool by_default)> opened) {
        opened_ = std::move(opened);
    }
    // What the open line is: its device path, "stdio" or "fd:N"; empty before.
    const std::string& description() const { return description_; }
    // What the last opening tried, and what named it (for the SysOp's messages).
    const std::string& target_text() const { return target_text_; }
    // The drop file's descriptor for the line, or -1.
    int handle() const { return handle_; }

    bool far_side_gone() const { return gone_; }
    bool has_modem_lines() const { return modem_lines_; }
    // The far end of a TCP/IP socket line as text, IPv4-mapped IPv6 given as
    // IPv4; empty for any other line.
    std::string line_peer_address() override;
    // One byte of TCP urgent data on a socket line; nothing on any other.
    void line_send_urgent(std::uint8_t byte) override;
    LineKind kind() const { return kind_; }
    bool in_use() const { return in_fd_ >= 0; }
    // The descriptor an idle wait watches, or -1 when nothing can arrive.
    int poll_fd() const;
    // poll() saw the line readable or hung up: read now.
    void note_readable() { fill(); }
    // Gives an inherited line (stdio, fd:N) its descriptor flags and modes back,
    // every mode as it was. A device is left set up for the board.
    void restore();

  private:
    struct Saved {
        int fd = -1;
        int flags = -1;
        bool has_termios = false;
        unsigned char termios[64] = {};  // a struct termios, opaque here
    };
    int open_device(const std::string& path);
    int adopt(int in_fd, int out_fd);
    int set_up_tty(int fd, Saved& saved);
    void fill();
    void probe();

    Setting setting_;
    std::function<void(LineKind, bool)> opened_;
    int handle_ = -1;
    bool handle_is_socket_ = false;  // the drop file says that descriptor is a socket
    std::string description_;
    std::string target_text_;
    DeviceText text_;
    LineKind kind_ = LineKind::Device;
    bool socket_required_ = false;
    int in_fd_ = -1;
    int out_fd_ = -1;
    bool owns_fd_ = false;
    bool modem_lines_ = false;
    bool network_socket_ = false;
    bool gone_ = false;
    bool write_hangup_ = false;
    bool closed_ = false;
    int saved_nodelay_ = 1;  // a TCP socket's TCP_NODELAY as the board had it
    std::string buffer_;
    std::size_t pos_ = 0;
    std::int64_t last_fill_ms_ = -1;
    unsigned probes_ = 0;
    Saved saved_in_, saved_out_;
    std::optional<OpenDescriptors> passed_;
};

}  // namespace kypran
