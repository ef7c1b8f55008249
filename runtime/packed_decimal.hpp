// Packed-decimal (COMP-3) values: two decimal digits a byte, the last nibble
// a sign. COBOL programs exchange dates, times and time stamps with the
// runtime in this form (EIBDATE, EIBTIME, ABSTIME).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/error.hpp"

namespace vantrell::packed_decimal {

class PackedDecimalError {
 public:
  enum class Kind { InvalidNumber, TooLong };

  static PackedDecimalError invalid_number(uint8_t value) { return {Kind::InvalidNumber, value, 0, 0}; }
  static PackedDecimalError too_long(size_t length, size_t max) { return {Kind::TooLong, 0, length, max}; }

  Kind kind() const { return kind_; }
  // InvalidNumber: the offending digit value.
  uint8_t value() const { return value_; }
  // TooLong: the value's length and the allowed maximum.
  size_t length() const { return length_; }
  size_t max() const { return max_; }

  // "Only digits (0-9) are allowed, got 10" / "Packed value is too long, 5 > 4".
  std::string text() const;
  // "InvalidNumber(10)" / "TooLong(5, 4)".
  std::string debug() const;

  bool operator==(const PackedDecimalError&) const = default;

 private:
  PackedDecimalError(Kind k, uint8_t v, size_t l, size_t m) : kind_(k), value_(v), length_(l), max_(m) {}
  Kind kind_;
  uint8_t value_;
  size_t length_;
  size_t max_;
};

// A value or the error that prevented it.
template <typename T>
using PdResult = std::variant<T, PackedDecimalError>;

// The failure of `grow`: the value is already longer than wanted.
struct GrowError {
  size_t current_length;
};

// Writes `value` packed into `out`, right-aligned with leading zero digits,
// sign 0xC (zero and positive) or 0xD (negative): the bytes that
// from_i64(value).grow(out.size()) holds. False when the digits do not fit
// (what `out` then holds is unspecified). Allocates nothing.
bool pack_i64_into(int64_t value, std::span<uint8_t> out);

// Six digit values 0-9 (most significant first) packed into the 4 bytes
// 0D DD DD DC, as EIBDATE and EIBTIME hold them.
inline std::array<uint8_t, 4> pack6(const uint8_t (&d)[6]) {
  return {static_cast<uint8_t>(d[0]), static_cast<uint8_t>(d[1] << 4 | d[2]), static_cast<uint8_t>(d[3] << 4 | d[4]),
          static_cast<uint8_t>(d[5] << 4 | 0x0C)};
}

class PackedDecimal {
 public:
  // Digit values 0-9 (not characters), most significant first. An even count
  // gets a leading 0 so that the sign shares the last byte; the sign is 0xC.
  static PdResult<PackedDecimal> from_digits(std::span<const uint8_t> digits);
  // Sign 0xC for zero and positive values, 0xD for negative ones.
  static PackedDecimal from_i64(int64_t value);
  static PackedDecimal from_i32(int32_t value);
  // The bytes as they are, unchecked.
  static PackedDecimal from_slice(std::span<const uint8_t> bytes);

  // Right-aligned into N bytes with leading zero bytes; TooLong when longer.
  template <size_t N>
  PdResult<std::array<uint8_t, N>> to_array() const {
    if (bytes_.size() > N) return PackedDecimalError::too_long(bytes_.size(), N);
    std::array<uint8_t, N> out{};
    std::copy(bytes_.begin(), bytes_.end(), out.begin() + (N - bytes_.size()));
    return out;
  }

  // Padded on the left with zero bytes to `n` bytes.
  std::variant<PackedDecimal, GrowError> grow(size_t n) const;

  // The number, or an error for an empty value, a sign nibble of 0-9, a digit
  // nibble above 9 or a magnitude beyond 2^63 - 1.
  Result<int64_t> to_i64() const;

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // "PackedDecimal([18, 60])".
  std::string debug() const;

  bool operator==(const PackedDecimal&) const = default;

 private:
  explicit PackedDecimal(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  static PackedDecimal from_magnitude(uint64_t magnitude, bool negative);
  std::vector<uint8_t> bytes_;
};

}  // namespace vantrell::packed_decimal
