#include "runtime/asktime.hpp"

#include <date/date.h>

#include <cstring>

#include "runtime/cics_api/mod.hpp"
#include "runtime/packed_decimal.hpp"

namespace vantrell::asktime {

using packed_decimal::PackedDecimal;
using packed_decimal::PackedDecimalError;

namespace {

// Packs the decimal digits of `text` (all of them digits by construction)
// into the 4-byte form of EIBDATE and EIBTIME.
std::array<uint8_t, 4> pack4(const std::string& text) {
  std::vector<uint8_t> digits;
  for (char c : text) digits.push_back(static_cast<uint8_t>(c - '0'));
  auto packed = PackedDecimal::from_digits(digits);
  if (auto* e = std::get_if<PackedDecimalError>(&packed)) throw InternalFailure(e->text());
  auto bytes = std::get<PackedDecimal>(packed).to_array<4>();
  if (auto* e = std::get_if<PackedDecimalError>(&bytes)) throw InternalFailure(e->text());
  return std::get<std::array<uint8_t, 4>>(bytes);
}

}  // namespace

Clock clock_at(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto day = date::floor<date::days>(now);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<milliseconds> tod{date::floor<milliseconds>(now - day)};
  const int year = static_cast<int>(ymd.year());
  const auto day_of_year = (day - date::sys_days{ymd.year() / date::January / 1}).count() + 1;

  Clock c{};
  c.eibdate = pack4(fmt::format("{}{:02}{:03}", year >= 2000 ? 1 : 0, ((year % 100) + 100) % 100, day_of_year));
  c.eibtime = pack4(fmt::format("{:02}{:02}{:02}", tod.hours().count(), tod.minutes().count(),
                                tod.seconds().count()));
  constexpr date::sys_days kEpoch1900 = date::sys_days{date::year{1900} / date::January / 1};
  c.abstime_ms = duration_cast<milliseconds>(now - kEpoch1900).count();
  return c;
}

int32_t process(vantrell_DFHEIBLK& eib, const cics_api::generated::VANTRELL_ASKTIME::Params& p) {
  const Clock c = clock_at(std::chrono::system_clock::now());
  std::memcpy(eib.EIBDATE, c.eibdate.data(), 4);
  std::memcpy(eib.EIBTIME, c.eibtime.data(), 4);
  if (!p.ABSTIME) return cics_api::NORMAL;

  VLOG_DEBUG("vantrell::asktime", "Duration: {}", c.abstime_ms);
  const PackedDecimal stamp = PackedDecimal::from_i64(c.abstime_ms);
  VLOG_DEBUG("vantrell::asktime", "Duration: {} = {}", c.abstime_ms, stamp.debug());
  auto grown = stamp.grow(8);
  if (!std::holds_alternative<PackedDecimal>(grown)) {
    VLOG_ERROR("CMD ASKTIME", "ABSTIME does not fit in 8 byte packed decimal");
    return cics_api::FAILED;
  }
  if (p.ABSTIME->len != 8) {
    VLOG_ERROR("CMD ASKTIME", "ABSTIME argument must reference an 8 bytes long value");
    return cics_api::FAILED;
  }
  std::memcpy(p.ABSTIME->ptr, std::get<PackedDecimal>(grown).bytes().data(), 8);
  return cics_api::NORMAL;
}

}  // namespace vantrell::asktime

VANTRELL_ENTRY_POINT(ASKTIME, vantrell::asktime::process)
