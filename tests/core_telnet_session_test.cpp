// Telnet on the caller's line: the opening offer, a real client's greeting
// split at every byte, the data rules both ways, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "core/telnet_session.h"

namespace kypran {
namespace {

// Kept as char so they can stand in the braced lists of bytes(). Where char is signed, a plain
// 0xFF there would be a narrowing error, which is why the other high bytes are written as
// character literals.
constexpr char IAC = '\xFF', WILL = '\xFB', WONT = '\xFC', DO = '\xFD', DONT = '\xFE', SB = '\xFA',
               SE = '\xF0', NOP = '\xF1';
constexpr char ECHO = 1, SGA = 3, BINARY = 0, TTYPE = 24, NAWS = 31, NEW_ENVIRON = 39;

// Built from a list with a known length, so zero bytes, common in telnet option data, do not end
// the string.
std::string bytes(std::initializer_list<char> list) {
    return std::string(list);
}

// What the inetutils telnet client answers to the opening offer (recorded,
// with the window size of an 80 x 24 terminal), then a first line typed.
const std::string kClientGreeting =
    bytes({IAC,    DO,  ECHO, IAC,   DO,  SGA,  IAC,  DO,    BINARY, IAC,  WILL,
           BINARY, IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC,   SB,     NAWS, 0,
           80,     0,   24,   IAC,   SE,  IAC,  SB,   TTYPE, 0}) +
    "XTERM-256COLOR" + bytes({IAC, SE}) + "hi " + bytes({IAC, IAC}) + "\r" + bytes({0});

TEST(Telnet, OpeningOffer) {
    TelnetSession t;
    t.start();
    // Three options the door offers to do itself, then three it asks of the client. Binary is in
    // both groups, as telnet agrees on each direction separately.
    EXPECT_EQ(t.take_output(), bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO,
                                      BINARY, IAC, DO, TTYPE, IAC, DO, NAWS}));
    // Taking the output empties it; the tests below rely on that to drop the offer and see only
    // later answers.
    EXPECT_FALSE(t.has_output());
    EXPECT_FALSE(t.terminal_type_answered());
}

TEST(Telnet, ClientGreetingSplitAtEveryByte) {
    // Here 1 asks the client to send its type; in the client's reply a 0 stands in that place,
    // before the name.
    const std::string ask_type = bytes({IAC, SB, TTYPE, 1, IAC, SE});
    for (std::size_t cut = 0; cut <= kClientGreeting.size(); ++cut) {
        TelnetSession t;
        t.start();
        t.take_output();
        std::string data = t.receive(kClientGreeting.substr(0, cut));
        data += t.receive(kClientGreeting.substr(cut));
        // The doubled IAC becomes one FF, and the NUL after the carriage return is dropped.
        EXPECT_EQ(data, "hi \xFF\r") << "cut at " << cut;
        // Everything asked was agreed: the only answer is the request for the type.
        EXPECT_EQ(t.take_output(), ask_type) << "cut at " << cut;
        EXPECT_TRUE(t.terminal_type_answered());
        EXPECT_EQ(t.terminal_type(), "XTERM-256COLOR");
        EXPECT_EQ(t.window_size(), (WindowSize{80, 24}));
    }
}

// Here the parser's state must last over many calls, where the test above splits the greeting just
// once.
TEST(Telnet, ClientGreetingOneByteAtATime) {
    TelnetSession t;
    t.start();
    std::string data;
    for (char c : kClientGreeting)
        data += t.receive(std::string(1, c));
    EXPECT_EQ(data, "hi \xFF\r");
    EXPECT_EQ(t.terminal_type(), "XTERM-256COLOR");
}

TEST(Telnet, CallerDataRules) {
    // After a carriage return just one LF or NUL is dropped, so CR CR LF leaves two returns, while
    // an LF or NUL with no return before it is data. In the broken subnegotiation IAC WILL ends it
    // and is still read as a command, so ECHO does not show up as data.
    struct {
        const char* name;
        std::string wire, data;
    } cases[] = {
        {"IAC IAC", bytes({'a', IAC, IAC, 'b'}),
         "a\xFF"
         "b"},
        {"CR LF", "a\r\nb", "a\rb"},
        {"CR NUL", bytes({'a', '\r', 0, 'b'}), "a\rb"},
        {"CR CR LF", "\r\r\n", "\r\r"},
        {"lone LF and NUL", bytes({'\n', 0, 'x'}), bytes({'\n', 0, 'x'})},
        {"all other bytes", bytes({1, 8, 27, 127, '\x80', '\xFE'}),
         bytes({1, 8, 27, 127, '\x80', '\xFE'})},
        {"commands", bytes({'a', IAC, NOP, IAC, '\xF6', IAC, '\xF9', 'b'}), "ab"},
        {"stray SE", bytes({'a', IAC, SE, 'b'}), "ab"},
        {"unknown option", bytes({IAC, WILL, '\xC8', 'x'}), "x"},
        {"subnegotiation with IAC IAC inside",
         bytes({IAC, SB, '\xC8', 'q', IAC, IAC, 'r', IAC, SE, 'x'}), "x"},
        {"broken subnegotiation", bytes({IAC, SB, NAWS, 0, IAC, WILL, ECHO, 'x'}), "x"},
    };
    for (const auto& c : cases) {
        TelnetSession t;
        t.start();
        EXPECT_EQ(t.receive(c.wire), c.data) << c.name;
    }
}

TEST(Telnet, CrSplitFromItsLfOrNul) {
    TelnetSession t;
    // The return is handed over at once, without waiting for the next byte; the session just
    // remembers to drop an LF or NUL that follows.
    EXPECT_EQ(t.receive("a\r"), "a\r");
    EXPECT_EQ(t.receive("\nb\r"), "b\r");
    // A command between the return and its NUL must not clear that memory, or the NUL would reach
    // the door as a key.
    EXPECT_EQ(t.receive(bytes({IAC, NOP})), "");
    EXPECT_EQ(t.receive(bytes({0, 'c'})), "c");
}

TEST(Telnet, RawClientThatNeverNegotiates) {
    TelnetSession t;
    t.start();
    t.take_output();
    EXPECT_EQ(t.receive("V\r\nN\r\n"), "V\rN\r");
    // Plain typing causes no answer, so a client that knows no telnet gets nothing back beyond the
    // opening offer.
    EXPECT_FALSE(t.has_output());
    EXPECT_FALSE(t.terminal_type_answered());
    EXPECT_FALSE(t.terminal_type());
    EXPECT_FALSE(t.window_size());
}

TEST(Telnet, OptionsNotOfferedAreRefused) {
    struct {
        std::string ask, answer;
    } cases[] = {
        {bytes({IAC, WILL, ECHO}), bytes({IAC, DONT, ECHO})},
        {bytes({IAC, DO, TTYPE}), bytes({IAC, WONT, TTYPE})},
        {bytes({IAC, DO, NAWS}), bytes({IAC, WONT, NAWS})},
        {bytes({IAC, WILL, NEW_ENVIRON}), bytes({IAC, DONT, NEW_ENVIRON})},
        {bytes({IAC, DO, '\x22'}), bytes({IAC, WONT, '\x22'})},
        // Agreed without asking: the door's echo and SGA, the client's SGA.
        {bytes({IAC, WILL, SGA}), bytes({IAC, DO, SGA})},
    };
    for (const auto& c : cases) {
        // Not started, so no offer is open and each request is the client's own. A refused WILL is
        // answered with DONT, a refused DO with WONT.
        TelnetSession t;
        EXPECT_EQ(t.receive(c.ask), "");
        EXPECT_EQ(t.take_output(), c.answer);
    }
}

TEST(Telnet, ClientRefusingTheTerminalTypeIsNotAsked) {
    TelnetSession t;
    t.start();
    t.take_output();
    // The last IAC begins the command that the next call completes. Refusing the window size must
    // not count as an answer about the terminal type.
    t.receive(bytes({IAC, WONT, NAWS, IAC}));
    EXPECT_FALSE(t.terminal_type_answered());
    // The refusal of the door's DO: libtelnet itself tells nothing of it.
    t.receive(bytes({WONT, TTYPE}));
    // A refusal counts as an answer although no type is known, so "answered" must not be read as
    // "there is a type".
    EXPECT_TRUE(t.terminal_type_answered());
    EXPECT_FALSE(t.has_output());
    EXPECT_FALSE(t.terminal_type());
    // Agreeing later still brings the type.
    t.receive(bytes({IAC, WILL, TTYPE}));
    // The refusal closed the first request, so this WILL is a new offer: it needs a DO of its own
    // before the type is asked for.
    EXPECT_EQ(t.take_output(), bytes({IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE}));
    t.receive(bytes({IAC, SB, TTYPE, 0, 'v', 't', '1', '0', '0', IAC, SE}));
    EXPECT_TRUE(t.terminal_type_answered());
    EXPECT_EQ(t.terminal_type(), "vt100");
}

// A client's COMPRESS2 start marker is removed whole, wherever reads split
// it: what follows is never inflated, and commands around it still work.
TEST(Telnet, ClientCompressionMarkerIsRemoved) {
    const char C2 = 86;
    // The marker ends at IAC SE or at another command, and a doubled IAC inside it does not end
    // it. One that begins inside another subnegotiation ends that one too, so the y after it is
    // data.
    struct {
        const char* name;
        std::string wire, data;
    } cases[] = {
        {"the marker, then deflate-like bytes",
         bytes({'a', IAC, SB, C2, IAC, SE, 'x', '\x9C', 'c', 0, IAC, IAC, 'd'}),
         bytes({'a', 'x', '\x9C', 'c', 0, '\xFF', 'd'})},
        {"the marker with bytes inside", bytes({IAC, SB, C2, 1, IAC, IAC, 2, IAC, SE, 'x'}), "x"},
        {"the marker ended by another command", bytes({IAC, SB, C2, IAC, NOP, 'x'}), "x"},
        {"the marker inside another subnegotiation",
         bytes({IAC, SB, '\xC8', 'q', IAC, SB, C2, IAC, SE, 'y', 'z'}), "yz"},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
            TelnetSession t;
            t.start();
            t.take_output();
            std::string data = t.receive(c.wire.substr(0, cut));
            data += t.receive(c.wire.substr(cut));
            EXPECT_EQ(data, c.data) << c.name << ", cut at " << cut;
            // The marker gets no answer, neither agreement nor refusal.
            EXPECT_FALSE(t.has_output()) << c.name;
        }
    }
    // Negotiation after a marker is still understood.
    TelnetSession t;
    t.start();
    t.take_output();
    t.receive(bytes({IAC, SB, C2, IAC, SE, IAC, WILL, TTYPE}));
    // The client's WILL answers the opening request, so it needs no DO, only the question for the
    // type.
    EXPECT_EQ(t.take_output(), bytes({IAC, SB, TTYPE, 1, IAC, SE}));
}

TEST(Telnet, WindowSizeWithEscapedBytesAndChanges) {
    TelnetSession t;
    t.start();
    // The doubled IAC is one byte of 255, so the width is 0 * 256 + 255 = 255 and the height is
    // 50.
    t.receive(bytes({IAC, WILL, NAWS, IAC, SB, NAWS, 0, IAC, IAC, 0, 50, IAC, SE}));
    EXPECT_EQ(t.window_size(), (WindowSize{255, 50}));
    t.receive(bytes({IAC, SB, NAWS, 1, 0, 0, 0, IAC, SE}));
    // Width 1 * 256 + 0 = 256. A height of zero is passed on as sent, so users of the size must
    // expect zeros.
    EXPECT_EQ(t.window_size(), (WindowSize{256, 0}));
    // A short size is not one.
    t.receive(bytes({IAC, SB, NAWS, 0, 80, IAC, SE}));
    EXPECT_EQ(t.window_size(), (WindowSize{256, 0}));
}

TEST(Telnet, SendDoublesOnly255) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    TelnetSession t;
    t.send(all + "\r\n");
    // 255 is the last byte of the run, so its double falls right before the line end. CR and LF go
    // out as they are, with no NUL added after a return.
    std::string want = all + bytes({IAC}) + "\r\n";
    EXPECT_EQ(t.take_output(), want);
    // Answers and data leave in the order they were made.
    t.receive(bytes({IAC, DO, '\x22'}));
    t.send("x");
    EXPECT_EQ(t.take_output(), bytes({IAC, WONT, '\x22', 'x'}));
}

}  // namespace
}  // namespace kypran
