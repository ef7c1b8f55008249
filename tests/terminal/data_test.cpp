#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

#include "terminal/terminal/data.hpp"

using namespace dorvane::terminal::data;

TEST(Data, EncodePositionAndBack) {
  struct Case {
    std::uint8_t row, col, b1, b2;
  };
  const Case cases[] = {{0, 0, 0x40, 0x40}, {1, 0, 0xC1, 0x50}, {23, 79, 0x5D, 0x7F}, {0, 63, 0x40, 0x7F},
                        {0, 64, 0xC1, 0x40}};
  for (const auto& c : cases) {
    auto e = encode_position(c.row, c.col);
    EXPECT_EQ(e[0], c.b1) << int(c.row) << "," << int(c.col);
    EXPECT_EQ(e[1], c.b2) << int(c.row) << "," << int(c.col);
    auto d = decode_position(c.b1, c.b2);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(*d, std::make_pair(c.row, c.col));
  }
  // Every address of a 43-row screen survives the round trip.
  for (unsigned a = 0; a < 43 * 80; ++a) {
    auto e = encode_position(static_cast<std::uint8_t>(a / 80), static_cast<std::uint8_t>(a % 80));
    auto d = decode_position(e[0], e[1]);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->first * 80u + d->second, a);
  }
}

TEST(Data, DecodePositionRejectsNonCodes) {
  auto r = decode_position(0x00, 0x40);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Invalid bytes for position encodings: (0x00, 0x40)");
  r = decode_position(0xFF, 0x40);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Invalid bytes for position encodings: (0xff, 0x40)");
  // Exactly 64 bytes are address codes.
  int codes = 0;
  for (int b = 0; b < 256; ++b) codes += address_value(static_cast<std::uint8_t>(b)).has_value();
  EXPECT_EQ(codes, 64);
}

TEST(Data, WriteControlByteHasEvenParity) {
  struct Case {
    WriteControl wcc;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {{}, 0x00},
      {{.reset = true, .keyboard_restore = true, .reset_mdt = true}, 0xC3},
      {{.keyboard_restore = true}, 0x82},
      {{.sound_alarm = true}, 0x84},
      {{true, true, true, true, true, 3}, 0xFF},
      {{.print_line_length = 1}, 0x90},
  };
  for (const auto& c : cases) EXPECT_EQ(c.wcc.to_byte(), c.byte);
}

TEST(Data, AttributeBytes) {
  EXPECT_TRUE(color_from_byte(0x00).ok());
  for (int b = 0xF1; b <= 0xFF; ++b) EXPECT_TRUE(color_from_byte(static_cast<std::uint8_t>(b)).ok());
  auto c = color_from_byte(0xF0);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "Unknown byte value for Color attribute: 0xf0");

  auto h = highlight_from_byte(0xF3);
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().message(), "Unknown byte value for Highlight attribute: 0xf3");
  EXPECT_EQ(*highlight_from_byte(0xF4), Highlight::Underscore);

  auto v = validation_from_byte(0x08);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), "Invalid bit in value 0b00001000");
  auto all = validation_from_byte(0x07);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->to_byte(), 0x07);
  EXPECT_EQ(validation_from_byte(0x04)->mandatory_fill, true);
}

TEST(Data, AidCodes) {
  int n = 0;
  for (int b = 0; b < 256; ++b) n += aid_from_byte(static_cast<std::uint8_t>(b)).has_value();
  EXPECT_EQ(n, 39);
  // Every wire code with the key it stands for (the PF keys are not in code
  // order: PF10 to PF12 sit at 7A to 7C, PF22 to PF24 at 4A to 4C).
  const std::pair<std::uint8_t, std::string_view> keys[] = {
      {0x7D, "Enter"}, {0x6D, "Clear"}, {0x6C, "PA1"},  {0x6E, "PA2"},  {0x6B, "PA3"},  {0xF1, "PF1"},
      {0xF2, "PF2"},   {0xF3, "PF3"},   {0xF4, "PF4"},  {0xF5, "PF5"},  {0xF6, "PF6"},  {0xF7, "PF7"},
      {0xF8, "PF8"},   {0xF9, "PF9"},   {0x7A, "PF10"}, {0x7B, "PF11"}, {0x7C, "PF12"}, {0xC1, "PF13"},
      {0xC2, "PF14"},  {0xC3, "PF15"},  {0xC4, "PF16"}, {0xC5, "PF17"}, {0xC6, "PF18"}, {0xC7, "PF19"},
      {0xC8, "PF20"},  {0xC9, "PF21"},  {0x4A, "PF22"}, {0x4B, "PF23"}, {0x4C, "PF24"}, {0xF0, "TestReqSysReq"},
  };
  for (auto [code, name] : keys) {
    auto aid = aid_from_byte(code);
    ASSERT_TRUE(aid.has_value()) << int(code);
    EXPECT_EQ(aid_name(*aid), name) << int(code);
    EXPECT_EQ(static_cast<std::uint8_t>(*aid), code) << name;
  }
  EXPECT_TRUE(is_short_read(AID::Clear));
  EXPECT_FALSE(is_short_read(AID::Enter));
  EXPECT_EQ(DataError(DataError::Kind::InvalidAID, 0x12).display(), "Unknown byte value for AID: 0x12");
}

// The outbound table must be IBM code page 037 exactly: compare every entry
// with glibc's own converter rather than with numbers typed by hand.
TEST(Data, OutboundTableIsIconvIbm037) {
  iconv_t cd = iconv_open("IBM037", "ISO-8859-1");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int c = 0; c < 256; ++c) {
    char in = static_cast<char>(c);
    char out = 0;
    char* inp = &in;
    char* outp = &out;
    std::size_t inleft = 1, outleft = 1;
    ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<std::size_t>(-1)) << c;
    EXPECT_EQ(static_cast<std::uint8_t>(out), EBCDIC_OUT[c]) << "Latin-1 " << c;
  }
  iconv_close(cd);
}

// The table EIBAID goes through is the classic EBCDIC-to-ASCII table: a
// permutation of the 256 byte values. GNU dd's conv=ascii has since changed
// nine entries, so it is no reference here; those entries are pinned instead.
TEST(Data, EibaidTableIsClassicPermutation) {
  bool seen[256] = {};
  for (int c = 0; c < 256; ++c) seen[EBCDIC_IN_DD[c]] = true;
  for (int c = 0; c < 256; ++c) EXPECT_TRUE(seen[c]) << c;
  const std::pair<int, int> pinned[] = {{0x4A, 0x5B}, {0x4F, 0x21}, {0x5A, 0x5D}, {0x5F, 0x5E}, {0x6A, 0x7C},
                                        {0x9A, 0xCB}, {0xA1, 0x7E}, {0xAD, 0xD5}, {0xBD, 0xE5}};
  for (auto [e, a] : pinned) EXPECT_EQ(EBCDIC_IN_DD[e], a) << e;
  EXPECT_EQ(EBCDIC_IN_DD[0x7D], 0x27);  // the EIBAID of ENTER
}

// Typing a character of code page 037 and sending it back out must give the
// same character: the inbound table is the inverse of the outbound one for
// all 256 values.
TEST(Data, InboundTableInvertsTheOutboundOne) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(EBCDIC_IN[EBCDIC_OUT[c]], c) << "Latin-1 " << c;
    EXPECT_EQ(EBCDIC_OUT[EBCDIC_IN[c]], c) << "EBCDIC " << c;
  }
  EXPECT_EQ(EBCDIC_IN[0x5A], '!');
  EXPECT_EQ(EBCDIC_IN[0x4A], 0xA2);  // cent sign
  EXPECT_EQ(EBCDIC_IN[0x4F], '|');
  EXPECT_EQ(EBCDIC_IN[0x5F], 0xAC);  // not sign
}
