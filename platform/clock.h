// The clock service: the local time of day and date. Calls never fail.
#pragma once

#include <cstdint>

#include "platform/failure.h"

namespace kypran {

struct LocalTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// Where a machine's time comes from. Readings of elapsed time (a monotonic
// clock) belong here too, beside the wall clock.
class ClockSource {
  public:
    virtual ~ClockSource() = default;
    virtual LocalTime now() = 0;
};

class Clock {
  public:
    explicit Clock(ClockSource& source) : source_(source) {}
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    LocalTime local_time() { return source_.now(); }
    Bytes time_of_day();  // hh:mm:ss, one reading
    Bytes today();        // mm-dd-yyyy, one reading

  private:
    ClockSource& source_;
};

}  // namespace kypran
