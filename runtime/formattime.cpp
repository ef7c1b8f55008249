#include "runtime/formattime.hpp"

#include <time.h>

#include <cstring>
#include <optional>
#include <set>

#include "runtime/cics_api/mod.hpp"
#include "runtime/packed_decimal.hpp"

namespace vantrell::formattime {

namespace {

// The host's UTC offset in seconds at the instant `t`.
std::optional<long> offset_at(time_t t) {
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm.tm_gmtoff;
}

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

Result<int64_t> local_1900_unix_ms() {
  // 1900-01-01 00:00:00 read as if it were UTC.
  constexpr time_t kLocal = -2208988800;
  // A local time is shown at the instants t with t + offset(t) == local. The
  // candidate offsets are those in force within a day and a half around it
  // (further than any zone has ever jumped); each is checked at its instant.
  std::set<time_t> instants;
  for (int hours = -36; hours <= 36; hours += 3) {
    auto offset = offset_at(kLocal + hours * 3600);
    if (!offset) return Err("the time zone has no offset for 1900");
    const time_t t = kLocal - *offset;
    auto at_t = offset_at(t);
    if (at_t && *at_t == *offset) instants.insert(t);
  }
  if (instants.size() != 1)
    return Err(instants.empty() ? "1900-01-01 00:00 does not exist in the local time zone"
                                : "1900-01-01 00:00 is ambiguous in the local time zone");
  return static_cast<int64_t>(*instants.begin()) * 1000;
}

Result<LocalTime> local_time_of(int64_t abstime_ms) {
  tzset();  // follow the host's zone as it stands now
  auto base = local_1900_unix_ms();
  if (!base.ok()) return Err(base.error());
  int64_t unix_ms;
  if (__builtin_add_overflow(base.value(), abstime_ms, &unix_ms)) return Err("ABSTIME is out of range");
  const time_t seconds = static_cast<time_t>(floor_div(unix_ms, 1000));
  struct tm tm {};
  if (localtime_r(&seconds, &tm) == nullptr) return Err("ABSTIME is out of range");
  return LocalTime{static_cast<int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                   tm.tm_sec};
}

namespace {

using Params = cics_api::generated::VANTRELL_FORMATTIME::Params;
using cics_api::FAILED;
using cics_api::NORMAL;

// The separator of TIME or YYMMDD: the first byte of its area, or the
// default. An area of length 0 has no separator to give.
std::optional<uint8_t> separator(const std::optional<cics_api::Area>& area, uint8_t fallback) {
  if (!area) return fallback;
  if (area->size() == 0) return std::nullopt;
  return area->ptr[0];
}

// Writes "aa" sep "bb" sep "cc" into an area known to be 8 bytes long. A
// separator that is not ASCII is not one character of the field.
bool write_triplet(uint8_t* out, int a, int b, int c, uint8_t sep) {
  if (sep >= 0x80) return false;
  const std::string text = fmt::format("{:02}{}{:02}{}{:02}", a, static_cast<char>(sep), b, static_cast<char>(sep), c);
  std::memcpy(out, text.data(), 8);
  return true;
}

void log_not_supported(const Params& p) {
#define VANTRELL_FT_UNSUPPORTED(NAME) \
  if (p.NAME) VLOG_ERROR("TODO", "[CMD FORMATTIME] " #NAME);
  VANTRELL_FT_UNSUPPORTED(DATE)
  VANTRELL_FT_UNSUPPORTED(DATEFORM)
  VANTRELL_FT_UNSUPPORTED(DAYOFMONTH)
  VANTRELL_FT_UNSUPPORTED(DAYOFWEEK)
  VANTRELL_FT_UNSUPPORTED(DDMMYY)
  VANTRELL_FT_UNSUPPORTED(DDMMYYYY)
  VANTRELL_FT_UNSUPPORTED(FULLDATE)
  VANTRELL_FT_UNSUPPORTED(MMDDYY)
  VANTRELL_FT_UNSUPPORTED(MMDDYYYY)
  VANTRELL_FT_UNSUPPORTED(MONTHOFYEAR)
  VANTRELL_FT_UNSUPPORTED(YEAR)
  VANTRELL_FT_UNSUPPORTED(YYDDD)
  VANTRELL_FT_UNSUPPORTED(YYDDMM)
  VANTRELL_FT_UNSUPPORTED(YYYYDDD)
  VANTRELL_FT_UNSUPPORTED(YYYYDDMM)
  VANTRELL_FT_UNSUPPORTED(YYYYMMDD)
#undef VANTRELL_FT_UNSUPPORTED
}

}  // namespace

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!p.ABSTIME) {
    VLOG_ERROR("CMD FORMATTTIME", "ABSTIME was not given to the command.");
    return FAILED;
  }
  const auto abstime = packed_decimal::PackedDecimal::from_slice(p.ABSTIME->bytes()).to_i64();
  if (!abstime.ok()) {
    VLOG_ERROR("CMD FORMATTIME", "Invalid ABSTIME: {}", abstime.error().full());
    return FAILED;
  }
  const auto local = local_time_of(abstime.value());
  if (!local.ok()) {
    VLOG_ERROR("CMD FORMATTIME", "Cannot place ABSTIME in the local time zone: {}", local.error().full());
    return FAILED;
  }
  const auto time_sep = separator(p.TIMESEP, ':');
  const auto date_sep = separator(p.DATESEP, '/');
  if (!time_sep || !date_sep) {
    VLOG_ERROR("CMD FORMATTIME", "TIMESEP and DATESEP must not be empty");
    return FAILED;
  }
  const LocalTime& t = local.value();
  if (p.TIME) {
    if (p.TIME->len != 8) {
      VLOG_ERROR("CMD FORMATTIME", "TIME must be 8 bytes long");
      return FAILED;
    }
    if (!write_triplet(p.TIME->ptr, t.hour, t.minute, t.second, *time_sep)) {
      VLOG_ERROR("CMD FORMATTIME", "TIMESEP must be an ASCII character");
      return FAILED;
    }
  }
  if (p.YYMMDD) {
    if (p.YYMMDD->len != 8) {
      VLOG_ERROR("CMD FORMATTIME", "YYMMDD must be 8 bytes long");
      return FAILED;
    }
    const int yy = static_cast<int>(((t.year % 100) + 100) % 100);
    if (!write_triplet(p.YYMMDD->ptr, yy, t.month, t.day, *date_sep)) {
      VLOG_ERROR("CMD FORMATTIME", "DATESEP must be an ASCII character");
      return FAILED;
    }
  }
  if (p.DAYCOUNT) {
    if (p.DAYCOUNT->len != 8) {
      VLOG_ERROR("CMD FORMATTIME", "DAYCOUNT should be {} bytes long, got {}", 8, p.DAYCOUNT->len);
      return FAILED;
    }
    const int64_t days = abstime.value() / 86'400'000;  // toward zero
    const auto u = static_cast<uint64_t>(days);
    for (int i = 0; i != 8; ++i) p.DAYCOUNT->ptr[i] = static_cast<uint8_t>(u >> (56 - 8 * i));
  }
  log_not_supported(p);
  return NORMAL;
}

}  // namespace vantrell::formattime

VANTRELL_ENTRY_POINT(FORMATTIME, vantrell::formattime::process)
