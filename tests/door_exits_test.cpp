// The ways out, the error log and the modem line: texts and DTR.
#include <gtest/gtest.h>

#include "door/exits.h"
#include "door/line_input.h"
#include "door/output.h"
#include "door/palette.h"
#include "door/serial_line.h"
#include "tests/harness.h"

namespace kypran {
namespace {

// The search for the raised lines starts at the close, so a raise made while the line was being
// opened doesn't count. DTR must also still be up at the end, since dropping it would make a modem
// hang up on the caller whom the board is to take back.
bool dtr_raised_after_close(const SimPlatform& sim) {
    const auto events = sim.record.line_events();
    auto close = std::find(events.begin(), events.end(), "close");
    return close != events.end() &&
           std::find(close, events.end(), "control:DTR RTS") != events.end() && sim.record.dtr;
}

TEST(Exits, NormalEndSaysGoodbyeAndKeepsDtr) {
    test::Run run;
    // ANSI is off, so the expected bytes hold no colour sequences.
    test::modem_call(run, false);
    run.go([&] { exit_door(*run.door); });
    // AE and AF are the double angle quotes « and » of code page 437.
    EXPECT_EQ(run.sim->record.sent,
              "\r\n\xae Closing Door and Returning to Test Board .... \xaf\r\n"
              "Meeeooooowwwwww!\r\n");
    EXPECT_TRUE(dtr_raised_after_close(*run.sim));
    EXPECT_EQ(run.door->ended_by, ExitKind::Normal);
}

TEST(Exits, SysopKeyInTheMiddleOfALine) {
    test::Run run;
    test::modem_call(run, false);
    Door& d = *run.door;
    run.go([&] {
        show(d, "piece one ", TextColor::Yellow);
        d.state.out_text = "waiting";
        // The key comes when one piece is already sent and the next is set but not yet printed.
        // The door must finish that piece before it says farewell, so "waiting" stands in front of
        // the SysOp's message.
        run.sim->press(TrappedKey::F10);
        print_colored(d, TextColor::Yellow);
    });
    EXPECT_EQ(run.sim->record.sent,
              "piece one waiting\r\n\r\nSysop has requested that you return to Test Board\r\n"
              "\r\n\r\n\xae Closing Door and Returning you to your BBS -- Please Wait \xaf\r\n");
    EXPECT_TRUE(dtr_raised_after_close(*run.sim));
    EXPECT_EQ(d.ended_by, ExitKind::SysopKey);
}

TEST(Exits, SysopKeyEndsAClearToSendWait) {
    test::Run run;
    test::modem_call(run, false);
    Door& d = *run.door;
    run.sim->script.lines.cts = false;
    run.sim->script.sends_without_cts = true;  // the farewell does not wait
    // The key arrives during the first idle of the wait, so the wait itself has to notice it. CTS
    // is not raised again in this test, and a wait that looked at CTS alone would not end.
    run.sim->script.at_idle.push_back([&] { run.sim->press(TrappedKey::F10); });
    run.go([&] {
        d.state.out_text = "never sent";
        print_line(d);
    });
    EXPECT_EQ(d.ended_by, ExitKind::SysopKey);
    // The farewell goes out without waiting for a CTS that never comes.
    EXPECT_EQ(run.sim->record.sent.rfind("never sent\r\n\r\nSysop has requested", 0), 0u)
        << run.sim->record.sent;
}

// The SysOp leans on the keyboard while the door waits for CTS and reads no
// keys: the buffer fills, later ordinary keys are dropped, and F10 behind
// them still ends the call.
TEST(Exits, SysopKeyBehindAFullKeyBuffer) {
    test::Run run;
    test::modem_call(run, false);
    Door& d = *run.door;
    run.sim->script.keys_typed_live = true;
    run.sim->script.lines.cts = false;
    run.sim->script.sends_without_cts = true;
    run.sim->script.at_idle.push_back([&] {
        // The letters and F10 come within one idle and in this order, so the key meets a buffer
        // that is already full. If it were queued like an ordinary key it would be dropped and the
        // wait would go on.
        run.sim->type_local(std::string(200, 'x'));
        run.sim->press(TrappedKey::F10);
    });
    run.go([&] {
        d.state.out_text = "never sent";
        print_line(d);
    });
    EXPECT_EQ(d.ended_by, ExitKind::SysopKey);
}

TEST(Exits, CarrierLostColumn) {
    // The message is centred on 80 columns. Its fixed part has 31 characters, so a name of 13
    // makes 44, leaving (80 - 44) / 2 = 18 blanks and a start in column 19. With 20 the half blank
    // is dropped: 29 / 2 = 14, column 15. A name of 60 makes the row too long, and it starts in
    // column 1.
    struct {
        std::size_t name_length;
        int column;
    } cases[] = {{13, 19}, {0, 25}, {20, 15}, {60, 1}};
    for (const auto& c : cases) {
        test::Run run;
        test::modem_call(run, false);
        // Set after modem_call so that this name is the one in force when the carrier is checked.
        run.state().bbs_name = std::string(c.name_length, 'B');
        run.sim->script.lines.dcd = false;
        run.go([&] { check_carrier(*run.door); });
        EXPECT_EQ(run.door->ended_by, ExitKind::CarrierLost);
        std::string row = run.screen().row_text(5);
        // find counts from 0 and screen columns from 1, hence the subtraction.
        EXPECT_EQ(row.find("Carrier Dropped - Returning to "),
                  static_cast<std::size_t>(c.column - 1))
            << c.name_length;
        EXPECT_EQ(run.screen().cell(5, c.column).fg, 12);
        // With the carrier gone the message belongs on the local screen alone.
        EXPECT_TRUE(run.sim->record.sent.empty());
        EXPECT_TRUE(dtr_raised_after_close(*run.sim));
    }
}

TEST(Exits, HangUpSignalCountsAsLostCarrierInEveryMode) {
    test::Run run;
    test::local_call(run);
    // A local call has no carrier to lose, so the signal is what ends it, noticed while the door
    // reads a line.
    run.sim->faults.hangup = true;
    run.go([&] { read_line(*run.door); });
    EXPECT_EQ(run.door->ended_by, ExitKind::CarrierLost);
}

TEST(RuntimeError, MessagesLogAndLineHandBack) {
    // Some codes get a line of their own in front of the common text. Code 61 has none, and the
    // null pointer makes the expected text begin with the common part.
    struct {
        int code;
        const char* own_line;
    } cases[] = {{57, "Comm Port I/O Error"},
                 {64, "Bad file name specified"},
                 {53, "File not found"},
                 {70, "Permission denied"},
                 {61, nullptr}};
    for (const auto& c : cases) {
        test::Run run;
        test::modem_call(run, false);
        run.sim->script.lines.cts = false;  // the handler's lines do not wait for it
        run.sim->script.sends_without_cts = true;
        // The location, 9, is passed in by the caller and must come out in both the message and
        // the log.
        run.go([&] { on_runtime_error(*run.door, c.code, 9); });
        std::string tail = "Please notify SYSOP: Pgm failure in KYPRAN\r\nError  " +
                           std::to_string(c.code) +
                           " in line  9\r\n\r\n"
                           "\xae Closing Door and Returning to your BBS -- Please Wait \xaf\r\n";
        std::string own = c.own_line ? std::string(c.own_line) + "\r\n" : "";
        EXPECT_EQ(run.sim->record.sent, own + tail) << c.code;
        EXPECT_EQ(run.dir.read("DPERR.LOG"), "KYPRAN ERROR " + std::to_string(c.code) +
                                                 " at line 9 on 03-14-1992 at 21:07:55\r\n");
        // The flag uses -1 for true. While it is set, clear-to-send waits return at once, which
        // lets the handler write with CTS low.
        EXPECT_EQ(run.state().in_error, -1);
        EXPECT_TRUE(run.sim->record.dtr);
        // Raising DTR and RTS must be the last thing done to the line, so that nothing after it
        // can drop the call.
        EXPECT_EQ(run.sim->record.line_events().back(), "control:DTR RTS");
    }
}

TEST(RuntimeError, LogThatCannotBeWrittenIsToldOnTheLocalScreen) {
    test::Run run;
    test::local_call(run);
    // A folder with the log's name makes opening it for writing fail, whatever the user's rights.
    std::filesystem::create_directory(run.dir.path() / "DPERR.LOG");
    run.go([&] { on_runtime_error(*run.door, 53, 9); });
    std::string screen = run.screen_text();
    EXPECT_NE(screen.find("DPERR.LOG could not be written"), std::string::npos) << screen;
    EXPECT_NE(screen.find("KYPRAN ERROR 53 at line 9"), std::string::npos);
    EXPECT_NE(screen.find("File not found"), std::string::npos);
    EXPECT_TRUE(run.ended);

    // A folder the door's user may not write names the folder and BBS.DAT.
    test::Run closed;
    test::local_call(closed);
    // Only opening the log for appending fails, and 0 lets other file operations through. The code
    // returned is the 70 expected in the message below.
    closed.sim->faults.file_fault = [](long, FileOp op, std::string_view path) {
        return op == FileOp::OpenAppend && path == "DPERR.LOG" ? code::kPermissionDenied : 0;
    };
    closed.go([&] { on_runtime_error(*closed.door, 53, 9); });
    std::string told = closed.screen_text();
    EXPECT_NE(told.find("DPERR.LOG could not be written in the door's folder (error 70)"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("as for BBS.DAT."), std::string::npos) << told;
}

TEST(SerialLine, CarrierAndClearToSend) {
    test::Run run;
    test::modem_call(run, false);
    Door& d = *run.door;
    // CTS is low and DCD is the one signal that is up, which serves both the wait and the carrier
    // check after it.
    run.sim->script.lines = {false, false, false, true};
    int waits = 0;
    run.sim->script.at_idle.push_back([&] { ++waits; });
    // Each idle runs the next callback. The first leaves CTS low and the second raises it, so two
    // waits show that the door looks again after each idle and stops as soon as CTS is up.
    run.sim->script.at_idle.push_back([&] {
        ++waits;
        run.sim->script.lines.cts = true;
    });
    wait_clear_to_send(d);
    EXPECT_EQ(waits, 2);
    check_carrier(d);  // DCD alone counts as carrier present
    EXPECT_FALSE(run.ended);
    // With the error flag set, the wait must not hold up the error handler's own lines, even
    // though CTS is low again.
    d.state.in_error = -1;
    run.sim->script.lines.cts = false;
    wait_clear_to_send(d);  // returns at once
}

}  // namespace
}  // namespace kypran
