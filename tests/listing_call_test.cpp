// One call, end to end: a caller on COM2 at 2400 baud adds a listing and
// quits; the board gets its line back.
#include <gtest/gtest.h>

#include <vector>

#include "tests/harness.h"

namespace kypran {
namespace {

std::string esc(const char* literal) {
    return "\x1b" + std::string(literal);
}
std::string sp(std::size_t n) {
    return std::string(n, ' ');
}

const std::string kGreen = esc("[1;32;40m"), kMagenta = esc("[1;35;40m"), kRed = esc("[1;31;40m"),
                  kBlue = esc("[1;34;40m"), kYellow = esc("[1;33;40m"), kWhite = esc("[1;37;40m"),
                  kCyan = esc("[1;36;40m");
const std::string kEol = "\r\n";
// Each screen's start: the form feed line, then the status bar's Yellow line.
const std::string kScreenStart = "\f" + kEol + kYellow + sp(79) + kEol;
const std::string kContinue = kWhite + "Press [" + kGreen + "ENTER" + kWhite + "] to continue...";

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(ListingCall, OneCallEndToEnd) {
    test::Run run("DOOR.CFG");
    run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS", "NO"));
    run.dir.write("DOOR.SYS", test::door_sys("COM2:", "2400", "8", "John Caller", "60", "GR"));

    // At each wait the bytes sent so far are marked and the caller answers.
    const std::vector<std::string> answers = {"\r",          "\r",        "A\r",  "Y\r",
                                              "Night Owl\r", "Boulder\r", "co\r", "303\r",
                                              "555-0199\r",  "Y\r",       "\r",   "Q\r"};
    std::vector<std::size_t> marks;
    for (const std::string& a : answers) {
        run.sim->script.at_idle.push_back([&run, &marks, a] {
            marks.push_back(run.sim->record.sent.size());
            run.sim->caller_types(a);
        });
    }
    run.start();
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.door->ended_by, ExitKind::Normal);
    ASSERT_EQ(marks.size(), answers.size());
    const std::string& sent = run.sim->record.sent;
    auto screen = [&](std::size_t i) {
        std::size_t from = i == 0 ? 0 : marks[i - 1];
        std::size_t to = i < marks.size() ? marks[i] : sent.size();
        return sent.substr(from, to - from);
    };

    EXPECT_EQ(run.sim->record.opened_device, "COM2:2400,N,8,1,CS,DS,CD");

    // Title, in full.
    auto eols = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += kEol;
        }
        return out;
    };
    std::string title = kScreenStart + eols(6) + kGreen + sp(38) + "WELCOME" + eols(2) + kMagenta +
                        sp(40) + "TO!" + eols(2) + kYellow + sp(28) + "VANDREL" + kEol + kRed +
                        sp(35) + "v " + kBlue + "2.1  beta" + eols(6) + kContinue;
    EXPECT_EQ(screen(0), title);
    // The local status bar shows the 59 minutes of the call.
    EXPECT_TRUE(contains(run.screen().row_text(24), "Timeleft: 59"));

    // Credits and menu: each after the line end of the answer before it.
    EXPECT_EQ(screen(1).substr(0, 2 + kScreenStart.size()), kEol + kScreenStart);
    EXPECT_EQ(screen(1).substr(screen(1).size() - kContinue.size()), kContinue);
    std::string menu_prompt = kMagenta + sp(29) + "COMMAND " + kYellow + " = " + kWhite + " [ " +
                              kRed + " V," + kBlue + " A," + kGreen + " Q " + kWhite + " ]" +
                              kMagenta + "   ";
    EXPECT_EQ(screen(2).substr(0, 2 + kScreenStart.size()), kEol + kScreenStart);
    EXPECT_EQ(screen(2).substr(screen(2).size() - menu_prompt.size()), menu_prompt);

    // The add question; its answer A echoed first.
    EXPECT_EQ(screen(3).substr(0, 3), "A" + kEol);
    EXPECT_TRUE(contains(
        screen(3), kYellow + sp(25) + "DO YOU WANT TO ADD A BBS LISITNG " + kRed + " ? " + kEol));
    EXPECT_EQ(screen(3).substr(screen(3).size() - 2 - kGreen.size() - 3), kGreen + " ] " + "  ");

    // The five questions, each after its guide line.
    EXPECT_TRUE(contains(screen(4), kRed + sp(30) + "[" + std::string(25, '-') + "]" + kEol +
                                        kWhite + " WHAT IS THE NAME OF THE BBS?  "));
    EXPECT_EQ(screen(5).substr(0, 11), "Night Owl" + kEol);
    EXPECT_TRUE(contains(screen(5), kGreen + " WHAT CITY IS THE BBS IN?  "));
    EXPECT_TRUE(contains(screen(6), kCyan + " WHAT STATE?  "));
    EXPECT_TRUE(contains(screen(7), kRed + " WHAT IS THE AREA CODE?  "));
    EXPECT_TRUE(contains(screen(8), kYellow + " WHAT IS THE PHONE NUMBER?  "));

    // The confirmation shows the stored forms.
    const std::string& confirm = screen(9);
    EXPECT_TRUE(contains(confirm, kGreen + "   BBS NAME: " + kWhite + "NIGHT OWL" + sp(16) + kEol));
    EXPECT_TRUE(contains(confirm, kGreen + "       CITY: " + kWhite + "BOULDER    " + kEol));
    EXPECT_TRUE(contains(confirm, kGreen + "      STATE: " + kWhite + "CO" + kEol));
    EXPECT_TRUE(contains(confirm, kGreen + "PHONENUMBER: " + kWhite + "555-0199" + kEol));

    // Stored: the progress line with one dot per bulletin, then the closing lines.
    const std::string& stored = screen(10);
    EXPECT_TRUE(contains(stored, kMagenta + "WORKING !  " + kYellow + "." + kYellow + "." + kEol +
                                     kEol + kWhite + "OK!  " + kRed + " DATABASE UPDATED " + kCyan +
                                     " AND " + kGreen + " BULLETINS MADE " + kMagenta + " !" +
                                     kEol + kEol + kWhite + "DONE " + kBlue + "!" + kEol + kEol +
                                     kContinue));

    // Back at the menu, then the goodbye screen and the door's farewell.
    EXPECT_EQ(screen(11).substr(screen(11).size() - menu_prompt.size()), menu_prompt);
    const std::string& bye = screen(12);
    std::size_t thanks = bye.find(kBlue + sp(34) + "THANKS FOR USING " + kEol);
    std::size_t farewell = bye.find("Closing Door and Returning to ");
    ASSERT_NE(thanks, std::string::npos);
    ASSERT_NE(farewell, std::string::npos);
    EXPECT_LT(thanks, farewell);
    EXPECT_TRUE(contains(bye, "Test Board"));

    // The files afterwards.
    const std::string record = "NIGHT OWL" + sp(16) + "BOULDER    CO303555-019903-14-1992";
    EXPECT_EQ(run.dir.read("BBS.DAT"), record);
    EXPECT_TRUE(contains(run.dir.read("BULL.BBS"),
                         "\r\n\r\nNIGHT OWL                   BOULDER        CO     303   "
                         "555-0199     03-14-1992\r\n\r\n"));
    EXPECT_TRUE(contains(run.dir.read("BULL.SCR"),
                         esc("[32;40m") + "NIGHT OWL" + sp(19) + esc("[31;40m") + "BOULDER    "));
    EXPECT_FALSE(run.dir.exists("BULL#1.BBS"));

    // The line handed back: port closed, then DTR raised again; nothing sent after.
    const auto events = run.sim->record.line_events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "close");
    EXPECT_EQ(events.back().rfind("control:DTR", 0), 0u);
    EXPECT_TRUE(run.sim->record.dtr);
}

}  // namespace
}  // namespace kypran
