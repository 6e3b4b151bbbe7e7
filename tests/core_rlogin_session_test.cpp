// rlogin on the caller's line: the handshake (whole, split at every byte,
// and the malformed ones), window-size messages among the caller's bytes,
// the board tag, the terminal and speed, the peers allowed and the secret.
#include <gtest/gtest.h>

#include <string>

#include "core/line_pipeline.h"
#include "core/rlogin_session.h"

namespace kypran {
namespace {

using namespace std::string_literals;

// The s suffix keeps the NULs inside the string; as a plain C string it would end at the leading
// one. That NUL opens the handshake, then three fields follow, each closed by its own NUL.
const std::string kHandshake = "\0bbsgate\0[HL]Ann Caller\0xterm-256color/38400\0"s;

// Twelve bytes: FF FF 's' 's', then four 16-bit numbers, high byte first, rows before columns. 30
// rows go out as 00 1E, and 0xFFFF rows as two more FF bytes.
std::string window_message(int rows, int columns) {
    std::string m = "\xFF\xFFss";
    for (int v : {rows, columns, 640, 480}) {
        m.push_back(static_cast<char>(v >> 8));
        m.push_back(static_cast<char>(v & 0xFF));
    }
    return m;
}

// The cuts run from 0 to the full length, so the session also gets everything in one call with an
// empty one before or after it. Keys may come back from either call, so the two results are joined
// before they are compared.
TEST(RloginHandshake, SplitAtEveryByteWithTypedKeysAfterIt) {
    const std::string wire = kHandshake + "V\r" + window_message(30, 100) + "Q\r";
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        RloginSession s;
        std::string data = s.receive(wire.substr(0, cut));
        data += s.receive(wire.substr(cut));
        ASSERT_EQ(s.state(), HandshakeState::Done) << "cut at " << cut;
        EXPECT_EQ(s.handshake().client_user, "bbsgate");
        EXPECT_EQ(s.handshake().server_user, "[HL]Ann Caller");
        EXPECT_EQ(s.handshake().terminal, "xterm-256color/38400");
        EXPECT_EQ(data, "V\rQ\r") << "cut at " << cut;
        ASSERT_TRUE(s.window_size());
        // WindowSize takes columns first, the reverse of the order on the wire: window_message(30,
        // 100) is {100, 30} here.
        EXPECT_EQ(*s.window_size(), (WindowSize{100, 30}));
    }
}

// On the line: the handshake and the window messages come out before the
// caller's UTF-8 is decoded, and the caller's bytes wait for the terminal kind.
TEST(RloginHandshake, TakenOutBeforeTheTerminalStage) {
    LinePipeline line;
    line.await_terminal();
    line.use_rlogin(std::make_unique<RloginSession>());
    // Nine bytes are the leading NUL, "bbsgate" and its closing NUL, so the first call ends
    // exactly between two fields.
    line.receive(kHandshake.substr(0, 9));
    // The window message lands between C3 and A9, the two bytes of one UTF-8 letter. Were it taken
    // out after decoding, C3 would be followed by FF and the letter would be lost.
    line.receive(kHandshake.substr(9) + "\xC3" + window_message(40, 80) + "\xA9\r");
    EXPECT_FALSE(line.has_input());
    line.set_terminal(TerminalKind::Utf8);
    std::string in;
    while (line.has_input())
        in.push_back(static_cast<char>(line.next_input()));
    EXPECT_EQ(in, "\x82\r");  // e acute in code page 437, then Enter
    ASSERT_TRUE(line.rlogin()->window_size());
    EXPECT_EQ(line.rlogin()->window_size()->rows, 40);
}

// A handshake is done at the fourth NUL: the leading one and one per field. Four NULs alone are
// therefore complete, while "\0a\0b\0" still waits for its third field. The length limit is
// inclusive: kMaxHandshakeField bytes pass and one more is malformed.
TEST(RloginHandshake, StatesOfOddOpenings) {
    const std::string long_field(kMaxHandshakeField + 1, 'a');
    const std::string longest(kMaxHandshakeField, 'a');
    struct {
        const char* name;
        std::string wire;
        HandshakeState state;
    } cases[] = {
        {"nothing yet", "", HandshakeState::Pending},
        {"two fields of three", "\0a\0b\0"s, HandshakeState::Pending},
        {"no leading NUL", "a\0b\0c\0"s, HandshakeState::Malformed},
        {"a telnet client's first bytes", "\xFF\xFD\x01", HandshakeState::Malformed},
        {"a field one byte too long", "\0"s + long_field + "\0b\0c\0"s, HandshakeState::Malformed},
        {"the longest field", "\0"s + longest + "\0b\0c\0"s, HandshakeState::Done},
        {"every field empty", "\0\0\0\0"s, HandshakeState::Done},
    };
    for (const auto& c : cases) {
        RloginSession s;
        EXPECT_EQ(s.receive(c.wire), "") << c.name;
        EXPECT_EQ(s.state(), c.state) << c.name;
        // Nothing after a malformed opening is ever the caller's.
        if (c.state == HandshakeState::Malformed) {
            EXPECT_EQ(s.receive("keys"), "") << c.name;
        }
    }
}

// A filter that meets FF cannot tell yet whether a message starts, so it has to keep the byte
// until the next ones decide, even across two calls. With FF FF FF 's' 's' the first FF is data
// and the message starts at the second. Once a message has begun its length is fixed, so FF bytes
// among its numbers start nothing new.
TEST(RloginWindow, MessagesAreNeverKeys) {
    struct {
        const char* name;
        std::string wire;
        std::string data;
        int messages;
        // Not compared when messages is 0, as there is no window size to read then.
        int rows;
    } cases[] = {
        {"one message", window_message(40, 80), "", 1, 40},
        {"two, the last counts", window_message(40, 80) + "x" + window_message(25, 80), "x", 2, 25},
        {"FF FF then other bytes is data", "\xFF\xFFsx", "\xFF\xFFsx", 0, 0},
        {"a lone FF is data",
         "a\xFF"
         "b",
         "a\xFF"
         "b",
         0, 0},
        {"FF FF FF then a message", "\xFF" + window_message(50, 80), "\xFF", 1, 50},
        {"a message's own FF bytes", window_message(0xFFFF, 0xFF), "", 1, 0xFFFF},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.wire.size(); ++cut) {
            // A new filter for each cut, since bytes held back and the message count carry over
            // from call to call.
            RloginWindowFilter f;
            std::string data;
            f.filter(c.wire.substr(0, cut), data);
            f.filter(c.wire.substr(cut), data);
            EXPECT_EQ(data, c.data) << c.name << ", cut at " << cut;
            EXPECT_EQ(f.messages(), static_cast<std::uint64_t>(c.messages)) << c.name;
            if (c.messages > 0) {
                EXPECT_EQ(f.window_size()->rows, c.rows) << c.name;
            }
        }
    }
}

// Only a bracket pair at the very start makes a tag, and a blank after it is dropped from the
// name. An unclosed bracket stays part of the name, and "[]" gives the same empty tag as no
// brackets at all.
TEST(RloginCaller, BoardTagAndTerminal) {
    struct {
        const char* server_user;
        const char* tag;
        const char* name;
    } names[] = {
        {"Ann Caller", "", "Ann Caller"},
        {"[HL]Ann Caller", "HL", "Ann Caller"},
        {"[Harbour Light] Ann", "Harbour Light", "Ann"},
        {"[]Ann", "", "Ann"},
        {"[unclosed Ann", "", "[unclosed Ann"},
        {"Ann [HL]", "", "Ann [HL]"},
        {"[HL]", "HL", ""},
    };
    for (const auto& n : names) {
        RloginCaller c = split_board_tag(n.server_user);
        EXPECT_EQ(c.board_tag, n.tag) << n.server_user;
        EXPECT_EQ(c.name, n.name) << n.server_user;
    }
    EXPECT_EQ(split_terminal("xterm/38400").terminal, "xterm");
    EXPECT_EQ(split_terminal("xterm/38400").speed, "38400");
    EXPECT_EQ(split_terminal("ansi").terminal, "ansi");
    EXPECT_EQ(split_terminal("ansi").speed, "");
}

TEST(RloginPeers, AddressesAndPrefixes) {
    // The parse is itself checked, so that a mistyped address fails the test instead of passing
    // for a refused peer.
    auto allowed = [](const PeerList& list, const char* text) {
        IpAddress a{};
        EXPECT_TRUE(parse_ip_address(text, a)) << text;
        return list.allows(a);
    };
    // A list that was never parsed allows loopback only: all of 127.x.x.x, and ::1.
    PeerList loopback;
    EXPECT_TRUE(allowed(loopback, "127.0.0.1"));
    EXPECT_TRUE(allowed(loopback, "127.8.9.10"));
    EXPECT_TRUE(allowed(loopback, "::1"));
    EXPECT_FALSE(allowed(loopback, "10.0.0.1"));
    EXPECT_FALSE(allowed(loopback, "::2"));

    PeerList list;
    std::string error;
    ASSERT_TRUE(list.parse(" 10.0.0.0/8 , 192.168.1.7, fd00::/8,2001:db8::5", error)) << error;
    EXPECT_TRUE(allowed(list, "10.200.3.4"));
    EXPECT_TRUE(allowed(list, "192.168.1.7"));
    EXPECT_FALSE(allowed(list, "192.168.1.8"));
    EXPECT_TRUE(allowed(list, "fd12:3456::1"));
    EXPECT_TRUE(allowed(list, "2001:0db8:0:0:0:0:0:5"));
    // A parsed list replaces the loopback default rather than adding to it.
    EXPECT_FALSE(allowed(list, "127.0.0.1"));
    // An IPv4 caller of a dual-stack listener, written the IPv6 way.
    EXPECT_TRUE(allowed(list, "::ffff:10.1.2.3"));

    for (const char* bad :
         {"", "10.0.0", "10.0.0.256", "10.0.0.0/33", "1:2:3:4:5:6:7:8:9", "1::2::3", "::/129",
          "a,,b", "host.example", "10.0.0.1/", "127.0.0.1,", ",::1", "::1, ,10.0.0.0/8"}) {
        PeerList l;
        EXPECT_FALSE(l.parse(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_TRUE(allowed(l, "127.0.0.1")) << "a refused list changes nothing: " << bad;
    }
}

TEST(RloginSecret, SameOnlyWhenEveryByteIs) {
    EXPECT_TRUE(same_secret("s3cret", "s3cret"));
    EXPECT_FALSE(same_secret("s3cre", "s3cret"));
    EXPECT_FALSE(same_secret("s3cretx", "s3cret"));
    EXPECT_FALSE(same_secret("S3cret", "s3cret"));
    EXPECT_FALSE(same_secret("", "s3cret"));
    // The explicit length of 7 keeps the trailing NUL in the string. A comparison that stopped at
    // the first NUL would take the two for equal.
    EXPECT_FALSE(same_secret(std::string("s3cret\0", 7), "s3cret"));
}

}  // namespace
}  // namespace kypran
