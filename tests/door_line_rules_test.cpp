// A line's pieces when the line changes under them: clear-to-send or the
// carrier falling right after a piece, a write failing inside a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/output.h"
#include "door/palette.h"
#include "tests/harness.h"

namespace kypran {
namespace {

const std::string kYellow = "\x1b[1;33;40m";
const std::string kRed = "\x1b[1;31;40m";

// Two coloured pieces and a plain text, then the line's end: the caller's
// sends are kYellow | Hello | kRed | World | tail CR | LF.
void coloured_line(Door& d) {
    show(d, "Hello", TextColor::Yellow);
    show(d, "World", TextColor::LightRed);
    print_line(d, "tail");
}

const std::string kLine = kYellow + "Hello" + kRed + "World" + "tail\r\n";

// The modem lowers CTS or drops the carrier right after one send: the
// caller has the bytes up to the next clear-to-send wait or carrier check,
// and none after.
TEST(LineRules, ClearToSendOrCarrierFallingAfterAPiece) {
    struct Case {
        const char* name;
        std::string after;  // the send after which the line changes
        bool carrier;       // the carrier drops (else CTS falls)
        std::string caller_has;
    } cases[] = {
        {"CTS after a piece's colour", kYellow, false, kYellow},
        {"CTS after a piece's text", "Hello", false, kYellow + "Hello"},
        {"CTS after the next colour", kRed, false, kYellow + "Hello" + kRed},
        {"CTS after the line's CR", "tail\r", false, kYellow + "Hello" + kRed + "Worldtail\r"},
        {"carrier after a piece's colour", kYellow, true, kYellow + "Hello"},
        {"carrier after a piece", "Hello", true, kYellow + "Hello"},
        // The line feed goes before the carrier is checked after the line.
        {"carrier after the line's CR", "tail\r", true, kLine},
    };
    for (const auto& c : cases) {
        test::Run run;
        test::modem_call(run);
        SimPlatform& sim = *run.sim;
        sim.script.after_send = [&sim, &c](std::string_view bytes) {
            if (bytes != c.after) return;
            (c.carrier ? sim.script.lines.dcd : sim.script.lines.cts) = false;
        };
        // A CTS that stays low is ended by the board hanging up.
        sim.script.at_idle.push_back([&sim] { sim.faults.hangup = true; });
        run.go([&] {
            coloured_line(*run.door);
            keep_books(*run.door);
        });
        EXPECT_EQ(sim.record.sent, c.caller_has) << c.name;
        EXPECT_EQ(run.door->ended_by, ExitKind::CarrierLost) << c.name;
        for (const auto& e : sim.record.events)
            EXPECT_NE(e.kind, SimEvent::Kind::Refused) << c.name << ": sent while CTS was low";
    }
}

// A write that fails at each byte where a send of the line begins (and at
// the CR itself): the failure is logged at the location of the step whose
// bytes failed, a coloured piece's (9) or print_line's own (7), on every
// kind of line. On modem lines, where each send is written as it is made,
// the handler's first line stands at the cursor right after what the
// failing step showed: after the piece, or on the row after the line.
TEST(LineRules, AWriteFailingInsideAColouredLine) {
    struct Case {
        std::size_t at;
        int location;
        int row, column;  // of the handler's first line, on modem lines
    } cases[] = {
        {0, 9, 1, 6},    // the first piece's colour
        {10, 9, 1, 6},   // its text
        {15, 9, 1, 11},  // the second piece's colour
        {25, 9, 1, 11},  // its text
        {30, 7, 2, 1},   // the line's text
        {34, 7, 2, 1},   // its CR
        {35, 7, 2, 1},   // its LF
    };
    for (bool modem_lines : {true, false}) {
        for (const auto& c : cases) {
            test::Run run;
            run.sim->script.modem_lines = modem_lines;
            test::modem_call(run);
            run.sim->faults.write_fails_at = c.at;
            run.go([&] {
                coloured_line(*run.door);
                run.door->platform.idle(5);  // what is held goes out before a wait
            });
            const std::string what = std::to_string(c.at) + (modem_lines ? " modem" : " socket");
            ASSERT_EQ(run.door->ended_by, ExitKind::RuntimeError) << what;
            EXPECT_EQ(run.sim->record.sent, kLine.substr(0, c.at)) << what;
            EXPECT_EQ(run.door->failure.location, c.location) << what;
            EXPECT_NE(
                run.dir.read("DPERR.LOG").find("ERROR 57 at line " + std::to_string(c.location)),
                std::string::npos)
                << what;
            if (!modem_lines) continue;
            EXPECT_EQ(run.screen().row_text(c.row).find("Comm Port I/O Error"),
                      static_cast<std::size_t>(c.column - 1))
                << what << ": " << run.screen_text();
        }
    }
}

}  // namespace
}  // namespace kypran
