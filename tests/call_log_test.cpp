// The call log: one line per call, written at every way out, whatever the
// log itself does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "door/caller_time.h"
#include "door/exits.h"
#include "door/startup.h"
#include "door/sysop_console.h"
#include "tests/harness.h"

namespace kypran {
namespace {

struct WayOut {
    const char* end;
    std::function<void(Door&)> leave;
};

TEST(CallLog, OneLinePerWayOut) {
    const WayOut ways[] = {
        {"normal", [](Door& d) { exit_door(d); }},
        {"inactivity", [](Door& d) { inactivity_exit(d); }},
        {"carrier-lost", [](Door& d) { carrier_lost_exit(d); }},
        {"sysop-key", [](Door& d) { sysop_exit(d); }},
        {"time-limit", [](Door& d) { time_limit_exit(d); }},
        {"error-61-at-9", [](Door& d) { on_runtime_error(d, 61, 9); }},
    };
    for (const WayOut& way : ways) {
        SCOPED_TRACE(way.end);
        test::Run run;
        // Across midnight and the year's end: the start's date is the first day's.
        run.sim->set_clock(1999, 12, 31, 23, 50, 5);
        test::modem_call(run, false);
        run.sim->advance(17 * 60 + 30);
        run.go([&] {
            // In the call: a failure there is no failed start.
            run.door->application_started = true;
            seconds_since_midnight(*run.door);
            way.leave(*run.door);
        });
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.dir.read("CALLS.LOG"),
                  "12-31-1999 23:50:05 node=0 line=COM2 minutes=17 end=" + std::string(way.end) +
                      " caller=John Caller\r\n");
    }
}

TEST(CallLog, LinesAddUpAndNameTheNodeAndTheLocalLogon) {
    test::Run run;
    run.dir.write("CALLS.LOG", "an older line\r\n");
    run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    std::string drop = test::door_sys("COM0:", "2400", "8", "Ann Other Caller");
    drop.replace(drop.find("8\r\n") + 3, 0, "12");  // line 4: the node
    run.dir.write("DOOR.SYS", drop);
    run.sim->set_command_line("DOOR.CFG");
    run.go([&] {
        init_door_state(*run.door);
        exit_door(*run.door);
    });
    std::string log = run.dir.read("CALLS.LOG");
    EXPECT_EQ(log.find("an older line\r\n"), 0u);
    EXPECT_NE(log.find(" node=12 line=LOCAL minutes=0 end=normal caller=Ann Other Caller\r\n"),
              std::string::npos)
        << log;
}

// A start-up that fails logs the call as far as it got: "-" for what it
// never learnt, LOCAL only for a local call; a bare command line is no call.
TEST(CallLog, AFailedStartLogsWhatItKnew) {
    struct {
        const char* name;
        std::string command_line, cfg, sys;
        bool open_fails;
        std::string logged;  // after the start's time, or empty: no line
        std::string drop = "DOOR.SYS";
    } cases[] = {
        {"no configuration", "MISSING.CFG", "", "", false,
         " node=- line=- minutes=0 end=error-53-at-1 reason=\"configuration file MISSING.CFG, "
         "named on the command line: not found\" caller="},
        {"no drop file", "DOOR.CFG", test::door_cfg("DOOR.SYS"), "", false,
         " node=- line=- minutes=0 end=error-53-at-3 reason=\"drop file DOOR.SYS, named on line 4 "
         "of configuration file DOOR.CFG: not found\" caller="},
        {"line not opened", "DOOR.CFG", test::door_cfg("DOOR.SYS"), test::door_sys(), true,
         " node=0 line=COM2 minutes=0 end=error-57-at-7 reason=\"the caller's line COM2: (line 1 "
         "of drop file DOOR.SYS): device I/O error (not a working terminal, busy, or unplugged)\" "
         "caller=John Caller"},
        // Its lines are not the call's: line 4 of a DOOR32.SYS is no node.
        {"a drop file refused", "DOOR.CFG", test::door_cfg("DOOR32.SYS"),
         "3\r\n0\r\n2400\r\nBoard\r\n17\r\nAnn\r\n\r\n10\r\n60\r\n1\r\n2\r\n", false,
         " node=- line=- minutes=0 end=error-64-at-3 reason=\"drop file DOOR32.SYS, named on line "
         "4 "
         "of configuration file DOOR.CFG: line 1 is \\x223\\x22: the comm type must be 0 (local), "
         "1 (serial) or 2 (telnet)\" caller=",
         "DOOR32.SYS"},
        // Its quotes cannot end the reason's.
        {"a quote in the path", "A\"B.CFG", "", "", false,
         " node=- line=- minutes=0 end=error-53-at-1 reason=\"configuration file A\\x22B.CFG, "
         "named on the command line: not found\" caller="},
        {"bare command line", "", "", "", false, ""},
    };
    for (const auto& c : cases) {
        test::Run run(c.command_line);
        if (!c.cfg.empty()) run.dir.write("DOOR.CFG", c.cfg);
        if (!c.sys.empty()) run.dir.write(c.drop, c.sys);
        run.sim->faults.serial_open_fails = c.open_fails;
        run.start();
        std::string log = run.dir.read("CALLS.LOG");
        if (c.logged.empty()) {
            EXPECT_EQ(log, "") << c.name;
        } else {
            EXPECT_EQ(log, "03-14-1992 21:07:55" + c.logged + "\r\n") << c.name;
        }
    }
}

// A drop file's name (often the caller's own alias) and a setting reach the
// log and standard error with their control bytes, C1 (0x9B, CSI) among
// them, as \xNN: one line each,
// and nothing that drives the terminal they are read on.
TEST(CallLog, ControlBytesAreEscaped) {
    test::Run run;
    run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run.dir.write("DOOR.SYS", test::door_sys("COM2:", "2400", "8",
                                             "Ann\x1b]0;x\x07\rB\x7f\x01 \x9b"
                                             "2J\xa0\xff"));
    run.sim->set_command_line("DOOR.CFG");
    run.go([&] {
        init_door_state(*run.door);
        exit_door(*run.door);
    });
    std::string log = run.dir.read("CALLS.LOG");
    EXPECT_NE(log.find(" caller=Ann\\x1B]0;x\\x07\\x0DB\\x7F\\x01 \\x9B2J\xa0\xff\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;

    test::Run refused;
    refused.sim->script.settings["KYPRAN_TELNET"] = "o\x1b[2Jn";
    refused.go([&] { init_door_state(*refused.door); });
    const auto& told = refused.sim->record.startup_failures;
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told[0].rfind("could not start: KYPRAN_TELNET=o\\x1B[2Jn: expected on or off", 0), 0u)
        << told[0];
}

TEST(CallLog, AFailureIsShownLocallyAndChangesNothingElse) {
    test::Run with_log, without_log;
    without_log.sim->faults.shared_line_code = code::kPermissionDenied;
    for (test::Run* run : {&with_log, &without_log}) {
        test::modem_call(*run, false);
        run->go([&] { on_runtime_error(*run->door, 57, 7); });
        ASSERT_TRUE(run->ended);
    }
    EXPECT_FALSE(without_log.dir.exists("CALLS.LOG"));
    EXPECT_EQ(without_log.sim->record.sent, with_log.sim->record.sent);
    EXPECT_EQ(without_log.dir.read("DPERR.LOG"), with_log.dir.read("DPERR.LOG"));
    EXPECT_EQ(without_log.sim->record.line_events(), with_log.sim->record.line_events());
    EXPECT_NE(without_log.screen_text().find("CALLS.LOG could not be written (error 70)"),
              std::string::npos)
        << without_log.screen_text();
    EXPECT_EQ(with_log.screen_text().find("CALLS.LOG"), std::string::npos);
}

// Another node holding the log for longer than the bound: no line, no wait
// beyond it, the file as it was.
TEST(CallLog, ALogHeldByAnotherNodeIsNotWaitedForLong) {
    test::TempDir dir;
    dir.write("CALLS.LOG", "held\r\n");
    PosixFiles files;
    files.set_base(dir.str());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        int fd = ::open((dir.str() + "/CALLS.LOG").c_str(), O_WRONLY);
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLKW, &region);
        ssize_t ignored = ::write(ready[1], "!", 1);
        (void)ignored;
        ::sleep(5);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(files.append_locked_line("CALLS.LOG", "mine", 100), code::kPermissionDenied);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(dir.read("CALLS.LOG"), "held\r\n");
    EXPECT_EQ(files.append_locked_line("CALLS.LOG", "mine", 100), 0);
    EXPECT_EQ(dir.read("CALLS.LOG"), "held\r\nmine\r\n");
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(CallLog, ALinkIsNotFollowed) {
    test::TempDir dir;
    dir.write("elsewhere", "kept\r\n");
    std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "CALLS.LOG");
    PosixFiles files;
    files.set_base(dir.str());
    EXPECT_NE(files.append_locked_line("CALLS.LOG", "mine", 100), 0);
    EXPECT_EQ(dir.read("elsewhere"), "kept\r\n");
}

}  // namespace
}  // namespace kypran
