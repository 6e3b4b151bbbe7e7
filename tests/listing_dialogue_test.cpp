// The add-listing dialogue: stacked answers, the confirmation loop, storing
// and rejecting.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/harness.h"

namespace kypran {
namespace {

const std::string kDate = "03-14-1992";  // the simulated machine's day

// The run comes back set up but not started, so a test can still queue the caller's keys before it
// calls start.
std::unique_ptr<test::Run> modem_call() {
    auto run = std::make_unique<test::Run>("DOOR.CFG");
    run->dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run->dir.write("DOOR.SYS", test::door_sys());
    return run;
}

// The search resumes one character past each hit, so overlapping matches count too.
long count(const std::string& text, const std::string& what) {
    long n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(ListingDialogue, AStackedAnswerIsTheNextQuestionsAnswer) {
    test::Run run;
    run.sim->type_local("\r\rA\rY\rMY BOARD;DENVER\r");
    std::string city_row, state_row;
    run.sim->script.at_idle.push_back([&] {
        // Both rows are copied before more keys go in, so they show the dialogue as it stood once
        // DENVER had been taken as the city.
        city_row = run.screen().row_text(10);
        state_row = run.screen().row_text(13);
        run.sim->type_local("co\r303\r555-1234\rY\r\rQ\r");
    });
    run.start();
    ASSERT_EQ(run.door->ended_by, ExitKind::Normal);
    // The first wait after the name is at the state question.
    EXPECT_EQ(city_row.substr(0, 33), " WHAT CITY IS THE BBS IN?  DENVER");
    EXPECT_EQ(state_row.substr(0, 14), " WHAT STATE?  ");
    EXPECT_EQ(run.dir.read("BBS.DAT"), "MY BOARD" + std::string(17, ' ') + "DENVER" +
                                           std::string(5, ' ') + "CO303555-1234" + kDate);
}

TEST(ListingDialogue, TheConfirmationRepeatsUntilYesOrNo) {
    auto run = modem_call();
    // After the five data answers, "yes", " Y", the empty line and "YES" each bring the
    // confirmation back, and the single y ends it. That gives the five showings counted below.
    run->sim->caller_types("\r\rA\rY\rB\rC\rS\r1\r2\ryes\r Y\r\rYES\ry\r\rQ\r");
    run->start();
    ASSERT_EQ(run->door->ended_by, ExitKind::Normal);
    const std::string& sent = run->sim->record.sent;
    EXPECT_EQ(count(sent, "CONFIRMING DATA! "), 5);
    EXPECT_EQ(count(sent, " WHAT IS THE NAME OF THE BBS?  "), 1);
    // One record of 59 bytes: the refused answers stored nothing.
    EXPECT_EQ(run->dir.read("BBS.DAT").size(), 59u);
}

TEST(ListingDialogue, RejectingLeavesAnEmptyDatabaseAndNoBulletins) {
    auto run = modem_call();
    run->sim->caller_types("\r\rA\rY\rB\rC\rS\r1\r2\rn\r\rQ\r");
    run->start();
    ASSERT_EQ(run->door->ended_by, ExitKind::Normal);
    // The file exists although nothing was accepted, so its presence alone does not mean there are
    // listings.
    EXPECT_TRUE(run->dir.exists("BBS.DAT"));
    EXPECT_EQ(run->dir.read("BBS.DAT"), "");
    EXPECT_FALSE(run->dir.exists("BULL.BBS"));
    EXPECT_FALSE(run->dir.exists("BULL.SCR"));
    const std::string& sent = run->sim->record.sent;
    EXPECT_EQ(count(sent, "\x1b[1;31;40mNOT\x1b[1;37;40m BE PUT IN THE DATABASE! \r\n"), 1);
    EXPECT_EQ(count(sent, "WORKING !  "), 0);
}

TEST(ListingDialogue, TheRecordIsCountedWrittenAndFlushedUnderTheLockBeforeTheNextLine) {
    test::Run run;
    run.dir.write("BBS.DAT", std::string(59, 'x'));
    std::vector<FileOp> after_lock;
    bool locked = false;
    // Starts as true, so the final check passes only if a flush was seen and the screen was read
    // at that moment.
    bool shown_before_flush = true;
    run.sim->faults.file_fault = [&](long, FileOp op, std::string_view) {
        if (op == FileOp::Lock) locked = true;
        // The first lock itself is not listed, and the limit of four keeps later file work out of
        // the comparison.
        if (locked && after_lock.size() < 4) {
            if (op != FileOp::Lock) after_lock.push_back(op);
            if (op == FileOp::Flush) {
                shown_before_flush = run.screen_text().find("BBSLISTING") != std::string::npos;
            }
        }
        return 0;
    };
    run.sim->type_local("\r\rA\rY\rB\rC\rS\r1\r2\rY\r\rQ\r");
    run.start();
    ASSERT_EQ(run.door->ended_by, ExitKind::Normal);
    EXPECT_EQ(after_lock, (std::vector<FileOp>{FileOp::Length, FileOp::WriteBytes, FileOp::Flush,
                                               FileOp::Close}));
    EXPECT_FALSE(shown_before_flush);
    // The 59 seeded bytes plus one new record: the old record was kept and not overwritten.
    EXPECT_EQ(run.dir.read("BBS.DAT").size(), 118u);
}

}  // namespace
}  // namespace kypran
