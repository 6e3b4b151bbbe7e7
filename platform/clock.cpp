/*
 * Formats a single clock reading as fixed-width text.
 */
#include "platform/clock.h"

#include <cstdio>

namespace kypran {

Bytes time_text(const LocalTime& t) {
    return two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second);
}

Bytes date_text(const LocalTime& t) {
    char year[16];
    // The remainder keeps the year within four digits: 980 gives 0980 and 12026 gives 2026.
    std::snprintf(year, sizeof year, "%04d", t.year % 10000);
    return two_digits(t.month) + "-" + two_digits(t.day) + "-" + year;
}

Bytes Clock::time_of_day() {
    return time_text(local_time());
}

Bytes Clock::today() {
    return date_text(local_time());
}

}  // namespace kypran
