#include "platform/clock.h"

#include <cstdio>

namespace kypran {

namespace {

Bytes two_digits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

}  // namespace

Bytes Clock::time_of_day() {
    LocalTime t = local_time();
    return two_digits(t.hour) + ":" + two_digits(t.minute) + ":" + two_digits(t.second);
}

Bytes Clock::today() {
    LocalTime t = local_time();
    char year[16];
    std::snprintf(year, sizeof year, "%04d", t.year % 10000);
    return two_digits(t.month) + "-" + two_digits(t.day) + "-" + year;
}

}  // namespace kypran
