// The main menu and the add question: which answers lead where.
#include <gtest/gtest.h>

#include <memory>

#include "tests/harness.h"

namespace kypran {
namespace {

// A modem call from the title screen on, the caller typing all keys at once.
std::unique_ptr<test::Run> call(const std::string& keys) {
    auto run = std::make_unique<test::Run>("DOOR.CFG");
    run->dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run->dir.write("DOOR.SYS", test::door_sys());
    run->sim->caller_types(keys);
    // The whole call runs before the function returns, so the tests look at a finished record. The
    // keys must therefore lead all the way to Quit.
    run->start();
    return run;
}

long count(const std::string& text, const std::string& what) {
    long n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The colour and the 29 spaces belong to the match: the add question has a COMMAND prompt of its
// own, in another colour and column, which must not count as a menu.
const std::string kMenuPrompt = "\x1b[1;35;40m" + std::string(29, ' ') + "COMMAND ";
const std::string kQuestion = "DO YOU WANT TO ADD A BBS LISITNG ";
const std::string kViewHeads = "      DATE  POSTED   ";
const std::string kNameQuestion = " WHAT IS THE NAME OF THE BBS?  ";

TEST(ListingMenu, AnswersAreComparedWholeAndExactly) {
    struct Case {
        std::string answer, then;  // then: keys for whatever the answer opened
        // How often each screen is sent in the whole call. An answer the menu does not know only
        // draws the menu again, so menus is 2; "q" quits at the first menu and leaves the added Q
        // unread, so it is 1.
        long menus, views, questions;
    } cases[] = {
        {"V", "\r", 2, 1, 0}, {"v", "\r", 2, 1, 0},  {"A", "N\r", 2, 0, 1}, {"a", "n\r", 2, 0, 1},
        {"q", "", 1, 0, 0},   {"view", "", 2, 0, 0}, {"VV", "", 2, 0, 0},   {" V", "", 2, 0, 0},
        {"", "", 2, 0, 0},    {"Q ", "", 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("answer '" + c.answer + "'");
        auto run = call("\r\r" + c.answer + "\r" + c.then + "Q\r");
        EXPECT_EQ(run->door->ended_by, ExitKind::Normal);
        const std::string& sent = run->sim->record.sent;
        EXPECT_EQ(count(sent, kMenuPrompt), c.menus);
        EXPECT_EQ(count(sent, kViewHeads), c.views);
        EXPECT_EQ(count(sent, kQuestion), c.questions);
        EXPECT_EQ(count(sent, "THANKS FOR USING "), 1);
    }
}

TEST(ListingMenu, OnlyYesOrNoLeaveTheAddQuestion) {
    for (std::string answer : {"yes", "Y ", " y", "", "YY"}) {
        SCOPED_TRACE("answer '" + answer + "'");
        // The unknown answer repeats the question, then N returns to the menu, where Q quits: two
        // questions and two menus.
        auto run = call("\r\rA\r" + answer + "\rN\rQ\r");
        EXPECT_EQ(count(run->sim->record.sent, kQuestion), 2);
        EXPECT_EQ(count(run->sim->record.sent, kMenuPrompt), 2);
        EXPECT_EQ(count(run->sim->record.sent, kNameQuestion), 0);
    }
    for (std::string yes : {"Y", "y"}) {
        SCOPED_TRACE("answer " + yes);
        // The first return ends the yes and the next five are empty answers to the five data
        // questions. N then rejects the listing, one more return passes the continue prompt and Q
        // quits.
        auto run = call("\r\rA\r" + yes + "\r\r\r\r\r\rN\r\rQ\r");
        EXPECT_EQ(count(run->sim->record.sent, kQuestion), 1);
        EXPECT_EQ(count(run->sim->record.sent, kNameQuestion), 1);
        EXPECT_EQ(count(run->sim->record.sent, kMenuPrompt), 2);
    }
}

TEST(ListingMenu, StackedAnswersRunOnIntoTheDialogue) {
    auto run = std::make_unique<test::Run>("DOOR.CFG");
    run->dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run->dir.write("DOOR.SYS", test::door_sys());
    std::string at_name_question;
    run->sim->caller_types("\r\rA;Y\r");
    // The next wait after A;Y is the name question, with the Y already answered.
    run->sim->script.at_idle.push_back([&] {
        // Taken before any further key is typed, so the text ends exactly where the door began to
        // wait.
        at_name_question = run->sim->record.sent;
        run->sim->caller_types("\r\r\r\r\rN\r\rQ\r");
    });
    run->start();
    EXPECT_EQ(run->door->ended_by, ExitKind::Normal);
    EXPECT_EQ(count(at_name_question, kQuestion), 1);
    EXPECT_EQ(at_name_question.substr(at_name_question.size() - kNameQuestion.size()),
              kNameQuestion);
    // The stacked Y is echoed after the question's two-space prompt.
    EXPECT_EQ(count(at_name_question, "\x1b[1;32;40m ] " + std::string("  Y\r\n")), 1);
}

}  // namespace
}  // namespace kypran
