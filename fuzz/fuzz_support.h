// What the fuzz targets share: a door run that must end through an exit, and
// the checks every run makes afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/harness.h"

namespace kypran::fuzz {

// Stops the fuzzer with a message: the input at hand is the reproducer.
[[noreturn]] void fail(const std::string& what);
inline void require(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// Keeps every run short: an idle door costs the clock a minute, so any read
// that is not answered ends through the inactivity exit within a few waits,
// and a door that still waits after extra_waits + 2000 waits hangs.
void bound_waits(test::Run& run, long extra_waits = 0);

// Runs start_door to its end. A door that neither ends through an exit nor
// stays inside its wait bound, or ends with a code other than 0, fails.
void run_to_end(test::Run& run);

// BBS.DAT, if there is one, holds whole records only.
void require_whole_records(const test::Run& run);

// Modem runs on COM1 or COM2 hand the line back with DTR raised on every way out.
void require_line_handed_back(const test::Run& run);

std::string_view as_text(const std::uint8_t* data, std::size_t size);

}  // namespace kypran::fuzz
