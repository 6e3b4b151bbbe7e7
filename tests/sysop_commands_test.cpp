// The SysOp's command line: which words are the door's, usage errors, and the
// upkeep of BBS.DAT and the bulletins, racing a door's append included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <latch>
#include <new>
#include <sstream>
#include <thread>

#include "listing/bulletins.h"
#include "listing/listing_record.h"
#include "sysop/commands.h"
#include "tests/harness.h"

namespace kypran {
namespace {

// Gives the fixed-length bytes of one listing; the fields after the city are the same in each, so
// records built here differ only by name and city. Names of different lengths still give records
// of kRecordLength bytes, which the large-file test relies on when it cuts a file by offset.
std::string record(const std::string& name, const std::string& city = "SPRINGVALE") {
    return ListingRecord{name, city, "OH", "555", "555-0100", "03-14-1992"}.to_bytes();
}

// Whole records laid end to end are a valid database, so the tests write both the file before a
// command and the file expected after it as sums of these.
const std::string kFirst = record("FIRST BOARD");
const std::string kSecond = record("SECOND BOARD");
const std::string kThird = record("THIRD BOARD");

// A status without a value means that the command line was not a SysOp command and is left to the
// door; a number is the exit status of a command that ran or was refused.
struct Result {
    std::optional<int> status;
    std::string out, err;
};

// What the console commands were asked: "watch NODE PID" or "who".
std::vector<std::string> console_calls;

ConsoleCommands recording_console() {
    ConsoleCommands c;
    c.watch = [](std::int64_t node, std::int64_t pid, std::ostream& out, std::ostream&) {
        console_calls.push_back("watch " + std::to_string(node) + " " + std::to_string(pid));
        out << "watched\n";
        return 0;
    };
    c.who = [](std::ostream& out) {
        console_calls.push_back("who");
        out << "nobody\n";
        return 0;
    };
    return c;
}

// Takes the platform from the caller, so that a test can set faults or pauses on it first and run
// several commands on the same one. console_calls is emptied before each run and has no lock
// around it: only one thread at a time may call this.
Result sysop(Platform& p, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Result r;
    console_calls.clear();
    r.status = run_sysop_command(p, recording_console(), args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Each run gets a new simulated machine over the same folder, so nothing but the files themselves
// carries over from one command to the next.
Result sysop(const test::TempDir& dir, const std::vector<std::string>& args) {
    SimPlatform sim(dir.str());
    return sysop(sim, args);
}

// Every file but the bulletins' lock file, which stays once made.
std::vector<std::string> files_in(const test::TempDir& dir) {
    // Folders are named as well as the files in them: the bulletin fixture gives "out" and also
    // "out/ANSI.SCR".
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.path().filename() == "KYPRAN.LCK") continue;
        names.push_back(e.path().lexically_relative(dir.path()).string());
    }
    // The directory iterator promises no order; only sorted can two listings be compared as plain
    // vectors.
    std::sort(names.begin(), names.end());
    return names;
}

// A leading dash does not by itself make a word the SysOp's: "-" and "--rlogin" are left to the
// door, while "--frobnicate" in the next test is a usage error.
TEST(SysopCommandLine, DoorCommandLinesAreLeftToTheDoor) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"LOCAL"}, {"local"}, {"DOOR.CFG"}, {"/bbs/door one.cfg"}, {"-"}, {"--rlogin"}}) {
        test::TempDir dir;
        Result r = sysop(dir, args);
        EXPECT_FALSE(r.status.has_value()) << (args.empty() ? "(empty)" : args[0]);
        EXPECT_EQ(r.out + r.err, "");
    }
}

TEST(SysopCommandLine, BadCommandLinesAreUsageErrorsThatTouchNothing) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--frobnicate"},
             {"-x", "DOOR.CFG"},
             {"--help", "extra"},
             {"--list", "A.DAT", "B.DAT"},
             {"--delete"},
             {"--delete", "two"},
             {"--delete", "-1"},
             {"--delete", "1", "BBS.DAT", "extra"},
             {"--bulletins"},
             {"--list", "--list"},
             {"--list", "-x"},
             {"--delete", "1", "--list"},
             {"--watch", "x"},
             {"--watch", "1", "2"},
             {"--watch", "--who"},
             {"--who", "extra"},
         }) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        test::TempDir dir;
        Result r = sysop(dir, args);
        // The plain 2 pins the exit status a calling script sees. The next test compares with
        // kUsageError, and would still pass if that constant were given another value.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with the prefix without searching the rest. The same form is used for the prefix
        // checks further down.
        EXPECT_EQ(r.err.rfind("kypran: ", 0), 0u) << r.err;
        // A command that opened or created a file before it had checked all its arguments would
        // leave a trace here.
        EXPECT_TRUE(files_in(dir).empty());
        EXPECT_TRUE(console_calls.empty());
    }
}

TEST(SysopCommandLine, AnOptionAmongTheArgumentsIsNamedInTheError) {
    struct Case {
        std::vector<std::string> args;
        std::string first_line;
    };
    // The same slip gets a different message depending on where it stands: a command repeated is
    // "given twice", two different ones are "one command at a time", and "-1" after --delete is a
    // bad record number although "-x" after --list is an unknown option.
    for (const Case& c : std::vector<Case>{
             {{"--list", "--list"}, "kypran: --list given twice"},
             {{"--list", "-x"}, "kypran: unknown option '-x'"},
             {{"--bulletins", "DOOR.CFG", "--delete"},
              "kypran: one command at a time: "
              "--bulletins or --delete"},
             {{"--delete", "-1"}, "kypran: --delete: '-1' is not a record number (1, 2, ...)"},
             {{"--watch", "2.x"}, "kypran: use: kypran --watch [NODE]"},
             {{"--who", "2"}, "kypran: --who takes no arguments"},
         }) {
        test::TempDir dir;
        Result r = sysop(dir, c.args);
        EXPECT_EQ(r.status, kUsageError);
        // Only the first line is compared, so text after it may change freely. If there is no
        // newline, find gives npos and substr takes the whole message.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    }
}

TEST(SysopCommandLine, WatchAndWhoRunTheConsoleCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string call, out;
    };
    // A node left out is passed on as -1 and a pid left out as 0. "2.4242" is split at the dot
    // into node 2 and pid 4242; with "2.x", in the test above, the part after the dot is no number
    // and the command is refused.
    for (const Case& c : std::vector<Case>{
             {{"--watch"}, "watch -1 0", "watched\n"},
             {{"--watch", "2"}, "watch 2 0", "watched\n"},
             {{"--watch", "2.4242"}, "watch 2 4242", "watched\n"},
             {{"--who"}, "who", "nobody\n"},
         }) {
        test::TempDir dir;
        Result r = sysop(dir, c.args);
        EXPECT_EQ(r.status, 0);
        // The whole vector is compared, so a second call, or a call of the other command as well,
        // fails too.
        EXPECT_EQ(console_calls, std::vector<std::string>{c.call});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(SysopCommandLine, HelpAndVersionPrintAndTouchNothing) {
    // All four runs share this folder, so the one check at the end covers each of them.
    test::TempDir dir;
    for (const char* word : {"--help", "-h"}) {
        Result r = sysop(dir, {word});
        EXPECT_EQ(r.status, 0);
        for (const char* part : {"LOCAL", "DOORCFG", "KYPRAN_COM1", "stdio", "fd:N", "--list",
                                 "--delete N", "--bulletins DOORCFG", "F10"}) {
            EXPECT_NE(r.out.find(part), std::string::npos) << part;
        }
        EXPECT_EQ(r.err, "");
    }
    for (const char* word : {"--version", "-V"}) {
        Result r = sysop(dir, {word});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("KYPRAN 2.1  beta", 0), 0u) << r.out;
    }
    EXPECT_TRUE(files_in(dir).empty());
}

TEST(SysopList, ShowsEveryWholeRecordWithItsNumber) {
    test::TempDir dir;
    // Each byte that is escaped takes four columns, as \x1B. The 25 bytes of this name would need
    // 100; the column has 25, which is six escapes (24 columns) and the lone backslash. The state
    // column has two, too few for even one escape, so the backslash stands there alone.
    std::string junk =
        ListingRecord{std::string(25, '\x1b'), "CITY", "\x01\x02", "555", "555-0100", "03-14-1992"}
            .to_bytes();
    // The backslash in the city is itself shown as \x5C, so that a backslash in the data cannot be
    // taken for the start of an escape or for the mark of a cut field.
    dir.write("BBS.DAT", kFirst + record("ESC\x1b[2J\xe1", "ZU\\RICH") + junk + "PARTIAL");
    Result r = sysop(dir, {"--list"});
    // Listed, but the torn tail is the SysOp's to mend.
    EXPECT_EQ(r.status, 1);
    // Escaped bytes keep every column in place: a field too long to show
    // whole so is cut and ends in a lone backslash.
    EXPECT_EQ(r.out,
              "    #  BOARD NAME                 CITY         ST  AREA  NUMBER    POSTED\n"
              "    1  FIRST BOARD                SPRINGVALE   OH  555   555-0100  03-14-1992\n"
              "    2  ESC\\x1B[2J\\xE1             ZU\\x5CRICH   OH  555   555-0100  03-14-1992\n"
              "    3  \\x1B\\x1B\\x1B\\x1B\\x1B\\x1B\\  CITY         \\   555   555-0100  "
              "03-14-1992\n"
              "3 records in BBS.DAT\n");
    // 7 is the length of "PARTIAL". The three whole records before it are still listed and
    // counted; only the status and this message tell of the tail.
    EXPECT_NE(r.err.find("the last 7 bytes (after record 3) are not a whole record"),
              std::string::npos)
        << r.err;
}

TEST(SysopList, AMissingDatabaseIsAnErrorAndIsNotCreated) {
    test::TempDir dir;
    Result r = sysop(dir, {"--list", "NOPE.DAT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kypran: NOPE.DAT: cannot open: file not found (error 53)\n");
    EXPECT_TRUE(files_in(dir).empty());
}

TEST(SysopDelete, RemovesOneRecordAndKeepsTheOthersInOrder) {
    struct Case {
        const char* n;
        std::string left;
    } cases[] = {
        {"1", kSecond + kThird},
        {"2", kFirst + kThird},
        {"3", kFirst + kSecond},
    };
    // The first, a middle and the last record: the last needs nothing moved down, the other two
    // need every later record moved by one place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        test::TempDir dir;
        dir.write("LIST.DAT", kFirst + kSecond + kThird);
        Result r = sysop(dir, {"--delete", c.n, "LIST.DAT"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("LIST.DAT"), c.left);
        EXPECT_EQ(r.out.rfind(std::string("deleted record ") + c.n + " of 3: ", 0), 0u) << r.out;
    }
    // The only record of a file: zero bytes are left. No file is named on this command line, so it
    // also shows that BBS.DAT is the default.
    test::TempDir dir;
    dir.write("BBS.DAT", kFirst);
    EXPECT_EQ(sysop(dir, {"--delete", "1"}).status, 0);
    EXPECT_EQ(dir.read("BBS.DAT"), "");
}

TEST(SysopDelete, RefusesAndLeavesTheFileAsItWas) {
    struct Case {
        const char* what;
        std::string before;  // "-" for no file
        const char* n;
        std::string message;
    } cases[] = {
        {"past the last record", kFirst + kSecond, "3", "no record 3; it holds 2 records"},
        {"record 0", kFirst + kSecond, "0", "no record 0; it holds 2 records"},
        {"a number past any file", kFirst, "12345678901234567890", "it holds 1 record"},
        {"an empty file", "", "1", "no record 1; it holds 0 records"},
        {"a trailing partial record", kFirst + kSecond + "TORN", "1",
         "the last 4 bytes (after record 2) are not a whole record"},
        {"a file shorter than a record", "TORN", "1",
         "the last 4 bytes (after record 0) are not a whole record"},
        {"a missing file", "-", "1", "cannot open: file not found (error 53)"},
    };
    // Record 0 is a well-formed number that no record has, so it ends with status 1, where "-1" is
    // a usage error with status 2. The twenty-digit number is above the largest signed 64-bit
    // value, 9223372036854775807, and must be answered as one past the end instead of wrapping
    // round to a record that exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        if (c.before != "-") dir.write("BBS.DAT", c.before);
        Result r = sysop(dir, {"--delete", c.n});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.before == "-") {
            EXPECT_TRUE(files_in(dir).empty());
        } else {
            EXPECT_EQ(dir.read("BBS.DAT"), c.before);
        }
    }
}

// A door in its add dialogue holds BBS.DAT open: its append must land in the
// file the SysOp rewrote, right after the records that are left.
TEST(SysopDelete, ADoorHoldingTheFileOpenAppendsAfterTheRest) {
    test::Run run;
    run.dir.write("BBS.DAT", kFirst + kSecond + kThird);
    // Opened before the delete and kept open across it. If the delete wrote a new file and renamed
    // it over BBS.DAT, this handle would still point to the old one and the append would vanish
    // with it.
    int file = database::open(*run.door);
    EXPECT_EQ(sysop(run.dir, {"--delete", "2"}).status, 0);
    ListingRecord added = ListingRecord::from_bytes(record("ADDED BOARD"));
    database::append_record(*run.door, file, added);
    database::close(*run.door, file);
    // The append must find the end of the file when it writes, not when it was opened: the file
    // held three records then and holds two now. An offset remembered from the opening would put
    // the new record fourth, with a gap before it.
    EXPECT_EQ(run.dir.read("BBS.DAT"), kFirst + kThird + added.to_bytes());
}

TEST(SysopDelete, RacingADoorsAppendsLosesAndTearsNothing) {
    constexpr int kSeeds = 60;
    constexpr int kAppends = 80;
    // Three digits for every number, so that no name is part of another: without the zeros a
    // search for "SEED 6" would also be satisfied by "SEED 60".
    auto name = [](const char* kind, int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s %03d", kind, i);
        return std::string(buf);
    };
    test::TempDir dir;
    std::string seeds;
    for (int i = 1; i <= kSeeds; ++i)
        seeds += record(name("SEED", i));
    dir.write("BBS.DAT", seeds);

    // Holds each thread until the other has set up its machine too, so that neither is through its
    // work before the other begins.
    std::latch start(2);
    // Written by the deleter alone, as append_failed is by the door thread alone, and read here
    // only after both joins; that is why none of them needs a lock.
    std::vector<std::string> deleted;
    int delete_failures = 0;
    std::thread deleter([&] {
        SimPlatform sim(dir.str());
        sim.script.idle_real_ms = 1;
        sim.script.idle_seconds = 0;
        // A slow disk between reading the later records and writing them back:
        // the moment at which an unlocked delete would lose an append.
        sim.faults.file_fault = [](long, FileOp op, std::string_view) {
            if (op == FileOp::WriteBytes)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            return 0;
        };
        start.arrive_and_wait();
        // Appends land behind the seeds, so record 1 is a seed for as long as one is left. There
        // must be no more deletes than seeds: one further would take an appended record, and the
        // comparison at the end would fail.
        for (int i = 0; i < kSeeds; ++i) {
            Result r = sysop(sim, {"--delete", "1"});
            if (r.status != 0) ++delete_failures;
            // Kept for a failed delete as well, so there is one entry per run and the checks below
            // can index up to kSeeds - 1.
            deleted.push_back(r.out);
        }
    });
    bool append_failed = false;
    std::thread door([&] {
        SimPlatform sim(dir.str());
        // Real pauses that move no simulated time: however long the deletes
        // hold the lock on a slow machine, the lock's bound is never reached.
        sim.script.idle_real_ms = 1;
        sim.script.idle_seconds = 0;
        Door d(sim);
        start.arrive_and_wait();
        // An exception that left the thread's function would end the whole test program, so it is
        // turned into a flag that the test checks after the join.
        try {
            int file = database::open(d);
            for (int i = 1; i <= kAppends; ++i) {
                database::append_record(d, file,
                                        ListingRecord::from_bytes(record(name("ADDED", i))));
            }
            database::close(d, file);
        } catch (const PlatformError&) {
            append_failed = true;
        }
    });
    // Both joins come before the first ASSERT: that macro returns from the test when it fails, and
    // destroying a thread not yet joined ends the program.
    deleter.join();
    door.join();

    ASSERT_FALSE(append_failed);
    EXPECT_EQ(delete_failures, 0);
    // Each delete took the first record, so the seeds went in order and every append is left.
    for (int i = 1; i <= kSeeds; ++i) {
        EXPECT_NE(deleted[static_cast<std::size_t>(i - 1)].find(name("SEED", i)), std::string::npos)
            << deleted[static_cast<std::size_t>(i - 1)];
    }
    std::string expected;
    for (int i = 1; i <= kAppends; ++i)
        expected += record(name("ADDED", i));
    // One comparison of the whole file covers a lost append, a torn one, a doubled one, one out of
    // order and a seed that came back.
    EXPECT_EQ(dir.read("BBS.DAT"), expected);
}

class SysopBulletins : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(dir.path() / "out");
        // The lower-case record is there to show that names reach the bulletins with their case
        // kept.
        dir.write("BBS.DAT", kFirst + record("low case", "abc"));
        dir.write("TORN.DAT", kFirst + "PART");
        // Other names of the database.
        std::filesystem::create_symlink("../BBS.DAT", dir.path() / "out/LINK.BBS");
        // Known text in both bulletins beforehand, so that a refused command which had already
        // emptied or replaced one of them is found out.
        dir.write("out/ANSI.SCR", "old ansi");
        dir.write("out/PLAIN.BBS", "old plain");
    }
    void config(const std::string& ansi, const std::string& plain) {
        dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS", "NO", ansi, plain));
    }
    test::TempDir dir;
};

// The door's own make_bulletins, run in a folder of its own on a copy of the same database, makes
// the model; the command's files must match it byte for byte, though their names differ.
TEST_F(SysopBulletins, WritesTheFilesTheDoorWrites) {
    test::Run door;
    test::local_call(door);
    door.dir.write("BBS.DAT", dir.read("BBS.DAT"));
    door.sim->type_local("\r");
    door.go([&] { make_bulletins(*door.door); });

    config("out/ANSI.SCR", "out/PLAIN.BBS");
    Result r = sysop(dir, {"--bulletins", "DOOR.CFG"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote out/PLAIN.BBS and out/ANSI.SCR with 2 records from BBS.DAT\n");
    EXPECT_EQ(dir.read("out/PLAIN.BBS"), door.dir.read("BULL#1.BBS"));
    EXPECT_EQ(dir.read("out/ANSI.SCR"), door.dir.read("BULL#1.SCR"));
    // The two comparisons above would also hold if both sides changed the name in the same way;
    // this one ties the result to the text in the database.
    EXPECT_NE(dir.read("out/PLAIN.BBS").find("low case"), std::string::npos);
}

TEST_F(SysopBulletins, ABadConfigurationChangesNeitherBulletin) {
    // Paths must be compared by the file they reach, not by their spelling: "./BBS.DAT", a link to
    // the database and "out/../out/ANSI.SCR" would all get past a comparison of strings, and
    // writing the bulletin would then destroy the database or the other bulletin.
    struct Case {
        const char* what;
        std::string config;  // "-" for none
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"no such configuration",
         "-",
         {"--bulletins", "DOOR.CFG"},
         "DOOR.CFG: cannot open: file not found (error 53)"},
        {"fewer than seven lines",
         "A\r\nB\r\nC\r\nD\r\nE\r\n",
         {"--bulletins", "DOOR.CFG"},
         "DOOR.CFG: has 5 lines; a DoorConfig has seven"},
        {"an empty ANSI path",
         test::door_cfg("DOOR.SYS", "NO", "", "out/PLAIN.BBS"),
         {"--bulletins", "DOOR.CFG"},
         "line 6 (the ANSI bulletin's path) is empty"},
        {"the ANSI bulletin in a missing folder",
         test::door_cfg("DOOR.SYS", "NO", "gone/ANSI.SCR", "out/PLAIN.BBS"),
         {"--bulletins", "DOOR.CFG"},
         "gone/ANSI.SCR: cannot create: file not found (error 53)"},
        {"one path for both",
         test::door_cfg("DOOR.SYS", "NO", "out/PLAIN.BBS", "out/PLAIN.BBS"),
         {"--bulletins", "DOOR.CFG"},
         "lines 6 and 7 name the same bulletin"},
        {"no database",
         test::door_cfg("DOOR.SYS", "NO", "out/ANSI.SCR", "out/PLAIN.BBS"),
         {"--bulletins", "DOOR.CFG", "NONE.DAT"},
         "NONE.DAT: cannot open: file not found"},
        {"the database spelled another way",
         test::door_cfg("DOOR.SYS", "NO", "./BBS.DAT", "out/PLAIN.BBS"),
         {"--bulletins", "DOOR.CFG"},
         "a bulletin path names the database"},
        {"a link to the database",
         test::door_cfg("DOOR.SYS", "NO", "out/ANSI.SCR", "out/LINK.BBS"),
         {"--bulletins", "DOOR.CFG"},
         "a bulletin path names the database"},
        {"one bulletin spelled two ways",
         test::door_cfg("DOOR.SYS", "NO", "out/../out/ANSI.SCR", "out/ANSI.SCR"),
         {"--bulletins", "DOOR.CFG"},
         "lines 6 and 7 name the same bulletin"},
        {"a trailing partial record",
         test::door_cfg("DOOR.SYS", "NO", "out/ANSI.SCR", "out/PLAIN.BBS"),
         {"--bulletins", "DOOR.CFG", "TORN.DAT"},
         "the last 4 bytes (after record 1) are not a whole record"},
    };
    const std::string database = dir.read("BBS.DAT");
    const auto before = files_in(dir);
    // Where only one path is bad, as with the missing folder, the other bulletin must keep its old
    // text too, so a command may replace neither until it knows that it can make both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case without a configuration must not find the one before it. Removing a file that is
        // not there is no error, so the first case passes through here as well.
        std::filesystem::remove(dir.path() / "DOOR.CFG");
        if (c.config != "-") dir.write("DOOR.CFG", c.config);
        Result r = sysop(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(dir.read("out/ANSI.SCR"), "old ansi");
        EXPECT_EQ(dir.read("out/PLAIN.BBS"), "old plain");
        EXPECT_EQ(dir.read("BBS.DAT"), database);
        // Comparing the names finds a temporary or half-made file left behind. DOOR.CFG is taken
        // out of both lists because not every case has one.
        auto after = files_in(dir);
        std::erase(after, "DOOR.CFG");
        auto expected = before;
        std::erase(expected, "DOOR.CFG");
        EXPECT_EQ(after, expected);
    }
}

// A file far larger than one read: every command goes through it a chunk at
// a time, across the chunks' edges, and gets every record right.
TEST(SysopUpkeep, ALargeDatabaseIsStreamedWhole) {
    constexpr int kRecords = 100'000;
    auto name = [](int n) { return "BOARD " + std::to_string(n); };
    test::TempDir dir;
    std::string all;
    for (int n = 1; n <= kRecords; ++n)
        all += record(name(n));
    dir.write("BBS.DAT", all);

    Result list = sysop(dir, {"--list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // One line for each record, and two more for the heading and the total.
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), kRecords + 2);
    for (int n : {1, 1024, 1025, kRecords}) {
        std::string number = std::to_string(n);
        // The number stands right-aligned in five columns: 1024 gets one space before it, 100000
        // none. Without the min, 5 - 6 would wrap round in the unsigned type and ask for an
        // enormous string.
        std::string row =
            std::string(5 - std::min<std::size_t>(5, number.size()), ' ') + number + "  " + name(n);
        EXPECT_NE(list.out.find("\n" + row + " "), std::string::npos) << n;
    }
    EXPECT_NE(list.out.find("\n100000 records in BBS.DAT\n"), std::string::npos);

    Result del = sysop(dir, {"--delete", "2"});
    EXPECT_EQ(del.status, 0) << del.err;
    // Deleting record 2 moves all but the first record down by one length, so nearly the whole
    // file has to be read and written back at another offset.
    std::string left = all.substr(0, kRecordLength) + all.substr(2 * kRecordLength);
    // EXPECT_EQ would print both files, many thousands of records each, if they differed.
    EXPECT_TRUE(dir.read("BBS.DAT") == left);

    dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS", "NO", "B.SCR", "B.BBS"));
    Result bulletins = sysop(dir, {"--bulletins", "DOOR.CFG"});
    EXPECT_EQ(bulletins.status, 0) << bulletins.err;
    std::vector<ListingRecord> records;
    // The length of left is a whole number of records, so every slice is complete, the last one
    // included.
    for (std::size_t at = 0; at < left.size(); at += kRecordLength)
        records.push_back(
            ListingRecord::from_bytes(std::string_view(left).substr(at, kRecordLength)));
    // Every line gets its CR LF, the last one too, as in the files on disk.
    auto joined = [](const std::vector<Bytes>& lines) {
        std::string out;
        for (const Bytes& l : lines)
            out += l + "\r\n";
        return out;
    };
    // The expected text is built in memory from all the records at once, so the streamed bulletins
    // must come out the same as if they had never been cut into chunks.
    EXPECT_TRUE(dir.read("B.BBS") == joined(bulletin::plain_lines(kDoorVersion, records)));
    EXPECT_TRUE(dir.read("B.SCR") == joined(bulletin::ansi_lines(kDoorVersion, records)));
}

// Whatever goes wrong inside a command (here memory running out as the
// database is read), it ends with a message and status 1, its files closed:
// no lock held, no half-made bulletin left, BBS.DAT as it was.
TEST(SysopUpkeep, NoCommandEndsOnAnUncaughtException) {
    // The first element spells out its type because the bare braces after it give the compiler
    // nothing to deduce one from.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--list"}, {"--delete", "1"}, {"--bulletins", "DOOR.CFG"}}) {
        SCOPED_TRACE(args[0]);
        test::TempDir dir;
        dir.write("BBS.DAT", kFirst + kSecond);
        dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS", "NO", "B.SCR", "B.BBS"));
        SimPlatform sim(dir.str());
        // Thrown from inside a platform call, and not as a PlatformError: a command that caught
        // only the platform's own errors would let this one through to the test.
        sim.faults.file_fault = [](long, FileOp op, std::string_view) -> int {
            if (op == FileOp::ReadBytes) throw std::bad_alloc();
            return 0;
        };
        Result r = sysop(sim, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("kypran: " + args[0] + ": stopped: ", 0), 0u) << r.err;
        EXPECT_EQ(dir.read("BBS.DAT"), kFirst + kSecond);
        // The list is exact, so a temporary file left by any of the three commands fails it; the
        // lock file is passed over by files_in.
        EXPECT_EQ(files_in(dir), (std::vector<std::string>{"BBS.DAT", "DOOR.CFG"}));
    }
}

}  // namespace
}  // namespace kypran
