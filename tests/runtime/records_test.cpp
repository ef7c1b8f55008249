/*
 * Checks the big-endian 16-bit field type and the EIB block: conversions in both directions,
 * loading from a byte slice, an all-zero default block, response codes stored big-endian, and the
 * debug text that lists every field.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/cics_api/records.hpp"
#include "support/error.hpp"

using namespace vantrell;

TEST(BigEndI16, ConversionsAndFromSlice) {
  // The cases cover negative values, zero and the lowest int16, so the sign bit must survive both
  // directions.
  const std::pair<int16_t, std::array<uint8_t, 2>> cases[] = {
      {-2, {0xFF, 0xFE}}, {300, {0x01, 0x2C}}, {0, {0, 0}}, {4660, {0x12, 0x34}}, {-32768, {0x80, 0x00}}};
  for (const auto& [value, bytes] : cases) {
    BigEndI16 b = big_end_i16(value);
    EXPECT_EQ(b.bytes[0], bytes[0]) << value;
    EXPECT_EQ(b.bytes[1], bytes[1]) << value;
    EXPECT_EQ(to_i16(b), value);
  }
  BigEndI16 f{};
  const uint8_t two[] = {0x12, 0x34};
  from_slice(f, two);
  EXPECT_EQ(to_i16(f), 4660);
  const uint8_t three[] = {1, 2, 3};
  // A slice of any length other than 2 must throw InternalFailure carrying the assertion text.
  try {
    from_slice(f, three);
    FAIL();
  } catch (const InternalFailure& e) {
    EXPECT_STREQ(e.what(), "assertion failed: slice.len() == 2");
  }
}

TEST(Eib, DefaultIsAllZeroAndResponsesAreBigEndian) {
  vantrell_DFHEIBLK e = new_eib();
  uint8_t zero[93] = {};
  EXPECT_EQ(std::memcmp(&e, zero, 93), 0);
  set_eibresp(e, 16);
  set_eibresp2(e, 26);
  const auto* raw = reinterpret_cast<const uint8_t*>(&e);
  // EIBRESP fills bytes 76 to 79 and EIBRESP2 bytes 80 to 83, most significant byte first, so 16
  // ends in 0x10 and 26 ends in 0x1A.
  EXPECT_EQ(raw[76], 0); EXPECT_EQ(raw[79], 0x10);
  EXPECT_EQ(raw[80], 0); EXPECT_EQ(raw[83], 0x1A);
  EXPECT_EQ(eibresp(e), 16);
  EXPECT_EQ(to_big_endian_value(13), 0x0D000000);
  EXPECT_EQ(to_big_endian_value(-1), -1);
}

TEST(Eib, DiagnosticText) {
  vantrell_DFHEIBLK e = new_eib();
  std::memcpy(e.EIBTRMID, "TRM1", 4);
  e.EIBCALEN = big_end_i16(300);
  e.EIBAID = 0x27;
  set_eibresp(e, 13);
  const std::string text = eib_debug_text(e);
  EXPECT_EQ(text.rfind("vantrell_DFHEIBLK { EIBTIME: [0, 0, 0, 0], EIBDATE: [0, 0, 0, 0], ", 0), 0u) << text;
  EXPECT_NE(text.find("EIBTRMID: [84, 82, 77, 49], DFHEIGDI: BigEndI16([0, 0]), EIBCPOSN: BigEndI16([0, 0]), "
                      "EIBCALEN: BigEndI16([1, 44]), EIBAID: [39], EIBFN: [0, 0], "),
            std::string::npos)
      << text;
  // EIBRESP shows its raw stored value: 13 stored big-endian reads back as 0x0D000000, which is
  // 218103808.
  EXPECT_NE(text.find("EIBNODAT: [0], EIBRESP: 218103808, EIBRESP2: 0, EIBRLDBK: [0], "
                      "EIBCHECK: [0, 0, 0, 0, 0, 0, 0, 0] }"),
            std::string::npos)
      << text;
}
