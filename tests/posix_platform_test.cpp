// The real machine's pieces that need no terminal: the glyph table, key
// decoding, the device text and the KYPRAN_COMn value, and the caller's line
// over pseudo-terminals and socket pairs.
#include <curses.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "posix/linux_console.h"
#include "posix/linux_line.h"
#include "posix/linux_platform.h"

namespace kypran {
namespace {

using Clock = std::chrono::steady_clock;

// Runs on the steady clock, so a change of the wall clock can neither shorten nor stretch a bound.
// The cast drops the fraction: 1.9 ms counts as 1.
long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A bound on waiting for an event that only a hung program misses: far
// beyond what a loaded machine needs.
constexpr long kEventBoundMs = 20000;

// Polls until done() or the bound passes; a test never waits without one.
template <class F>
bool eventually(F done, long bound_ms = kEventBoundMs) {
    auto start = Clock::now();
    // done() is asked before the clock is looked at, so a condition that already holds succeeds
    // under the smallest bound. It may be called many times, which is why the callers' lambdas add
    // to what they have gathered. A done() that blocks is not bounded here.
    while (!done()) {
        if (elapsed_ms(start) > bound_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The thread sleeps in the kernel (a poll, a read).
bool sleeping(pid_t tid) {
    // A thread that has ended has no such entry; the text is then empty and the answer is false.
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter follows the command name, which stands in parentheses and may itself hold
    // spaces or a ')'. Searching from the end finds the closing one: in "12 (a) b) S 1" the last
    // ')' is followed by a space and then the S.
    std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// An extended key as a PC program reads it: a zero byte, then the scan code. The braces matter,
// since std::string('\0', scan) would mean zero copies of scan, an empty text.
std::string key(char scan) {
    return std::string{'\0', scan};
}

// --- glyphs and keys ---

TEST(Cp437, GlyphsOfAPcIncludingTheControlRange) {
    const std::pair<int, char32_t> cases[] = {
        {0x00, U' '}, {0x01, U'☺'}, {0x0D, U'♪'}, {0x1B, U'←'},      {0x41, U'A'},
        {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x82, U'é'}, {0xB3, U'│'},      {0xC9, U'╔'},
        {0xDB, U'█'}, {0xE1, U'ß'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
    };
    for (auto [byte, glyph] : cases) {
        EXPECT_EQ(cp437_glyph(static_cast<std::uint8_t>(byte)), glyph) << "byte " << byte;
    }
    // Sweeps the whole table, since a glyph in U+0000 to U+001F, U+007F or U+0080 to U+009F would
    // be acted on by a terminal and not drawn.
    for (int b = 0; b < 256; ++b) {
        char32_t g = cp437_glyph(static_cast<std::uint8_t>(b));
        EXPECT_FALSE(g < 0x20 || g == 0x7F || (g >= 0x80 && g < 0xA0)) << "control out for " << b;
    }
}

// The round trip over 128 to 255 also proves that those 128 glyphs differ from each other. The
// reverse lookup answers -1 for a plain 'A' just as for a character the table lacks, so ASCII has
// to be handled before asking it.
TEST(Cp437, TypedGlyphsMapBackToTheirByte) {
    for (int b = 128; b < 256; ++b) {
        EXPECT_EQ(cp437_byte_for(cp437_glyph(static_cast<std::uint8_t>(b))), b);
    }
    EXPECT_EQ(cp437_byte_for(U'A'), -1);
    EXPECT_EQ(cp437_byte_for(U'中'), -1);
}

TEST(Keys, TerminalKeysBecomePcKeyTexts) {
    struct Case {
        // Tells a curses key code from a typed character. The number alone cannot, because the
        // KEY_ values lie in the same range as characters beyond Latin-1.
        bool function;
        unsigned value;
        std::string want;
    };
    // F1 to F10 run on from 59, so F9 is 59 + 8 = 67, but F11 and F12 leave the run at 133 and
    // 134. An empty text stands for a key with no PC counterpart, such as F13 or a character
    // outside code page 437. 0xE9 is é and comes out as 0x82, in step with the glyph table.
    const Case cases[] = {
        {true, KEY_F(1), key(59)},
        {true, KEY_F(2), key(60)},
        {true, KEY_F(3), key(61)},
        {true, KEY_F(9), key(67)},
        {true, KEY_F(10), key(68)},
        {true, KEY_F(11), key(char(133))},
        {true, KEY_F(12), key(char(134))},
        {true, KEY_UP, key(72)},
        {true, KEY_DOWN, key(80)},
        {true, KEY_LEFT, key(75)},
        {true, KEY_RIGHT, key(77)},
        {true, KEY_HOME, key(71)},
        {true, KEY_END, key(79)},
        {true, KEY_PPAGE, key(73)},
        {true, KEY_NPAGE, key(81)},
        {true, KEY_IC, key(82)},
        {true, KEY_DC, key(83)},
        {true, KEY_BACKSPACE, "\b"},
        {true, KEY_ENTER, "\r"},
        {true, KEY_F(13), ""},
        {true, KEY_MOUSE, ""},
        {false, 127, "\b"},
        {false, 8, "\b"},
        {false, 13, "\r"},
        {false, 27, "\x1b"},
        {false, 'q', "q"},
        {false, 0xE9, "\x82"},
        {false, 0x2591, "\xb0"},
        {false, 0x4E2D, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_key(c.function, c.value), c.want)
            << (c.function ? "key code " : "char ") << c.value;
    }
}

// --- device text and the port's line ---

TEST(DeviceTextParse, PortSpeedAndOptions) {
    struct Case {
        const char* text;
        int port, speed;
        Framing framing;
    };
    // Speed 0 records that the text gave no speed, and Framing::Default that it stopped before the
    // options; neither is an error.
    const Case good[] = {
        {"COM2:2400,N,8,1,CS,DS,CD", 2, 2400, Framing::NoParity8},
        {"COM1:19200,E,7,1,CS,DS,CD", 1, 19200, Framing::Even7},
        {"COM1:115200,N,8,1,CS,DS,CD", 1, 115200, Framing::NoParity8},
        {"COM2:,N,8,1,CS,DS,CD", 2, 0, Framing::NoParity8},
        {"COM1:300", 1, 300, Framing::Default},
        {"COM2:", 2, 0, Framing::Default},
    };
    for (const auto& c : good) {
        DeviceText d;
        ASSERT_EQ(parse_device_text(c.text, d), 0) << c.text;
        EXPECT_EQ(d.port, c.port) << c.text;
        EXPECT_EQ(d.speed, c.speed) << c.text;
        EXPECT_EQ(d.framing, c.framing) << c.text;
    }
    // Near misses: lower case, a port other than 1 or 2, a number that is not an accepted speed,
    // an option list cut short, and letters O in place of zeros. They share one code, so the
    // caller cannot tell which part was wrong.
    for (const char* bad : {"", "COM3:2400,N,8,1,CS,DS,CD", "com1:2400", "COM0:", "COM1:14400",
                            "COM1:2400,N,8,1", "COM1:2400,X", "COM1:24OO", "COM1:-300"}) {
        DeviceText d;
        EXPECT_EQ(parse_device_text(bad, d), code::kBadFileName) << bad;
    }
}

TEST(LineTargetResolve, TheSysOpsValueNamesTheLine) {
    struct Case {
        int port;
        const char* value;
        LineKind kind;
        std::string path;
        int fd;
    };
    // An unset and an empty value both fall back to the port's own device, whose number is one
    // lower: port 2 gives /dev/ttyS1. The fields a kind does not use stay at "" and -1.
    const Case good[] = {
        {1, nullptr, LineKind::Device, "/dev/ttyS0", -1},
        {2, "", LineKind::Device, "/dev/ttyS1", -1},
        {1, "/dev/ttyUSB0", LineKind::Device, "/dev/ttyUSB0", -1},
        {2, "stdio", LineKind::Stdio, "", -1},
        {1, "fd:7", LineKind::Inherited, "", 7},
    };
    for (const auto& c : good) {
        LineTarget t;
        ASSERT_EQ(resolve_line(c.port, c.value, t), 0) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(t.kind, c.kind);
        EXPECT_EQ(t.path, c.path);
        EXPECT_EQ(t.fd, c.fd);
    }
    // The words are case-sensitive, a device needs its full path, and a descriptor must be a
    // non-negative number that fits an int, which 99999999999 does not.
    for (const char* bad : {"ttyS0", "STDIO", "fd:", "fd:x", "fd:-1", "fd:99999999999"}) {
        LineTarget t;
        EXPECT_EQ(resolve_line(1, bad, t), code::kBadFileName) << bad;
    }
}

TEST(ModemLineBits, TranslatedInOnePlace) {
    EXPECT_EQ(tiocm_from_control(true, false), TIOCM_DTR);
    EXPECT_EQ(tiocm_from_control(false, true), TIOCM_RTS);
    EXPECT_EQ(tiocm_from_control(true, true), TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(tiocm_from_control(false, false), 0);
    // TIOCM_CAR and TIOCM_RNG are the system's names for carrier detect and ring. DTR is an output
    // that the same status word carries, and it must not show up as one of the inputs.
    ModemLines m = modem_lines_from_tiocm(TIOCM_CTS | TIOCM_CAR | TIOCM_DTR);
    EXPECT_TRUE(m.cts && m.dcd);
    EXPECT_FALSE(m.dsr || m.ri);
    m = modem_lines_from_tiocm(TIOCM_DSR | TIOCM_RNG);
    EXPECT_TRUE(m.dsr && m.ri);
    EXPECT_FALSE(m.cts || m.dcd);
}

// --- the line over a pseudo-terminal and a socket pair ---

class LineTest : public ::testing::Test {
  protected:
    // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the process.
    // Ignored, the write fails with EPIPE instead. Nothing restores the handler, so this holds for
    // later tests in the process too.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override {
        for (int fd : {master_, slave_, peer_, mine_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    // A pty whose slave the line opens by its path, as KYPRAN_COMn=/dev/pts/N does.
    std::string open_pty() {
        // openpty() writes the slave's path here without being told the size, so the buffer has to
        // be roomy. The test keeps slave_ open as well, to set and inspect the terminal's modes
        // from outside the line.
        char name[256];
        EXPECT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        return name;
    }
    // A failed ASSERT returns only from this helper and not from the test, and leaves both ends at
    // -1. mine_ is the end handed to the line, peer_ plays the caller.
    void open_socket_pair() {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        mine_ = sv[0];
        peer_ = sv[1];
    }
    // Resetting the field keeps TearDown from closing the number a second time, when it might
    // already belong to another descriptor.
    static void close_fd(int& fd) {
        ::close(fd);
        fd = -1;
    }
    // Reads what the far side got, until want bytes or the bound.
    static std::string read_from(int fd, std::size_t want, long bound_ms = kEventBoundMs) {
        std::string got;
        auto start = Clock::now();
        // The result can be longer than want, as one read takes up to 4096 bytes, or shorter after
        // an end, an error or the bound. Callers therefore compare the whole text.
        while (got.size() < want && elapsed_ms(start) < bound_ms) {
            pollfd p{fd, POLLIN, 0};
            // Waits in slices of 50 ms, so the bound is looked at again even when nothing arrives.
            if (::poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Writes everything, waiting in poll() for room as the platform's wait
    // does; fails the test after the bound.
    static int write_all(LinuxLine& line, std::string_view bytes, long bound_ms = kEventBoundMs) {
        auto start = Clock::now();
        while (!bytes.empty()) {
            // line_write() reports through taken how much it accepted, possibly nothing; only that
            // much is dropped and the rest is offered again. An error code ends the loop at once.
            std::size_t taken = 0;
            if (int e = line.line_write(bytes, taken)) return e;
            bytes.remove_prefix(taken);
            if (bytes.empty()) break;
            if (elapsed_ms(start) > bound_ms) {
                ADD_FAILURE() << "the line took no more bytes";
                return -1;
            }
            // The result of the wait is not needed: the next line_write() shows whether there was
            // room.
            pollfd p{line.write_poll_fd(), POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
        return 0;
    }

    // -1 marks a descriptor that is not open; TearDown skips it.
    int master_ = -1, slave_ = -1, peer_ = -1, mine_ = -1;
    LinuxLine line_;
};

// --check's look at the line: what the setting names, and whether it opens
// as a terminal, its modes as they were.
TEST(LineSettingCheck, NamesWhatTheSettingNamesAndOpensIt) {
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Taken before the checks and compared after them, because looking at a setting must leave the
    // terminal as it was.
    termios before{};
    ::tcgetattr(slave, &before);
    struct {
        std::string value;
        int code;
        std::string what;
    } cases[] = {
        {name, 0, std::string(name) + ", named by KYPRAN_COM2: opens, a terminal"},
        {"/dev/null", code::kDeviceIo, "/dev/null, named by KYPRAN_COM2, not a terminal"},
        {"/no/such/tty", code::kFileNotFound, "/no/such/tty, named by KYPRAN_COM2"},
        {"stdio", 0, "standard input and output, named by KYPRAN_COM2=stdio: the board's"},
        {"ttyS0", code::kBadFileName, "KYPRAN_COM2=ttyS0: use a device path"},
    };
    for (const auto& c : cases) {
        std::string what;
        EXPECT_EQ(check_line_setting(2, c.value, what), c.code) << c.value;
        // rfind() from position 0 can match only at the start, so this is a prefix test: the
        // message may go on after the expected words.
        EXPECT_EQ(what.rfind(c.what, 0), 0u) << what;
    }
    termios after{};
    ::tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    ::close(master);
    ::close(slave);
}

TEST(LineModes, SpeedFramingAndRawModesFromTheDeviceText) {
    struct Case {
        const char* text;
        speed_t speed;  // B0: as it was
        bool even7;
    };
    const Case cases[] = {
        {"COM2:2400,N,8,1,CS,DS,CD", B2400, false},
        {"COM1:19200,E,7,1,CS,DS,CD", B19200, true},
        {"COM1:57600", B57600, false},
        {"COM2:230400,N,8,1,CS,DS,CD", B230400, false},
        {"COM1:,E,7,1,CS,DS,CD", B0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DeviceText d;
        ASSERT_EQ(parse_device_text(c.text, d), 0);
        termios t{};
        // Starts with every flag set that the checks below expect cleared, and with CLOCAL clear,
        // so a flag left untouched by set_line_modes() fails the test. CS8 likewise makes the
        // Even7 rows prove a change.
        t.c_cflag = HUPCL | CRTSCTS | CSTOPB | PARODD | CS8;
        t.c_lflag = ECHO | ICANON | ISIG;
        t.c_oflag = OPOST | ONLCR;
        t.c_iflag = ICRNL | IXON | IXOFF | IXANY;
        ::cfsetspeed(&t, B9600);
        ASSERT_TRUE(set_line_modes(t, d));
        // B0 marks the row without a speed: "COM1:,E,7,1,CS,DS,CD" must keep the 9600 set above
        // and still switch to seven bits with parity.
        speed_t want = c.speed == B0 ? speed_t{B9600} : c.speed;
        EXPECT_EQ(::cfgetospeed(&t), want);
        EXPECT_EQ(::cfgetispeed(&t), want);
        EXPECT_EQ(t.c_cflag & CSIZE, c.even7 ? tcflag_t{CS7} : tcflag_t{CS8});
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.even7);
        EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB | CRTSCTS | HUPCL), 0u);
        // With CLOCAL the driver ignores the carrier line, so a dropped carrier does not hang up
        // the terminal by itself.
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | IXANY), 0u);
    }
}

TEST_F(LineTest, PtyDeviceIsSetUpRawWithoutHangUpOnClose) {
    std::string name = open_pty();
    termios before{};
    ASSERT_EQ(::tcgetattr(slave_, &before), 0);
    // Set beforehand, so that finding it clear after the open shows that the open cleared it.
    before.c_cflag |= HUPCL;
    ::tcsetattr(slave_, TCSANOW, &before);
    DeviceText d;
    ASSERT_EQ(parse_device_text("COM2:2400,N,8,1,CS,DS,CD", d), 0);
    ASSERT_EQ(line_.open(d, {LineKind::Device, name, -1}), 0);
    termios t{};
    // Modes belong to the terminal and not to a descriptor, so slave_ sees what the line set
    // through its own open.
    ASSERT_EQ(::tcgetattr(slave_, &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t{B2400});
    EXPECT_EQ(t.c_cflag & HUPCL, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);

    // Bytes pass unchanged both ways and nothing is echoed.
    ASSERT_EQ(write_all(line_, "A\r\n\x1b[0m\xff"), 0);
    // Eight bytes exactly: with output processing left on, the "\n" would arrive as "\r\n" and
    // make nine.
    EXPECT_EQ(read_from(master_, 8), "A\r\n\x1b[0m\xff");
    // These are bytes a cooked terminal would alter: the carriage return would become a newline,
    // and 0x7F would erase.
    ASSERT_EQ(::write(master_, "\r\n\x7f", 3), 3);
    std::string in;
    ASSERT_TRUE(eventually([&] {
        while (line_.line_has_input())
            in.push_back(static_cast<char>(line_.line_read()));
        return in.size() >= 3;
    }));
    EXPECT_EQ(in, "\r\n\x7f");
    pollfd p{master_, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0) << "echoed back to the caller";
}

TEST_F(LineTest, EmptySpeedLeavesTheSpeedAsItIs) {
    std::string name = open_pty();
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(slave_, TCSANOW, &t);
    DeviceText d;
    ASSERT_EQ(parse_device_text("COM1:", d), 0);
    ASSERT_EQ(line_.open(d, {LineKind::Device, name, -1}), 0);
    ::tcgetattr(slave_, &t);
    EXPECT_EQ(::cfgetospeed(&t), speed_t{B9600});
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8});
}

TEST_F(LineTest, OpenFailuresGiveTheirCodes) {
    char file_name[] = "/tmp/kypran-line-XXXXXX";
    int file = ::mkstemp(file_name);
    ASSERT_GE(file, 0);
    DeviceText d;
    // The result goes unchecked, as this text is parsed successfully in the tests above. The cases
    // below fail on their target alone.
    parse_device_text("COM1:2400,N,8,1,CS,DS,CD", d);
    struct Case {
        LineTarget target;
        int code;
    };
    const Case cases[] = {
        {{LineKind::Device, "/dev/kypran-no-such-port", -1}, code::kFileNotFound},
        {{LineKind::Device, file_name, -1}, code::kDeviceIo},    // not a terminal
        {{LineKind::Device, "/dev/null", -1}, code::kDeviceIo},  // a device, but no serial line
        {{LineKind::Inherited, "", 987}, code::kBadFileNumber},
        {{LineKind::Inherited, "", file}, code::kDeviceIo},
    };
    for (const auto& c : cases) {
        LinuxLine line;
        EXPECT_EQ(line.open(d, c.target), c.code) << c.target.path << " fd " << c.target.fd;
        // A failed open must leave the line free, with nothing held.
        EXPECT_FALSE(line.in_use());
    }
    ::close(file);
    ::unlink(file_name);
}

// A descriptor opened after the noting (the door's own wake pipe, say) is
// never taken for a line the board passed.
TEST_F(LineTest, AnInheritedLineIsOneOpenWhenTheProcessStarted) {
    int passed[2], own[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, passed), 0);
    // The snapshot has to fall between the two pairs. The first pair stays open throughout, so the
    // second cannot be given one of its numbers and pass for it.
    OpenDescriptors at_start = OpenDescriptors::now();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, own), 0);
    DeviceText d;
    parse_device_text("COM1:", d);
    for (auto [fd, code] : {std::pair{own[0], code::kBadFileNumber}, std::pair{passed[0], 0}}) {
        LinuxLine line;
        line.limit_inherited_to(at_start);
        EXPECT_EQ(line.open(d, {LineKind::Inherited, "", fd}), code) << "fd " << fd;
    }
    for (int fd : {passed[0], passed[1], own[0], own[1]})
        ::close(fd);
}

TEST_F(LineTest, PtyHasClearToSendAndLosesCarrierWhenTheFarSideCloses) {
    std::string name = open_pty();
    DeviceText d;
    parse_device_text("COM2:2400,N,8,1,CS,DS,CD", d);
    ASSERT_EQ(line_.open(d, {LineKind::Device, name, -1}), 0);
    // A pty has no modem lines to ask about, so the status reports clear to send and carrier as
    // present while the far side is there.
    EXPECT_FALSE(line_.has_modem_lines());
    ModemLines m = line_.line_modem_status();
    EXPECT_TRUE(m.cts);
    EXPECT_TRUE(m.dcd);
    ASSERT_EQ(::write(master_, "Q", 1), 1);
    close_fd(slave_);
    // Closing the master is what hangs up the terminal. The line has its own descriptor on the
    // slave, so closing slave_ alone would not end the call.
    close_fd(master_);
    // The byte sent before the hang-up may still be read; then the carrier is gone.
    ASSERT_TRUE(eventually([&] { return !line_.line_modem_status().dcd; }));
    EXPECT_TRUE(line_.far_side_gone());
    EXPECT_TRUE(line_.line_modem_status().cts);
    // A return of 0 means that every byte was reported as taken although nobody receives it, so a
    // writer does not get stuck after the carrier is lost.
    EXPECT_EQ(write_all(line_, "after the hang-up"), 0);
    // poll() skips a negative descriptor, whereas a hung-up one reports ready each time it is
    // asked.
    EXPECT_EQ(line_.poll_fd(), -1) << "a hung-up line must not wake every wait";
}

TEST_F(LineTest, InheritedSocketCarriesBytesAndItsCloseDropsCarrier) {
    open_socket_pair();
    DeviceText d;
    parse_device_text("COM1:2400,N,8,1,CS,DS,CD", d);
    LineTarget t;
    // Goes through the text form "fd:N", so the setting's parser and the open are tested together.
    ASSERT_EQ(resolve_line(1, ("fd:" + std::to_string(mine_)).c_str(), t), 0);
    ASSERT_EQ(line_.open(d, t), 0) << "a socket has no termios, which is no error";
    EXPECT_TRUE(line_.line_modem_status().dcd);
    ASSERT_EQ(write_all(line_, "menu\r\n"), 0);
    EXPECT_EQ(read_from(peer_, 6), "menu\r\n");
    ASSERT_EQ(::write(peer_, "V\r", 2), 2);
    // Closed while "V\r" is still unread: bytes sent before the end must be delivered all the
    // same, so the carrier is looked at only after they are read.
    close_fd(peer_);
    std::string in;
    ASSERT_TRUE(eventually([&] {
        while (line_.line_has_input())
            in.push_back(static_cast<char>(line_.line_read()));
        return in.size() >= 2;
    }));
    EXPECT_EQ(in, "V\r");
    ASSERT_TRUE(eventually([&] { return !line_.line_modem_status().dcd; }));
    EXPECT_EQ(write_all(line_, "nobody there"), 0)
        << "a broken pipe is a lost carrier, not an error";
}

TEST_F(LineTest, LargeWriteReachesASlowReaderWholeAndInOrder) {
    std::string data(300 * 1024, '\0');
    // i * 7 alone repeats every 256 bytes, and a lost block of that size could go unnoticed. The i
    // / 251 term shifts each stretch: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    for (bool pty : {true, false}) {
        SCOPED_TRACE(pty ? "pseudo-terminal" : "socket");
        LinuxLine line;
        DeviceText d;
        parse_device_text("COM1:19200,N,8,1,CS,DS,CD", d);
        int reader_fd;
        if (pty) {
            std::string name = open_pty();
            ASSERT_EQ(line.open(d, {LineKind::Device, name, -1}), 0);
            reader_fd = master_;
        } else {
            open_socket_pair();
            // A small send buffer forces many partial writes, so the resuming in write_all() is
            // exercised on the socket as well.
            int small = 4096;
            ::setsockopt(mine_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            ASSERT_EQ(line.open(d, {LineKind::Inherited, "", mine_}), 0);
            reader_fd = peer_;
        }
        std::string got;
        // got belongs to this thread until the join below; the main thread reads it only
        // afterwards, so no lock is needed.
        std::thread reader([&] {
            auto start = Clock::now();
            while (got.size() < data.size() && elapsed_ms(start) < kEventBoundMs) {
                pollfd p{reader_fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char buf[997];
                ssize_t n = ::read(reader_fd, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                // Pauses after some reads only, to vary the pace: 997 bytes leave 5 over 16 and
                // sleep, 1994 leave 10 and do not.
                if (got.size() % 16 < 8)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        EXPECT_EQ(write_all(line, data), 0);
        reader.join();
        ASSERT_EQ(got.size(), data.size());
        // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 300 KiB.
        EXPECT_TRUE(got == data) << "bytes lost, repeated or reordered";
        // Both passes share the fixture's fields, so the first pass's descriptors are closed and
        // reset before the next pass opens its own.
        for (int* fd : {&master_, &slave_, &peer_, &mine_}) {
            if (*fd >= 0) close_fd(*fd);
        }
    }
}

// A caller who stops reading: the line takes what fits and returns at once,
// so the wait for room is the platform's, where keys and signals are served.
TEST_F(LineTest, WriteToAReaderThatNeverReadsTakesWhatFitsWithoutWaiting) {
    open_socket_pair();
    DeviceText d;
    parse_device_text("COM1:", d);
    ASSERT_EQ(line_.open(d, {LineKind::Inherited, "", mine_}), 0);
    // Far more than the socket buffers hold, so the first write has to stop partway.
    std::string big(4 * 1024 * 1024, 'x');
    auto start = Clock::now();
    std::size_t taken = 0;
    EXPECT_EQ(line_.line_write(big, taken), 0);
    EXPECT_GT(taken, 0u);
    EXPECT_LT(taken, big.size());
    // The old count is used to cut the text before the call overwrites it through the reference. A
    // full line is no error: the code is 0 and the count is 0.
    EXPECT_EQ(line_.line_write(std::string_view(big).substr(taken), taken), 0);
    EXPECT_EQ(taken, 0u);
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_FALSE(line_.far_side_gone());
    pollfd p{line_.write_poll_fd(), POLLOUT, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "no room while nobody reads";
}

TEST_F(LineTest, ModemLinesStayReachableAfterTheClose) {
    std::string name = open_pty();
    DeviceText d;
    parse_device_text("COM1:", d);
    ASSERT_EQ(line_.open(d, {LineKind::Device, name, -1}), 0);
    line_.line_close();
    EXPECT_TRUE(line_.in_use()) << "the descriptor is kept for the MCR writes after the close";
    EXPECT_FALSE(line_.line_has_input());
    EXPECT_EQ(line_.poll_fd(), -1);
    // The door raises DTR again after closing the port, so this call must still work on a closed
    // line.
    line_.line_set_modem_control(true, true);
    EXPECT_TRUE(line_.line_modem_status().cts);
}

// --- the machine as a whole, headless ---

class HeadlessPlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::isatty(STDOUT_FILENO)) GTEST_SKIP() << "needs standard output that is not a terminal";
        saved_stdin_ = ::dup(STDIN_FILENO);
        ASSERT_EQ(::pipe(keys_), 0);
        // From here on standard input is the pipe's read end. The original descriptor is then
        // closed, leaving one reader.
        ASSERT_GE(::dup2(keys_[0], STDIN_FILENO), 0);
        ::close(keys_[0]);
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped the test; nothing was redirected then, so there is
        // nothing to put back.
        if (saved_stdin_ < 0) return;
        if (keys_[1] >= 0) ::close(keys_[1]);
        ::dup2(saved_stdin_, STDIN_FILENO);
        ::close(saved_stdin_);
    }
    int saved_stdin_ = -1;
    int keys_[2] = {-1, -1};
};

TEST_F(HeadlessPlatformTest, PipedBytesAreKeysOneByOneAndTheirEndWaitsQuietly) {
    char arg0[] = "kypran", arg1[] = "LOCAL", arg2[] = "x";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    LinuxPlatform platform(3, argv);
    // The arguments are joined by a space, without the program's name.
    EXPECT_EQ(platform.command_text(), "LOCAL x");
    ASSERT_EQ(::write(keys_[1], "a\x7f\r", 3), 3);
    ::close(keys_[1]);
    keys_[1] = -1;
    std::string keys;
    auto start = Clock::now();
    // A wait may end with no key ready; poll_key() then adds an empty text and the loop goes round
    // again.
    while (keys.size() < 3 && elapsed_ms(start) < kEventBoundMs) {
        platform.idle(50);
        keys += platform.keys().poll_key();
    }
    // Unlike a terminal's 127, which decode_key() turns into a backspace, 0x7F from a pipe stays
    // 0x7F.
    EXPECT_EQ(keys, "a\x7f\r") << "piped bytes are passed as they are";
    // One more look finds the end of the pipe.
    platform.idle(50);
    EXPECT_EQ(platform.keys().poll_key(), "");
    start = Clock::now();
    platform.idle(200);
    platform.idle(200);
    // A pipe at its end is readable at once, so waits still watching it would return immediately.
    // Two waits of 200 ms should last about 400; 300 leaves some slack.
    EXPECT_GE(elapsed_ms(start), 300) << "the end of the keys must not wake every wait";
    EXPECT_EQ(platform.keys().poll_key(), "");
    EXPECT_FALSE(platform.hung_up());
}

TEST_F(HeadlessPlatformTest, StopSignalWakesAWaitAndReadsAsHangUp) {
    char arg0[] = "kypran";
    char* argv[] = {arg0, nullptr};
    // Built before the sender starts, because SIGTERM's default action would end the test process.
    LinuxPlatform platform(1, argv);
    EXPECT_EQ(platform.command_text(), "");
    // Sent once this thread sleeps in the wait; one sent before it is found
    // by the wait too.
    const pid_t waiter = ::gettid();
    std::thread sender([waiter] {
        // The result is ignored: if the sleep is never seen, the signal still goes out once the
        // bound has passed.
        eventually([waiter] { return sleeping(waiter); });
        ::kill(::getpid(), SIGTERM);
    });
    auto start = Clock::now();
    // Twice the bound, so a wait that ignores the signal returns after about 40 s and fails the 20
    // s check below instead of hanging the test.
    platform.idle(2 * kEventBoundMs);
    EXPECT_LT(elapsed_ms(start), kEventBoundMs) << "the signal did not end the wait";
    sender.join();
    EXPECT_TRUE(platform.hung_up());
}

}  // namespace
}  // namespace kypran
