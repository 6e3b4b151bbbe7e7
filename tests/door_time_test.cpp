// The caller's time: status bar cells, the time-left field, warnings, the limit, F1/F2.
#include <gtest/gtest.h>

#include "door/caller_time.h"
#include "door/line_input.h"
#include "door/output.h"
#include "tests/harness.h"

namespace kypran {
namespace {

// Checks how the door shows a caller's remaining time and ends the call once it has run out. A
// test sets up a simulated call, sets the leave time or moves the clock, prints or reads a line,
// and then judges the screen cells, the bytes sent or ended_by. Steps expected to end the call go
// through run.go, which catches the end. The function here cuts out screen columns counted from 1,
// both ends included, so 73 to 77 gives five characters.
std::string cells(const Screen& s, int row, int from, int to) {
    return s.row_text(row).substr(static_cast<std::size_t>(from - 1),
                                  static_cast<std::size_t>(to - from + 1));
}

TEST(StatusBar, EveryCell) {
    test::Run run;
    test::local_call(run);
    run.state().leave_time = run.state().start_time + 59880;
    draw_status_bar(*run.door);
    const Screen& s = run.screen();
    // The pieces must fill all 80 columns: 14 + 19 + 16 + 14 + 14 + 3. The 59880 seconds set above
    // are 998 minutes.
    std::string row24 = " Baud: (Local)" + std::string(19, ' ') + "KYPRAN 2.1  beta" +
                        std::string(14, ' ') + "Timeleft: 998 " + std::string(3, ' ');
    EXPECT_EQ(s.row_text(24), row24);
    std::string row25 =
        " User: [ SysOp ********************]    [F1]=TimeUp    [F2]=TimeDn   "
        "[F10]=BBS  ";
    EXPECT_EQ(s.row_text(25), row25);
    for (int r = 24; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
            ASSERT_EQ(s.cell(r, c).fg, 1) << r << "," << c;
            ASSERT_EQ(s.cell(r, c).bg, 15) << r << "," << c;
        }
    }
    // Drawing the bar must not disturb the caller's text: its two rows stay outside the scrolling
    // window, and the cursor and colour are ready for the next output.
    EXPECT_EQ(s.window_top(), 1);
    EXPECT_EQ(s.window_bottom(), 23);
    EXPECT_EQ(s.cursor_row(), 1);
    EXPECT_EQ(s.cursor_column(), 1);
    EXPECT_TRUE(s.cursor_visible());
    EXPECT_EQ(s.foreground(), 14);
    EXPECT_EQ(s.cell(1, 79).fg, 14);
}

TEST(StatusBar, LongAndEmptyNames) {
    // The name starts at column 10 and the F1 label at column 41. Thirty letters end at column 39
    // and leave one blank. Of 90 letters, 31 show before the label and another at column 52, just
    // after it.
    struct {
        std::string name;
        std::string columns_9_to_52;
    } cases[] = {
        {"", "  *************************]    [F1]=TimeUp "},
        {std::string(30, 'N'), " " + std::string(30, 'N') + " [F1]=TimeUp "},
        {std::string(90, 'N'), " " + std::string(31, 'N') + "[F1]=TimeUp" + std::string(1, 'N')},
    };
    for (const auto& c : cases) {
        test::Run run;
        test::local_call(run);
        run.state().user_name = c.name;
        draw_status_bar(*run.door);
        EXPECT_EQ(cells(run.screen(), 25, 9, 52), c.columns_9_to_52) << c.name.size();
        EXPECT_EQ(run.screen().row_text(1).substr(0, 5), std::string(5, ' '));  // nothing scrolled
        EXPECT_EQ(cells(run.screen(), 25, 70, 78), "[F10]=BBS");
    }
}

TEST(StatusBar, FieldIsRewrittenWhenTheMinuteChanges) {
    test::Run run;
    test::modem_call(run);
    Door& d = *run.door;
    // 45 minutes 30 seconds show as 45; 31 seconds later 44 minutes 59 seconds remain, and the
    // next print must bring the field down to 44.
    d.state.leave_time = d.state.start_time + 45 * 60 + 30;
    draw_status_bar(d);
    EXPECT_EQ(cells(run.screen(), 24, 73, 77), " 45  ");
    run.sim->advance(31);
    d.state.out_text = "x";
    print_line(d);
    EXPECT_EQ(cells(run.screen(), 24, 73, 77), " 44  ");
    EXPECT_EQ(run.screen().foreground(), 14);
    EXPECT_EQ(d.state.shown_time_left, " 44");
}

TEST(TimeWarning, CountdownBytes) {
    test::Run run;
    test::modem_call(run, false);
    Door& d = *run.door;
    // Moves the clock until seconds_left remain, prints one line and returns the bytes sent by
    // that print alone. Calls must go downwards, since the clock is moved by the difference: from
    // 179 to 150 it advances 29 seconds.
    auto print_at = [&](int seconds_left) {
        run.sim->record.sent.clear();
        float now = seconds_since_midnight(d);
        run.sim->advance(static_cast<long>(d.state.leave_time - now) - seconds_left);
        d.state.out_text = "t";
        print_line(d);
        return run.sim->record.sent;
    };
    const std::string warn2 = "** You have 2 minutes remaining! **";
    // 179 seconds are 2 whole minutes and bring a warning; 150 are still 2, so it is not repeated;
    // 119 make it 1.
    EXPECT_EQ(print_at(179), "t\r\n" + warn2 + "\n\a\r\n");
    EXPECT_EQ(print_at(150), "t\r\n");
    EXPECT_EQ(print_at(119), "t\r\n** You have 1 minutes remaining! **\n\a\r\n");
    EXPECT_EQ(print_at(0), "t\r\n** You have 0 minutes remaining! **\n\a\r\n");
    // Four lines and the blank line after each warning; the warnings themselves are not counted.
    EXPECT_EQ(d.state.line_count, 7);
}

TEST(TimeWarning, FirstPrintUnderAMinuteGivesNoWarning) {
    test::Run run;
    test::modem_call(run, false);
    Door& d = *run.door;
    // The leave time lies 59 minutes after the start, so 30 seconds remain, which counts as minute
    // 0. That minute does bring a warning in the later test that first sets last_warned_minutes to
    // 1.
    run.sim->advance(59 * 60 - 30);
    d.state.out_text = "t";
    print_line(d);
    EXPECT_EQ(run.sim->record.sent, "t\r\n");
}

TEST(TimeLimit, OneSecondPastEndsTheCallAndRestoresTheLine) {
    test::Run run;
    test::modem_call(run);
    Door& d = *run.door;
    run.sim->advance(59 * 60 + 1);
    run.go([&] {
        d.state.out_text = "last";
        print_line(d);
    });
    EXPECT_EQ(d.ended_by, ExitKind::TimeLimit);
    EXPECT_EQ(run.sim->record.sent, "last\r\n\x1b[1;31;40mTIME LIMIT EXCEEDED!\r");
    EXPECT_NE(run.screen_text().find("TIME LIMIT EXCEEDED!"), std::string::npos);
    EXPECT_TRUE(run.sim->record.dtr);
    EXPECT_TRUE(run.sim->record.rts);  // DTR and RTS as the door had them
    const auto events = run.sim->record.line_events();
    // The size is asserted first because size() - 2 is unsigned and would wrap round on a shorter
    // list.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "close");
    EXPECT_EQ(events.back(), "control:DTR RTS");
}

TEST(TimeLimit, AtTheLeaveTimeTheCallerStillHasTime) {
    test::Run run;
    test::local_call(run);
    Door& d = *run.door;
    d.state.leave_time = d.state.start_time + 59 * 60;
    d.state.last_warned_minutes = 1;
    // Exactly 0 seconds remain here. The limit applies once the leave time is past, not when it is
    // reached.
    run.sim->advance(59 * 60);
    run.go([&] { print_line(d); });
    EXPECT_FALSE(run.ended);
    EXPECT_NE(run.screen_text().find("** You have 0 minutes remaining! **"), std::string::npos);
}

TEST(TimeKeys, F1AndF2MoveTheLeaveTimeAndTheField) {
    test::Run run;
    test::local_call(run);
    Door& d = *run.door;
    d.state.leave_time = d.state.start_time + 59 * 60;
    draw_status_bar(d);
    float leave = d.state.leave_time;
    // Two steps up and one down, 300 seconds each, turn 59 minutes into 64. The keys are served
    // inside read_line, which the Enter then ends with an empty line.
    run.sim->press(TrappedKey::F1);
    run.sim->press(TrappedKey::F1);
    run.sim->press(TrappedKey::F2);
    run.sim->type_local("\r");
    read_line(d);
    EXPECT_EQ(d.state.leave_time, leave + 300);
    EXPECT_EQ(cells(run.screen(), 24, 73, 77), " 64  ");
    EXPECT_EQ(d.state.input_line, "");
}

TEST(TimeKeys, F2PastThePresentEndsAtTheNextPrint) {
    test::Run run;
    test::local_call(run);
    Door& d = *run.door;
    d.state.leave_time = d.state.start_time + 200;
    // 200 - 300 leaves -100 seconds, which rounds down to -2 minutes, not towards zero to -1. This
    // call stands outside run.go, so it must not end the program itself.
    time_down(d);
    EXPECT_EQ(d.state.shown_time_left, "-2");
    run.go([&] { print_line(d); });
    EXPECT_EQ(d.ended_by, ExitKind::TimeLimit);
}

TEST(Clock, CallerTimeHoldsAcrossMidnight) {
    test::Run run;
    run.sim->set_clock(2026, 12, 31, 23, 58, 0);
    test::local_call(run);
    Door& d = *run.door;
    d.state.leave_time = d.state.start_time + 5 * 60;
    run.sim->advance(4 * 60);  // 00:02, one minute left
    EXPECT_EQ(minutes_left(d), 1);
    run.go([&] { print_line(d); });
    EXPECT_FALSE(run.ended);
    run.sim->advance(61);
    run.go([&] { print_line(d); });
    EXPECT_EQ(d.ended_by, ExitKind::TimeLimit);
}

// The spring change at 02:00: the wall clock jumps an hour ahead (and back
// in autumn), the caller's time and the inactivity limit do not.
TEST(Clock, DurationsIgnoreAWallClockJump) {
    for (int hour : {3, 1}) {
        test::Run run;
        run.sim->set_clock(2026, 3, 29, 1, 59, 0);
        test::local_call(run);
        Door& d = *run.door;
        d.state.leave_time = d.state.start_time + 30 * 60;
        // By the wall clock, 03:59:05 is far beyond a leave time of 02:29, yet the full 30 minutes
        // must remain.
        run.sim->set_clock(2026, 3, 29, hour, 59, 5);
        EXPECT_EQ(minutes_left(d), 30) << "to " << hour << ":59";
        run.go([&] { print_line(d); });
        EXPECT_FALSE(run.ended) << "to " << hour << ":59";
        // With no Enter after it, read_line keeps waiting until the inactivity limit ends the
        // call. Slightly more than three minutes pass, hence 26 whole minutes left and not 27.
        run.sim->type_local("x");
        run.go([&] { read_line(d); });
        EXPECT_EQ(d.ended_by, ExitKind::Inactivity);
        EXPECT_EQ(minutes_left(d), 26) << "three minutes waited for the answer";
    }
}

}  // namespace
}  // namespace kypran
