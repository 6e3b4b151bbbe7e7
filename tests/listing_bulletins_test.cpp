// The plain and the ANSI bulletin byte for byte, their paths, the progress
// dots, and what a failing file leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>

#include "door/output.h"
#include "listing/bulletins.h"
#include "tests/harness.h"

namespace kypran {
namespace {

const std::string kEsc = "\x1b";
// A database record is 59 bytes with no separators: name 25, city 11, state 2, area code 3, number
// 8, date 10. This one pads its name and city with spaces, so the tests see how short fields are
// laid out.
const std::string kFirst = "OLD BOARD                NEW YORK   NY212555-123401-02-1990";
// Every field here fills its width, so the name runs straight into the city and a cut that is off
// by one byte shows in the output. The letters in the area code and number must come through
// unchanged.
const std::string kSecond = "ABCDEFGHIJKLMNOPQRSTUVWXYSAN FRANCISCAabc555-abcd03-14-1992";
const std::string kHeads =
    "         BBSNAME                CITY       ST     AREA   NUMBER     DATE POSTED";
const std::string kRule(79, '-');

std::string sp(std::size_t n) {
    return std::string(n, ' ');
}

// The door's credit line, the last line but one, checked for its shape.
std::string credit_line_of(const std::string& bulletin, const std::string& prefix) {
    // The bulletin's last two bytes are its closing CR LF, at size - 2. Searching back from size -
    // 3 passes over that pair and finds the one that ends the line before the last.
    std::size_t end = bulletin.rfind("\r\n", bulletin.size() - 3);
    // The pair found from end - 1 closes the line above the credit, so two bytes past it the
    // credit line starts. This relies on at least one line standing above it.
    std::size_t at = bulletin.rfind("\r\n", end - 1) + 2;
    std::string line = bulletin.substr(at, end - at);
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    std::string credit = line.substr(prefix.size());
    // Without its colour prefix the credit is as wide as the 79-dash rule, with at least three
    // spaces at either side and some text between. The text itself is not compared, only handed
    // back, so that the caller can place it in the expected file.
    EXPECT_EQ(credit.size(), 79u);
    EXPECT_EQ(credit.substr(0, 3), "   ");
    EXPECT_EQ(credit.substr(credit.size() - 3), "   ");
    EXPECT_NE(credit.find_first_not_of(' '), std::string::npos);
    return credit;
}

// Each line gets its own CR LF, the last one too, so the result can be compared with a whole file.
std::string lines(std::initializer_list<std::string> ls) {
    std::string out;
    for (const std::string& l : ls) {
        out += l + "\r\n";
    }
    return out;
}

TEST(ListingBulletins, BothFilesByteForByte) {
    test::Run run;
    test::local_call(run);
    // The four bytes after the second record are too few to make a third. Neither bulletin may
    // show them, and no dot may be counted for them.
    run.dir.write("BBS.DAT", kFirst + kSecond + "PART");
    // Typed ahead for the "Press [ENTER]" prompt that closes the screen.
    run.sim->type_local("\r");
    make_bulletins(*run.door);

    std::string plain = run.dir.read("BULL#1.BBS");
    std::string credit = credit_line_of(plain, "");
    EXPECT_EQ(plain, lines({"", "", sp(30) + "VANDREL LISITINGS", sp(37) + "v 2.1  beta", kRule,
                            kHeads, kRule, "",
                            "OLD BOARD                   NEW YORK       NY     212   555-1234     "
                            "01-02-1990",
                            "ABCDEFGHIJKLMNOPQRSTUVWXY   SAN FRANCIS    CA     abc   555-abcd     "
                            "03-14-1992",
                            "", kRule, credit, kRule}));
    EXPECT_EQ(plain.find(kEsc), std::string::npos);

    const std::string white = kEsc + "[37;40m";
    std::string ansi = run.dir.read("BULL#1.SCR");
    // The ANSI file's credit carries a white-on-blue prefix. With that taken off, the text must
    // equal the plain file's.
    EXPECT_EQ(credit_line_of(ansi, kEsc + "[37;44m"), credit);
    // Builds the expected ANSI line by cutting the record at offsets 0, 25, 36, 38, 41 and 49.
    // Each field gets a colour of its own, and the gaps between them are 3, 4, 5, 3 and 5 spaces,
    // as in the plain file.
    auto record = [&](const std::string& r) {
        return kEsc + "[32;40m" + r.substr(0, 25) + "   " + kEsc + "[31;40m" + r.substr(25, 11) +
               "    " + kEsc + "[34;40m" + r.substr(36, 2) + "     " + kEsc + "[36;40m" +
               r.substr(38, 3) + "   " + kEsc + "[35;40m" + r.substr(41, 8) + "     " + kEsc +
               "[33;40m" + r.substr(49, 10);
    };
    // 59 bytes of data and 20 spaces make the 79 visible columns; six colour strings of 8 bytes
    // add 48, which gives 127.
    EXPECT_EQ(record(kSecond).size(), 127u);
    EXPECT_EQ(
        ansi,
        lines({white, white, kEsc + "[2J" + kEsc + "[32;40m" + sp(30) + "VANDREL LISITINGS",
               kEsc + "[37;33m" + sp(37) + "v " + kEsc + "[1;35;40m2.1  beta", white + kRule,
               kEsc + "[33;41m" + kHeads, white + kRule, white, record(kFirst), record(kSecond),
               white, white + kRule, kEsc + "[37;44m" + credit, white + kRule + " "}));

    // The whole-bulletin builders give the same files.
    std::vector<ListingRecord> records = {ListingRecord::from_bytes(kFirst),
                                          ListingRecord::from_bytes(kSecond)};
    // The builders return lines without their ends, so CR LF is added after each before comparing
    // with what the door wrote to disk.
    auto joined = [](const std::vector<Bytes>& ls) {
        std::string out;
        for (const Bytes& l : ls)
            out += l + "\r\n";
        return out;
    };
    EXPECT_EQ(joined(bulletin::plain_lines("2.1  beta", records)), plain);
    EXPECT_EQ(joined(bulletin::ansi_lines("2.1  beta", records)), ansi);

    // A dot per record and bulletin, on the line left open, then the closing lines.
    const Screen& s = run.screen();
    // Two records in each of two bulletins make four dots. The blank after them shows that the
    // partial record added none.
    EXPECT_EQ(s.row_text(1).substr(0, 5), ".... ");
    // Colour 14 is the yellow of the 16-colour text palette.
    for (int c = 1; c <= 4; ++c) {
        EXPECT_EQ(s.cell(1, c).fg, 14);
    }
    const char* closing[] = {"", "OK!   DATABASE UPDATED  AND  BULLETINS MADE  !",
                             "", "DONE !",
                             "", "Press [ENTER] to continue..."};
    for (int row = 2; row <= 7; ++row) {
        std::string text = s.row_text(row);
        // Trailing blanks of the screen row are cut off before comparing. On an all-blank row
        // find_last_not_of gives npos, and npos + 1 wraps to 0, so the text becomes empty and
        // matches the "" entries.
        EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), closing[row - 2]);
    }
}

TEST(ListingBulletins, RecordLinesMatchTheirWidths) {
    ListingRecord r = ListingRecord::from_bytes(kSecond);
    // Fields of 25, 11, 2, 3, 8 and 10 and gaps of 3, 4, 5, 3 and 5 add up to 79, the width of the
    // headings and the rule. The ANSI line has the same columns plus its colour bytes.
    EXPECT_EQ(bulletin::plain_record_line(r).size(), 79u);
    EXPECT_EQ(bulletin::ansi_record_line(r).size(), 127u);
    EXPECT_EQ(kHeads.size(), 79u);
}

TEST(ListingBulletins, TheWordLocalChoosesTheDefaultNames) {
    struct Case {
        std::string command_line, plain, ansi;
    } cases[] = {
        {"LOCAL", "BULL#1.BBS", "BULL#1.SCR"},
        // Local because of the drop file, not the command line: configured paths.
        {"DOOR.CFG", "P.BBS", "A.SCR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_line);
        test::Run run;
        test::local_call(run);
        run.state().command_line = c.command_line;
        // Both paths are set in both cases, so the LOCAL case shows that the word overrides
        // configured names and not merely that it fills in empty ones.
        run.state().plain_bulletin_path = "P.BBS";
        run.state().ansi_bulletin_path = "A.SCR";
        run.dir.write("BBS.DAT", kFirst);
        run.sim->type_local("\r");
        make_bulletins(*run.door);
        EXPECT_NE(run.dir.read(c.plain).find("OLD BOARD"), std::string::npos);
        EXPECT_NE(run.dir.read(c.ansi).find(kEsc + "[32;40mOLD BOARD"), std::string::npos);
        // Counting the whole folder also catches a bulletin written under the other pair of names
        // and a working file left behind.
        std::size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(run.dir.path())) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, 4u);  // BBS.DAT, the two bulletins and their folder's lock file
    }
}

// --- failures ---

const std::string kAddKeys = "\r\rA\rY\rNEW\rCITY\rST\r303\r555-1234\rY\r\rQ\r";

// What a finished run left on disk, read back so that one failure can be checked against all the
// files at once.
struct Outcome {
    std::string database, plain, ansi, log;
    std::size_t stray_files = 0;  // anything but the files the door keeps
};

Outcome outcome(test::Run& run, const std::string& plain, const std::string& ansi) {
    Outcome o{run.dir.read("BBS.DAT"), run.dir.read(plain), run.dir.read(ansi),
              run.dir.read("DPERR.LOG")};
    for (const auto& e : std::filesystem::directory_iterator(run.dir.path())) {
        std::string name = e.path().filename().string();
        // Names on this list are expected to stay, KYPRAN.LCK being the lock file, and folders are
        // passed over. Whatever else is found, such as a half-written replacement, counts as
        // stray.
        if (name != "BBS.DAT" && name != plain && name != ansi && name != "DPERR.LOG" &&
            name != "CALLS.LOG" && name != "DOOR.CFG" && name != "DOOR.SYS" &&
            name != "KYPRAN.LCK" && !e.is_directory()) {
            ++o.stray_files;
        }
    }
    return o;
}

// A SysOp may link a bulletin into the board's own folder: the new bulletin
// goes where the link points, the link stays, and the file keeps its mode.
TEST(ListingBulletins, ALinkedBulletinIsReplacedWhereItPoints) {
    namespace fs = std::filesystem;
    test::Run run;
    test::local_call(run);
    run.dir.write("BBS.DAT", kFirst);
    fs::create_directory(run.dir.path() / "board");
    run.dir.write("board/PLAIN.TXT", "OLD");
    // A mode set on purpose, so that the check below can tell a kept mode from one given to a
    // newly created file.
    fs::permissions(run.dir.path() / "board/PLAIN.TXT", fs::perms(0640));
    // The link's target is relative, so it has to be resolved from the folder that holds the link.
    fs::create_symlink("board/PLAIN.TXT", run.dir.path() / "BULL#1.BBS");
    run.sim->type_local("\r");
    make_bulletins(*run.door);

    EXPECT_TRUE(fs::is_symlink(run.dir.path() / "BULL#1.BBS"));
    std::string plain = run.dir.read("board/PLAIN.TXT");
    EXPECT_NE(plain.find("OLD BOARD"), std::string::npos);
    EXPECT_EQ(fs::status(run.dir.path() / "board/PLAIN.TXT").permissions(), fs::perms(0640));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(run.dir.path() / "board"), fs::directory_iterator()),
        2);  // the bulletin and the turn's lock file
}

TEST(ListingBulletins, AFailingFileEndsTheDoorAndLeavesNothingHalfWritten) {
    using Fault = std::function<int(FileOp, std::string_view)>;
    // Fails the n-th operation of a kind after a file of the given name is opened.
    auto after_open = [](std::string name, FileOp kind, int n, int code) {
        // -1 means the named file has not been met yet, and operations are not counted until it
        // is. The counter is shared because std::function copies the lambda, and all copies must
        // go on with the same count.
        auto seen = std::make_shared<int>(-1);
        return Fault([=](FileOp op, std::string_view path) {
            // Any operation that reports this name sets the count back to 0. With kind WriteLine
            // and n 10, the first nine lines after it pass and the tenth gets the error code;
            // later ones pass again, as the count is then beyond n.
            if (path == name) *seen = 0;
            if (*seen >= 0 && op == kind && ++*seen == n) return code;
            return 0;
        });
    };
    // The record that kAddKeys enters, as it must be stored. The keys hold no date, so the door
    // supplies the 03-14-1992.
    const std::string added = "NEW                      CITY       ST303555-123403-14-1992";
    struct Case {
        const char* what;
        Fault fault;
        int code;
        // How far the door got before the fault. The record is stored first, then the plain
        // bulletin is written, then the ANSI one, so plain_new is true only where the ANSI file
        // fails. A failed flush still leaves the record in BBS.DAT, because the write before it
        // had gone through.
        bool record_stored, plain_new;
    } cases[] = {
        {"disk full in the middle of the ANSI bulletin",
         after_open("BULL#1.SCR", FileOp::WriteLine, 10, code::kDiskFull), 61, true, true},
        {"the plain bulletin fails as it is closed",
         after_open("BULL#1.BBS", FileOp::Close, 2, code::kDeviceIo), 57, true, false},
        {"the record cannot be written", after_open("BBS.DAT", FileOp::WriteBytes, 1, 61), 61,
         false, false},
        {"the record cannot be flushed", after_open("BBS.DAT", FileOp::Flush, 1, 57), 57, true,
         false},
        {"BBS.DAT is held by another program",
         after_open("BBS.DAT", FileOp::OpenRecords, 1, code::kPermissionDenied), 70, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Run run;
        run.dir.write("BBS.DAT", kFirst);
        run.dir.write("BULL#1.BBS", "OLD PLAIN\r\n");
        run.dir.write("BULL#1.SCR", "OLD ANSI\r\n");
        run.sim->faults.file_fault = [&](long, FileOp op, std::string_view path) {
            return c.fault(op, path);
        };
        run.sim->type_local(kAddKeys);
        run.start();
        EXPECT_EQ(run.door->ended_by, ExitKind::RuntimeError);
        Outcome o = outcome(run, "BULL#1.BBS", "BULL#1.SCR");
        EXPECT_EQ(o.database, c.record_stored ? kFirst + added : kFirst);
        // The last 81 bytes are the closing rule of 79 dashes and its CR LF. Finding them there
        // shows that the new plain bulletin was written to its end.
        if (c.plain_new) {
            EXPECT_EQ(o.plain.substr(o.plain.size() - 81), kRule + "\r\n");
        } else {
            EXPECT_EQ(o.plain, "OLD PLAIN\r\n");
        }
        // The old ANSI file must survive every case, even the one that fails at its tenth line:
        // new text does not reach the real name until the bulletin is complete.
        EXPECT_EQ(o.ansi, "OLD ANSI\r\n");
        EXPECT_EQ(o.stray_files, 0u);
        // find() returning 0 means that the log begins with this entry, not merely that it holds
        // it somewhere.
        EXPECT_EQ(o.log.find("KYPRAN ERROR " + std::to_string(c.code) + " at line 9 on "), 0u)
            << o.log;
        // Reported once: a bulletin that failed is not tried again on the way out.
        EXPECT_EQ(std::count(o.log.begin(), o.log.end(), '\n'), 1) << o.log;
    }
}

TEST(ListingBulletins, AnUnusableConfiguredPathEndsTheDoor) {
    struct Case {
        const char* what;
        std::string plain_path;
        int code;
    } cases[] = {
        {"empty path", "", code::kBadFileName},
        {"missing directory", "NODIR/B.BBS", code::kFileNotFound},
        {"a directory", "ADIR", code::kPathFileAccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = std::make_unique<test::Run>("DOOR.CFG");
        std::filesystem::create_directory(run->dir.path() / "ADIR");
        run->dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS", "NO", "B.SCR", c.plain_path));
        run->dir.write("DOOR.SYS", test::door_sys());
        run->sim->caller_types(kAddKeys);
        run->start();
        EXPECT_EQ(run->door->ended_by, ExitKind::RuntimeError);
        // No database was written beforehand, so 59 bytes are exactly the one listing added. It is
        // stored before the bulletin path is tried.
        EXPECT_EQ(run->dir.read("BBS.DAT").size(), 59u);
        // The ANSI path is usable here, but the plain bulletin comes first and its failure ends
        // the door before the ANSI file is created.
        EXPECT_FALSE(run->dir.exists("B.SCR"));
        EXPECT_EQ(run->dir.read("DPERR.LOG")
                      .find("KYPRAN ERROR " + std::to_string(c.code) + " at line 9 on "),
                  0u);
        // The door ends with DTR still raised, even after a run-time error, so ending does not
        // hang up on the caller.
        EXPECT_TRUE(run->sim->record.dtr);
    }
}

// Either bulletin path naming BBS.DAT, as written or through a link, would
// replace the listings with bulletin text: the door stops at the bulletin
// step with the listing stored, BBS.DAT as it was, and neither bulletin begun.
TEST(ListingBulletins, ABulletinPathNamingTheDatabaseIsRefused) {
    namespace fs = std::filesystem;
    const std::string added = "NEW                      CITY       ST303555-123403-14-1992";
    struct Case {
        const char* what;
        std::string ansi_path, plain_path;
    } cases[] = {
        {"the plain path is BBS.DAT", "B.SCR", "BBS.DAT"},
        {"the ANSI path is BBS.DAT, spelled another way", "./SUB/../BBS.DAT", "B.BBS"},
        {"the plain path is a symbolic link to it", "B.SCR", "LINKED.BBS"},
        {"the ANSI path is a hard link to it", "HARD.SCR", "B.BBS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = std::make_unique<test::Run>("DOOR.CFG");
        run->dir.write("BBS.DAT", kFirst);
        // SUB has to exist, or the path "./SUB/../BBS.DAT" could not be followed on a POSIX
        // system.
        fs::create_directory(run->dir.path() / "SUB");
        fs::create_symlink("BBS.DAT", run->dir.path() / "LINKED.BBS");
        // A hard link is a second name for the same file, with no link to resolve. Comparing
        // names, even resolved ones, would miss it; the identity of the file has to be compared.
        fs::create_hard_link(run->dir.path() / "BBS.DAT", run->dir.path() / "HARD.SCR");
        run->dir.write("B.BBS", "OLD PLAIN\r\n");
        run->dir.write("B.SCR", "OLD ANSI\r\n");
        run->dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS", "NO", c.ansi_path, c.plain_path));
        run->dir.write("DOOR.SYS", test::door_sys());
        run->sim->caller_types(kAddKeys);
        run->start();
        EXPECT_EQ(run->door->ended_by, ExitKind::RuntimeError);
        Outcome o = outcome(*run, "B.BBS", "B.SCR");
        EXPECT_EQ(o.database, kFirst + added);
        // B.BBS is the configured plain path in the cases where the ANSI path is the bad one. Its
        // old text must remain, so both paths have to be checked before the first bulletin is
        // written.
        EXPECT_EQ(o.plain, "OLD PLAIN\r\n");
        EXPECT_EQ(o.ansi, "OLD ANSI\r\n");
        EXPECT_EQ(o.log.find("KYPRAN ERROR 75 at line 9 on "), 0u) << o.log;
        EXPECT_TRUE(run->sim->record.dtr);
    }
}

// A call that ends once the listing is stored, by whatever ends it, still
// leaves both bulletins whole with the listing: the door writes them before it
// hands the line back, and the caller is sent no dot more.
TEST(ListingBulletins, ACallThatEndsAfterTheStoreStillRewritesBoth) {
    constexpr int kSeeds = 20;
    std::string seeds;
    std::vector<ListingRecord> records;
    for (int i = 1; i <= kSeeds; ++i) {
        std::string r = "BOARD " + std::to_string(i);
        // Padded to the 25 bytes of the name field; with the 34 bytes that follow, each seed is a
        // full 59-byte record.
        r.resize(25, ' ');
        seeds += r + "DENVER     CO303555-121201-02-1992";
        records.push_back(ListingRecord::from_bytes(seeds.substr(seeds.size() - 59)));
    }
    const std::string added = "NEW                      CITY       ST303555-123403-14-1992";
    // The new listing goes to the end of the database, so it is also the last record in both
    // expected bulletins.
    records.push_back(ListingRecord::from_bytes(added));
    auto joined = [](const std::vector<Bytes>& ls) {
        std::string out;
        for (const Bytes& l : ls)
            out += l + "\r\n";
        return out;
    };
    // The expected files are built from all 21 records, so a bulletin cut short when the call
    // ended cannot match.
    const std::string plain = joined(bulletin::plain_lines(kDoorVersion, records));
    const std::string ansi = joined(bulletin::ansi_lines(kDoorVersion, records));

    struct Case {
        const char* what;
        std::string bulletin;  // the one being written when the call ends
        int line;              // at its line written
        std::function<void(test::Run&)> end;
        ExitKind ended_by;
        std::string last_words;  // the exit's last text to the caller, if any
    } cases[] = {
        {"the carrier drops", "BULL.BBS", 10, [](test::Run& r) { r.sim->script.lines.dcd = false; },
         ExitKind::CarrierLost, ""},
        {"a signal", "BULL.SCR", 12, [](test::Run& r) { r.sim->faults.hangup = true; },
         ExitKind::CarrierLost, ""},
        {"the SysOp's F10", "BULL.BBS", 10, [](test::Run& r) { r.sim->press(TrappedKey::F10); },
         ExitKind::SysopKey, "Please Wait \xaf\r\n"},
        {"the caller's time running out", "BULL.SCR", 10,
         [](test::Run& r) { r.sim->advance(61 * 60); }, ExitKind::TimeLimit,
         "TIME LIMIT EXCEEDED!\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = std::make_unique<test::Run>("DOOR.CFG");
        run->dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
        run->dir.write("DOOR.SYS", test::door_sys());
        run->dir.write("BBS.DAT", seeds);
        run->dir.write("BULL.BBS", "OLD PLAIN\r\n");
        run->dir.write("BULL.SCR", "OLD ANSI\r\n");
        bool in_bulletin = false, ended = false, file_closed_after_line = false;
        int lines = 0;
        run->sim->faults.file_fault = [&](long, FileOp op, std::string_view path) {
            // Each replacement that is opened switches this on or off, so only lines of the
            // bulletin named in the case are counted. The call is then ended from within the write
            // of line c.line, while that file is still open.
            if (op == FileOp::OpenReplacement) in_bulletin = path == c.bulletin;
            if (op == FileOp::WriteLine && in_bulletin && ++lines == c.line && !ended) {
                ended = true;
                c.end(*run);
            }
            // Looks, at each file operation, whether the line has already been closed. A file
            // closed after that would mean the door gave the line back while it was still writing.
            for (const std::string& e : run->sim->record.line_events())
                file_closed_after_line |= op == FileOp::Close && e == "close";
            return 0;
        };
        run->sim->caller_types(kAddKeys);
        run->start();
        // If the chosen line was never reached, the call was not cut short and the checks below
        // would prove nothing.
        ASSERT_TRUE(ended);
        EXPECT_EQ(run->door->ended_by, c.ended_by);
        Outcome o = outcome(*run, "BULL.BBS", "BULL.SCR");
        EXPECT_EQ(o.database, seeds + added);
        EXPECT_EQ(o.plain, plain);
        EXPECT_EQ(o.ansi, ansi);
        EXPECT_EQ(o.stray_files, 0u);
        EXPECT_EQ(o.log, "");
        EXPECT_FALSE(file_closed_after_line);
        EXPECT_TRUE(run->sim->record.dtr);

        // A dot goes with each record read (the one read after the end is
        // the last); nothing follows the exit's own words.
        const std::string& sent = run->sim->record.sent;
        std::size_t working = sent.find("WORKING !  ");
        ASSERT_NE(working, std::string::npos);
        int read = c.line - 8 + (c.bulletin == "BULL.SCR" ? kSeeds + 1 : 0);
        // Counted from "WORKING !  " on, so that full stops in earlier text do not matter. It is
        // an upper limit because fewer dots may have reached the caller before the call ended.
        EXPECT_LE(std::count(sent.begin() + working, sent.end(), '.'), read + 1);
        if (!c.last_words.empty()) {
            EXPECT_EQ(sent.substr(sent.size() - c.last_words.size()), c.last_words);
        }
    }
}

// The bulletins written after the call has ended fail like any others: the
// failure goes to DPERR.LOG, the one that failed stays as it was, and the door
// still ends as the call did.
TEST(ListingBulletins, ABulletinFailingAfterTheCallEndedIsLogged) {
    auto run = std::make_unique<test::Run>("DOOR.CFG");
    run->dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run->dir.write("DOOR.SYS", test::door_sys());
    run->dir.write("BBS.DAT", kFirst + kSecond);
    run->dir.write("BULL.BBS", "OLD PLAIN\r\n");
    run->dir.write("BULL.SCR", "OLD ANSI\r\n");
    // The file opened last. It is noted at each open because the fault at a line write has to know
    // which file that line belongs to.
    std::string writing;
    run->sim->faults.file_fault = [&](long, FileOp op, std::string_view path) {
        // Opens for append count too. Otherwise a line appended to another file after the ANSI
        // bulletin failed would still be taken for one of BULL.SCR's and fail as well.
        if (op == FileOp::OpenReplacement || op == FileOp::OpenAppend) writing = path;
        if (op != FileOp::WriteLine) return 0;
        // The carrier drops at the plain bulletin's first line, so the call is over before the
        // ANSI bulletin meets its full disk.
        if (writing == "BULL.BBS") run->sim->script.lines.dcd = false;
        return writing == "BULL.SCR" ? code::kDiskFull : 0;
    };
    run->sim->caller_types(kAddKeys);
    run->start();
    // The lost carrier came first and stays the reason for ending; the later disk error is only
    // logged.
    EXPECT_EQ(run->door->ended_by, ExitKind::CarrierLost);
    Outcome o = outcome(*run, "BULL.BBS", "BULL.SCR");
    // The name is padded to 25 and followed by the gap of 3, as in any plain record line, so the
    // plain bulletin was still written with the new listing after the carrier dropped.
    EXPECT_NE(o.plain.find("NEW                         CITY"), std::string::npos);
    EXPECT_EQ(o.ansi, "OLD ANSI\r\n");
    EXPECT_EQ(o.stray_files, 0u);
    EXPECT_EQ(o.log.find("KYPRAN ERROR 61 at line 9 on "), 0u) << o.log;
    EXPECT_EQ(std::count(o.log.begin(), o.log.end(), '\n'), 1) << o.log;
    EXPECT_TRUE(run->sim->record.dtr);
}

}  // namespace
}  // namespace kypran
