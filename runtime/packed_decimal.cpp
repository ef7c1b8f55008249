#include "runtime/packed_decimal.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace vantrell::packed_decimal {

namespace {
constexpr uint8_t kPositive = 0xC;
constexpr uint8_t kNegative = 0xD;

// Packs digit values already known to be 0-9, with the given sign nibble.
std::vector<uint8_t> pack(std::span<const uint8_t> digits, uint8_t sign) {
  std::vector<uint8_t> padded;
  padded.reserve(digits.size() + 1);
  if (digits.size() % 2 == 0) padded.push_back(0);
  padded.insert(padded.end(), digits.begin(), digits.end());
  std::vector<uint8_t> out;
  out.reserve((padded.size() + 1) / 2);
  size_t i = 0;
  for (; i + 1 < padded.size(); i += 2) out.push_back(static_cast<uint8_t>(padded[i] << 4 | padded[i + 1]));
  out.push_back(static_cast<uint8_t>(padded[i] << 4 | sign));
  return out;
}
}  // namespace

std::string PackedDecimalError::text() const {
  switch (kind_) {
    case Kind::InvalidNumber: return fmt::format("Only digits (0-9) are allowed, got {}", value_);
    case Kind::TooLong: return fmt::format("Packed value is too long, {} > {}", length_, max_);
  }
  return {};
}

std::string PackedDecimalError::debug() const {
  switch (kind_) {
    case Kind::InvalidNumber: return fmt::format("InvalidNumber({})", value_);
    case Kind::TooLong: return fmt::format("TooLong({}, {})", length_, max_);
  }
  return {};
}

PdResult<PackedDecimal> PackedDecimal::from_digits(std::span<const uint8_t> digits) {
  for (uint8_t d : digits)
    if (d > 9) return PackedDecimalError::invalid_number(d);
  return PackedDecimal(pack(digits, kPositive));
}

PackedDecimal PackedDecimal::from_magnitude(uint64_t magnitude, bool negative) {
  uint8_t digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::reverse(digits, digits + n);
  return PackedDecimal(pack({digits, n}, negative ? kNegative : kPositive));
}

PackedDecimal PackedDecimal::from_i64(int64_t value) {
  // The magnitude computed in unsigned arithmetic is exact for every value,
  // the most negative one included.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return from_magnitude(magnitude, value < 0);
}

PackedDecimal PackedDecimal::from_i32(int32_t value) { return from_i64(value); }

PackedDecimal PackedDecimal::from_slice(std::span<const uint8_t> bytes) {
  return PackedDecimal(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::variant<PackedDecimal, GrowError> PackedDecimal::grow(size_t n) const {
  if (n < bytes_.size()) return GrowError{bytes_.size()};
  std::vector<uint8_t> out(n - bytes_.size(), 0);
  out.insert(out.end(), bytes_.begin(), bytes_.end());
  return PackedDecimal(std::move(out));
}

Result<int64_t> PackedDecimal::to_i64() const {
  if (bytes_.empty()) return Err("Empty packed decimal");
  const uint8_t sign = bytes_.back() & 0x0F;
  bool negative;
  switch (sign) {
    case 0xA:
    case 0xB:
    case 0xC:
    case 0xF: negative = false; break;
    case 0xD:
    case 0xE: negative = true; break;
    default: return Err("Malformed packed decimal: " + debug());
  }
  constexpr uint64_t kMax = 9223372036854775807ull;
  uint64_t magnitude = 0;
  auto add_digit = [&](uint8_t d) -> bool {
    if (magnitude > (kMax - d) / 10) return false;
    magnitude = magnitude * 10 + d;
    return true;
  };
  for (size_t i = 0; i != bytes_.size(); ++i) {
    const uint8_t hi = bytes_[i] >> 4;
    const uint8_t lo = bytes_[i] & 0x0F;
    if (hi > 9 || (i + 1 != bytes_.size() && lo > 9)) return Err("Malformed packed decimal: " + debug());
    if (!add_digit(hi)) return Err("Packed decimal too large for 64 bits: " + debug());
    if (i + 1 != bytes_.size() && !add_digit(lo)) return Err("Packed decimal too large for 64 bits: " + debug());
  }
  const auto v = static_cast<int64_t>(magnitude);
  return negative ? -v : v;
}

std::string PackedDecimal::debug() const { return fmt::format("PackedDecimal([{}])", fmt::join(bytes_, ", ")); }

}  // namespace vantrell::packed_decimal
