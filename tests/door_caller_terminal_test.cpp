// Start-up on today's lines: a DOOR32.SYS call, telnet when the line speaks
// it (with a bounded wait for the terminal type) and the caller's terminal.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "door/startup.h"
#include "tests/harness.h"

// Each case names only the fields where it differs from a plain telnet call.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kypran {
namespace {

using CallRun = test::Run;
using namespace std::string_literals;

// In telnet codes this is WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO BINARY, DO
// TERMINAL-TYPE and DO NAWS, each behind an IAC (FF). The s suffix keeps the zero bytes of the
// BINARY option. Without it the string would end at the first of them.
const std::string kOffer =
    "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00\xff\xfd\x18\xff\xfd\x1f"s;
const std::string kWillTtype = "\xff\xfb\x18";
// Subnegotiation SB TERMINAL-TYPE SEND, closed by IAC SE. The door may ask this only after the
// client's WILL above.
const std::string kAskTtype = "\xff\xfa\x18\x01\xff\xf0";
// The client's reply, SB TERMINAL-TYPE IS name. The IS code is a zero byte, so it is added as a
// one-character string. Written inside the plain literal it would cut the text short there.
std::string ttype_is(const std::string& name) {
    return "\xff\xfa\x18" + std::string(1, '\0') + name + "\xff\xf0";
}
// NAWS: 100 columns, 40 rows.
const std::string kWindow = "\xff\xfa\x1f\x00\x64\x00\x28\xff\xf0"s;

std::string door32_sys(const std::string& comm, const std::string& handle = "7") {
    return comm + "\r\n" + handle +
           "\r\n38400\r\nTest Board\r\n17\r\nAnn Bell\r\nab\r\n30\r\n45\r\n1\r\n5\r\n";
}

// The defaults describe a telnet call through DOOR32.SYS with comm type 2, no settings and a
// client that stays silent. An unset optional leaves the setting absent, which differs from
// setting it to an empty text.
struct Client {
    bool network_socket = false;
    std::string drop = "DOOR32.SYS";
    std::string drop_text = door32_sys("2");
    std::optional<std::string> terminal = std::nullopt;  // the SysOp's settings
    std::optional<std::string> telnet = std::nullopt;
    std::string answers;  // what the client sends at the door's first wait
};

// Files, settings and scripted answers must all be in place before go runs the start-up, since it
// reads them there. A start-up that ends the door shows in run.ended, which the callers check.
void start(CallRun& run, const Client& c) {
    run.dir.write("DOOR.CFG", test::door_cfg(c.drop));
    run.dir.write(c.drop, c.drop_text);
    run.sim->set_command_line("DOOR.CFG");
    run.sim->script.network_socket = c.network_socket;
    if (c.terminal) run.sim->script.settings["KYPRAN_TERMINAL"] = *c.terminal;
    if (c.telnet) run.sim->script.settings["KYPRAN_TELNET"] = *c.telnet;
    if (!c.answers.empty()) {
        // The answers are copied into the callback because it stays in the run's script after this
        // call, while c is often a temporary of the caller's statement. The run itself is held by
        // reference and must outlive its script.
        run.sim->script.at_idle.push_back([&run, a = c.answers] { run.sim->caller_types(a); });
    }
    run.go([&] { init_door_state(*run.door); });
}

// Counts how often the door gave up the processor, which is how the tests below measure the length
// of the wait for the terminal type.
long idles(const CallRun& run) {
    long n = 0;
    for (const SimEvent& e : run.sim->record.events)
        n += e.kind == SimEvent::Kind::Idle;
    return n;
}

TEST(CallerTerminal, Door32TelnetCall) {
    CallRun run("DOOR.CFG");
    start(run, {.answers = kWillTtype + ttype_is("XTERM-256color") + kWindow});
    ASSERT_FALSE(run.ended) << run.screen_text();
    const DoorState& s = run.state();
    EXPECT_EQ(run.sim->record.handle, 7);
    EXPECT_EQ(run.sim->record.opened_device, "COM1:38400,N,8,1,CS,DS,CD");
    EXPECT_FALSE(s.local_mode);
    EXPECT_EQ(s.user_name, "Ann Bell");
    EXPECT_EQ(s.call.node, 5);
    // DOOR32.SYS gives no screen length here, so the 40 can come only from the client's window
    // report: 00 28 in hex is 40 rows.
    EXPECT_EQ(s.call.screen_lines, 40);
    EXPECT_EQ(run.sim->line().terminal(), TerminalKind::Utf8);
    // The offer, and the question once the client agreed to answer it.
    EXPECT_EQ(run.sim->record.sent, kOffer + kAskTtype);
    // The type came at the first wait: no more waiting for it.
    EXPECT_LE(idles(run), 2);
}

TEST(CallerTerminal, TelnetAndTerminalChoices) {
    // Each row pairs a client with the expected telnet state, terminal kind and screen length. An
    // explicit setting beats what the drop file or the client says. In the last row the client
    // reports 40 rows, but the 24 from DOOR.SYS stands.
    struct {
        const char* name;
        Client client;
        bool telnet;
        TerminalKind kind;
        double screen_lines;
    } cases[] = {
        {"no answer: bbs after the bounded wait", {}, true, TerminalKind::Bbs, 24},
        {"a board's terminal type",
         {.answers = kWillTtype + ttype_is("ANSI-BBS")},
         true,
         TerminalKind::Bbs,
         24},
        {"the setting wins over the type",
         {.terminal = "Ansi", .answers = kWillTtype + ttype_is("xterm")},
         true,
         TerminalKind::Ansi,
         24},
        {"telnet off on a telnet call",
         {.terminal = "utf8", .telnet = "off"},
         false,
         TerminalKind::Utf8,
         24},
        {"DOOR.SYS on a TCP/IP socket",
         {.network_socket = true, .drop = "DOOR.SYS", .drop_text = test::door_sys("COM1:")},
         true,
         TerminalKind::Bbs,
         24},
        {"DOOR.SYS on a device",
         {.drop = "DOOR.SYS", .drop_text = test::door_sys("COM1:")},
         false,
         TerminalKind::Bbs,
         24},
        {"telnet on for a serial comm type",
         {.drop_text = door32_sys("1"), .telnet = "ON"},
         true,
         TerminalKind::Bbs,
         24},
        {"serial comm type", {.drop_text = door32_sys("1")}, false, TerminalKind::Bbs, 24},
        {"window size on DOOR.SYS keeps its line 21",
         {.drop = "DOOR.SYS",
          .drop_text = test::door_sys("COM1:"),
          .telnet = "on",
          .answers = kWindow},
         true,
         TerminalKind::Bbs,
         24},
    };
    for (const auto& c : cases) {
        CallRun run("DOOR.CFG");
        start(run, c.client);
        ASSERT_FALSE(run.ended) << c.name << "\n" << run.screen_text();
        EXPECT_EQ(run.sim->line().telnet() != nullptr, c.telnet) << c.name;
        // Compared as a prefix because a client that agrees to tell its type gets the door's
        // question after the offer.
        EXPECT_EQ(run.sim->record.sent.starts_with(kOffer), c.telnet) << c.name;
        if (!c.telnet) {
            // A line that doesn't speak telnet must stay silent during start-up, or the caller
            // would see negotiation bytes as text.
            EXPECT_EQ(run.sim->record.sent, "") << c.name;
        }
        EXPECT_EQ(run.sim->line().terminal(), c.kind) << c.name;
        EXPECT_EQ(run.state().call.screen_lines, c.screen_lines) << c.name;
        // A DOOR.SYS line is named by the SysOp's setting, a DOOR32.SYS one by its handle.
        EXPECT_EQ(run.sim->record.handle, c.client.drop == "DOOR.SYS" ? -1 : 7) << c.name;
    }
    CallRun silent("DOOR.CFG");
    start(silent, {});
    // The exact count pins the limit of the wait: a client that answers nothing costs 20 idles and
    // then start-up goes on.
    EXPECT_EQ(idles(silent), 20);
    // A refusal of the door's DO ends the wait at once.
    CallRun refusing("DOOR.CFG");
    // FF FC 18 is WONT TERMINAL-TYPE.
    start(refusing, {.answers = "\xff\xfc\x18"});
    EXPECT_EQ(refusing.sim->line().terminal(), TerminalKind::Bbs);
    EXPECT_LE(idles(refusing), 2);
}

// Keys typed while the door waits for the terminal type are read as the
// chosen kind's: a UTF-8 client's letter and DEL.
TEST(CallerTerminal, KeysTypedDuringTheWaitAreTranslatedAsTheChosenKind) {
    CallRun run("DOOR.CFG");
    // C3 A9 is é in UTF-8 and 7F is DEL. They arrive ahead of the type, when the door can't know
    // yet how to read them, so translation has to wait until the kind is chosen.
    start(run, {.answers = "\xc3\xa9\x7f" + kWillTtype + ttype_is("xterm")});
    ASSERT_FALSE(run.ended) << run.screen_text();
    ASSERT_EQ(run.sim->line().terminal(), TerminalKind::Utf8);
    Bytes read;
    while (!run.sim->line().serial_input_empty())
        read += run.sim->line().serial_read_byte();
    // The two UTF-8 bytes become the single code page 437 byte 82 for é, and DEL becomes a
    // backspace. The telnet answers must leave no bytes among the keys.
    EXPECT_EQ(read, "\x82\b");
}

TEST(CallerTerminal, LocalDoor32CallOpensNoLine) {
    CallRun run("DOOR.CFG");
    // Comm type 0 makes the call local. The 0 in the handle line must not be taken for a real
    // handle, so the record keeps -1.
    start(run, {.drop_text = door32_sys("0", "0")});
    ASSERT_FALSE(run.ended);
    EXPECT_TRUE(run.state().local_mode);
    EXPECT_EQ(run.state().port_name, "COM0:");
    EXPECT_EQ(run.sim->record.opened_device, "");
    EXPECT_EQ(run.sim->record.handle, -1);
    EXPECT_EQ(run.sim->line().telnet(), nullptr);
}

TEST(CallerTerminal, BadFilesAndSettingsAreLoggedWhereTheyAreRead) {
    struct {
        const char* name;
        Client client;
        const char* log;
    } cases[] = {
        {"comm type 3", {.drop_text = door32_sys("3")}, "KYPRAN ERROR 64 at line 3 "},
        {"handle a word", {.drop_text = door32_sys("2", "x")}, "KYPRAN ERROR 52 at line 3 "},
        {"ten lines",
         {.drop_text = "2\r\n7\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n"},
         "KYPRAN ERROR 62 at line 3 "},
        {"unknown terminal", {.terminal = "vt52"}, "KYPRAN ERROR 64 at line 0 "},
        {"unknown telnet setting", {.telnet = "yes"}, "KYPRAN ERROR 64 at line 0 "},
    };
    for (const auto& c : cases) {
        CallRun run("DOOR.CFG");
        start(run, c.client);
        EXPECT_TRUE(run.ended) << c.name;
        // Only the start is compared, which leaves the date and time out of it.
        EXPECT_TRUE(run.dir.read("DPERR.LOG").starts_with(c.log))
            << c.name << ": " << run.dir.read("DPERR.LOG");
        // The refusal must come before the line is opened.
        EXPECT_EQ(run.sim->record.opened_device, "") << c.name;
    }
}

}  // namespace
}  // namespace kypran
