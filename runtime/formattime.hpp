// FORMATTIME: an ABSTIME time stamp (milliseconds counted from 1900-01-01
// 00:00:00 local time of the host's zone) as a time and a date.
#pragma once

#include <cstdint>

#include "support/error.hpp"

namespace vantrell::formattime {

// Broken-down local time of the host's zone.
struct LocalTime {
  int64_t year;
  int month;  // 1-12
  int day;    // 1-31
  int hour;
  int minute;
  int second;
  bool operator==(const LocalTime&) const = default;
};

// The instant (milliseconds since 1970-01-01 00:00:00 UTC) at which the host's
// zone showed 1900-01-01 00:00:00. Fails when the zone skipped that local time
// or showed it twice.
Result<int64_t> local_1900_unix_ms();

// The local time `abstime_ms` milliseconds after 1900-01-01 00:00:00 local
// time, with the offset in force at that instant. Fails beyond the range of
// the calendar.
Result<LocalTime> local_time_of(int64_t abstime_ms);

}  // namespace vantrell::formattime
