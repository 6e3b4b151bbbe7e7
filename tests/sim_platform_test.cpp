// The simulated machine's line is as strict as a real modem would be, and
// its services serve nothing in the background.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace kypran {
namespace {

TEST(SimLine, RefusesWritesWhileClearToSendIsLowAndKeepsDtrAtTheClose) {
    test::TempDir dir;
    SimPlatform sim(dir.str());
    sim.line().open_serial("COM2:2400,N,8,1,CS,DS,CD");
    sim.script.lines.cts = false;
    sim.line().serial_write("lost");  // held: nothing reaches the line yet
    try {
        sim.line().flush();
        ADD_FAILURE() << "a write while CTS is low went through";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.code, code::kDeviceIo);
    }
    sim.script.lines.cts = true;
    sim.line().serial_write("sent");
    sim.close_all_files();
    EXPECT_EQ(sim.record.sent, "sent");
    const std::vector<std::string> want = {"open:COM2:2400,N,8,1,CS,DS,CD", "control:DTR RTS",
                                           "refused:lost", "send:sent", "close"};
    EXPECT_EQ(sim.record.line_events(), want);
    EXPECT_TRUE(sim.record.dtr) << "closing the port drops no modem line";
}

// Asking for a service never runs the SysOp's keys or the machine's own
// work: only serve_background() does, and every wait calls it.
TEST(PlatformServices, OnlyTheServingPointRunsTheSysopsKeys) {
    test::TempDir dir;
    SimPlatform sim(dir.str());
    int ran = 0;
    sim.keys().on_function_key(TrappedKey::F10, [&ran] { ++ran; });
    sim.press(TrappedKey::F10);
    sim.console().write_text("x");
    (void)sim.clock().time_of_day();
    (void)sim.files().same_file("A", "B");
    sim.line().open_serial("COM1:2400,N,8,1,CS,DS,CD");
    (void)sim.line().serial_input_empty();
    (void)sim.command_tail();
    sim.close_all_files();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(sim.record.steps, 0) << "the keyboard was looked at";
    sim.serve_background();
    EXPECT_EQ(ran, 1);
    sim.press(TrappedKey::F10);
    sim.idle(5);
    EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace kypran
