// ASKTIME: the clock in the EIB (EIBDATE, EIBTIME, UTC) and, on request, as
// an ABSTIME time stamp (milliseconds since 1900-01-01 00:00:00 UTC).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace vantrell::asktime {

struct Clock {
  std::array<uint8_t, 4> eibdate;  // packed 0CYYDDD+
  std::array<uint8_t, 4> eibtime;  // packed 0HHMMSS+
  int64_t abstime_ms;              // since 1900-01-01 00:00:00 UTC
};

// The EIB fields and the time stamp of one reading of the clock.
Clock clock_at(std::chrono::system_clock::time_point now);

}  // namespace vantrell::asktime
