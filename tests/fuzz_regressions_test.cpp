// Inputs the fuzz targets found: every file under fuzz/regressions/TARGET/
// replayed through TARGET's own entry point, and scenarios written from some.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/harness.h"

// The fuzz targets' entry points, renamed at build time so that all of them
// link into this one program.
using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);
#define KYPRAN_REPLAY(name) extern "C" int replay_##name(const std::uint8_t*, std::size_t);
KYPRAN_REPLAY_TARGETS
#undef KYPRAN_REPLAY

namespace kypran {
namespace {

const std::map<std::string, FuzzEntry>& fuzz_entries() {
    static const std::map<std::string, FuzzEntry> entries = {
#define KYPRAN_REPLAY(name) {#name, replay_##name},
        KYPRAN_REPLAY_TARGETS
#undef KYPRAN_REPLAY
    };
    return entries;
}

std::string read_input(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A target stops the program when a check fails, so each input runs in a
// child process of its own: one failing input does not hide the others.
TEST(FuzzRegressions, EveryStoredInputPassesItsTarget) {
    const std::filesystem::path root = KYPRAN_FUZZ_REGRESSIONS;
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    int replayed = 0;
    for (const auto& dir : std::filesystem::directory_iterator(root)) {
        const std::string target = dir.path().filename().string();
        auto entry = fuzz_entries().find(target);
        if (!dir.is_directory() || entry == fuzz_entries().end()) {
            ADD_FAILURE() << dir.path() << ": not the folder of a fuzz target";
            continue;
        }
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
            if (!file.is_regular_file()) continue;
            const std::string input = read_input(file.path());
            FuzzEntry run = entry->second;
            EXPECT_EXIT(
                {
                    run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
                    std::exit(0);
                },
                ::testing::ExitedWithCode(0), "")
                << file.path();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no input under " << root;
}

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
