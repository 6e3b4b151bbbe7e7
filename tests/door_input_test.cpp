// Line input: sources, echo, erase, the length limit, stacking and inactivity.
#include <gtest/gtest.h>

#include "door/line_input.h"
#include "door/output.h"
#include "tests/harness.h"

namespace kypran {
namespace {

// Each test sets up a modem or local call, scripts its keys, runs read_line and then checks the
// stored line, the bytes sent to the caller or the local screen. Keys are queued before the read,
// or added by at_idle steps that run while it waits. Answers stacked with semicolons stay in
// type_ahead between reads, so those tests call read_line several times on one run. The inactivity
// tests wrap the read in run.go, which returns to the test once the door has ended, and then look
// at ended_by.
TEST(LineInput, EchoesOnBothSidesAndEndsWithALineEnd) {
    test::Run run;
    test::modem_call(run, false);
    // ESC and the line feed are dropped, but \x7f is an ordinary character here: it is stored and
    // echoed, and it erases nothing.
    run.sim->caller_types("ab\x1b\n\x7f\r");
    read_line(*run.door);
    EXPECT_EQ(run.state().input_line, "ab\x7f");
    EXPECT_EQ(run.sim->record.sent, "ab\x7f\r\n");
    EXPECT_EQ(run.state().line_count, 1);
}

TEST(LineInput, EraseKeys) {
    test::Run run;
    test::modem_call(run, false);
    // Both \b and \a erase. The first two meet an empty line and send nothing; then x, y and z are
    // each typed and erased.
    run.sim->caller_types("\b\ax\by\az\b\r");
    read_line(*run.door);
    EXPECT_EQ(run.state().input_line, "");
    EXPECT_EQ(run.sim->record.sent, "x\b \by\b \bz\b \b\r\n");
    EXPECT_EQ(run.screen().row_text(1).substr(0, 3), "   ");
}

TEST(LineInput, SpecialKeysAreIgnored) {
    test::Run run;
    test::local_call(run);
    run.sim->press_special(72);  // up arrow
    run.sim->type_local("k\r");
    // Code 72 is also the letter H, so a special key taken for a plain one would show up in the
    // line.
    read_line(*run.door);
    EXPECT_EQ(run.state().input_line, "k");
}

TEST(LineInput, KeyboardGoesBeforeTheCaller) {
    test::Run run;
    test::modem_call(run, false);
    run.sim->type_local("L");
    run.sim->caller_types("R\r");
    read_line(*run.door);
    EXPECT_EQ(run.state().input_line, "LR");
}

TEST(LineInput, TheTwoHundredFiftySixthCharacterIsEchoedButNotStored) {
    test::Run run;
    test::modem_call(run, false);
    // The 255 a's fill the line, so b is echoed only. The erase then wipes b from the screen but
    // takes the last a from the stored line, which leaves 254.
    run.sim->caller_types(std::string(255, 'a') + "b\b\r");
    read_line(*run.door);
    EXPECT_EQ(run.state().input_line, std::string(254, 'a'));
    EXPECT_EQ(run.sim->record.sent, std::string(255, 'a') + "b\b \b\r\n");
}

TEST(LineInput, StackedAnswers) {
    struct {
        std::string typed;
        std::vector<std::string> answers;
    } cases[] = {
        {"a;b;c", {"a", "b", "c"}},
        {"a;", {"a", ""}},
        {";x", {"", "x"}},
        {"a;;b", {"a", "", "b"}},
    };
    for (const auto& c : cases) {
        test::Run run;
        test::modem_call(run, false);
        run.sim->caller_types(c.typed + "\r");
        // One typed line answers several reads. "a;" takes two: the second gets the empty answer
        // after the semicolon.
        for (const auto& want : c.answers) {
            read_line(*run.door);
            EXPECT_EQ(run.state().input_line, want) << c.typed;
        }
        EXPECT_TRUE(run.state().type_ahead.empty()) << c.typed;
    }
    // Stacked answers are echoed like typed ones, each with its line end.
    test::Run run;
    test::modem_call(run, false);
    run.sim->caller_types("a;b\r");
    read_line(*run.door);
    read_line(*run.door);
    // The first read echoes the whole typed line, semicolon included; the second echoes the b it
    // takes from type_ahead.
    EXPECT_EQ(run.sim->record.sent, "a;b\r\nb\r\n");
}

TEST(LineInput, InactivityCountsFromThePromptNotFromTyping) {
    test::Run run;
    test::modem_call(run, false);
    // With 0 the clock moves only by the steps below.
    run.sim->script.idle_seconds = 0;
    run.sim->script.at_idle.push_back([&] { run.sim->advance(170); });
    // These keys arrive at 170 s. If typing restarted the count, the limit would not pass until
    // 351 s.
    run.sim->script.at_idle.push_back([&] { run.sim->caller_types("abc"); });
    run.sim->script.at_idle.push_back([&] { run.sim->advance(10); });  // 180 s: still in time
    run.sim->script.at_idle.push_back([&] { run.sim->advance(1); });   // 181 s
    run.go([&] { read_line(*run.door); });
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.door->ended_by, ExitKind::Inactivity);
    EXPECT_NE(run.sim->record.sent.find("abcNo input in 3 minutes!  Returning to BBS.\r\n"),
              std::string::npos);
    EXPECT_TRUE(run.sim->record.dtr);
}

TEST(LineInput, AnIdlePromptSleepsUntilJustPastItsLimit) {
    test::Run run;
    test::modem_call(run, false);
    run.sim->script.idle_seconds = 0;
    run.sim->script.at_idle.push_back([&] { run.sim->advance(100); });
    run.sim->script.at_idle.push_back([&] { run.sim->advance(80); });  // 180 s: still in time
    run.sim->script.at_idle.push_back([&] { run.sim->advance(1); });
    run.go([&] { read_line(*run.door); });
    EXPECT_EQ(run.door->ended_by, ExitKind::Inactivity);
    std::vector<int> waits;
    for (const SimEvent& e : run.sim->record.events) {
        // The value of an Idle event is the wait asked for, in milliseconds.
        if (e.kind == SimEvent::Kind::Idle) waits.push_back(e.value);
    }
    // Each wait lasts until the clock shows 181 seconds since the prompt.
    EXPECT_EQ(waits, (std::vector<int>{181'000, 81'000, 1'000}));
}

TEST(LineInput, InactivityLimitHoldsAcrossMidnight) {
    test::Run run;
    run.sim->set_clock(2026, 12, 31, 23, 59, 0);
    test::local_call(run);
    run.go([&] { read_line(*run.door); });
    EXPECT_EQ(run.door->ended_by, ExitKind::Inactivity);
    // 181 seconds after 23:59:00, although the time of day has started again from zero.
    EXPECT_EQ(run.sim->clock().time_of_day(), "00:02:01");
}

TEST(LineInput, LocalModeNeverTouchesTheLine) {
    test::Run run;
    test::local_call(run);
    run.sim->caller_types("zzz");
    run.sim->type_local("ok\b\r");
    read_line(*run.door);
    EXPECT_EQ(run.state().input_line, "o");
    EXPECT_EQ(run.sim->record.msr_reads, 0);
    EXPECT_TRUE(run.sim->record.sent.empty());
}

TEST(LineInput, PromptOfTwoSpacesStaysOnTheLine) {
    test::Run run;
    test::local_call(run);
    // read_line shows the text waiting in out_text first and does not end its line, so the answer
    // follows on the same row.
    run.state().out_text = "Q:";
    run.sim->type_local("y\r");
    read_line(*run.door);
    EXPECT_EQ(run.screen().row_text(1).substr(0, 4), "Q:y ");
}

}  // namespace
}  // namespace kypran
