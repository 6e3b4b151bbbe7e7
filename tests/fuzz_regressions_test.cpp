// Inputs the fuzz targets found, replayed as ordinary scenarios.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace kypran {
namespace {

void arrange_call(test::Run& run) {
    run.dir.write("DOOR.CFG", test::door_cfg("DOOR.SYS"));
    run.dir.write("DOOR.SYS", test::door_sys());
    run.sim->script.idle_seconds = 60;
    run.sim->script.idle_limit = 2000;
}

// The caller's modem holds CTS low and the SysOp has typed a key: the title
// waits for CTS with that key waiting. The wait must still give the processor
// away (idle) instead of spinning until CTS returns. The sim gives CTS back
// at the first idle; a bound on the reads keeps the test from hanging when the
// wait never idles. (fuzz/regressions/fuzz_call/cts_wait_spins_with_key_waiting)
TEST(FuzzRegressions, ClearToSendWaitIdlesWhileAKeyWaits) {
    test::Run run("DOOR.CFG");
    arrange_call(run);
    SimPlatform& sim = *run.sim;
    sim.script.lines.cts = false;
    sim.type_local(std::string(1, '\0'));
    sim.script.at_idle.push_back([&sim] { sim.script.lines.cts = true; });
    long reads_while_low = 0;
    sim.faults.on_msr_read = [&sim, &reads_while_low](long) {
        if (!sim.script.lines.cts && ++reads_while_low > 10000) sim.script.lines.cts = true;
    };
    run.start();
    EXPECT_TRUE(run.ended);
    EXPECT_LE(reads_while_low, 10000) << "the wait for CTS spun without idling";
}

}  // namespace
}  // namespace kypran
