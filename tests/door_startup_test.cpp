// Start-up: the three modes, the configuration and drop files, and their failures.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "door/door_state.h"
#include "door/output.h"
#include "door/startup.h"
#include "tests/harness.h"

namespace kypran {
namespace {

// Start-up runs to the title screen, whose prompt then times out.
void start_idle(test::Run& run) {
    // The idle time must be set before run.start, which plays the whole session. The door has
    // ended by the time this returns, and its state stays readable for the checks.
    run.sim->script.idle_seconds = 10;
    run.start();
}

TEST(TextValue, Table) {
    // Blanks are skipped even inside a number, so "24 00" is 2400. Reading stops at the first
    // character that does not fit: "-3x" gives -3, and "7e" gives 7 because its exponent has no
    // digits. Text without a number gives 0, and a value too large, such as "1e999", is held at
    // 1e15.
    struct {
        const char* text;
        double value;
    } cases[] = {{"2400", 2400}, {" 2400", 2400}, {"2400.0", 2400}, {"24 00", 2400},
                 {"23.5", 23.5}, {"-3x", -3},     {"abc", 0},       {"", 0},
                 {"1e3", 1000},  {"7e", 7},       {"+5", 5},        {"1e999", 1e15}};
    for (const auto& c : cases)
        EXPECT_EQ(text_value(c.text), c.value) << c.text;
    // A number that is not negative gets a blank where the minus sign would stand, so 998 becomes
    // four characters.
    EXPECT_EQ(number_text(998), " 998");
    EXPECT_EQ(number_text(-1), "-1");
    EXPECT_EQ(number_text(0), " 0");
}

TEST(Startup, LocalInAnyLetterCase) {
    for (const char* word : {"LOCAL", "local", "  Local"}) {
        test::Run run(word);
        start_idle(run);
        const DoorState& s = run.state();
        // The word is kept trimmed and in capitals. A configuration path is not treated so: its
        // letter case survives, as a later test shows.
        EXPECT_EQ(s.command_line, "LOCAL");
        EXPECT_TRUE(s.local_mode);
        EXPECT_EQ(s.user_name, "SysOp");
        EXPECT_EQ(s.bbs_name, "Your Computer");
        EXPECT_EQ(s.speed_text, "Local");
        // A local logon has no drop file to give its minutes; it gets 59880 seconds, which is 998
        // * 60.
        EXPECT_EQ(s.leave_time, s.start_time + 59880);
        // The sequence sets bold, a yellow foreground and a black background. LOCAL has colour,
        // unlike a local logon through a COM0: drop file, whose colour strings stay empty.
        EXPECT_EQ(s.color_strings[13], "\x1b[1;33;40m");
        // A local session must leave the modem alone: no status register is read and no event
        // happens on the line.
        EXPECT_EQ(run.sim->record.msr_reads, 0);
        EXPECT_TRUE(run.sim->record.line_events().empty());
        EXPECT_EQ(run.door->ended_by, ExitKind::Inactivity);
    }
}

// The framework hands over to whatever application it is given once start-up
// is done; one that returns ends the door as the caller's Quit does.
TEST(Startup, RunsTheApplicationItIsGiven) {
    test::Run run("LOCAL");
    bool ran = false;
    // start_door is called directly, with a small lambda as the application, so the test needs no
    // real one. The lambda sets ran by reference, which proves that it was called.
    run.go([&] {
        start_door(*run.door, [&ran](Door& door) {
            ran = true;
            EXPECT_EQ(door.state.leave_time, door.state.start_time + 59880);
            // print_line takes its text from state.out_text, so the text must be stored before the
            // call.
            door.state.out_text = "AN APPLICATION OF ITS OWN";
            print_line(door);
        });
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.door->ended_by, ExitKind::Normal);
    std::string screen = run.screen_text();
    EXPECT_NE(screen.find("AN APPLICATION OF ITS OWN"), std::string::npos) << screen;
    // The lambda does not print this text; it comes from the framework, so finding both texts
    // shows that the two share one screen.
    EXPECT_NE(screen.find("Meeeooooowwwwww!"), std::string::npos) << screen;
}

// The first four fields go into DOOR.CFG and DOOR.SYS; the rest are the device string, speed text
// and colour expected from them.
struct ModemCase {
    std::string speed, bits, locked, graphics;
    std::string device, speed_text;
    bool ansi;
};

TEST(Startup, ModemLineSettings) {
    // Eight bits give N,8 and seven give E,7; any other count, such as 9, leaves the bare port
    // name. A number in the locked field replaces the port's speed but not the one shown: 2400
    // locked at 19200 opens at 19200 and still reads "2400". NO, in any letter case, means not
    // locked. Only GR turns colour on.
    const ModemCase cases[] = {
        {"2400", "8", "NO", "GR", "COM2:2400,N,8,1,CS,DS,CD", "2400", true},
        {" 2400", "7", "no", "NG", "COM2:2400,E,7,1,CS,DS,CD", "2400", false},
        {"2400", "8", "19200", "GR", "COM2:19200,N,8,1,CS,DS,CD", "2400", true},
        {"14400", "9", "No", "XX", "COM2:", "", false},
        {"300", "8", "57600", "GR", "COM2:57600,N,8,1,CS,DS,CD", "300", true},
        // A fast caller's port opens at the caller's speed; the bar shows none.
        {"38400", "8", "NO", "GR", "COM2:38400,N,8,1,CS,DS,CD", "", true},
        {"115200", "8", "no", "GR", "COM2:115200,N,8,1,CS,DS,CD", "", true},
        {"230400", "8", "NO", "GR", "COM2:230400,N,8,1,CS,DS,CD", "", true},
        {"28800", "8", "NO", "GR", "COM2:,N,8,1,CS,DS,CD", "", true},
    };
    for (const auto& c : cases) {
        test::Run run("DOOR.CFG");
        run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS", c.locked));
        run.dir.write("DOOR.SYS", test::door_sys("COM2:", c.speed, c.bits, "Jo", "60", c.graphics));
        start_idle(run);
        EXPECT_EQ(run.sim->record.opened_device, c.device) << c.speed;
        EXPECT_EQ(run.state().speed_text, c.speed_text) << c.speed;
        // The first colour string stands for the whole set: empty means no colour.
        EXPECT_EQ(!run.state().color_strings[0].empty(), c.ansi) << c.speed;
        EXPECT_EQ(run.state().user_name, "Jo");
        EXPECT_EQ(run.state().bbs_name, "Test Board");
    }
}

TEST(Startup, Com0DropFileIsLocalWithoutColour) {
    test::Run run("DOOR.CFG");
    run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    // GR asks for colour, yet COM0: makes the logon local and the colour strings stay empty. The
    // 30 minutes become 29 * 60 seconds, with the same minute held back as on other calls.
    run.dir.write("DOOR.SYS", test::door_sys("COM0:", "2400", "8", "Jo", "30", "GR"));
    start_idle(run);
    EXPECT_TRUE(run.state().local_mode);
    EXPECT_EQ(run.state().port_name, "COM0:");
    EXPECT_EQ(run.state().speed_text, "Local");
    EXPECT_TRUE(run.state().color_strings[0].empty());
    EXPECT_EQ(run.state().leave_time, run.state().start_time + 29 * 60);
    EXPECT_TRUE(run.sim->record.line_events().empty());
}

TEST(Startup, ConfigPathKeepsItsLetterCaseAndExtraLinesAreIgnored) {
    // On a system whose file names are case-sensitive, a path turned into capitals would not be
    // found. The drop file's mixed-case path, inside a folder, checks the same for the name read
    // from the configuration.
    test::Run run("Door.Cfg");
    run.dir.write("Door.Cfg", test::door_cfg("drop/Door.Sys") + "more\r\nlines\r\n");
    std::filesystem::create_directory(run.dir.path() / "drop");
    // Bare LF line ends, binary bytes and more than 80 lines are all read.
    std::string sys = "COM0:\n\n\n\n\n\n\n\n\nAl\x01\xff\n";
    for (int i = 11; i <= 200; ++i)
        sys += (i == 19 ? "5" : std::string(1000, 'x')) + "\n";
    run.dir.write("drop/Door.Sys", sys);
    start_idle(run);
    EXPECT_EQ(run.state().drop_file_path, "drop/Door.Sys");
    // The control byte and the high byte of the name are stored unchanged.
    EXPECT_EQ(run.state().user_name, "Al\x01\xff");
    EXPECT_EQ(run.state().leave_time, run.state().start_time + 4 * 60);
}

struct FailureCase {
    std::string command_line;
    std::string cfg;  // empty: no DOOR.CFG
    std::string sys;  // empty: no DOOR.SYS
    std::string log;
    std::string shown;
};

TEST(Startup, FailuresAreLoggedAndEndTheDoor) {
    const std::string full_cfg = test::door_cfg("DOOR.SYS");
    // The number after "at line" marks a stage of start-up, not a line of some file: 1 is the
    // command line and configuration, 3 the drop file. Error 53 is a file not found and 62 a file
    // that ends too soon. The door reads seven configuration lines, so both two and six are too
    // few.
    const FailureCase cases[] = {
        {"", "", "", "KYPRAN ERROR 64 at line 1", "Bad file name specified"},
        {"DOOR.CFG", "", "", "KYPRAN ERROR 53 at line 1", "File not found"},
        {"DOOR.CFG", "one\r\ntwo\r\n", "", "KYPRAN ERROR 62 at line 1", "Please notify SYSOP"},
        {"DOOR.CFG", "1\r\n2\r\n3\r\nDOOR.SYS\r\nNO\r\nA.SCR\r\n", "", "KYPRAN ERROR 62 at line 1",
         "Please notify SYSOP"},
        {"DOOR.CFG", full_cfg, "", "KYPRAN ERROR 53 at line 3", "File not found"},
    };
    for (const auto& c : cases) {
        test::Run run(c.command_line);
        // An empty text means that the file is not written at all, which is how the "not found"
        // cases come about.
        if (!c.cfg.empty()) run.dir.write("DOOR.CFG", c.cfg);
        if (!c.sys.empty()) run.dir.write("DOOR.SYS", c.sys);
        run.start();
        EXPECT_TRUE(run.ended) << c.log;
        EXPECT_EQ(run.dir.read("DPERR.LOG"), c.log + " on 03-14-1992 at 21:07:55\r\n");
        std::string screen = run.screen_text();
        EXPECT_NE(screen.find(c.shown), std::string::npos) << c.log << "\n" << screen;
        // The leave time is not set yet, so the first line's time check ends the door.
        EXPECT_NE(screen.find("TIME LIMIT EXCEEDED!"), std::string::npos) << c.log;
        EXPECT_EQ(run.door->ended_by, ExitKind::TimeLimit);
        // These failures come before the caller's line is opened, so no byte may be sent and no
        // modem status read.
        EXPECT_TRUE(run.sim->record.sent.empty());
        EXPECT_EQ(run.sim->record.msr_reads, 0);
    }
    // An empty command line also gets a message of its own on the screen, besides the general text
    // checked above.
    test::Run empty("");
    empty.start();
    EXPECT_NE(empty.screen_text().find("Invalid command line parameters."), std::string::npos);
}

TEST(Startup, PortThatCannotBeOpenedIsReportedLocally) {
    test::Run run("DOOR.CFG");
    run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run.dir.write("DOOR.SYS", test::door_sys());
    // No error code is given with this fault, and the failure is logged as 57. The table in the
    // next test sets codes of its own, such as kBadFileNumber, which is logged as 52.
    run.sim->faults.serial_open_fails = true;
    run.start();
    EXPECT_EQ(run.dir.read("DPERR.LOG"), "KYPRAN ERROR 57 at line 7 on 03-14-1992 at 21:07:55\r\n");
    // With the port closed the caller cannot be reached, so the message goes to the local screen
    // and nothing is sent.
    EXPECT_NE(run.screen_text().find("Comm Port I/O Error"), std::string::npos);
    EXPECT_TRUE(run.sim->record.sent.empty());
}

// The SysOp's one plain line names what failed, where it was named and what
// it must be; DPERR.LOG keeps its line with "line", the plain one says "location".
TEST(Startup, FailuresNameWhatFailedAndWhere) {
    const std::string cfg = test::door_cfg("DOOR.SYS");
    const std::string door32_comm3 =
        "3\r\n5\r\n38400\r\nB\r\n1\r\nAnn\r\nann\r\n10\r\n45\r\n1\r\n2\r\n";
    // An empty cfg_path or sys_path leaves that file unwritten. The log text is completed by the
    // loop with the error prefix and the time, while plain is just the beginning of the expected
    // line, so a case may stop before its closing part. A control byte in a path must be shown as
    // \xNN, so that it cannot act on the SysOp's terminal.
    struct {
        const char* name;
        std::string command_line, cfg_path, cfg, sys_path, sys;
        std::map<std::string, std::string, std::less<>> settings;
        int open_code;  // 0: the line opens
        std::string log, plain;
    } cases[] = {
        {"empty command line",
         "",
         "",
         "",
         "",
         "",
         {},
         0,
         "64 at line 1",
         "the command line: empty: give LOCAL, or the path of the door's configuration file "
         "(error 64 at location 1"},
        {"no configuration",
         "WRONG.CFG",
         "",
         "",
         "",
         "",
         {},
         0,
         "53 at line 1",
         "configuration file WRONG.CFG, named on the command line: not found (error 53 at "
         "location 1"},
        {"control bytes in the path",
         "BAD\x1b[2J.CFG",
         "",
         "",
         "",
         "",
         {},
         0,
         "53 at line 1",
         "configuration file BAD\\x1B[2J.CFG, named on the command line: not found"},
        {"short configuration",
         "DOOR.CFG",
         "DOOR.CFG",
         "one\r\ntwo\r\n",
         "",
         "",
         {},
         0,
         "62 at line 1",
         "configuration file DOOR.CFG, named on the command line: it ends before line 3 of the "
         "7 the door reads (lines 2 and 3 may be empty) (error 62 at location 1"},
        {"no drop file",
         "DOOR.CFG",
         "DOOR.CFG",
         test::door_cfg("/bbs/node2/DOOR.SYS"),
         "",
         "",
         {},
         0,
         "53 at line 3",
         "drop file /bbs/node2/DOOR.SYS, named on line 4 of configuration file DOOR.CFG: not "
         "found (error 53 at location 3"},
        {"empty drop file path",
         "DOOR.CFG",
         "DOOR.CFG",
         test::door_cfg(""),
         "",
         "",
         {},
         0,
         "64 at line 3",
         "the drop file: line 4 of configuration file DOOR.CFG is empty: name the drop file "
         "there (error 64 at location 3"},
        {"DOOR32.SYS comm type 3",
         "DOOR.CFG",
         "DOOR.CFG",
         test::door_cfg("DOOR32.SYS"),
         "DOOR32.SYS",
         door32_comm3,
         {},
         0,
         "64 at line 3",
         "drop file DOOR32.SYS, named on line 4 of configuration file DOOR.CFG: line 1 is \"3\": "
         "the comm type must be 0 (local), 1 (serial) or 2 (telnet) (error 64 at location 3"},
        {"unknown terminal",
         "DOOR.CFG",
         "DOOR.CFG",
         cfg,
         "DOOR.SYS",
         test::door_sys(),
         {{"KYPRAN_TERMINAL", "vt100"}},
         0,
         "64 at line 0",
         "KYPRAN_TERMINAL=vt100: expected bbs, ansi or utf8 (error 64 at location 0"},
        {"unknown port",
         "DOOR.CFG",
         "DOOR.CFG",
         cfg,
         "DOOR.SYS",
         test::door_sys("COM3:"),
         {},
         code::kBadFileName,
         "64 at line 7",
         "the caller's line COM3: (line 1 of drop file DOOR.SYS): use COM0:, COM1: or COM2: on "
         "line 1 and 7 or 8 on line 3 of the drop file"},
        {"descriptor not open",
         "DOOR.CFG",
         "DOOR.CFG",
         cfg,
         "DOOR.SYS",
         test::door_sys(),
         {},
         code::kBadFileNumber,
         "52 at line 7",
         "the caller's line COM2: (line 1 of drop file DOOR.SYS): not open: the board must leave "
         "it open (not close-on-exec) when it starts the door (error 52 at location 7"},
    };
    for (const auto& c : cases) {
        test::Run run(c.command_line);
        if (!c.cfg_path.empty()) run.dir.write(c.cfg_path, c.cfg);
        if (!c.sys_path.empty()) run.dir.write(c.sys_path, c.sys);
        run.sim->script.settings = c.settings;
        // open_code does two jobs: 0 leaves the fault off, and any other value both makes the open
        // fail and chooses the error.
        run.sim->faults.serial_open_fails = c.open_code != 0;
        run.sim->faults.serial_open_code = c.open_code;
        run.start();
        EXPECT_EQ(run.dir.read("DPERR.LOG"),
                  "KYPRAN ERROR " + c.log + " on 03-14-1992 at 21:07:55\r\n")
            << c.name;
        const auto& told = run.sim->record.startup_failures;
        // The count is asserted before told[0] is read, since indexing an empty list would be
        // undefined behaviour.
        ASSERT_EQ(told.size(), 1u) << c.name;
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the line begins with the expected text.
        EXPECT_EQ(told[0].rfind("could not start: " + c.plain, 0), 0u) << c.name << "\n" << told[0];
        // This ending says that DPERR.LOG was written; the last test covers the other ending.
        EXPECT_NE(told[0].find("; DPERR.LOG has its line)"), std::string::npos) << told[0];
        // The failure is told once: a start-up failure must not appear among the ordinary error
        // lines too.
        EXPECT_TRUE(run.sim->record.error_lines.empty()) << c.name;
        EXPECT_TRUE(run.sim->record.sent.empty()) << c.name;
    }
}

// The door's folder and user as the machine names them; a file of the
// folder the user may not write ends a local logon before its first screen.
TEST(Startup, FailuresNameTheFolderAndTheUser) {
    // A relative drop path is reported with the door's folder, because it depends on it; an
    // absolute path is reported alone. The unwritable cases use a local logon and a modem call,
    // since the check applies to both.
    struct {
        const char* name;
        std::string drop_path, port;
        std::set<std::string, std::less<>> unwritable;
        std::string told;
    } cases[] = {
        {"no drop file",
         "NODE2/DOOR.SYS",
         "COM0:",
         {},
         "could not start: drop file NODE2/DOOR.SYS in /srv/bbs, named on line 4 of "
         "configuration file DOOR.CFG: not found (error 53 at location 3;"},
        {"an absolute path",
         "/bbs/DOOR.SYS",
         "COM0:",
         {},
         "could not start: drop file /bbs/DOOR.SYS, named on line 4 of configuration file "
         "DOOR.CFG: not found (error 53 at location 3;"},
        {"BBS.DAT on a local logon",
         "DOOR.SYS",
         "COM0:",
         {"BBS.DAT"},
         "could not start: BBS.DAT, in the door's folder /srv/bbs: the door's user bbs may not "
         "write it (nor make it there): give the user the folder, or write access to it and its "
         "files (error 70 at location 4;"},
        {"CALLS.LOG on a modem call",
         "DOOR.SYS",
         "COM2:",
         {"CALLS.LOG"},
         "could not start: CALLS.LOG, in the door's folder /srv/bbs: the door's user bbs may not "
         "write it"},
    };
    for (const auto& c : cases) {
        test::Run run("DOOR.CFG");
        // The folder and user appear in a message only when the machine names them. The test above
        // sets neither, and its messages leave them out.
        run.sim->script.folder = "/srv/bbs";
        run.sim->script.user = "bbs";
        run.sim->faults.unwritable = c.unwritable;
        run.dir.write("DOOR.CFG", test::door_cfg(c.drop_path));
        // The file is written only for the two cases that name DOOR.SYS. The first two must fail
        // because it is missing, the others must get past it to reach the check on writing.
        if (c.drop_path == "DOOR.SYS") run.dir.write("DOOR.SYS", test::door_sys(c.port));
        run.start();
        // The failure has to come before the application is handed control, not at its first
        // write.
        EXPECT_FALSE(run.door->application_started) << c.name;
        const auto& told = run.sim->record.startup_failures;
        ASSERT_EQ(told.size(), 1u) << c.name;
        EXPECT_EQ(told[0].rfind(c.told, 0), 0u) << c.name << "\n" << told[0];
        // The caller was never sent a byte: the line was not opened.
        EXPECT_TRUE(run.sim->record.opened_device.empty()) << c.name;
    }
}

TEST(Startup, AFailureWhoseLogCannotBeWrittenSaysSo) {
    test::Run run("MISSING.CFG");
    // The fault hits just one operation, opening DPERR.LOG to append. Returning 0 lets every other
    // file operation go ahead, so MISSING.CFG still fails as an ordinary file not found.
    run.sim->faults.file_fault = [](long, FileOp op, std::string_view path) {
        return op == FileOp::OpenAppend && path == "DPERR.LOG" ? code::kPermissionDenied : 0;
    };
    run.start();
    const auto& told = run.sim->record.startup_failures;
    ASSERT_EQ(told.size(), 1u);
    // The whole line is compared here. The first failure keeps its own error number, 53, and the
    // trouble with the log is added after it instead of replacing it.
    EXPECT_EQ(told[0],
              "could not start: configuration file MISSING.CFG, named on the command line: not "
              "found (error 53 at location 1; DPERR.LOG could not be written: permission denied "
              "for the door's user)");
}

}  // namespace
}  // namespace kypran
