#include "runtime/asktime.hpp"

#include <date/date.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "runtime/cics_api/mod.hpp"
#include "runtime/packed_decimal.hpp"

namespace vantrell::asktime {

using packed_decimal::PackedDecimal;

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (Howard Hinnant's algorithms, which date.h uses too).
constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t year_of_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// EIBDATE of one day: computed once a day, not on every call. The cache
// holds the day (high half) and the packed date (low half); the low half is
// never 0 (its last nibble is the sign), so 0 means empty.
std::array<uint8_t, 4> eibdate_of_day(int64_t day) {
  static std::atomic<uint64_t> cache{0};
  const uint64_t cached = cache.load(std::memory_order_relaxed);
  if (cached != 0 && static_cast<int32_t>(cached >> 32) == day) {
    const auto packed = static_cast<uint32_t>(cached);
    return {static_cast<uint8_t>(packed >> 24), static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 8),
            static_cast<uint8_t>(packed)};
  }
  const int64_t year = year_of_days(day);
  const auto day_of_year = static_cast<int>(day - days_from_civil(year, 1, 1) + 1);
  const auto yy = static_cast<int>(((year % 100) + 100) % 100);
  // 0CYYDDD+: C is 1 from the year 2000 on.
  const uint8_t digits[6] = {static_cast<uint8_t>(year >= 2000 ? 1 : 0),  static_cast<uint8_t>(yy / 10),
                             static_cast<uint8_t>(yy % 10),              static_cast<uint8_t>(day_of_year / 100),
                             static_cast<uint8_t>(day_of_year / 10 % 10), static_cast<uint8_t>(day_of_year % 10)};
  const std::array<uint8_t, 4> date = packed_decimal::pack6(digits);
  if (day >= INT32_MIN && day <= INT32_MAX) {
    const uint32_t packed = static_cast<uint32_t>(date[0]) << 24 | static_cast<uint32_t>(date[1]) << 16 |
                            static_cast<uint32_t>(date[2]) << 8 | date[3];
    cache.store(static_cast<uint64_t>(static_cast<uint32_t>(day)) << 32 | packed, std::memory_order_relaxed);
  }
  return date;
}

}  // namespace

Clock clock_at(std::chrono::system_clock::time_point now) {
  // Whole-number arithmetic and digits packed in place: ASKTIME is called on
  // every screen of some programs and must cost next to nothing.
  using namespace std::chrono;
  const int64_t ms = floor<milliseconds>(now.time_since_epoch()).count();
  const int64_t day = floor_div(ms, 86'400'000);
  const auto secs = static_cast<int>((ms - day * 86'400'000) / 1000);
  const int hh = secs / 3600, mm = secs / 60 % 60, ss = secs % 60;
  const uint8_t time_digits[6] = {static_cast<uint8_t>(hh / 10), static_cast<uint8_t>(hh % 10),
                                  static_cast<uint8_t>(mm / 10), static_cast<uint8_t>(mm % 10),
                                  static_cast<uint8_t>(ss / 10), static_cast<uint8_t>(ss % 10)};
  Clock c{};
  c.eibdate = eibdate_of_day(day);
  c.eibtime = packed_decimal::pack6(time_digits);
  // Milliseconds since 1900, truncated toward zero, from the floored count
  // since 1970: the difference in nanoseconds would overflow after 2192.
  constexpr int64_t kMs1900To1970 = 2'208'988'800'000;
  const bool sub_ms = now.time_since_epoch() != duration_cast<system_clock::duration>(milliseconds(ms));
  c.abstime_ms = ms + kMs1900To1970;
  if (c.abstime_ms < 0 && sub_ms) ++c.abstime_ms;
  return c;
}

int32_t process(vantrell_DFHEIBLK& eib, const cics_api::generated::VANTRELL_ASKTIME::Params& p) {
  const Clock c = clock_at(std::chrono::system_clock::now());
  std::memcpy(eib.EIBDATE, c.eibdate.data(), 4);
  std::memcpy(eib.EIBTIME, c.eibtime.data(), 4);
  if (!p.ABSTIME) return cics_api::NORMAL;

  VLOG_DEBUG("vantrell::asktime", "Duration: {}", c.abstime_ms);
  uint8_t stamp[8];
  if (!packed_decimal::pack_i64_into(c.abstime_ms, stamp)) {
    VLOG_ERROR("CMD ASKTIME", "ABSTIME does not fit in 8 byte packed decimal");
    return cics_api::FAILED;
  }
  VLOG_DEBUG("vantrell::asktime", "Duration: {} = {}", c.abstime_ms, PackedDecimal::from_i64(c.abstime_ms).debug());
  if (p.ABSTIME->len != 8) {
    VLOG_ERROR("CMD ASKTIME", "ABSTIME argument must reference an 8 bytes long value");
    return cics_api::FAILED;
  }
  std::memcpy(p.ABSTIME->ptr, stamp, 8);
  return cics_api::NORMAL;
}

}  // namespace vantrell::asktime

VANTRELL_ENTRY_POINT(ASKTIME, vantrell::asktime::process)
