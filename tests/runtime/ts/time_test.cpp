// ASKTIME and FORMATTIME: the clock in the EIB, ABSTIME time stamps, and their
// formatting in the host's zone (UTC and zones with daylight saving time,
// dates before 1970 included).
#include <date/date.h>
#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "runtime/asktime.hpp"
#include "runtime/formattime.hpp"
#include "runtime/packed_decimal.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/runtime/ts/ts_fixture.hpp"

using namespace vantrell;
using namespace vantrell::ts_test;
using namespace std::chrono;
using Bytes4 = std::array<uint8_t, 4>;

namespace {

// Sets TZ for the whole process and calls tzset so that later local-time conversions use the new
// zone; the zone stays in force for the rest of the test binary until it is set again, which is
// why each test that depends on it sets it first.
void set_zone(const char* tz) {
  ASSERT_EQ(setenv("TZ", tz, 1), 0);
  tzset();
}

// Builds an instant from civil UTC fields on the proleptic Gregorian calendar, so dates before
// 1970 and before 1900 (such as 1805-07-04) are just negative counts since the epoch.
sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return date::sys_days{date::year{y} / date::month{m} / date::day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// The ABSTIME (counted from 1900-01-01 00:00 local time) of a UTC instant, in
// the zone now in force.
int64_t abstime_of(sys_seconds instant) {
  // The base is the Unix time in milliseconds of local midnight on 1900-01-01 in the current zone,
  // so subtracting it turns a Unix instant into ABSTIME; a failed base is reported, but the
  // subtraction still goes ahead.
  auto base = formattime::local_1900_unix_ms();
  EXPECT_TRUE(base.ok());
  return duration_cast<milliseconds>(instant.time_since_epoch()).count() - base.value();
}

// An 8-byte ABSTIME area holding `ms` packed, as ASKTIME writes it.
std::vector<uint8_t> packed8(int64_t ms) {
  std::vector<uint8_t> out(8, 0);
  // grow(8) widens the packed value to 8 bytes and yields a variant; std::get throws if it holds
  // anything but a PackedDecimal, so a count too large for 8 bytes fails the test.
  auto p = packed_decimal::PackedDecimal::from_i64(ms).grow(8);
  const auto& b = std::get<packed_decimal::PackedDecimal>(p).bytes();
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// Output areas with guard bytes on both sides, to see that nothing is
// written outside them.
struct Guarded8 {
  // Eight guard bytes, the 8-byte output area, then eight more guard bytes, all set to 0xEE;
  // area() points at byte 8 and text() reads bytes 8 to 15.
  std::array<uint8_t, 24> raw;
  Guarded8() { raw.fill(0xEE); }
  uint8_t* area() { return raw.data() + 8; }
  std::string text() const { return std::string(reinterpret_cast<const char*>(raw.data() + 8), 8); }
  bool guards_intact() const {
    for (int i = 0; i != 8; ++i)
      if (raw[i] != 0xEE || raw[16 + i] != 0xEE) return false;
    return true;
  }
  // Unlike guards_intact, this also checks the middle eight bytes, so it tells whether the command
  // wrote into the area at all.
  bool untouched() const {
    for (uint8_t b : raw)
      if (b != 0xEE) return false;
    return true;
  }
};

}  // namespace

TEST(Asktime, EibFieldsOfKnownInstants) {
  struct Case {
    sys_seconds at;
    Bytes4 date, time;
  } cases[] = {
      {utc(2026, 12, 15, 4, 16, 5), {0x01, 0x26, 0x34, 0x9C}, {0x00, 0x41, 0x60, 0x5C}},
      {utc(2000, 1, 1, 0, 0, 0), {0x01, 0x00, 0x00, 0x1C}, {0x00, 0x00, 0x00, 0x0C}},
      {utc(1999, 12, 31, 23, 59, 59), {0x00, 0x99, 0x36, 0x5C}, {0x02, 0x35, 0x95, 0x9C}},
  };
  for (const auto& c : cases) {
    const auto clock = asktime::clock_at(system_clock::time_point(c.at));
    EXPECT_EQ(clock.eibdate, c.date);
    EXPECT_EQ(clock.eibtime, c.time);
  }
  // Milliseconds from 1900-01-01 00:00 UTC, truncated.
  const auto stamp = asktime::clock_at(system_clock::time_point(utc(1900, 1, 2, 0, 0, 0)) + microseconds(1999));
  // 1900-01-02 is 86,400,000 ms after the 1900 base; the extra 1,999 microseconds make 1.999 ms,
  // which truncates to 1, giving 86,400,001.
  EXPECT_EQ(stamp.abstime_ms, 86'400'001);
}

// The EIB fields as first computed: the digits formatted as text, then packed.
// The arithmetic packing must give the same bytes at every boundary.
std::pair<Bytes4, Bytes4> eib_fields_by_text(system_clock::time_point now) {
  // floor, not truncation toward zero, so an instant before 1970 such as 1899-12-31 23:59:59.999
  // still falls on 1899-12-31 and its time of day stays positive.
  const auto day = date::floor<date::days>(now);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<milliseconds> tod{date::floor<milliseconds>(now - day)};
  const int year = static_cast<int>(ymd.year());
  // Day of the year counted from 1, so 1 January is 1 and 2000-12-31 in a leap year is 366.
  const auto doy = (day - date::sys_days{ymd.year() / date::January / 1}).count() + 1;
  auto pack = [](const std::string& text) {
    std::vector<uint8_t> digits;
    for (char c : text) digits.push_back(static_cast<uint8_t>(c - '0'));
    auto packed = packed_decimal::PackedDecimal::from_digits(digits);
    return std::get<Bytes4>(std::get<packed_decimal::PackedDecimal>(packed).to_array<4>());
  };
  // Date digits are century flag, two-digit year and three-digit day: 1899-12-31 gives 0, 99, 365
  // as "099365", and 2026-04-10 gives "126100". Every year from 2000 on, 2100 and 2261 included,
  // gets flag 1. The double modulo keeps the year digits from going negative.
  return {pack(fmt::format("{}{:02}{:03}", year >= 2000 ? 1 : 0, ((year % 100) + 100) % 100, doy)),
          pack(fmt::format("{:02}{:02}{:02}", tod.hours().count(), tod.minutes().count(), tod.seconds().count()))};
}

TEST(Asktime, EibFieldsMatchTheTextFormulaAcrossBoundaries) {
  const system_clock::time_point cases[] = {
      system_clock::time_point(utc(1900, 1, 1, 0, 0, 0)),
      system_clock::time_point(utc(1899, 12, 31, 23, 59, 59)) + milliseconds(999),
      system_clock::time_point(utc(1899, 12, 31, 23, 59, 59)) + microseconds(1'500),
      system_clock::time_point(utc(1900, 1, 1, 0, 0, 0)) + microseconds(2'500),
      system_clock::time_point(utc(1969, 12, 31, 23, 59, 59)) + microseconds(999'999),
      system_clock::time_point(utc(1970, 1, 1, 0, 0, 0)),
      system_clock::time_point(utc(1999, 12, 31, 23, 59, 59)) + milliseconds(999),
      system_clock::time_point(utc(2000, 2, 29, 12, 0, 0)),
      system_clock::time_point(utc(2000, 12, 31, 23, 59, 59)),  // day 366
      system_clock::time_point(utc(2023, 12, 31, 9, 9, 9)),     // day 365
      system_clock::time_point(utc(2024, 12, 31, 10, 10, 10)),  // day 366
      system_clock::time_point(utc(2026, 4, 10, 19, 59, 0)),    // day 100
      system_clock::time_point(utc(2099, 12, 31, 23, 59, 59)),
      system_clock::time_point(utc(2100, 3, 1, 0, 0, 1)),  // no 29 February in 2100
      system_clock::time_point(utc(1805, 7, 4, 1, 2, 3)),
      system_clock::time_point(utc(2261, 12, 31, 23, 0, 0)),  // near the end of the clock's range
  };
  for (const auto& at : cases) {
    const auto [date, time] = eib_fields_by_text(at);
    // Twice: a new day, then the same day again.
    for (int round = 0; round != 2; ++round) {
      const auto clock = asktime::clock_at(at);
      EXPECT_EQ(clock.eibdate, date) << date::format("%F %T", at);
      EXPECT_EQ(clock.eibtime, time) << date::format("%F %T", at);
      // The stamp as a difference in nanoseconds, truncated, where that does
      // not overflow.
      if (at < system_clock::time_point(utc(2190, 1, 1, 0, 0, 0))) {
        const auto since_1900 = at - system_clock::time_point(utc(1900, 1, 1, 0, 0, 0));
        EXPECT_EQ(clock.abstime_ms, duration_cast<milliseconds>(since_1900).count()) << date::format("%F %T", at);
      }
    }
  }
}

TEST(PackedDecimal, PackIntoMatchesFromI64Grown) {
  const int64_t values[] = {0,  1,  -1, 9, 10, -10, 99, 100, 4'102'444'800'000, -4'102'444'800'000,
                            999'999'999'999'999, -999'999'999'999'999, 1'000'000'000'000'000,
                            std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  // With standard packed decimal, n digits plus the sign nibble need (n+1)/2 bytes, rounded up:
  // 999,999,999,999,999 has 15 digits and fills 8 bytes exactly, 1,000,000,000,000,000 needs 9,
  // and the 19 digits of the int64 limits need 10. Widths 0 to 20 therefore cover both fitting and
  // not fitting. When the value does not fit, only the agreement of the two results is checked,
  // not what is left in out.
  for (const int64_t v : values)
    for (size_t width : {0u, 1u, 2u, 4u, 8u, 10u, 16u, 20u}) {
      std::vector<uint8_t> out(width, 0xEE);
      const bool fits = packed_decimal::pack_i64_into(v, out);
      auto grown = packed_decimal::PackedDecimal::from_i64(v).grow(width);
      ASSERT_EQ(fits, std::holds_alternative<packed_decimal::PackedDecimal>(grown)) << v << " in " << width;
      if (fits) {
        EXPECT_EQ(out, std::get<packed_decimal::PackedDecimal>(grown).bytes()) << v << " in " << width;
      }
    }
}

TEST(Asktime, AbstimeAreaThroughTheEntryPoint) {
  make_state();
  set_zone("America/New_York");  // ASKTIME works in UTC whatever the zone
  auto eib = new_eib();

  std::vector<uint8_t> four(4, 0xEE);
  Block short_area;
  short_area.area(0, four);
  vantrell::testing::LogCapture logs;
  // A 4-byte ABSTIME area makes the command return -1 and leaves the caller's four bytes exactly
  // as they were.
  EXPECT_EQ(call(VANTRELL_ASKTIME, eib, short_area), -1);
  EXPECT_EQ(four, std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(logs.count(log::Level::Error, "ABSTIME argument must reference an 8 bytes long value"), 1);
  EXPECT_NE(std::memcmp(eib.EIBDATE, "\0\0\0\0", 4), 0) << "EIBDATE is written before ABSTIME is looked at";

  std::vector<uint8_t> eight(8, 0xEE);
  Block ok;
  ok.area(0, eight);
  const auto before = duration_cast<milliseconds>(system_clock::now() - system_clock::time_point(utc(1900, 1, 1, 0, 0, 0)));
  EXPECT_EQ(call(VANTRELL_ASKTIME, eib, ok), 0);
  const auto after = duration_cast<milliseconds>(system_clock::now() - system_clock::time_point(utc(1900, 1, 1, 0, 0, 0)));
  EXPECT_EQ(eight[0], 0x00);
  // The first byte stays zero because today's millisecond count has fewer digits than an 8-byte
  // field holds, and the low nibble of the last byte is C, the packed-decimal sign of a positive
  // value.
  EXPECT_EQ(eight[7] & 0x0F, 0x0C);
  auto ms = packed_decimal::PackedDecimal::from_slice(eight).to_i64();
  ASSERT_TRUE(ms.ok());
  // The stamp must lie between the readings taken just before and just after the call, both
  // truncated to milliseconds the same way.
  EXPECT_GE(ms.value(), before.count());
  EXPECT_LE(ms.value(), after.count());
  // EIBDATE and EIBTIME come from the same reading, in UTC.
  const auto clock = asktime::clock_at(system_clock::time_point(utc(1900, 1, 1, 0, 0, 0)) + milliseconds(ms.value()));
  EXPECT_EQ(std::memcmp(eib.EIBDATE, clock.eibdate.data(), 4), 0);
  EXPECT_EQ(std::memcmp(eib.EIBTIME, clock.eibtime.data(), 4), 0);
}

TEST(Formattime, Local1900InZonesOfTheWorld) {
  struct Case {
    const char* tz;
    int64_t offset_seconds;  // in force on 1900-01-01
  } cases[] = {
      {"UTC", 0},
      {"Europe/Berlin", 3600},
      {"America/New_York", -5 * 3600},
      {"Asia/Kolkata", 5 * 3600 + 21 * 60 + 10},  // Madras time, as the zone data has it for 1900
  };
  for (const auto& c : cases) {
    set_zone(c.tz);
    auto base = formattime::local_1900_unix_ms();
    ASSERT_TRUE(base.ok()) << c.tz;
    // A zone east of UTC reaches local midnight earlier: Berlin at +3,600 s gives a base 3,600,000
    // ms below the UTC case, and New York at -18,000 s gives one 18,000,000 ms above it.
    EXPECT_EQ(base.value(), (-2208988800 - c.offset_seconds) * 1000) << c.tz;
  }
}

TEST(Formattime, LocalTimeFollowsDaylightSavingTime) {
  struct Case {
    const char* tz;
    sys_seconds at;
    formattime::LocalTime want;
  } cases[] = {
      {"UTC", utc(2026, 12, 15, 4, 16, 5), {2026, 12, 15, 4, 16, 5}},
      {"Europe/Berlin", utc(2026, 1, 15, 12, 0, 0), {2026, 1, 15, 13, 0, 0}},
      {"Europe/Berlin", utc(2026, 7, 1, 12, 0, 0), {2026, 7, 1, 14, 0, 0}},
      // The last second of summer time and the first of winter time.
      {"Europe/Berlin", utc(2026, 10, 25, 0, 59, 59), {2026, 10, 25, 2, 59, 59}},
      {"Europe/Berlin", utc(2026, 10, 25, 1, 0, 0), {2026, 10, 25, 2, 0, 0}},
      {"America/New_York", utc(2026, 1, 15, 12, 0, 0), {2026, 1, 15, 7, 0, 0}},
      {"America/New_York", utc(2026, 7, 1, 12, 0, 0), {2026, 7, 1, 8, 0, 0}},
      // Before 1970: New York kept summer time in 1950, Berlin did not.
      {"America/New_York", utc(1950, 6, 15, 12, 0, 0), {1950, 6, 15, 8, 0, 0}},
      {"Europe/Berlin", utc(1950, 6, 15, 12, 0, 0), {1950, 6, 15, 13, 0, 0}},
      {"America/New_York", utc(1900, 1, 1, 5, 0, 0), {1900, 1, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    set_zone(c.tz);
    // In Berlin, 00:59:59 UTC on 2026-10-25 is 02:59:59 at +2 h, and one second later 01:00:00 UTC
    // is 02:00:00 at +1 h, so the local hour 2 happens twice and each instant must map to its own
    // offset.
    auto t = formattime::local_time_of(abstime_of(c.at));
    ASSERT_TRUE(t.ok()) << c.tz;
    EXPECT_EQ(t.value(), c.want) << c.tz << " " << date::format("%F %T", c.at);
  }
  // Before 1900: a negative count.
  set_zone("UTC");
  // One millisecond before the base gives the last second of 1899, so negative counts round down
  // to the earlier second instead of toward 1900-01-01 00:00:00.
  auto before = formattime::local_time_of(-1);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before.value(), (formattime::LocalTime{1899, 12, 31, 23, 59, 59}));
}

TEST(Formattime, OutOfRangeCountsFail) {
  set_zone("Europe/Berlin");
  EXPECT_FALSE(formattime::local_time_of(INT64_MIN + 1).ok());
  // The far end either formats or fails; it never wraps into a wrong date.
  auto far = formattime::local_time_of(INT64_MAX);
  if (far.ok()) {
    EXPECT_GT(far.value().year, 290'000'000);
  }
}

// Each test starts with fresh state, the UTC zone and a new EIB; tests that call set_zone leave
// that zone in force until the next SetUp.
class FormattimeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    make_state();
    set_zone("UTC");
    eib = new_eib();
  }
  vantrell_DFHEIBLK eib;
};

TEST_F(FormattimeCommand, TimeDateAndSeparators) {
  struct Case {
    const char* tz;
    sys_seconds at;
    const char* timesep;  // nullptr: not given
    const char* datesep;
    const char* time;
    const char* yymmdd;
  } cases[] = {
      {"UTC", utc(2026, 12, 15, 4, 16, 5), nullptr, nullptr, "04:16:05", "26/12/15"},
      {"UTC", utc(2026, 12, 15, 4, 16, 5), ".", "-", "04.16.05", "26-12-15"},
      {"UTC", utc(2026, 12, 15, 4, 16, 5), "..x", "-/", "04.16.05", "26-12-15"},
      {"Europe/Berlin", utc(2026, 7, 1, 22, 30, 0), nullptr, nullptr, "00:30:00", "26/07/02"},
      {"America/New_York", utc(1960, 3, 1, 3, 0, 0), nullptr, nullptr, "22:00:00", "60/02/29"},
  };
  // The New York case falls at 03:00 UTC on 1 March 1960, which is 22:00 the evening before in
  // local time, 29 February of that leap year. The "..x" and "-/" cases show that only the first
  // character of a longer separator is used.
  for (const auto& c : cases) {
    set_zone(c.tz);
    auto abstime = packed8(abstime_of(c.at));
    std::string timesep = c.timesep ? c.timesep : "", datesep = c.datesep ? c.datesep : "";
    Guarded8 time, yymmdd;
    Block b;
    // Argument slots as this file uses them: 0 ABSTIME, 13 TIME, 18 YYMMDD, 14 TIMESEP, 3 DATESEP,
    // 4 DAYCOUNT; every output is 8 bytes wide.
    b.area(0, abstime).arg(13, time.area(), 8).arg(18, yymmdd.area(), 8);
    if (c.timesep) b.area(14, timesep);
    if (c.datesep) b.area(3, datesep);
    EXPECT_EQ(call(VANTRELL_FORMATTIME, eib, b), 0) << c.tz;
    EXPECT_EQ(time.text(), c.time) << c.tz;
    EXPECT_EQ(yymmdd.text(), c.yymmdd) << c.tz;
    EXPECT_TRUE(time.guards_intact());
    EXPECT_TRUE(yymmdd.guards_intact());
  }
}

TEST_F(FormattimeCommand, Daycount) {
  struct Case {
    int64_t ms;
    std::array<uint8_t, 8> want;
  } cases[] = {
      {86'399'999, {0, 0, 0, 0, 0, 0, 0, 0}},
      {86'400'000, {0, 0, 0, 0, 0, 0, 0, 1}},
      {-86'399'999, {0, 0, 0, 0, 0, 0, 0, 0}},
      {-86'400'000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {46'000 * 86'400'000LL + 5, {0, 0, 0, 0, 0, 0, 0xB3, 0xB0}},
  };
  // The same expected bytes hold in both zones. 86,399,999 ms and -86,399,999 ms both give zero
  // whole days, while -86,400,000 gives a different value, so the count is truncated toward zero,
  // not floored.
  for (const char* tz : {"UTC", "Europe/Berlin"}) {
    set_zone(tz);  // the count alone decides
    for (const auto& c : cases) {
      auto abstime = packed8(c.ms);
      Guarded8 days;
      Block b;
      b.area(0, abstime).arg(4, days.area(), 8);
      EXPECT_EQ(call(VANTRELL_FORMATTIME, eib, b), 0);
      EXPECT_EQ(std::memcmp(days.area(), c.want.data(), 8), 0) << c.ms;
      EXPECT_TRUE(days.guards_intact());
    }
  }
}

TEST_F(FormattimeCommand, BadInputFailsAndWritesNothingOutside) {
  auto abstime = packed8(abstime_of(utc(2026, 12, 15, 4, 16, 5)));
  std::vector<uint8_t> zero_abstime(8, 0), empty_abstime, bad_digit{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA2, 0x3C};
  std::string empty_sep, high_sep = "\x80", dot = ".";
  struct Case {
    const char* name;
    // time_written and date_written show that outputs are written in order: an output filled
    // before a later argument fails stays written, as in the YYMMDD and DAYCOUNT cases.
    std::function<void(Block&, Guarded8& time, Guarded8& date, Guarded8& days)> build;
    int32_t resp;
    bool time_written, date_written;
    const char* log;
  } cases[] = {
      {"no ABSTIME", [&](Block& b, Guarded8& t, Guarded8&, Guarded8&) { b.arg(13, t.area(), 8); }, -1, false, false,
       "ABSTIME was not given to the command."},
      {"all-zero ABSTIME", [&](Block& b, Guarded8& t, Guarded8&, Guarded8&) { b.area(0, zero_abstime).arg(13, t.area(), 8); },
       -1, false, false, nullptr},
      {"empty ABSTIME", [&](Block& b, Guarded8& t, Guarded8&, Guarded8&) { b.area(0, empty_abstime).arg(13, t.area(), 8); },
       -1, false, false, nullptr},
      {"negative ABSTIME length",
       [&](Block& b, Guarded8& t, Guarded8&, Guarded8&) { b.arg(0, abstime.data(), -8).arg(13, t.area(), 8); }, -1, false,
       false, nullptr},
      {"digit nibble above 9", [&](Block& b, Guarded8& t, Guarded8&, Guarded8&) { b.area(0, bad_digit).arg(13, t.area(), 8); },
       -1, false, false, nullptr},
      {"TIME of 6 bytes", [&](Block& b, Guarded8& t, Guarded8&, Guarded8&) { b.area(0, abstime).arg(13, t.area(), 6); }, -1,
       false, false, "TIME must be 8 bytes long"},
      {"YYMMDD of 6 bytes after a good TIME",
       [&](Block& b, Guarded8& t, Guarded8& d, Guarded8&) { b.area(0, abstime).arg(13, t.area(), 8).arg(18, d.area(), 6); },
       -1, true, false, "YYMMDD must be 8 bytes long"},
      {"DAYCOUNT of 4 bytes",
       [&](Block& b, Guarded8& t, Guarded8& d, Guarded8& n) {
         b.area(0, abstime).arg(13, t.area(), 8).arg(18, d.area(), 8).arg(4, n.area(), 4);
       },
       -1, true, true, "DAYCOUNT should be 8 bytes long, got 4"},
      {"empty TIMESEP without TIME",
       [&](Block& b, Guarded8&, Guarded8& d, Guarded8&) { b.area(0, abstime).area(14, empty_sep).arg(18, d.area(), 8); },
       -1, false, false, nullptr},
      {"empty DATESEP", [&](Block& b, Guarded8& t, Guarded8&, Guarded8&) { b.area(0, abstime).arg(13, t.area(), 8).area(3, empty_sep); },
       -1, false, false, nullptr},
      {"TIMESEP 0x80", [&](Block& b, Guarded8& t, Guarded8&, Guarded8&) { b.area(0, abstime).arg(13, t.area(), 8).area(14, high_sep); },
       -1, false, false, nullptr},
      {"DATESEP 0x80 after TIME",
       [&](Block& b, Guarded8& t, Guarded8& d, Guarded8&) {
         b.area(0, abstime).arg(13, t.area(), 8).arg(18, d.area(), 8).area(3, high_sep);
       },
       -1, true, false, nullptr},
      {"TIMESEP 0x80 without TIME",
       [&](Block& b, Guarded8&, Guarded8& d, Guarded8&) { b.area(0, abstime).area(14, high_sep).arg(18, d.area(), 8); }, 0,
       false, true, nullptr},
  };
  for (auto& c : cases) {
    Guarded8 time, date, days;
    Block b;
    c.build(b, time, date, days);
    vantrell::testing::LogCapture logs;
    EXPECT_EQ(call(VANTRELL_FORMATTIME, eib, b), c.resp) << c.name;
    EXPECT_EQ(!time.untouched(), c.time_written) << c.name;
    EXPECT_EQ(!date.untouched(), c.date_written) << c.name;
    // Every case expects DAYCOUNT to stay untouched, including the one where DAYCOUNT is the
    // failing argument itself.
    EXPECT_TRUE(days.untouched()) << c.name;
    EXPECT_TRUE(time.guards_intact() && date.guards_intact() && days.guards_intact()) << c.name;
    if (c.log) {
      EXPECT_EQ(logs.count(log::Level::Error, c.log), 1) << c.name;
    }
  }
  // The missing ABSTIME is reported under its own (three-T) target.
  vantrell::testing::LogCapture logs;
  Block none;
  EXPECT_EQ(call(VANTRELL_FORMATTIME, eib, none), -1);
  EXPECT_EQ(logs.find_prefix("ABSTIME was not").target, "CMD FORMATTTIME");
}

TEST_F(FormattimeCommand, UnsupportedOutputsAreLoggedAndLeftAlone) {
  auto abstime = packed8(0);
  Guarded8 date, fulldate, yyyymmdd;
  Block b;
  b.area(0, abstime).arg(1, date.area(), 8).arg(9, fulldate.area(), 8).arg(21, yyyymmdd.area(), 8);
  vantrell::testing::LogCapture logs;
  EXPECT_EQ(call(VANTRELL_FORMATTIME, eib, b), 0);
  EXPECT_TRUE(date.untouched() && fulldate.untouched() && yyyymmdd.untouched());
  std::vector<std::string> todo;
  for (const auto& r : logs.records())
    if (r.target == "TODO") todo.push_back(r.message);
  EXPECT_EQ(todo, (std::vector<std::string>{"[CMD FORMATTIME] DATE", "[CMD FORMATTIME] FULLDATE",
                                             "[CMD FORMATTIME] YYYYMMDD"}));
}

// The fixture's UTC zone is what lets the local date written by FORMATTIME be compared directly
// with ASKTIME's UTC EIB fields.
TEST_F(FormattimeCommand, AsktimeStampFormatsLikeTheEibUnderUtc) {
  std::vector<uint8_t> abstime(8, 0);
  Block ask;
  ask.area(0, abstime);
  ASSERT_EQ(call(VANTRELL_ASKTIME, eib, ask), 0);
  Guarded8 time, yymmdd;
  Block fmt;
  fmt.area(0, abstime).arg(13, time.area(), 8).arg(18, yymmdd.area(), 8);
  ASSERT_EQ(call(VANTRELL_FORMATTIME, eib, fmt), 0);
  // EIBTIME 0HHMMSS+ against HH:MM:SS.
  const auto nib = [&](const uint8_t* f, int i) { return char('0' + ((f[i / 2] >> (i % 2 ? 0 : 4)) & 0xF)); };
  const std::string eibtime{nib(eib.EIBTIME, 1), nib(eib.EIBTIME, 2), ':', nib(eib.EIBTIME, 3), nib(eib.EIBTIME, 4),
                            ':', nib(eib.EIBTIME, 5), nib(eib.EIBTIME, 6)};
  EXPECT_EQ(time.text(), eibtime);
  // EIBDATE 0CYYDDD+ against YY/MM/DD.
  const std::string text = yymmdd.text();
  const int yy = std::stoi(text.substr(0, 2)), mm = std::stoi(text.substr(3, 2)), dd = std::stoi(text.substr(6, 2));
  // Nibble 1 of EIBDATE is the century flag, 0 or 1, so the year is 1900 + 100 × flag + YY.
  const int year = 1900 + 100 * (nib(eib.EIBDATE, 1) - '0') + yy;
  const auto day = date::sys_days{date::year{year} / date::month(mm) / date::day(dd)};
  const auto ddd = (day - date::sys_days{date::year{year} / date::January / 1}).count() + 1;
  EXPECT_EQ(std::string({nib(eib.EIBDATE, 2), nib(eib.EIBDATE, 3)}), text.substr(0, 2));
  // Nibbles 4 to 6 of EIBDATE hold the day of the year as three digits, which must match the day
  // computed from the formatted month and day.
  EXPECT_EQ((nib(eib.EIBDATE, 4) - '0') * 100 + (nib(eib.EIBDATE, 5) - '0') * 10 + (nib(eib.EIBDATE, 6) - '0'), ddd);
}
