#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "door/startup.h"
#include "listing/listing_record.h"
#include "listing/screens.h"

namespace kypran::fuzz {

void fail(const std::string& what) {
    std::fprintf(stderr, "KYPRAN fuzz check failed: %s\n", what.c_str());
    std::abort();
}

void bound_waits(test::Run& run, long extra_waits) {
    run.sim->script.idle_seconds = 60;
    run.sim->script.idle_limit = 2000 + extra_waits;
    // A wait for clear-to-send that never reaches the idle wait spins: the
    // simulated clock stands still, so only the count of reads shows it.
    SimPlatform& sim = *run.sim;
    sim.faults.on_msr_read = [&sim, low = 0L](long) mutable {
        low = sim.script.lines.cts ? 0 : low + 1;
        if (low > 100000)
            fail("the wait for clear-to-send spins without giving the processor away");
    };
}

void run_to_end(test::Run& run) {
    try {
        start_door(*run.door, show_title);
    } catch (const ProgramEnd& end) {
        run.ended = true;
        require(end.exit_code == 0, "exit code " + std::to_string(end.exit_code));
    } catch (const std::runtime_error& e) {
        fail(std::string("door hangs: ") + e.what());
    }
    require(run.ended, "start_door returned");
    // For looking into a single input: how the door ended.
    if (std::getenv("KYPRAN_FUZZ_TRACE") != nullptr) {
        static const char* kNames[] = {"none",      "normal",     "inactivity",    "carrier lost",
                                       "SysOp key", "time limit", "run-time error"};
        std::fprintf(stderr, "door ended: %s\n", kNames[static_cast<int>(run.door->ended_by)]);
    }
    require(run.door->ended_by != ExitKind::None, "the program ended outside every exit");
}

void require_whole_records(const test::Run& run) {
    if (!run.dir.exists(std::string(kDatabaseName))) return;
    std::size_t length = run.dir.read(std::string(kDatabaseName)).size();
    require(length % kRecordLength == 0,
            "BBS.DAT holds a partial record: " + std::to_string(length) + " bytes");
}

void require_line_handed_back(const test::Run& run) {
    // Another port name leaves the UART addresses at 0, where no modem line is.
    const Bytes& port = run.door->state.port_name;
    if (!run.door->line_opened || (port != "COM1:" && port != "COM2:")) return;
    require(run.sim->record.dtr, "DTR left down at the end of a modem call");
}

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kypran::fuzz
