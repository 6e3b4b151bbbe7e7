// An rlogin call's start-up on the simulated machine: the caller a gateway
// names, the answer and the window request, the calls refused or broken off
// (each with its reason in the call log), and the settings refused.
#include <gtest/gtest.h>

#include <string>

#include "door/exits.h"
#include "door/startup.h"
#include "tests/harness.h"

namespace kypran {
namespace {

using namespace std::string_literals;

// One rlogin call, played out in full by the constructor: it writes the configuration, sets up the
// simulated line and settings, queues the caller's bytes and runs init_door_state. A test only
// inspects run afterwards, so whatever start-up is to see must be in place before run.go.
struct Call {
    test::Run run{"--rlogin DOOR.CFG"};
    explicit Call(const std::string& handshake,
                  std::map<std::string, std::string, std::less<>> settings = {}) {
        // NOT-READ.SYS is named but never written. A start-up that tried to open the drop file
        // would fail, so each call that comes in also shows that an rlogin call does without one.
        run.dir.write("DOOR.CFG", test::door_cfg("NOT-READ.SYS"));
        run.sim->script.network_socket = true;
        run.sim->script.settings = std::move(settings);
        run.sim->caller_types(handshake);
        run.go([this] { init_door_state(*run.door); });
    }
    // A missing CALLS.LOG reads as empty, so a failing check can print the log in either case.
    std::string log() const { return run.dir.exists("CALLS.LOG") ? run.dir.read("CALLS.LOG") : ""; }
};

TEST(RloginCall, TheGatewaysCallerComesIn) {
    // The handshake is a NUL, then three fields each ended by a NUL: the gateway's name, the
    // caller with an optional [tag], and terminal/speed. The s suffix is essential, as a plain
    // literal would be cut at its first NUL.
    Call call("\0gate\0[HL]Ann Caller\0ansi/9600\0"s, {{"KYPRAN_MINUTES", "25"}});
    const DoorState& s = call.run.state();
    ASSERT_FALSE(call.run.ended) << call.log();
    EXPECT_EQ(s.user_name, "Ann Caller");
    EXPECT_EQ(s.call.board_tag, "HL");
    EXPECT_EQ(s.speed_text, "9600");
    EXPECT_EQ(s.call.node, 1);
    // One minute is held back from the allowance: 25 minutes give 24 * 60 seconds. With
    // KYPRAN_MINUTES unset, the call further down gets 59 * 60.
    EXPECT_EQ(s.leave_time - s.start_time, 24 * 60);
    EXPECT_EQ(call.run.sim->record.handle, 0);
    EXPECT_EQ(call.run.sim->line().terminal(), TerminalKind::Bbs);
    // The answer, then the request for the window size.
    EXPECT_EQ(call.run.sim->record.sent, "\0"s);
    // In the rlogin protocol the byte 0x80, sent as urgent data, asks for the window size. It is
    // recorded apart from the ordinary bytes, which hold just the answering NUL.
    EXPECT_EQ(call.run.sim->record.urgent, "\x80");

    // Telnet's setting does not apply, whatever it holds.
    Call utf8("\0gate\0Bob\0xterm-256color/38400\0"s, {{"KYPRAN_TELNET", "maybe"}});
    ASSERT_FALSE(utf8.run.ended) << utf8.log();
    EXPECT_EQ(utf8.run.sim->line().terminal(), TerminalKind::Utf8);
    EXPECT_EQ(utf8.run.state().speed_text, "");
    EXPECT_EQ(utf8.run.state().leave_time - utf8.run.state().start_time, 59 * 60);

    // A C1 byte of the name (0x9B, CSI) reaches the call log as \xNN.
    Call csi(
        "\0gate\0Ann\x9b"
        "2J\0ansi\0"s);
    // The name's literal is split after \x9b because a hex escape swallows the hex digits that
    // follow it, here the 2. The byte 0x9B is let in, whereas 0x1B in a name is refused as a bad
    // handshake in a later test.
    ASSERT_FALSE(csi.run.ended) << csi.log();
    // Start-up left the call running, so the exit is run here before the log is searched for the
    // caller.
    csi.run.go([&] { exit_door(*csi.run.door); });
    EXPECT_NE(csi.log().find(" caller=Ann\\x9B2J\r\n"), std::string::npos) << csi.log();
}

TEST(RloginCall, BoardsCfgNamesATaggedCallersBoard) {
    // These lines cover the format: a # comment, blanks around a line, a tab or a space after the
    // tag, an empty line, a tag without a name and a tag holding a colon.
    const std::string boards =
        "# tag, then the board's name\r\n"
        "  hl\tHarbour Light  \r\n"
        "\r\n"
        "NO\r\n"
        "Night:Owl Night Owl Exchange\r\n";
    struct {
        const char* name;
        std::string server_user;
        bool file;
        std::string bbs_name;
    } cases[] = {
        {"a tag in another case", "[HL]Ann", true, "Harbour Light"},
        {"a tag with blanks", "[Night:Owl] Ann", true, "Night Owl Exchange"},
        {"a tag with no name", "[NO]Ann", true, "Test Board"},
        {"an unknown tag", "[XY]Ann", true, "Test Board"},
        {"no tag", "Ann", true, "Test Board"},
        {"no file", "[HL]Ann", false, "Test Board"},
    };
    for (const auto& c : cases) {
        test::Run run("--rlogin DOOR.CFG");
        run.dir.write("DOOR.CFG", test::door_cfg("NOT-READ.SYS"));
        // A missing BOARDS.CFG is no error: the name then stays the one from DOOR.CFG, as it does
        // for an unknown tag.
        if (c.file) run.dir.write("BOARDS.CFG", boards);
        run.sim->script.network_socket = true;
        run.sim->caller_types("\0gate\0"s + c.server_user + "\0ansi/2400\0"s);
        run.go([&] { init_door_state(*run.door); });
        ASSERT_FALSE(run.ended) << c.name;
        EXPECT_EQ(run.state().bbs_name, c.bbs_name) << c.name;
    }
}

TEST(RloginCall, RefusedAndBrokenCallsEndBeforeTheirFirstScreen) {
    const std::string ann = "\0gate\0Ann\0ansi/2400\0"s;
    // The first field, "gate", is what the secret is compared with: "gate2" refuses this handshake
    // and "gate" admits it. A refused peer or secret gets the answering NUL and one line of text,
    // while a bad or unfinished handshake gets no bytes at all.
    struct {
        const char* name;
        std::string handshake;
        std::map<std::string, std::string, std::less<>> settings;
        std::string why;
        std::string sent;
    } cases[] = {
        {"a peer not allowed",
         ann,
         {{"KYPRAN_RLOGIN_PEERS", "10.0.0.0/8"}},
         "refused-peer",
         "\0This door server takes no calls from 127.0.0.1.\r\n"s},
        {"the wrong secret",
         ann,
         {{"KYPRAN_RLOGIN_SECRET", "gate2"}},
         "refused-secret",
         "\0This door server does not know your board.\r\n"s},
        {"no leading NUL", "GET / HTTP/1.0\r\n\r\n", {}, "bad-handshake", ""},
        {"no name", "\0gate\0\0ansi\0"s, {}, "bad-handshake", ""},
        {"a tag and no name", "\0gate\0[HL]\0ansi\0"s, {}, "bad-handshake", ""},
        {"a name of blanks", "\0gate\0   \0ansi\0"s, {}, "bad-handshake", ""},
        {"a tag and a name of blanks", "\0gate\0[HL]   \0ansi\0"s, {}, "bad-handshake", ""},
        {"a control byte in the name", "\0gate\0Ann\x1b[2J\0ansi\0"s, {}, "bad-handshake", ""},
        {"half a handshake, then nothing", "\0gate\0Ann"s, {}, "no-handshake", ""},
    };
    for (const auto& c : cases) {
        Call call(c.handshake, c.settings);
        EXPECT_TRUE(call.run.ended) << c.name;
        // The blanks on both sides make the reason match as a whole field, not as part of a longer
        // word.
        EXPECT_NE(call.log().find(" end=" + c.why + " "), std::string::npos)
            << c.name << ": " << call.log();
        EXPECT_EQ(call.run.sim->record.sent, c.sent) << c.name;
        EXPECT_TRUE(call.run.sim->record.urgent.empty()) << c.name;
        // A refused caller is not an error of the door, so the reason goes to CALLS.LOG and no
        // DPERR.LOG is made.
        EXPECT_FALSE(call.run.dir.exists("DPERR.LOG")) << c.name;
    }
    // The right secret lets the caller in.
    Call right(ann, {{"KYPRAN_RLOGIN_SECRET", "gate"}});
    EXPECT_FALSE(right.run.ended);
}

TEST(RloginCall, SettingsAndLinesRefusedAtStartUp) {
    const std::string ann = "\0gate\0Ann\0ansi/2400\0"s;
    // Error 64 is logged at 0 for a bad setting and at 7 for a line that is no TCP connection. The
    // prefix /40 fails because an IPv4 address has only 32 bits.
    struct {
        const char* name;
        std::map<std::string, std::string, std::less<>> settings;
        bool socket;
        std::string log;
    } cases[] = {
        {"minutes a word", {{"KYPRAN_MINUTES", "sixty"}}, true, "KYPRAN ERROR 64 at line 0"},
        {"minutes negative", {{"KYPRAN_MINUTES", "-5"}}, true, "KYPRAN ERROR 64 at line 0"},
        {"a peer list with a bad prefix",
         {{"KYPRAN_RLOGIN_PEERS", "10.0.0.0/40"}},
         true,
         "KYPRAN ERROR 64 at line 0"},
        {"not a TCP connection", {}, false, "KYPRAN ERROR 64 at line 7"},
    };
    for (const auto& c : cases) {
        test::Run run("--rlogin DOOR.CFG");
        run.dir.write("DOOR.CFG", test::door_cfg("NOT-READ.SYS"));
        run.sim->script.network_socket = c.socket;
        run.sim->script.settings = c.settings;
        // A good handshake is queued even here, so the failure can come only from the setting or
        // the line.
        run.sim->caller_types(ann);
        run.go([&] { init_door_state(*run.door); });
        EXPECT_TRUE(run.ended) << c.name;
        EXPECT_EQ(run.dir.read("DPERR.LOG"), c.log + " on 03-14-1992 at 21:07:55\r\n") << c.name;
        // Told in a line of its own, or in the plain line of a failed start.
        EXPECT_FALSE(run.sim->record.error_lines.empty() &&
                     run.sim->record.startup_failures.empty())
            << c.name;
    }
}

TEST(RloginCall, TheOptionNeedsItsPath) {
    // The option stands alone, so there is no configuration path to open and the error is logged
    // at 1, the place used for the command line.
    test::Run run("--rlogin");
    run.sim->script.network_socket = true;
    run.go([&] { init_door_state(*run.door); });
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.dir.read("DPERR.LOG"), "KYPRAN ERROR 64 at line 1 on 03-14-1992 at 21:07:55\r\n");
}

}  // namespace
}  // namespace kypran
