// The simulated machine's line is as strict as a real modem would be.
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

}  // namespace
}  // namespace kypran
