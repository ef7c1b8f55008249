// Packed-decimal conversions: digits, integers, fixed-size arrays, growth and
// the reading back of any bytes a program may pass.
#include <gtest/gtest.h>

#include <random>

#include "runtime/packed_decimal.hpp"

using namespace vantrell::packed_decimal;
using Bytes = std::vector<uint8_t>;

namespace {
// Records a failure when the result is an error. std::get then throws, which ends that test as
// well.
PackedDecimal value_of(const PdResult<PackedDecimal>& r) {
  EXPECT_TRUE(std::holds_alternative<PackedDecimal>(r));
  return std::get<PackedDecimal>(r);
}
}  // namespace

// Digits fill nibbles and a C sign nibble ends the value. An even digit count gets a leading 0
// nibble, so {1,2,3} gives 0x12 0x3C and {1,2,3,4} gives 0x01 0x23 0x4C. No digits packs as a lone
// zero.
TEST(PackedDecimal, FromDigits) {
  struct Case {
    Bytes digits;
    Bytes packed;
  } cases[] = {
      {{1, 2, 3}, {0x12, 0x3C}},
      {{1, 2, 3, 4}, {0x01, 0x23, 0x4C}},
      {{}, {0x0C}},
      {{0}, {0x0C}},
      {{1, 2, 6, 3, 4, 9}, {0x01, 0x26, 0x34, 0x9C}},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(PackedDecimal::from_digits(c.digits)).bytes(), c.packed);
}

// A digit of 10 is refused at the start, middle or end, and the error carries the offending value.
TEST(PackedDecimal, DigitAboveNineIsRefusedWhereverItStands) {
  for (const Bytes& digits : {Bytes{1, 10, 3}, Bytes{10}, Bytes{1, 2, 10}}) {
    auto r = PackedDecimal::from_digits(digits);
    ASSERT_TRUE(std::holds_alternative<PackedDecimalError>(r));
    const auto& e = std::get<PackedDecimalError>(r);
    EXPECT_EQ(e.kind(), PackedDecimalError::Kind::InvalidNumber);
    EXPECT_EQ(e.value(), 10);
    EXPECT_EQ(e.text(), "Only digits (0-9) are allowed, got 10");
    EXPECT_EQ(e.debug(), "InvalidNumber(10)");
  }
}

// C marks positive and D negative. The 19 digits of INT64_MAX plus the sign make 20 nibbles, or 10
// bytes. Each value converts back to itself.
TEST(PackedDecimal, IntegersBothWays) {
  struct Case {
    int64_t v;
    Bytes packed;
  } cases[] = {
      {0, {0x0C}},
      {-5, {0x5D}},
      {123, {0x12, 0x3C}},
      {-123, {0x12, 0x3D}},
      {1234, {0x01, 0x23, 0x4C}},
      {INT64_MAX, {0x92, 0x23, 0x37, 0x20, 0x36, 0x85, 0x47, 0x75, 0x80, 0x7C}},
      {-INT64_MAX, {0x92, 0x23, 0x37, 0x20, 0x36, 0x85, 0x47, 0x75, 0x80, 0x7D}},
  };
  for (const auto& c : cases) {
    const PackedDecimal p = PackedDecimal::from_i64(c.v);
    EXPECT_EQ(p.bytes(), c.packed) << c.v;
    auto back = p.to_i64();
    ASSERT_TRUE(back.ok()) << c.v;
    EXPECT_EQ(back.value(), c.v);
  }
  // 10 digits plus the sign make an odd 11 nibbles, so a 0 nibble leads and the result is 6 bytes.
  EXPECT_EQ(PackedDecimal::from_i32(-2147483647).bytes(), (Bytes{0x02, 0x14, 0x74, 0x83, 0x64, 0x7D}));
  // debug prints the bytes in decimal: 0x12 is 18 and 0x3C is 60.
  EXPECT_EQ(PackedDecimal::from_i64(123).debug(), "PackedDecimal([18, 60])");
}

// Here F, A and B read as positive and E and D as negative, and negative zero reads as 0. A final
// nibble of 4 or 0, or no bytes at all, is malformed.
TEST(PackedDecimal, SignNibbles) {
  struct Case {
    Bytes packed;
    bool ok;
    int64_t v;
  } cases[] = {
      {{0x12, 0x3F}, true, 123},  {{0x12, 0x3A}, true, 123},  {{0x12, 0x3B}, true, 123},
      {{0x12, 0x3E}, true, -123}, {{0x00, 0x0D}, true, 0},    {{0x12, 0x34}, false, 0},
      {{0x00, 0x00}, false, 0},   {{}, false, 0},
  };
  for (const auto& c : cases) {
    auto r = PackedDecimal::from_slice(c.packed).to_i64();
    ASSERT_EQ(r.ok(), c.ok) << PackedDecimal::from_slice(c.packed).debug();
    if (c.ok) {
      EXPECT_EQ(r.value(), c.v);
    }
  }
  EXPECT_EQ(PackedDecimal::from_slice(Bytes{0x12, 0x34}).to_i64().error().message(),
            "Malformed packed decimal: PackedDecimal([18, 52])");
}

// A digit nibble above nine is malformed in either half of a byte, including next to the sign.
TEST(PackedDecimal, DigitNibbleAboveNineIsMalformed) {
  for (const Bytes& b : {Bytes{0x1A, 0x3C}, Bytes{0xA2, 0x3C}, Bytes{0xFC}})
    EXPECT_FALSE(PackedDecimal::from_slice(b).to_i64().ok()) << PackedDecimal::from_slice(b).debug();
}

// Leading zeros never count against the size. 18 nines always fit, but 9223372036854775808 is
// refused with either sign, so INT64_MIN cannot be read. A 1 followed by 20 zeros is refused,
// while 81 zero nibbles ending in 7 read as 7.
TEST(PackedDecimal, MagnitudeLimits) {
  // Leading zero digits are fine.
  auto r = PackedDecimal::from_slice(Bytes{0, 0, 0, 0, 0, 0, 0x12, 0x3C}).to_i64();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 123);
  // 18 nines always fit.
  auto nines = PackedDecimal::from_slice(Bytes{0x09, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9C}).to_i64();
  ASSERT_TRUE(nines.ok());
  EXPECT_EQ(nines.value(), 999999999999999999);
  // 9223372036854775808 is one too many, negative or not.
  for (uint8_t sign : {0x0C, 0x0D})
    EXPECT_FALSE(
        PackedDecimal::from_slice(Bytes{0x92, 0x23, 0x37, 0x20, 0x36, 0x85, 0x47, 0x75, 0x80, static_cast<uint8_t>(0x80 | sign)})
            .to_i64()
            .ok());
  // Many digits that are not all leading zeros.
  EXPECT_FALSE(PackedDecimal::from_slice(Bytes{0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C}).to_i64().ok());
  Bytes long_zero(40, 0);
  long_zero.push_back(0x7C);
  auto z = PackedDecimal::from_slice(long_zero).to_i64();
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z.value(), 7);
}

TEST(PackedDecimal, FixedArraysAndGrowth) {
  // to_array left-pads with zero bytes to the fixed size. A 5-byte value does not fit in 4 and
  // gives TooLong with both lengths.
  auto three = PackedDecimal::from_slice(Bytes{0x12, 0x34, 0x5C}).to_array<4>();
  ASSERT_TRUE((std::holds_alternative<std::array<uint8_t, 4>>(three)));
  EXPECT_EQ(std::get<0>(three), (std::array<uint8_t, 4>{0x00, 0x12, 0x34, 0x5C}));

  auto five = PackedDecimal::from_slice(Bytes{1, 2, 3, 4, 0x5C}).to_array<4>();
  ASSERT_TRUE(std::holds_alternative<PackedDecimalError>(five));
  const auto& e = std::get<PackedDecimalError>(five);
  EXPECT_EQ(e.kind(), PackedDecimalError::Kind::TooLong);
  EXPECT_EQ(e.length(), 5u);
  EXPECT_EQ(e.max(), 4u);
  EXPECT_EQ(e.text(), "Packed value is too long, 5 > 4");

  // grow pads to the given byte count. Growing to the current length of 2 returns an equal value,
  // and a smaller target gives GrowError carrying the current length.
  const auto p = PackedDecimal::from_i64(123);
  auto same = p.grow(2);
  ASSERT_TRUE(std::holds_alternative<PackedDecimal>(same));
  EXPECT_EQ(std::get<PackedDecimal>(same), p);
  auto grown = p.grow(8);
  ASSERT_TRUE(std::holds_alternative<PackedDecimal>(grown));
  EXPECT_EQ(std::get<PackedDecimal>(grown).bytes(), (Bytes{0, 0, 0, 0, 0, 0, 0x12, 0x3C}));
  auto shrunk = p.grow(1);
  ASSERT_TRUE(std::holds_alternative<GrowError>(shrunk));
  EXPECT_EQ(std::get<GrowError>(shrunk).current_length, 2u);
}

// Any bytes a program passes either read back as a number that converts to
// the same canonical form, or are refused; nothing reads outside the bytes.
TEST(PackedDecimal, RandomBytesRoundTripOrFail) {
  // A fixed seed makes any failure reproducible.
  std::mt19937 rng(20261216);
  for (int i = 0; i != 20000; ++i) {
    // Lengths range from 0 to 11 bytes, so empty input and values too long for int64 both occur.
    Bytes b(rng() % 12);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    // Half the time the low nibble of the last byte is forced to C, so more inputs read as numbers
    // and reach the round trip.
    if (!b.empty() && rng() % 2) b.back() = static_cast<uint8_t>((b.back() & 0xF0) | 0xC);
    auto r = PackedDecimal::from_slice(b).to_i64();
    if (!r.ok()) continue;
    auto canon = PackedDecimal::from_i64(r.value()).to_i64();
    ASSERT_TRUE(canon.ok());
    EXPECT_EQ(canon.value(), r.value());
  }
  for (int i = 0; i != 20000; ++i) {
    // Dividing random 64-bit values by 1 to 1000 spreads magnitudes from full width down to small
    // numbers.
    const auto v = static_cast<int64_t>((uint64_t(rng()) << 32) | rng()) / static_cast<int64_t>(1 + rng() % 1000);
    // INT64_MIN is skipped because its magnitude is the one MagnitudeLimits shows cannot be read
    // back.
    if (v == INT64_MIN) continue;
    EXPECT_EQ(PackedDecimal::from_i64(v).to_i64().value(), v);
  }
}
