#include "posix/system_clock.h"

#include <algorithm>
#include <ctime>

#include "posix/linux_io.h"

namespace kypran {

std::int64_t system_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

LocalTime local_time_of(std::int64_t system_seconds) {
    auto now = static_cast<std::time_t>(system_seconds);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = std::min(tm.tm_sec, 59);  // a leap second counts as :59
    return t;
}

std::int64_t SystemClock::elapsed_ms() {
    // Read at every printed line (each progress dot) and used for whole
    // seconds only: the coarse monotonic clock is exact enough, and a third
    // of the cost of the fine one.
    return linux_io::monotonic_ms();
}

LocalTime SystemClock::now() {
    std::int64_t now = system_seconds();
    // Read at every printed line: the local time is worked out once a second.
    if (now != second_) {
        second_ = now;
        local_ = local_time_of(now);
    }
    return local_;
}

}  // namespace kypran
