// The clock service: the local time of day and date. Calls never fail.
#pragma once

#include <cstdint>

#include "platform/failure.h"

namespace kypran {

struct LocalTime {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

// The time of day as hh:mm:ss and the date as mm-dd-yyyy, as the door shows and logs them.
Bytes time_text(const LocalTime& t);
Bytes date_text(const LocalTime& t);

// Where a machine's time comes from: the wall clock, and a clock of elapsed
// time that never jumps (a daylight-saving change or a clock set by hand
// moves only the wall clock).
class ClockSource {
  public:
    virtual ~ClockSource() = default;
    virtual LocalTime now() = 0;
    // Milliseconds from some fixed moment; never goes back.
    virtual std::int64_t elapsed_ms() = 0;
};

class Clock {
  public:
    explicit Clock(ClockSource& source) : source_(source) {}
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    LocalTime local_time() { return source_.now(); }
    // For durations: a reading that moves only as time passes.
    std::int64_t elapsed_ms() { return source_.elapsed_ms(); }
    Bytes time_of_day();  // hh:mm:ss, one reading
    Bytes today();        // mm-dd-yyyy, one reading

  private:
    ClockSource& source_;
};

}  // namespace kypran
