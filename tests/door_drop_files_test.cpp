// DOOR.SYS, DORINFOn.DEF and CHAIN.TXT read into the call: good files, their
// names in any letter case, and the files start-up refuses as it does a
// short DOOR32.SYS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/dropfiles/chain_txt.h"
#include "door/dropfiles/door_sys.h"
#include "door/dropfiles/dorinfo.h"
#include "door/startup.h"
#include "tests/harness.h"

namespace kypran {
namespace {

// Line n of a list of lines, 1 first; "=" keeps the line as it was.
std::vector<Bytes> changed(std::vector<Bytes> lines, const std::vector<Bytes>& changes) {
    for (std::size_t i = 0; i < changes.size() && i < lines.size(); ++i) {
        if (changes[i] != "=") lines[i] = changes[i];
    }
    return lines;
}

// board, SysOp first and last, port, speed, networked, first and last name,
// city, graphics, security, minutes
std::vector<Bytes> dorinfo(const std::vector<Bytes>& changes = {}) {
    // Twelve lines, the fewest start-up accepts: the refusal test below cuts this list to eleven
    // and expects error 62.
    return changed({"Harbour Light", "Ann", "Sysop", "COM2", "2400 BAUD,N,8,1", "0", "RENEE",
                    "MARCHAL", "Lyon", "1", "30", "45"},
                   changes);
}

// user number, alias, real name, callsign, age, sex, gold, last date,
// width, length, security, co-SysOp, SysOp, ANSI, remote, seconds, gfiles,
// data, log, speed, port
std::vector<Bytes> chain(const std::vector<Bytes>& changes = {}) {
    // Twenty-one lines, the last being the port number. The time left is in seconds, so 2730.5 is
    // expected as 45 whole minutes.
    return changed({"7",      "renny",    "Renee Marchal",
                    "",       "30",       "F",
                    "0",      "03/14/92", "80",
                    "25",     "30",       "0",
                    "0",      "1",        "1",
                    "2730.5", "gfiles",   "data",
                    "log",    "9600",     "1"},
                   changes);
}

// Each line gets its CR LF, the last one too, so an empty last line still counts as a line in the
// file.
Bytes joined(const std::vector<Bytes>& lines) {
    Bytes text;
    for (const Bytes& l : lines)
        text += l + "\r\n";
    return text;
}

// Meant for cutting a list short: an n above the list's size would add empty lines instead.
std::vector<Bytes> first(std::vector<Bytes> lines, std::size_t n) {
    lines.resize(n);
    return lines;
}

// The cases fill this by position, so the order of the fields is part of every table below.
// Changing it would shift values without an error where neighbouring types convert.
struct Want {
    CallLine line;
    Bytes port;
    double speed;
    int bits, node;
    Bytes name;
    double minutes;
    CallColor color;
    double length;
};

// The checks don't stop at the first difference, so one run shows each field that is wrong, with
// the name of its case. The doubles are compared exactly, which works because the expected values,
// such as 21.5, have exact binary forms.
void expect_call(const Call& c, const Want& w, const char* name) {
    EXPECT_EQ(c.line, w.line) << name;
    EXPECT_EQ(c.port, w.port) << name;
    EXPECT_EQ(c.speed, w.speed) << name;
    EXPECT_EQ(c.data_bits, w.bits) << name;
    EXPECT_EQ(c.node, w.node) << name;
    EXPECT_EQ(c.caller, w.name) << name;
    EXPECT_EQ(c.minutes, w.minutes) << name;
    EXPECT_EQ(c.color, w.color) << name;
    EXPECT_EQ(c.screen_lines, w.length) << name;
}

constexpr CallLine kLocal = CallLine::Local;
constexpr CallLine kPort = CallLine::Port;
constexpr CallColor kAnsi = CallColor::Ansi;
constexpr CallColor kPlain = CallColor::Plain;

// Every line is taken as it was read, compared exactly where the layout
// compares, and read as a number by text_value where it holds one.
TEST(DoorSys, Lines) {
    // A modem call's file with some lines changed: line number, text.
    const auto door_sys = [](std::vector<std::pair<int, Bytes>> changes) {
        // Lines the cases don't care about stay empty. The changes are applied after the defaults
        // and so win over them. Line numbers must be 1 to 21, as they index the vector without a
        // check.
        std::vector<Bytes> lines(21);
        for (auto [n, text] : {std::pair<int, Bytes>{1, "COM2:"},
                               {2, "2400"},
                               {3, "8"},
                               {4, "4"},
                               {10, "John Caller"},
                               {19, "60"},
                               {20, "GR"},
                               {21, "24"}})
            lines[static_cast<std::size_t>(n - 1)] = text;
        for (const auto& [n, text] : changes)
            lines[static_cast<std::size_t>(n - 1)] = text;
        return lines;
    };
    // An exact comparison makes "com0:" a port rather than a local logon, and " 8" gives 0 data
    // bits. Numbers are lenient: "2 400 bps" is 2400 and "1.5E1" is 15. Nodes are held in range,
    // -3 becoming 0 and 1e9 becoming kMaxNode. Lines past the end of a short file count as empty,
    // and the reader reports no error.
    struct {
        const char* name;
        std::vector<Bytes> lines;
        Want want;
    } cases[] = {
        {"a modem call", door_sys({}), {kPort, "COM2:", 2400, 8, 4, "John Caller", 60, kAnsi, 24}},
        {"a local logon, no colour, 7 data bits",
         door_sys({{1, "COM0:"}, {2, "0"}, {3, "7"}, {20, "NG"}}),
         {kLocal, "COM0:", 0, 7, 4, "John Caller", 60, kPlain, 24}},
        {"compared exactly: letter case and blanks",
         door_sys({{1, "com0:"}, {3, " 8"}, {10, " John "}, {20, "gr"}}),
         {kPort, "com0:", 2400, 0, 4, " John ", 60, CallColor::Unset, 24}},
        {"numbers as text_value reads them",
         door_sys({{2, "2 400 bps"}, {4, "-3"}, {19, "1.5E1"}, {21, "21.5"}}),
         {kPort, "COM2:", 2400, 8, 0, "John Caller", 15, kAnsi, 21.5}},
        {"a node past the last one",
         door_sys({{4, "1e9"}}),
         {kPort, "COM2:", 2400, 8, kMaxNode, "John Caller", 60, kAnsi, 24}},
        {"a file of three lines",
         {"COM1:", "9600", "8"},
         {kPort, "COM1:", 9600, 8, 0, "", 0, CallColor::Unset, 0}},
    };
    for (const auto& c : cases)
        expect_call(read_door_sys(c.lines), c.want, c.name);
}

TEST(Dorinfo, GoodFiles) {
    // The node comes from the character before .DEF: 3 is node 3 and A is node 10. The port gains
    // its colon and capitals, so "com0" becomes "COM0:". The data bits are taken from the speed
    // line: "1200 BAUD,E,7,1" gives 7, and a bare "19200" gives 0. Graphics 0 is plain, 1 and 2
    // are ANSI.
    struct {
        const char* name;
        const char* path;
        std::vector<Bytes> lines;
        Want want;
    } cases[] = {
        {"a remote call",
         "DORINFO1.DEF",
         dorinfo(),
         {kPort, "COM2:", 2400, 8, 1, "RENEE MARCHAL", 45, kAnsi, 24}},
        {"even parity, no colour, node 3",
         "/bbs/dorinfo3.def",
         dorinfo({"=", "=", "=", "COM1", "1200 BAUD,E,7,1", "=", "=", "=", "=", "0"}),
         {kPort, "COM1:", 1200, 7, 3, "RENEE MARCHAL", 45, kPlain, 24}},
        {"a local logon, node 10, no last name",
         "DORINFOA.DEF",
         dorinfo({"=", "=", "=", "com0", "0 BAUD,N,8,1", "=", "SYSOP", "", "=", "2"}),
         {kLocal, "COM0:", 0, 8, 10, "SYSOP", 45, kAnsi, 24}},
        {"CR left on the lines, a speed without a line",
         "DORINFO1.DEF",
         changed(dorinfo(), {"=\r", "=", "=", "COM2\r", "19200\r", "=", "Ann\r", "Bell\r", "=",
                             "1\r", "=", "60\r"}),
         {kPort, "COM2:", 19200, 0, 1, "Ann Bell", 60, kAnsi, 24}},
        {"a name of blanks is an empty one",
         "DORINFO1.DEF",
         dorinfo({"=", "=", "=", "=", "=", "=", "  ", " "}),
         {kPort, "COM2:", 2400, 8, 1, "", 45, kAnsi, 24}},
    };
    for (const auto& c : cases) {
        // A fresh call for each case keeps fields of the previous one from hiding a field the
        // reader leaves unset.
        Call call;
        // Zero means the file was accepted. Otherwise the result is an error code and the call
        // isn't worth comparing, so the test stops here.
        ASSERT_EQ(read_dorinfo(c.path, c.lines, call), 0) << c.name;
        expect_call(call, c.want, c.name);
    }
}

TEST(ChainTxt, GoodFiles) {
    struct {
        const char* name;
        std::vector<Bytes> lines;
        Want want;
    } cases[] = {
        {"a remote call on port 1",
         chain(),
         {kPort, "COM1:", 9600, 8, 0, "Renee Marchal", 45, kAnsi, 25}},
        {"port 2, no colour, whole seconds",
         chain({"=", "=", "=", "=", "=",  "=", "=", "=", "=",    "43", "=",
                "=", "=", "0", "=", "59", "=", "=", "=", "2400", "2"}),
         {kPort, "COM2:", 2400, 8, 0, "Renee Marchal", 0, kPlain, 43}},
        {"a local logon, its port not looked at, the alias for a blank name",
         chain({"=", "=", " ", "=", "=", "=", "=", "=", "=", "=", "=",
                "=", "=", "=", "0", "=", "=", "=", "=", "0", "x"}),
         {kLocal, "COM0:", 0, 8, 0, "renny", 45, kAnsi, 25}},
        {"a blank name and a blank alias: an empty name",
         chain({"=", "  ", " "}),
         {kPort, "COM1:", 9600, 8, 0, "", 45, kAnsi, 25}},
    };
    for (const auto& c : cases) {
        Call call;
        ASSERT_EQ(read_chain_txt(c.lines, call), 0) << c.name;
        expect_call(call, c.want, c.name);
    }
}

TEST(DropFiles, NamesInAnyLetterCase) {
    // Exactly one letter or digit must stand between DORINFO and .DEF.
    for (const char* path : {"DORINFO1.DEF", "dorinfo9.def", "/bbs/n2/DorInfoZ.Def"})
        EXPECT_TRUE(is_dorinfo_path(path)) << path;
    // These fail in turn for no character, two characters, an underscore, a further extension, a
    // matching folder instead of a matching file name, and an empty path.
    for (const char* path : {"DORINFO.DEF", "DORINFO10.DEF", "DORINFO_.DEF", "DORINFO1.DEF.bak",
                             "/bbs/DORINFO1.DEF/x", ""})
        EXPECT_FALSE(is_dorinfo_path(path)) << path;
    for (const char* path : {"CHAIN.TXT", "chain.txt", "/bbs/Chain.Txt"})
        EXPECT_TRUE(is_chain_txt_path(path)) << path;
    // The whole last part of the path must match, so a letter missing or put in front is refused,
    // and so is a trailing slash, which leaves no file name.
    for (const char* path : {"CHAIN.TX", "XCHAIN.TXT", "CHAIN.TXT/", ""})
        EXPECT_FALSE(is_chain_txt_path(path)) << path;
}

// Refused at start-up with the codes and location of a short DOOR32.SYS.
TEST(DropFiles, RefusedFilesEndTheDoorAtStartUp) {
    // These build the whole file text from a list of changes. As c is taken by the second of them,
    // the loop below calls its case k.
    const auto d = [](std::vector<Bytes> changes) { return joined(dorinfo(changes)); };
    const auto c = [](std::vector<Bytes> changes) { return joined(chain(changes)); };
    // Error 62 stands for a file with too few lines and 64 for a line whose value can't be used.
    // An empty number counts as a bad value, not as 0: the minutes and the speed must be present.
    struct {
        const char* name;
        const char* file;
        Bytes text;
        int code;
    } cases[] = {
        {"DORINFO of eleven lines", "DORINFO1.DEF", joined(first(dorinfo(), 11)), 62},
        {"DORINFO port COM3", "dorinfo1.def", d({"=", "=", "=", "COM3"}), 64},
        {"DORINFO speed a word", "DORINFO1.DEF", d({"=", "=", "=", "=", "FAST BAUD,N,8,1"}), 64},
        {"DORINFO graphics a word", "DORINFO1.DEF",
         d({"=", "=", "=", "=", "=", "=", "=", "=", "=", "ANSI"}), 64},
        {"DORINFO minutes empty", "DORINFO1.DEF",
         d({"=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", ""}), 64},
        {"CHAIN of twenty lines", "CHAIN.TXT", joined(first(chain(), 20)), 62},
        {"CHAIN screen length a word", "Chain.Txt",
         c({"=", "=", "=", "=", "=", "=", "=", "=", "=", "long"}), 64},
        {"CHAIN seconds negative", "CHAIN.TXT",
         c({"=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "-5"}), 64},
        {"CHAIN remote on port 3", "CHAIN.TXT",
         c({"=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=",
            "=", "=", "=", "=", "=", "=", "=", "=", "=", "3"}),
         64},
        {"CHAIN speed empty", "CHAIN.TXT", c({"=", "=", "=", "=", "=", "=", "=", "=", "=", "=",
                                              "=", "=", "=", "=", "=", "=", "=", "=", "=", ""}),
         64},
    };
    for (const auto& k : cases) {
        test::Run run("DOOR.CFG");
        // The configuration and the file on disk use the same spelling, so the odd letter cases
        // test how the kind of file is recognised, not how the file is found.
        run.dir.write("DOOR.CFG", test::door_cfg(k.file));
        run.dir.write(k.file, k.text);
        run.start();
        EXPECT_TRUE(run.ended) << k.name;
        // The whole log is compared, so a second entry would fail too. The date and time are the
        // simulated clock's.
        EXPECT_EQ(run.dir.read("DPERR.LOG"), "KYPRAN ERROR " + std::to_string(k.code) +
                                                 " at line 3 on 03-14-1992 at 21:07:55\r\n")
            << k.name;
        // The refusal comes before the caller is sent anything, even a farewell.
        EXPECT_TRUE(run.sim->record.sent.empty()) << k.name;
    }
}

TEST(DropFiles, StartUpTakesTheCallFromThem) {
    test::Run dor("DOOR.CFG");
    dor.dir.write("DOOR.CFG", test::door_cfg("DorInfo1.Def"));
    dor.dir.write("DorInfo1.Def", joined(dorinfo()));
    dor.go([&] { init_door_state(*dor.door); });
    EXPECT_EQ(dor.state().user_name, "RENEE MARCHAL");
    EXPECT_EQ(dor.state().port_name, "COM2:");
    EXPECT_EQ(dor.state().speed_text, "2400");
    // The file grants 45 minutes and the door leaves one minute earlier, so the caller's time in
    // it is 44 * 60 = 2640 seconds.
    EXPECT_EQ(dor.state().leave_time - dor.state().start_time, 44 * 60);

    test::Run ch("DOOR.CFG");
    ch.dir.write("DOOR.CFG", test::door_cfg("chain.txt"));
    ch.dir.write(
        "chain.txt",
        joined(chain({"=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "=", "0"})));
    ch.go([&] { init_door_state(*ch.door); });
    EXPECT_EQ(ch.state().user_name, "Renee Marchal");
    EXPECT_EQ(ch.state().local_mode, 1);
    // For a local logon the speed text is the word, although the file still says 9600.
    EXPECT_EQ(ch.state().speed_text, "Local");
    // 2730.5 seconds are cut to 45 minutes first, then the one-minute margin comes off. Taken
    // straight from the seconds, the result would be 2670.
    EXPECT_EQ(ch.state().leave_time - ch.state().start_time, 44 * 60);
}

}  // namespace
}  // namespace kypran
