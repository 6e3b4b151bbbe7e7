// The real clock, read in the local time zone.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace kypran {

// The system clock now, and a reading of it in the local time zone.
std::int64_t system_seconds();
LocalTime local_time_of(std::int64_t system_seconds);

class SystemClock : public ClockSource {
  public:
    LocalTime now() override;
    std::int64_t elapsed_ms() override;

  private:
    std::int64_t second_ = -1;  // the second last read, and its local time
    LocalTime local_{};
};

}  // namespace kypran
