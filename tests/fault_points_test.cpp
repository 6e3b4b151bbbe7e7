// The Overview's whole call, run again and again with one fault at the next
// point each time: a failing file operation, a dropped carrier, F10, or the
// clock jumping past the caller's time. Every run must end through its exit
// with the line handed back and no listing or bulletin lost or torn; once
// the listing is stored, only a failing file may keep it from the bulletins.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>

#include "door/startup.h"
#include "tests/harness.h"

namespace kypran {
namespace {

// Drives one scripted call through the door under a single injected fault and judges what is left
// behind. The clean call runs without a fault, and its counters tell how many points of a kind
// there are. A test then repeats run_call with k from 1 to that count, and its arrange function
// hooks the simulated machine so that the fault strikes at event k. Runs share no folder or
// machine, so one cannot affect the next. The scheme relies on a run repeating the clean call
// exactly up to its fault.
const std::string kOldPlain = "OLD PLAIN BULLETIN\r\n";
const std::string kOldAnsi = "OLD ANSI BULLETIN\r\n";
// A finished bulletin closes with this line of 79 dashes, so finding it at the very end shows that
// the writing was not cut short.
const std::string kRule(79, '-');

// Builds one BBS.DAT record of 59 bytes: the name padded to 25, then 34 fixed bytes. The length
// must stay 59, because sound finds torn records by dividing by it.
std::string record(const std::string& name) {
    std::string r = name;
    r.resize(25, ' ');
    return r + "DENVER     CO303555-121201-02-1992";
}

const std::string kExisting = record("FIRST BOARD") + record("SECOND BOARD");
// The keys answer the door's prompts in order, so an added or dropped prompt shifts the answers
// after it. The board name is typed in small letters, but the bulletins are searched for NEW
// BOARD.
const std::string kCallerKeys = "\r\rA\rY\rnew board\rboulder\rco\r720\r555-0100\rY\r\rQ\r";

// Holds copies of what a run left, because its folder and machine are gone once run_call returns.
struct Outcome {
    ExitKind ended_by = ExitKind::None;
    bool ended = false;
    bool port_opened = false;
    bool dtr = false;
    std::string database, plain, ansi, log, sent;
    bool stray_files = false;
    long file_ops = 0, msr_reads = 0, steps = 0, clock_reads = 0;
};

Outcome run_call(const std::function<void(test::Run&)>& arrange) {
    test::Run run("DOOR.CFG");
    // The hooks go in before start-up, so that the door's first operations can be struck too.
    arrange(run);
    run.dir.write("DOOR.CFG",
                  test::door_cfg("DOOR.SYS", "NO", "BULL.SCR", "BULL.BBS", "Home Board"));
    run.dir.write("DOOR.SYS", test::door_sys("COM2:", "2400", "8", "Pat Caller", "60", "GR", "24"));
    run.dir.write("BBS.DAT", kExisting);
    run.dir.write("BULL.BBS", kOldPlain);
    run.dir.write("BULL.SCR", kOldAnsi);
    run.sim->caller_types(kCallerKeys);
    // An escaped exception is recorded as a failure and not passed on, so the Outcome is still
    // filled in and the remaining points are still tried.
    try {
        run.start();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the door did not end: " << e.what();
    } catch (const PlatformError& e) {
        ADD_FAILURE() << "platform error " << e.code << " escaped";
    }
    Outcome o;
    o.ended_by = run.door->ended_by;
    o.ended = run.ended;
    // rfind from position 0 can match only at the start, which makes this a prefix test. It is
    // needed because DTR is judged only for runs that got as far as opening the port.
    for (const auto& e : run.sim->record.line_events())
        o.port_opened |= e.rfind("open:", 0) == 0;
    o.dtr = run.sim->record.dtr;
    o.database = run.dir.read("BBS.DAT");
    o.plain = run.dir.read("BULL.BBS");
    o.ansi = run.dir.read("BULL.SCR");
    o.log = run.dir.read("DPERR.LOG");
    o.sent = run.sim->record.sent;
    for (const auto& entry : std::filesystem::directory_iterator(run.dir.path())) {
        o.stray_files |= entry.path().extension() == ".new";
    }
    o.file_ops = run.sim->record.file_ops;
    o.msr_reads = run.sim->record.msr_reads;
    o.steps = run.sim->record.steps;
    o.clock_reads = run.sim->record.clock_reads;
    return o;
}

// The size test must come first: with a shorter s the subtraction would wrap round and compare
// would throw.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What every run must leave behind, whatever ended it.
::testing::AssertionResult sound(const Outcome& o) {
    if (!o.ended) return ::testing::AssertionFailure() << "the door did not end";
    // 118 bytes are two records and 177 are three; 150 would leave 32 over and count as torn.
    if (o.database.size() % 59 != 0) return ::testing::AssertionFailure() << "torn BBS.DAT";
    // The old records must still stand at the front, byte for byte; a new one may follow them.
    if (o.database.compare(0, kExisting.size(), kExisting) != 0) {
        return ::testing::AssertionFailure() << "a stored listing was lost";
    }
    // Two states pass: the old bulletin untouched, or a new one written through to its closing
    // rule. The ANSI one below has a blank between the rule and the line end.
    if (o.plain != kOldPlain && !ends_with(o.plain, kRule + "\r\n")) {
        return ::testing::AssertionFailure() << "truncated plain bulletin";
    }
    if (o.ansi != kOldAnsi && !ends_with(o.ansi, kRule + " \r\n")) {
        return ::testing::AssertionFailure() << "truncated ANSI bulletin";
    }
    if (o.stray_files) return ::testing::AssertionFailure() << "a half-made bulletin was left";
    if (o.port_opened && !o.dtr) return ::testing::AssertionFailure() << "DTR left down";
    return ::testing::AssertionSuccess();
}

// Once the listing is stored, whatever ends the call, both bulletins are
// whole new ones that hold it.
::testing::AssertionResult bulletins_hold_the_stored_listing(const Outcome& o) {
    // An unchanged size means that no listing was stored, so the old bulletins may stay.
    if (o.database.size() == kExisting.size()) return ::testing::AssertionSuccess();
    const struct {
        const char* name;
        const std::string& text;
        std::string end;
    } bulletins[] = {{"plain", o.plain, kRule + "\r\n"}, {"ANSI", o.ansi, kRule + " \r\n"}};
    for (const auto& b : bulletins) {
        if (b.text.find("NEW BOARD") == std::string::npos || !ends_with(b.text, b.end)) {
            return ::testing::AssertionFailure()
                   << "the " << b.name << " bulletin lacks the stored listing";
        }
    }
    return ::testing::AssertionSuccess();
}

// The static makes the fault-free call run once, at first use, so the tests can share its counts
// in whatever order they run.
const Outcome& clean_call() {
    static const Outcome o = run_call([](test::Run&) {});
    return o;
}

TEST(FaultPoints, TheCleanCallStoresTheListing) {
    const Outcome& o = clean_call();
    ASSERT_EQ(o.ended_by, ExitKind::Normal);
    EXPECT_TRUE(sound(o));
    EXPECT_EQ(o.database.size(), 3u * 59);
    EXPECT_TRUE(o.log.empty());
}

TEST(FaultPoints, EveryFileOperationFailing) {
    const long points = clean_call().file_ops;
    int runs = 0, passed = 0;
    for (int code : {53, 57, 64, 70, 61}) {
        for (long k = 1; k <= points; ++k) {
            Outcome o = run_call([&](test::Run& run) {
                // n counts from 1, and returning 0 lets the operation go ahead. Operation k alone
                // fails, so later ones, such as those that write the error log, work again.
                run.sim->faults.file_fault = [&](long n, FileOp, std::string_view) {
                    return n == k ? code : 0;
                };
            });
            ++runs;
            // Before start-up has set the caller's time, the time check ends the handler.
            bool ok = sound(o) &&
                      (o.ended_by == ExitKind::RuntimeError || o.ended_by == ExitKind::TimeLimit);
            // The result must be 0, not merely found: the log has to open with the injected code,
            // as in "KYPRAN ERROR 53 at line".
            ok = ok && o.log.find("KYPRAN ERROR " + std::to_string(code) + " at line") == 0;
            EXPECT_TRUE(ok) << "code " << code << " at file operation " << k << ": "
                            << sound(o).message();
            passed += ok;
        }
    }
    std::cout << "file operation faults: " << points << " points x 5 codes, " << passed << " of "
              << runs << " runs pass\n";
}

TEST(FaultPoints, CarrierDroppingAtEveryStatusRead) {
    const long points = clean_call().msr_reads;
    int runs = 0, passed = 0;
    for (long k = 1; k <= points; ++k) {
        Outcome o = run_call([&](test::Run& run) {
            // Nothing raises the carrier again, so it stays down for the reads after k as well.
            run.sim->faults.on_msr_read = [&run, k](long n) {
                if (n == k) run.sim->script.lines.dcd = false;
            };
        });
        ++runs;
        bool ok =
            sound(o) && bulletins_hold_the_stored_listing(o) && o.ended_by == ExitKind::CarrierLost;
        EXPECT_TRUE(ok) << "carrier drop at read " << k << ": " << sound(o).message()
                        << bulletins_hold_the_stored_listing(o).message();
        passed += ok;
    }
    std::cout << "carrier drops: " << points << " points, " << passed << " of " << runs
              << " runs pass\n";
}

TEST(FaultPoints, SysopKeyAtEveryStep) {
    const long points = clean_call().steps;
    int runs = 0, passed = 0;
    for (long k = 1; k <= points; ++k) {
        // The hook sets these at the moment of the key press, and they are read after the run,
        // since the endings that are acceptable depend on what had been sent by then.
        bool before_title = false, leaving = false;
        Outcome o = run_call([&](test::Run& run) {
            run.sim->script.on_step = [&run, k, &before_title, &leaving](long n) {
                if (n != k) return;
                before_title = run.sim->record.sent.empty();
                leaving = run.sim->record.sent.find("Meeeooooowwwwww!") != std::string::npos;
                run.sim->press(TrappedKey::F10);
            };
        });
        ++runs;
        // F10 pressed before start-up switches the keys on is an ordinary key,
        // and one pressed while the line is being handed back waits for ever.
        // A farewell that fills the page stops at its pause prompt.
        bool farewell = o.sent.find("Sysop has requested") != std::string::npos;
        // A normal end passes only for a press before the title or during leaving, and inactivity
        // only if the farewell text went out. Otherwise F10 itself must have ended the call.
        bool ok = sound(o) && bulletins_hold_the_stored_listing(o) &&
                  (o.ended_by == ExitKind::SysopKey ||
                   ((before_title || leaving) && o.ended_by == ExitKind::Normal) ||
                   (farewell && o.ended_by == ExitKind::Inactivity));
        EXPECT_TRUE(ok) << "F10 at step " << k << ": " << sound(o).message()
                        << bulletins_hold_the_stored_listing(o).message() << " ended by "
                        << static_cast<int>(o.ended_by) << (before_title ? " before title" : "");
        passed += ok;
    }
    std::cout << "F10 presses: " << points << " steps, " << passed << " of " << runs
              << " runs pass\n";
}

TEST(FaultPoints, ClockJumpingPastTheLeaveTime) {
    const long points = clean_call().clock_reads;
    int runs = 0, passed = 0;
    for (long k = 1; k <= points; ++k) {
        bool before_title = false;
        Outcome o = run_call([&](test::Run& run) {
            run.sim->script.on_clock_read = [&run, k, &before_title](long n) {
                if (n != k) return;
                before_title = run.sim->record.sent.empty();
                // 61 minutes exceed the 60 that DOOR.SYS grants, so one jump is enough at whatever
                // point of the call it comes.
                run.sim->advance(61 * 60);
            };
        });
        ++runs;
        // A jump seen first by a waiting prompt ends it as inactivity; one
        // before the caller's time is set only moves the start.
        bool ok = sound(o) && bulletins_hold_the_stored_listing(o) &&
                  (o.ended_by == ExitKind::TimeLimit || o.ended_by == ExitKind::Inactivity ||
                   (before_title && o.ended_by == ExitKind::Normal));
        EXPECT_TRUE(ok) << "clock jump at reading " << k << ": " << sound(o).message()
                        << bulletins_hold_the_stored_listing(o).message();
        passed += ok;
    }
    std::cout << "clock jumps: " << points << " readings, " << passed << " of " << runs
              << " runs pass\n";
}

}  // namespace
}  // namespace kypran
