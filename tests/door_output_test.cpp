// Output engine and colour palette: bytes to the caller, the local screen, paging.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "door/caller_line.h"
#include "door/output.h"
#include "door/palette.h"
#include "door/startup.h"
#include "tests/harness.h"

namespace kypran {
namespace {

const std::string kEsc = "\x1b";

// The lines a run is shown on: a local logon, modem lines, and a line
// without them (a socket).
enum class LineKind { Local, ModemLines, Socket };

void call_on(test::Run& run, LineKind kind) {
    if (kind == LineKind::Local) {
        test::local_call(run);
    } else {
        run.sim->script.modem_lines = kind == LineKind::ModemLines;
        test::modem_call(run);
    }
}

// The caller got the same bytes and the local screen shows the same cells.
void expect_same_on_both_sides(test::Run& run, test::Run& one, LineKind kind) {
    const int k = static_cast<int>(kind);
    EXPECT_EQ(run.sim->record.sent, one.sim->record.sent) << k;
    for (int r = 1; r <= Screen::kRows; ++r) {
        for (int c = 1; c <= Screen::kColumns; ++c)
            ASSERT_EQ(run.screen().cell(r, c), one.screen().cell(r, c))
                << k << " " << r << "," << c;
    }
}

TEST(Output, ColouredLineReachesBothSides) {
    test::Run run;
    test::modem_call(run);
    Door& d = *run.door;
    show(d, "Hello", TextColor::Yellow);
    print_line(d);
    EXPECT_EQ(run.sim->record.sent, kEsc + "[1;33;40mHello\r\n");
    EXPECT_EQ(run.screen().cell(1, 1).fg, 14);
    EXPECT_EQ(run.screen().row_text(1).substr(0, 5), "Hello");
    EXPECT_EQ(run.screen().cursor_row(), 2);
    EXPECT_EQ(run.screen().cursor_column(), 1);
    EXPECT_EQ(d.state.line_count, 1);
}

TEST(Output, AnsiOffSendsOnlyTheText) {
    test::Run run;
    test::modem_call(run, /*ansi=*/false);
    show(*run.door, "Hi", TextColor::LightRed);
    print_line(*run.door);
    EXPECT_EQ(run.sim->record.sent, "Hi\r\n");
    EXPECT_EQ(run.screen().cell(1, 1).fg, 12);
}

TEST(Output, EveryPieceSendsItsColourAndWaitsForClearToSend) {
    test::Run run;
    test::modem_call(run);
    Door& d = *run.door;
    run.sim->script.lines.cts = false;
    int raised_after = 3;
    for (int i = 0; i < raised_after; ++i)
        run.sim->script.at_idle.push_back([] {});
    run.sim->script.at_idle.push_back([&] { run.sim->script.lines.cts = true; });
    show(d, "", TextColor::Green);
    show(d, "", TextColor::Green);
    EXPECT_EQ(run.sim->record.sent, kEsc + "[0;32;40m" + kEsc + "[0;32;40m");
    EXPECT_EQ(d.state.line_count, 0);
    EXPECT_TRUE(d.state.pending_color.empty());
}

// The modem holds CTS low for a while: the door reads the modem status and
// gives the processor away until CTS rises; then each send has its own look
// at CTS and is written at once, and the carrier check comes after the last.
TEST(Output, SendsWaitWhileClearToSendIsLow) {
    test::Run run;
    test::modem_call(run);
    Door& d = *run.door;
    run.sim->script.lines.cts = false;
    for (int i = 0; i < 3; ++i)
        run.sim->script.at_idle.push_back([] {});
    run.sim->script.at_idle.push_back([&] { run.sim->script.lines.cts = true; });
    show(d, "Hi", TextColor::Yellow);
    print_line(d);
    std::string trace;  // c/C: status read with CTS low/high, '.': idle, S: send
    for (const auto& e : run.sim->record.events) {
        switch (e.kind) {
            case SimEvent::Kind::ModemStatus:
                trace += e.lines.cts ? 'C' : 'c';
                break;
            case SimEvent::Kind::Idle:
                trace += '.';
                break;
            case SimEvent::Kind::Send:
                trace += 'S';
                break;
            default:
                trace += '?';
        }
    }
    // The carrier check's status read is also the wait's first look at CTS;
    // the colour, the text, the CR and the LF each go behind a look of their own.
    EXPECT_EQ(trace, "c.c.c.c.CSCSCSCSC");
    EXPECT_EQ(run.sim->record.sent, kEsc + "[1;33;40mHi\r\n");
}

// A piece of a line that waited for clear-to-send longer than the due time
// goes out at once: what counts is the clock after the wait, not before it.
TEST(Output, APieceThatWaitedForClearToSendGoesOutWhenDue) {
    test::Run run;
    test::modem_call(run);
    Door& d = *run.door;
    print_line(d, "a");
    run.sim->script.lines.cts = false;
    run.sim->script.at_idle.push_back([&] { run.sim->advance(1); });
    run.sim->script.at_idle.push_back([&] {
        run.sim->advance(1);
        run.sim->script.lines.cts = true;
    });
    d.state.out_text = "x";
    d.state.no_newline = true;
    print_line(d);
    EXPECT_EQ(run.sim->record.sent, "a\r\nx");
}

TEST(Output, NoNewlineRunsTheBooksWithoutWriting) {
    test::Run run;
    test::modem_call(run);
    Door& d = *run.door;
    d.state.no_newline = true;
    show(d, "a", TextColor::White);
    show(d, "b", TextColor::White);
    print_line(d);  // still no line end
    d.state.out_text = "c";
    print_line(d);
    EXPECT_EQ(run.sim->record.sent, kEsc + "[0;37;40ma" + kEsc + "[0;37;40mbc\r\n");
    EXPECT_EQ(d.state.line_count, 1);
    EXPECT_FALSE(d.state.no_newline);
}

TEST(Output, FormFeedClearsTheLocalWindowAndGoesFirst) {
    test::Run run;
    test::modem_call(run);
    Door& d = *run.door;
    d.state.out_text = "old";
    print_line(d);
    run.sim->record.sent.clear();
    d.state.out_text = "\fnew";
    print_line(d);
    EXPECT_EQ(run.sim->record.sent, "\fnew\r\n");
    EXPECT_EQ(run.screen().row_text(1).substr(0, 4), "new ");
}

TEST(Output, LocalPagePausesAfterTwentyOneLines) {
    test::Run run;
    test::local_call(run);
    Door& d = *run.door;
    run.sim->type_local("\r");
    for (int i = 0; i < 21; ++i) {
        d.state.out_text = "line";
        print_line(d);
    }
    EXPECT_EQ(d.state.line_count, 0);
    EXPECT_NE(run.screen_text().find("Press  [ENTER] to continue, [N]onstop ?"), std::string::npos);
    EXPECT_TRUE(run.sim->record.sent.empty());
}

struct PauseCase {
    std::string answer;
    bool repeats;
    bool sets_nonstop;
};

TEST(Output, PauseAnswers) {
    const PauseCase cases[] = {
        {"", false, false},     {"C", false, false}, {"c", false, false},
        {"xc", false, false},   {"N", false, true},  {"n", false, true},
        {"yes n", false, true}, {"no", true, false}, {"Nx", true, false},
    };
    for (const auto& c : cases) {
        test::Run run;
        test::modem_call(run, true, "5");  // page of 3 lines
        Door& d = *run.door;
        run.sim->caller_types(c.answer + "\r\r");
        for (int i = 0; i < 3; ++i) {
            d.state.out_text = "x";
            print_line(d);
        }
        const std::string prompt = "onstop ";
        std::size_t first = run.sim->record.sent.find(prompt);
        ASSERT_NE(first, std::string::npos) << c.answer;
        bool again = run.sim->record.sent.find(prompt, first + 1) != std::string::npos;
        EXPECT_EQ(again, c.repeats) << c.answer;
        EXPECT_EQ(d.state.nonstop, c.sets_nonstop) << c.answer;
        EXPECT_EQ(d.state.line_count, 0) << c.answer;
    }
}

TEST(Output, PageLengthRules) {
    struct {
        std::string line21;
        int lines_before_pause;  // 0: never
    } cases[] = {{"24", 22}, {"", 0}, {"abc", 0}, {"23.5", 0}, {"3", 1}};
    for (const auto& c : cases) {
        test::Run run;
        test::modem_call(run, false, c.line21);
        Door& d = *run.door;
        run.sim->caller_types(std::string(40, '\r'));
        int paused_at = 0;
        for (int i = 1; i <= 30 && paused_at == 0; ++i) {
            d.state.out_text = "x";
            print_line(d);
            if (run.sim->record.sent.find("onstop") != std::string::npos) paused_at = i;
        }
        EXPECT_EQ(paused_at, c.lines_before_pause) << c.line21;
    }
}

TEST(Output, NonstopOnlyResetsTheCount) {
    test::Run run;
    test::local_call(run);
    Door& d = *run.door;
    d.state.nonstop = true;
    for (int i = 0; i < 21; ++i) {
        d.state.out_text = "x";
        print_line(d);
    }
    EXPECT_EQ(d.state.line_count, 0);
    EXPECT_EQ(run.screen_text().find("Press"), std::string::npos);
}

TEST(Output, WaitForEnterIgnoresTheAnswer) {
    test::Run run;
    test::modem_call(run, false);
    run.sim->caller_types("whatever\r");
    wait_for_enter(*run.door);
    EXPECT_EQ(run.sim->record.sent, "Press [ENTER] to continue...whatever\r\n");
    EXPECT_EQ(run.door->state.line_count, 1);
}

// A run of pieces and a run of progress dots give the local screen and the
// caller what the same pieces shown one by one give, on every kind of line:
// a local logon, modem lines (each piece its own) and a line without them
// (a socket: one send for the run).
TEST(Output, RunsGiveWhatTheirPiecesGiveOneByOne) {
    const ColoredText row[] = {{"|  ", TextColor::BrightWhite},
                               {"A Board\xff\xc9", TextColor::LightRed},
                               {"", TextColor::Green},
                               {"   |", TextColor::BrightWhite}};
    constexpr int kDots = 150;  // more than one run of them
    for (LineKind kind : {LineKind::Local, LineKind::ModemLines, LineKind::Socket}) {
        test::Run one, run;
        for (test::Run* r : {&one, &run})
            call_on(*r, kind);
        for (const ColoredText& piece : row)
            show(*one.door, piece.text, piece.color);
        end_line(*one.door);
        for (int i = 0; i < kDots; ++i) {
            show(*one.door, ".", TextColor::Yellow);
            keep_books(*one.door);
        }
        end_line(*one.door);
        show_run(*run.door, row);
        end_line(*run.door);
        show_repeatedly(*run.door, ".", TextColor::Yellow, kDots);
        end_line(*run.door);
        EXPECT_EQ(run.state().line_count, one.state().line_count) << static_cast<int>(kind);
        expect_same_on_both_sides(run, one, kind);
    }
}

// The carrier gone before a run: as for its first piece alone, nothing of
// the run is sent.
TEST(Output, ARunMeetingAHangUpSendsNothing) {
    test::Run run;
    run.sim->script.modem_lines = false;
    test::modem_call(run);
    run.sim->faults.hangup = true;
    const ColoredText row[] = {{"first", TextColor::LightRed}, {"second", TextColor::Yellow}};
    run.go([&] { show_run(*run.door, row); });
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.sim->record.sent.find("first"), std::string::npos);
    EXPECT_EQ(run.sim->record.sent.find("second"), std::string::npos);
}

TEST(Palette, LocalModeSendsNothing) {
    test::Run run;
    test::local_call(run);
    Door& d = *run.door;
    show(d, "x", TextColor::YellowOnCyan);
    print_line(d);
    EXPECT_TRUE(run.sim->record.sent.empty());
    EXPECT_EQ(run.screen().cell(1, 1).fg, 14);
    EXPECT_EQ(run.screen().cell(1, 1).bg, 3);
    for (const auto& c : d.state.color_strings)
        EXPECT_EQ(c.size(), 10u);
    disable_ansi(d);
    for (const auto& c : d.state.color_strings)
        EXPECT_TRUE(c.empty());
}

}  // namespace
}  // namespace kypran
