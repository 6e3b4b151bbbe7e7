// kypran --check: a table of broken folders and settings, each found with the
// one line that says what to change, and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "sysop/commands.h"
#include "tests/harness.h"

namespace kypran {
namespace {

using Settings = std::map<std::string, std::string, std::less<>>;

// The rows below fill these fields by position, so a field inserted in the middle shifts the
// columns of every row. The last field can be left out of a row because it has a default.
struct Case {
    const char* name;
    std::string cfg;  // "-": no DOOR.CFG
    std::string sys;  // "-": no DOOR.SYS
    std::set<std::string, std::less<>> unwritable;
    // Settings handed to the simulated platform. A key that is absent and a key with an empty
    // value are different cases: the row with KYPRAN_RLOGIN_SECRET set to nothing expects a fix,
    // while the rows without that key do not.
    Settings settings;
    bool rlogin = false;
    // Returned by the check_line stub: 0 lets the line pass, and code::kFileNotFound makes the
    // COM1: check fail with "file not found".
    int line_code = 0;  // what the line behind the port gives
    // The one check that fails (empty: none), as the start of its line.
    std::string fix;
    // Stays true in rows where some other check fails, such as the speed of 14400, since one
    // failed check does not stop the line from being looked at. It is false for rlogin, for COM3:,
    // and where the configuration or drop file yields no port.
    bool line_asked = false;  // the line behind the port was looked at
};

std::string cfg(const std::string& drop = "DOOR.SYS", const std::string& speed = "NO",
                const std::string& ansi = "BULL1.SCR") {
    return test::door_cfg(drop, speed, ansi, "BULL1.BBS");
}

std::vector<std::string> files_in(const test::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // directory_iterator gives entries in an unspecified order, so without the sort two listings
    // of an unchanged folder could compare unequal.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SysopCheck, EachBrokenSettingIsNamedWithWhatToChange) {
    const std::string sys = test::door_sys("COM1:");
    // The same bad value can appear in two rows with opposite results: KYPRAN_TELNET=yes needs a
    // fix on a modem call but passes with --rlogin.
    const Case cases[] = {
        {"all well", cfg(), sys, {}, {}, false, 0, "", true},
        {"no configuration",
         "-",
         sys,
         {},
         {},
         false,
         0,
         "fix  configuration file DOOR.CFG in /srv/bbs: cannot be read: file not found"},
        {"five lines",
         "A\r\n\r\n\r\nDOOR.SYS\r\nNO\r\n",
         sys,
         {},
         {},
         false,
         0,
         "fix  configuration file DOOR.CFG in /srv/bbs: it ends before line 6"},
        {"no drop file named", cfg(""), sys, {}, {}, false, 0, "fix  line 4, the drop file: empty"},
        {"a speed no line takes",
         cfg("DOOR.SYS", "14400"),
         sys,
         {},
         {},
         false,
         0,
         "fix  line 5, the port's speed: 14400 is neither NO nor a speed",
         true},
        {"no ANSI bulletin named",
         cfg("DOOR.SYS", "NO", ""),
         sys,
         {},
         {},
         false,
         0,
         "fix  line 6, the ANSI bulletin: empty",
         true},
        {"a bulletin not writable",
         cfg(),
         sys,
         {"BULL1.SCR"},
         {},
         false,
         0,
         "fix  line 6, the ANSI bulletin: BULL1.SCR in /srv/bbs: the door's user bbs may not "
         "write it",
         true},
        {"the folder not writable",
         cfg(),
         sys,
         {"BBS.DAT", "NODES.LCK"},
         {},
         false,
         0,
         "fix  the door's folder /srv/bbs: the door's user bbs may not write BBS.DAT (permission "
         "denied (error 70)), NODES.LCK",
         true},
        {"no drop file",
         cfg(),
         "-",
         {},
         {},
         false,
         0,
         "fix  drop file DOOR.SYS in /srv/bbs: file not found (error 53): the board writes it"},
        {"a refused DOOR32.SYS",
         cfg("DOOR32.SYS"),
         "3\r\n0\r\n2400\r\nB\r\n1\r\nAnn\r\n",
         {},
         {},
         false,
         0,
         "fix  drop file DOOR32.SYS in /srv/bbs: "},
        {"a port with no line",
         cfg(),
         test::door_sys("COM3:"),
         {},
         {},
         false,
         0,
         "fix  COM3:'s line: use COM0:, COM1: or COM2:"},
        {"a line that does not open",
         cfg(),
         sys,
         {},
         {{"KYPRAN_COM1", "/dev/ttyUSB7"}},
         false,
         code::kFileNotFound,
         "fix  COM1:'s line: KYPRAN_COM1=/dev/ttyUSB7: file not found",
         true},
        {"rlogin, all well", cfg(), "-", {}, {{"KYPRAN_RLOGIN_PEERS", "10.0.0.0/8"}}, true, 0, ""},
        {"rlogin, minutes a word",
         cfg(),
         "-",
         {},
         {{"KYPRAN_MINUTES", "sixty"}},
         true,
         0,
         "fix  KYPRAN_MINUTES: sixty is not a whole number"},
        {"rlogin, a bad peer list",
         cfg(),
         "-",
         {},
         {{"KYPRAN_RLOGIN_PEERS", "10.0.0.0/40"}},
         true,
         0,
         "fix  KYPRAN_RLOGIN_PEERS: 10.0.0.0/40: give addresses and prefixes"},
        {"rlogin, a secret no handshake can match",
         cfg(),
         "-",
         {},
         {{"KYPRAN_RLOGIN_SECRET", "gate\x01"}},
         true,
         0,
         "fix  KYPRAN_RLOGIN_SECRET: no handshake can match it"},
        {"rlogin, a secret set but empty",
         cfg(),
         "-",
         {},
         {{"KYPRAN_RLOGIN_SECRET", ""}},
         true,
         0,
         "fix  KYPRAN_RLOGIN_SECRET: set but empty"},
        {"a terminal kind the door does not know",
         cfg(),
         sys,
         {},
         {{"KYPRAN_TERMINAL", "vt100"}},
         false,
         0,
         "fix  KYPRAN_TERMINAL: vt100 ends every call: give bbs, ansi or utf8",
         true},
        {"a telnet setting that is neither on nor off",
         cfg(),
         sys,
         {},
         {{"KYPRAN_TELNET", "yes"}},
         false,
         0,
         "fix  KYPRAN_TELNET: yes ends every call: give on or off",
         true},
        {"rlogin, a telnet setting it never reads",
         cfg(),
         "-",
         {},
         {{"KYPRAN_TELNET", "yes"}, {"KYPRAN_TERMINAL", "UTF8"}},
         true,
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each row, so files written for one case cannot satisfy or upset the
        // next.
        test::TempDir dir;
        if (c.cfg != "-") dir.write("DOOR.CFG", c.cfg);
        if (c.sys != "-")
            dir.write(c.cfg.find("DOOR32") != std::string::npos ? "DOOR32.SYS" : "DOOR.SYS", c.sys);
        // Taken after the case's own files are written and before the command runs, so any
        // difference at the end is the command's doing.
        std::vector<std::string> before = files_in(dir);
        SimPlatform sim(dir.str());
        // The files live in a temporary folder whose path varies; reporting a fixed folder and
        // user lets the expected lines be literal text.
        sim.script.folder = "/srv/bbs";
        sim.script.user = "bbs";
        sim.script.settings = c.settings;
        sim.faults.unwritable = c.unwritable;
        ConsoleCommands console;
        std::vector<std::string> lines_asked;
        // Stands in for looking at a real device and records each request. For the value
        // /dev/ttyUSB7 it sets what to "KYPRAN_COM1=/dev/ttyUSB7", the text the expected fix line
        // carries before its reason.
        console.check_line = [&](int port, const std::string& value, std::string& what) {
            lines_asked.push_back(std::to_string(port) + " " + value);
            what = value.empty() ? "/dev/ttyS0, COM1:'s default" : "KYPRAN_COM1=" + value;
            return c.line_code;
        };
        std::vector<std::string> args = {"--check"};
        if (c.rlogin) args.push_back("--rlogin");
        args.push_back("DOOR.CFG");
        std::ostringstream out, err;
        std::optional<int> status = run_sysop_command(sim, console, args, out, err);
        std::string text = out.str();
        // An empty optional equals neither 0 nor 1, so a command line that run_sysop_command does
        // not take as its own fails here too.
        EXPECT_EQ(status, c.fix.empty() ? 0 : 1) << text << err.str();
        // Fixes belong to the report on out, so err stays empty even when the status is 1.
        EXPECT_EQ(err.str(), "");
        // One line per check, each ok or a fix; only the case's check fails.
        std::istringstream lines(text);
        std::vector<std::string> fixes;
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 can match only at the start, which makes it a prefix test.
            EXPECT_TRUE(line.rfind("ok   ", 0) == 0 || line.rfind("fix  ", 0) == 0) << line;
            if (line.rfind("fix  ", 0) == 0) fixes.push_back(line);
        }
        if (c.fix.empty()) {
            EXPECT_TRUE(fixes.empty()) << text;
        } else {
            // ASSERT rather than EXPECT, because fixes[0] is read next and must exist. A failure
            // here ends the whole test, so later rows do not run.
            ASSERT_EQ(fixes.size(), 1u) << text;
            // Only the start is compared, so a row may leave the tail open: the refused DOOR32.SYS
            // row stops before the reason.
            EXPECT_EQ(fixes[0].rfind(c.fix, 0), 0u) << fixes[0];
        }
        // The line is looked at for a modem call that names COM1: or COM2: only.
        EXPECT_EQ(lines_asked.size(), c.line_asked ? 1u : 0u) << text;
        EXPECT_EQ(files_in(dir), before) << "nothing is written";
    }
}

}  // namespace
}  // namespace kypran
