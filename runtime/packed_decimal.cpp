/*
 * Converts between binary integers and packed-decimal bytes, and decodes packed bytes back to
 * integers. The private pack routine lays digit values out two to a byte with the sign in the low
 * nibble of the last byte; from_digits and from_magnitude (reached through from_i64 and from_i32)
 * both build their values through it. pack_i64_into produces the same bytes as from_i64 followed
 * by grow, without allocating, by filling a fixed 16-byte scratch buffer from a table of packed
 * two-digit bytes. to_i64 walks the nibbles back, reads the sign from the last one and stops at
 * any magnitude above the int64 maximum.
 */
#include "runtime/packed_decimal.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vantrell::packed_decimal {

namespace {
constexpr uint8_t kPositive = 0xC;
constexpr uint8_t kNegative = 0xD;

// Packs digit values already known to be 0-9, with the given sign nibble.
std::vector<uint8_t> pack(std::span<const uint8_t> digits, uint8_t sign) {
  std::vector<uint8_t> padded;
  padded.reserve(digits.size() + 1);
  // A leading zero makes the digit count odd, so the last digit shares a byte with the sign:
  // digits 1,2,3,4 become 0,1,2,3,4 and pack to 0x01 0x23 0x4C, while no digits at all pack to the
  // single byte 0x0C.
  if (digits.size() % 2 == 0) padded.push_back(0);
  padded.insert(padded.end(), digits.begin(), digits.end());
  std::vector<uint8_t> out;
  out.reserve((padded.size() + 1) / 2);
  size_t i = 0;
  for (; i + 1 < padded.size(); i += 2) out.push_back(static_cast<uint8_t>(padded[i] << 4 | padded[i + 1]));
  // Because the padded count is odd, the loop stops with i on the last digit, which always exists.
  out.push_back(static_cast<uint8_t>(padded[i] << 4 | sign));
  return out;
}
}  // namespace

namespace {
// The packed byte of each two-digit number 0-99.
constexpr std::array<uint8_t, 100> kTwoDigits = [] {
  std::array<uint8_t, 100> t{};
  // The tens digit goes in the high nibble, so t[42] is 0x42.
  for (int i = 0; i != 100; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>((i / 10) << 4 | (i % 10));
  return t;
}();
}  // namespace

namespace {
// Eight digits (a value below 10^8) as four packed bytes at `out`.
inline void pack8_digits(uint32_t v, uint8_t* out) {
  // Since v is below 10^8, high and low are each below 10^4, and each splits into two table bytes:
  // 12345678 gives 0x12 0x34 0x56 0x78.
  const uint32_t high = v / 10000, low = v % 10000;
  out[0] = kTwoDigits[high / 100];
  out[1] = kTwoDigits[high % 100];
  out[2] = kTwoDigits[low / 100];
  out[3] = kTwoDigits[low % 100];
}
}  // namespace

bool pack_i64_into(int64_t value, std::span<uint8_t> out) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic gives the exact magnitude even for the most negative int64.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // n bytes hold 2n - 1 digits and the sign; a magnitude has at most 19.
  static constexpr uint64_t kPow10[] = {1,
                                        10,
                                        100,
                                        1'000,
                                        10'000,
                                        100'000,
                                        1'000'000,
                                        10'000'000,
                                        100'000'000,
                                        1'000'000'000,
                                        10'000'000'000,
                                        100'000'000'000,
                                        1'000'000'000'000,
                                        10'000'000'000'000,
                                        100'000'000'000'000,
                                        1'000'000'000'000'000,
                                        10'000'000'000'000'000,
                                        100'000'000'000'000'000,
                                        1'000'000'000'000'000'000};
  const size_t n = out.size();
  // A value of n bytes has room for 2n - 1 digits, so for n = 4 any magnitude of 10^7 or more
  // fails. From n = 10 on there is room for 19 digits, which is every magnitude, so no check is
  // made.
  if (n == 0 || (n < 10 && magnitude >= kPow10[2 * n - 1])) return false;
  // All digits and the sign right-aligned in 16 bytes, without a loop: the
  // units digit shares the last byte with the sign; the other (at most 18)
  // digits take two a byte, in chunks of eight.
  uint8_t buf[16] = {};
  // The units digit is split off for the sign byte. The remaining digits (at most 18) fill bytes
  // 7-14 in two groups of eight, and byte 6 takes the top two. Bytes 0-5 stay zero. Example: -123
  // gives rest 12, so buf[15] = 0x3D and buf[14] = 0x12.
  const uint64_t rest = magnitude / 10;
  const uint64_t upper = rest / 100'000'000;
  buf[15] = static_cast<uint8_t>((magnitude % 10) << 4 | (negative ? kNegative : kPositive));
  pack8_digits(static_cast<uint32_t>(rest % 100'000'000), buf + 11);
  pack8_digits(static_cast<uint32_t>(upper % 100'000'000), buf + 7);
  buf[6] = kTwoDigits[upper / 100'000'000];
  if (n == 8) {
    std::memcpy(out.data(), buf + 8, 8);  // the ABSTIME case, one move
  } else if (n < sizeof buf) {
    std::memcpy(out.data(), buf + (sizeof buf - n), n);
  } else {
    // A buffer longer than 16 bytes is padded with leading zero bytes in front of the whole
    // scratch buffer.
    std::memset(out.data(), 0, n - sizeof buf);
    std::memcpy(out.data() + (n - sizeof buf), buf, sizeof buf);
  }
  return true;
}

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
  // Every digit is checked before anything is packed; the first value above 9 is the one reported.
  for (uint8_t d : digits)
    if (d > 9) return PackedDecimalError::invalid_number(d);
  return PackedDecimal(pack(digits, kPositive));
}

PackedDecimal PackedDecimal::from_magnitude(uint64_t magnitude, bool negative) {
  // Twenty slots hold every digit of the largest uint64. The do-while gives zero a single 0 digit,
  // which packs to 0x0C.
  uint8_t digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // Digits come out least significant first, so they are reversed to the most-significant-first
  // order that pack expects.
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
  // A smaller n is refused and reports the current length; an equal n returns an unchanged copy.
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
    // Sign nibbles A, B, C and F read as positive, D and E as negative, and 0-9 make the value
    // malformed.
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
    // magnitude * 10 + d stays within kMax exactly when magnitude <= (kMax - d) / 10 in floor
    // division, so the test never multiplies past the limit.
    if (magnitude > (kMax - d) / 10) return false;
    magnitude = magnitude * 10 + d;
    return true;
  };
  for (size_t i = 0; i != bytes_.size(); ++i) {
    const uint8_t hi = bytes_[i] >> 4;
    const uint8_t lo = bytes_[i] & 0x0F;
    // The low nibble of the last byte is the sign, so it is neither range-checked nor added as a
    // digit.
    if (hi > 9 || (i + 1 != bytes_.size() && lo > 9)) return Err("Malformed packed decimal: " + debug());
    if (!add_digit(hi)) return Err("Packed decimal too large for 64 bits: " + debug());
    if (i + 1 != bytes_.size() && !add_digit(lo)) return Err("Packed decimal too large for 64 bits: " + debug());
  }
  const auto v = static_cast<int64_t>(magnitude);
  // The negation cannot overflow, because magnitude is at most 2^63 - 1.
  return negative ? -v : v;
}

// Bytes are printed as decimal numbers: 0x12 0x3C shows as [18, 60].
std::string PackedDecimal::debug() const { return fmt::format("PackedDecimal([{}])", fmt::join(bytes_, ", ")); }

}  // namespace vantrell::packed_decimal
