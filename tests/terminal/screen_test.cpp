#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/log_capture.hpp"
#include "terminal/terminal/screen.hpp"

using namespace dorvane::terminal;
using data::AID;
using data::Color;
using data::Highlight;
using field::Field;
using screen::Screen;
using Bytes = std::vector<std::uint8_t>;
using vantrell::log::Level;

namespace {

Field make_field(std::uint8_t row, std::uint8_t col, std::size_t size) {
  Field f;
  f.position = {row, col};
  f.size = size;
  return f;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Bytes kHeader = {0, 0, 0, 0, 0};

// Log records holding `needle`, and all records as text for a failure message.
int records_containing(const vantrell::testing::LogCapture& logs, const std::string& needle) {
  int n = 0;
  for (const auto& r : logs.records()) n += r.message.find(needle) != std::string::npos;
  return n;
}
std::string all_records(const vantrell::testing::LogCapture& logs) {
  std::string out;
  for (const auto& r : logs.records()) out += r.target + ": " + r.message + "\n";
  return out;
}

}  // namespace

TEST(FieldImage, AttributeByte) {
  struct Case {
    bool write, skip, intense, hidden, numeric, mdt;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {true, false, false, false, false, false, 0xC1},   // unprotected always carries MDT
      {false, false, false, false, false, false, 0x60},  // protected
      {false, false, true, false, false, false, 0xE8},   // protected intensified
      {true, false, false, true, false, false, 0x4D},    // unprotected hidden
      {false, true, false, false, false, true, 0xF1},    // autoskip + MDT (map skip field)
      {true, false, false, false, true, false, 0xD1},    // numeric
      {false, false, true, true, false, false, 0x6C},    // hidden wins over intense
  };
  for (const auto& c : cases) {
    Field f;
    f.write = c.write;
    f.skip = c.skip;
    f.intense = c.intense;
    f.hidden = c.hidden;
    f.numeric_only = c.numeric;
    f.mdt = c.mdt;
    EXPECT_EQ(f.start_field_attribute(), c.expected) << f.debug();
  }
}

TEST(FieldImage, Orders) {
  Field plain = make_field(0, 0, 2);
  plain.write = true;
  plain.content = "AB";
  EXPECT_EQ(plain.to_bytes(), (Bytes{0x11, 0x40, 0x40, 0x1D, 0xC1, 0xC1, 0xC2}));

  Field red = make_field(0, 0, 1);
  red.color = Color::Red;
  red.content = "A";
  EXPECT_EQ(red.to_bytes(), (Bytes{0x11, 0x40, 0x40, 0x29, 0x02, 0xC0, 0x60, 0x42, 0xF2, 0xC1}));

  Field under = make_field(0, 0, 0);
  under.highlight = Highlight::Underscore;
  under.validation = {true, true, true};
  EXPECT_EQ(under.to_bytes(), (Bytes{0x11, 0x40, 0x40, 0x29, 0x03, 0xC0, 0x60, 0x41, 0xF4, 0xC1, 0x07}));

  // Content goes out as it is: not padded, not cut, code page 037, and a
  // character beyond Latin-1 becomes SUB.
  Field text = make_field(0, 0, 2);
  text.content = "a!\xC3\xA9\xE2\x82\xAC";  // a ! é €
  EXPECT_EQ(text.to_bytes(), (Bytes{0x11, 0x40, 0x40, 0x1D, 0x60, 0x81, 0x5A, 0x51, 0x3F}));
}

// Stored text never becomes structure: a character whose code is an order
// or a control code (below 0x40: PT, GE, SBA, IC, RA, SF, SA, SFE, ...) goes
// out as a blank in field data; NUL stays NUL and every other character
// keeps its code.
TEST(FieldImage, OrderAndControlCodesGoOutAsBlanks) {
  Field f = make_field(0, 0, 256);
  for (char32_t c = 0; c <= 0xFF; ++c) field::append_latin1(f.content, static_cast<std::uint8_t>(c));
  const Bytes image = f.to_bytes();
  ASSERT_EQ(image.size(), 5u + 256u);
  for (unsigned c = 0; c <= 0xFF; ++c) {
    const std::uint8_t code = data::EBCDIC_OUT[c];
    const std::uint8_t expected = code == 0x00 ? 0x00 : code < 0x40 ? 0x40 : code;
    EXPECT_EQ(image[5 + c], expected) << "Latin-1 " << c;
  }
  // For instance TAB (PT), the SBA and SF codes and the one of RA.
  Field orders = make_field(0, 0, 5);
  orders.content = std::string("A\t\x11\x1D\x14", 5);
  EXPECT_EQ(orders.to_bytes(), (Bytes{0x11, 0x40, 0x40, 0x1D, 0x60, 0xC1, 0x40, 0x40, 0x40, 0x40}));
}

// The data of a dark field (a password) is never in the log: also not in the
// trace record of a field image with extended attributes.
TEST(FieldImage, DarkFieldDataIsNotTracedWithExtendedAttributes) {
  struct Case {
    const char* what;
    void (*set)(Field&);
  };
  const Case cases[] = {
      {"colour", [](Field& f) { f.color = Color::Red; }},
      {"highlight", [](Field& f) { f.highlight = Highlight::Underscore; }},
      {"validation", [](Field& f) { f.validation.mandatory_entry = true; }},
  };
  const Bytes secret = {0xE2, 0xC5, 0xC3, 0xD9, 0xC5, 0xE3};  // SECRET
  std::string secret_list;
  for (auto b : secret) secret_list += (secret_list.empty() ? "" : ", ") + std::to_string(b);
  for (const auto& c : cases) {
    Field f = make_field(0, 0, 6);
    f.write = true;
    f.hidden = true;
    f.content = "SECRET";
    c.set(f);
    vantrell::testing::LogCapture logs(Level::Trace);
    const Bytes image = f.to_bytes();
    ASSERT_TRUE(std::search(image.begin(), image.end(), secret.begin(), secret.end()) != image.end()) << c.what;
    EXPECT_EQ(records_containing(logs, "Field data: "), 1) << c.what << "\n" << all_records(logs);
    EXPECT_EQ(records_containing(logs, secret_list), 0) << c.what << "\n" << all_records(logs);
    EXPECT_EQ(records_containing(logs, "SECRET"), 0) << c.what << "\n" << all_records(logs);
  }
}

// The record form of a field is what the log shows of each modified field
// a map receives; readers of the log rely on it byte for byte.
TEST(FieldImage, DebugText) {
  Field plain;
  plain.position = {2, 10};
  plain.write = true;
  plain.validation.mandatory_entry = true;
  plain.color = Color::Red;
  plain.set_content(std::string("a\"b\\c\0d", 7));
  plain.size = 8;
  plain.symbolic_addr = 12;
  plain.set_name("NA\"ME");
  EXPECT_EQ(plain.debug(),
            "Field { position: (2, 10), write: true, skip: false, intense: false, hidden: false, "
            "numeric_only: false, mdt: false, validation: FieldValidation { mandatory_fill: false, "
            "mandatory_entry: true, trigger: false }, color: Red, highlight: Default, "
            "content: \"a\\\"b\\\\c\\0d\", size: 8, symbolic_addr: Some(12), name: Some(\"NA\\\"ME\"), "
            "modified: true }");

  Field dark;
  dark.hidden = true;
  dark.content = "secret";
  EXPECT_EQ(dark.debug(),
            "Field { position: (0, 0), write: false, skip: false, intense: false, hidden: true, "
            "numeric_only: false, mdt: false, validation: FieldValidation { mandatory_fill: false, "
            "mandatory_entry: false, trigger: false }, color: Default, highlight: Default, "
            "content: <dark field, 6 bytes>, size: 0, symbolic_addr: None, name: None, modified: false }");
  EXPECT_EQ(dark.debug_pretty().substr(0, 48), "Field {\n    position: (0, 0),\n    write: false,\n");
  EXPECT_EQ(dark.debug_pretty().substr(dark.debug_pretty().size() - 22), "    modified: false,\n}");
}

TEST(ScreenImage, CursorAfterFields) {
  Screen s;
  Field f = make_field(1, 0, 1);
  f.content = "X";
  s.add_field(f);
  s.cursor = {{2, 10}};
  EXPECT_EQ(s.to_bytes(), (Bytes{0x11, 0xC1, 0x50, 0x1D, 0x60, 0xE7, 0x11, 0xC2, 0x6A, 0x13}));
}

TEST(ScreenSetContent, SlotOffsetsFollowDeclaredAttributes) {
  struct Case {
    screen::ScreenAttrs attrs;
    std::size_t data_offset;
  };
  const Case cases[] = {{{}, 7}, {{.color = true, .highlight = true}, 5}, {{true, true, true, true, true, true, true}, 10}};
  for (const auto& c : cases) {
    Screen s;
    s.attrs = c.attrs;
    Field f = make_field(0, 0, 3);
    f.name = "F";
    f.symbolic_addr = 12;
    s.add_field(f);
    Bytes m(12 + c.data_offset + 3, 0);
    m[12 + c.data_offset] = 'X';
    m[12 + c.data_offset + 1] = 'Y';
    m[12 + c.data_offset + 2] = 'Z';
    s.set_content(m);
    EXPECT_EQ(s.fields[0].content, "XYZ") << c.data_offset;
    EXPECT_TRUE(s.fields[0].modified);
  }
}

TEST(ScreenSetContent, DataBytesKeepOldCharacters) {
  struct Case {
    std::string old_content;
    std::string expected;
  };
  // Position j keeps the old character at the same position j.
  const Case cases[] = {{"wxyz", "AByC"}, {"w", "AB C"}, {std::string("wx\0z", 4), "AB C"}, {"", "AB C"}};
  for (const auto& c : cases) {
    Screen s;
    Field f = make_field(0, 0, 4);
    f.name = "F";
    f.symbolic_addr = 12;
    f.content = c.old_content;
    s.add_field(f);
    Bytes m(12 + 7, 0);
    Bytes data = {0x41, 0x42, 0x00, 0x43};
    m.insert(m.end(), data.begin(), data.end());
    s.set_content(m);
    EXPECT_EQ(s.fields[0].content, c.expected);
  }
  // A byte of 0x80 and above keeps the old character as well.
  Screen s;
  Field f = make_field(0, 0, 2);
  f.name = "F";
  f.symbolic_addr = 12;
  f.content = "\xC3\xA9Q";  // éQ
  s.add_field(f);
  Bytes m(12 + 7, 0);
  m.push_back(0xE9);
  m.push_back('R');
  s.set_content(m);
  EXPECT_EQ(s.fields[0].content, "\xC3\xA9R");
}

// The attribute byte is the program's character for the 3270 attribute
// character (DFHBMSCA): it goes through code page 037 like text.
TEST(ScreenSetContent, AttributeByte) {
  struct Case {
    std::uint8_t a;
    bool mdt, write, numeric, intense, skip, hidden;
  };
  const Case cases[] = {
      {'-', false, false, false, false, false, false},  // DFHBMPRO, X'60'
      {'0', false, false, false, false, true, false},   // DFHBMASK, X'F0'
      {'8', false, false, false, true, true, false},    // DFHBMASB, X'F8'
      {'&', false, true, true, false, false, false},    // DFHBMUNN, X'50'
      {'H', false, true, false, true, false, false},    // DFHBMBRY, X'C8'
      {'<', false, true, false, false, false, true},    // DFHBMDAR, X'4C'
      {'A', true, true, false, false, false, false},    // DFHBMFSE, X'C1'
      {'/', true, false, false, false, false, false},   // DFHBMPRF, X'61'
      {'Y', false, false, false, true, false, false},   // DFHPROTI, X'E8'
      {'%', false, false, false, false, false, true},   // DFHPROTN, X'6C'
  };
  for (const auto& c : cases) {
    Screen s;
    Field f = make_field(0, 0, 1);
    f.name = "F";
    f.symbolic_addr = 12;
    f.write = !c.write;  // every flag is replaced, not only set
    f.hidden = !c.hidden;
    f.highlight = Highlight::Blink;
    s.add_field(f);
    Bytes m(12 + 8, 0);
    m[14] = c.a;
    s.set_content(m);
    const Field& g = s.fields[0];
    EXPECT_EQ(g.mdt, c.mdt) << c.a;
    EXPECT_EQ(g.write, c.write) << c.a;
    EXPECT_EQ(g.numeric_only, c.numeric) << c.a;
    EXPECT_EQ(g.intense, c.intense) << c.a;
    EXPECT_EQ(g.skip, c.skip) << c.a;
    EXPECT_EQ(g.hidden, c.hidden) << c.a;
    EXPECT_EQ(g.highlight, Highlight::Blink) << c.a;  // not the attribute byte's
  }
  // A byte that is no attribute character changes nothing.
  {
    Field f = make_field(0, 0, 1);
    f.write = true;
    EXPECT_FALSE(f.apply_symbolic_attribute(0x01));
    EXPECT_TRUE(f.write);
  }
  // Attribute 0 changes nothing.
  Screen s;
  Field f = make_field(0, 0, 1);
  f.name = "F";
  f.symbolic_addr = 12;
  f.write = true;
  f.highlight = Highlight::Blink;
  s.add_field(f);
  s.set_content(Bytes(20, 0));
  EXPECT_TRUE(s.fields[0].write);
  EXPECT_EQ(s.fields[0].highlight, Highlight::Blink);
}

TEST(ScreenSetContent, SlotsThatDoNotFitAreSkipped) {
  Screen s;
  Field named = make_field(0, 0, 5);
  named.name = "A";
  named.symbolic_addr = 12;
  Field unnamed = make_field(1, 0, 5);
  unnamed.symbolic_addr = 12;
  Field huge = make_field(2, 0, 5);
  huge.name = "H";
  huge.symbolic_addr = SIZE_MAX - 3;  // the sum must not wrap around
  s.add_field(named);
  s.add_field(unnamed);
  s.add_field(huge);
  s.set_content(Bytes(12 + 7 + 4, 'x'));  // one byte short for A
  EXPECT_FALSE(s.fields[0].modified);
  EXPECT_FALSE(s.fields[1].modified);
  EXPECT_FALSE(s.fields[2].modified);
  s.set_content(Bytes(12 + 7 + 5, 'x'));
  EXPECT_EQ(s.fields[0].content, "xxxxx");
  EXPECT_FALSE(s.fields[1].modified);
}

class ReadBuf : public ::testing::Test {
 protected:
  void SetUp() override {
    Field f = make_field(1, 0, 5);
    f.write = true;
    f.content = "old";
    screen_.add_field(f);
  }
  Screen screen_;
};

TEST_F(ReadBuf, EnterWithField) {
  auto r = screen_.read_buf(concat({kHeader, {0x7D, 0x5D, 0x7F, 0x11, 0xC1, 0x50, 0xC1, 0xC2}}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->first, AID::Enter);
  EXPECT_EQ(r->second, field::Position(23, 79));
  EXPECT_EQ(screen_.fields[0].content, "AB");
  EXPECT_TRUE(screen_.fields[0].modified);
}

// The AID is the first data byte after the header whatever the header holds:
// sequence numbers whose bytes are AID codes (0x4A is PF22, 0x7D ENTER, 0xF3
// PF3, 0x6D CLEAR) must not be taken for the key.
TEST_F(ReadBuf, AidComesAfterTheHeaderForEverySequenceNumber) {
  for (unsigned seq = 0; seq <= 0xFFFF; ++seq) {
    Screen s = screen_;
    const Bytes rec = {0x00, 0x00, 0x00, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                       0x7D, 0x40, 0x40, 0x11, 0xC1, 0x50, 0xC1};
    auto r = s.read_buf(rec);
    ASSERT_TRUE(r.ok()) << "sequence " << seq << ": " << r.error().message();
    ASSERT_EQ(r->first, AID::Enter) << "sequence " << seq;
    ASSERT_EQ(s.fields[0].content, "A") << "sequence " << seq;
  }
}

TEST_F(ReadBuf, ShortReadAidsLeaveScreen) {
  for (std::uint8_t aid : {0x6D, 0x6C, 0x6E, 0x6B}) {
    auto r = screen_.read_buf(concat({kHeader, {aid, 0x11, 0xC1, 0x50, 0xC1}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->second, field::Position(0, 0));
    EXPECT_EQ(screen_.fields[0].content, "old");
  }
}

TEST_F(ReadBuf, TextGoesThroughTheInverseOfTheOutboundTable) {
  // 0x5A is "!" in code page 037, 0xFF (a data byte here: the Telnet escape
  // is undone before) is U+009F, 0x4A is "¢".
  auto r = screen_.read_buf(concat({kHeader, {0x7D, 0x40, 0x40, 0x11, 0xC1, 0x50, 0xC1, 0xFF, 0x5A, 0x4A}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(screen_.fields[0].content, "A\xC2\x9F!\xC2\xA2");
}

TEST_F(ReadBuf, TwoFieldsAndTextCutToSize) {
  Field g = make_field(2, 0, 2);
  screen_.add_field(g);
  auto r = screen_.read_buf(concat({kHeader,
                                    {0x7D, 0x40, 0x40, 0x11, 0xC1, 0x50, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                     0x11, 0xC2, 0x60, 0xF1}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(screen_.fields[0].content, "ABCDE");
  EXPECT_EQ(screen_.fields[1].content, "1");
}

// What a terminal types is text: an order or control code (below 0x40) in a
// field's data is a blank to the program, NUL stays; GE and the code after
// it are one character in one position (its Latin-1 character, or SUB), and
// a GE that ends the field's data is dropped without taking the next order.
TEST(ReadBufText, ControlCodesAndGraphicEscapes) {
  std::string fifteen_subs(15, '\x1A');
  struct Case {
    const char* what;
    Bytes name;       // typed into NAME (30 positions at (1, 0))
    Bytes qty = {};   // typed into QTY (5 positions at (2, 0)), after NAME
    std::string name_after;
    std::string qty_after = "";
    int dropped = 0;  // characters beyond NAME's positions
  };
  Bytes a_and_15_euros = {0xC1};
  for (int k = 0; k < 15; ++k) a_and_15_euros.insert(a_and_15_euros.end(), {0x08, 0xE7});
  Bytes thirty_one_euros;
  for (int k = 0; k < 31; ++k) thirty_one_euros.insert(thirty_one_euros.end(), {0x08, 0xE7});
  const Case cases[] = {
      {"orders and controls", {0xC1, 0x05, 0x3C, 0xC1, 0xC1, 0xE9, 0x1D, 0x28, 0x13, 0x12, 0x29, 0x2C, 0x25, 0xC2},
       {}, "A  AAZ       B"},
      {"NUL stays", {0xC1, 0x00, 0xC2}, {}, std::string("A\0B", 3)},
      {"A and 15 euro signs", a_and_15_euros, {}, "A" + fifteen_subs},
      {"GE pairs naming Latin-1", {0x08, 0xB6, 0x08, 0xB8, 0x08, 0xA1, 0x08, 0xAD}, {}, "\xC3\x97\xC3\xB7\xC2\xB0["},
      {"GE with a control code", {0x08, 0x12, 0xC1}, {}, "\x1A" "A"},
      {"too many pairs", thirty_one_euros, {}, std::string(30, '\x1A'), "", 1},
      {"lone GE before the next field", {0xC1, 0x08}, {0xF1, 0xF2}, "A", "12"},
      {"lone GE at the end of the record", {0xC1}, {0xF3, 0x08}, "A", "3"},
  };
  for (const auto& c : cases) {
    Screen s;
    s.add_field(make_field(1, 0, 30));
    s.add_field(make_field(2, 0, 5));
    Bytes rec = concat({kHeader, {0x7D, 0x40, 0x40, 0x11, 0xC1, 0x50}, c.name});
    if (!c.qty.empty()) rec = concat({rec, {0x11, 0xC2, 0x60}, c.qty});
    vantrell::testing::LogCapture logs(Level::Warn);
    auto r = s.read_buf(rec);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message();
    EXPECT_EQ(s.fields[0].content, c.name_after) << c.what;
    EXPECT_EQ(s.fields[1].content, c.qty_after) << c.what;
    const std::string dropped = "Dropped " + std::to_string(c.dropped) + " characters beyond the 30 positions";
    EXPECT_EQ(records_containing(logs, "Dropped "), c.dropped == 0 ? 0 : 1) << c.what << "\n" << all_records(logs);
    if (c.dropped != 0) EXPECT_EQ(records_containing(logs, dropped), 1) << c.what << "\n" << all_records(logs);
  }
}

// The field lookup takes an address up to start + size: the SBA a terminal
// sends for a field is start + 1, which for a one-position field is its last.
TEST(ReadBufLookup, EveryDataPositionFindsItsField) {
  for (std::size_t size : {1u, 2u, 5u, 79u}) {
    for (std::size_t at = 1; at <= size; ++at) {
      Screen s;
      Field f = make_field(3, 0, size);
      f.write = true;
      s.add_field(f);
      const auto a = data::encode_position(3, static_cast<std::uint8_t>(at));
      auto r = s.read_buf(concat({kHeader, {0x7D, 0x40, 0x40, 0x11, a[0], a[1], 0xC1}}));
      ASSERT_TRUE(r.ok()) << "size " << size << " at " << at << ": " << r.error().message();
      EXPECT_EQ(s.fields[0].content, "A") << "size " << size << " at " << at;
    }
    // The position after the last one belongs to no field.
    Screen s;
    s.add_field(make_field(3, 0, size));
    const auto a = data::encode_position(3, static_cast<std::uint8_t>(size + 1));
    EXPECT_FALSE(s.read_buf(concat({kHeader, {0x7D, 0x40, 0x40, 0x11, a[0], a[1], 0xC1}})).ok()) << size;
  }
}

TEST_F(ReadBuf, Errors) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  const Case cases[] = {
      {"no AID", concat({kHeader, {0x01, 0x02}}), "No AID found in received data"},
      {"header only", kHeader, "No AID found in received data"},
      {"short header", {0x00, 0x00, 0x00}, "Unexpected end of stream"},
      {"nothing", {}, "Unexpected end of stream"},
      {"not 3270-DATA", {0x02, 0x00, 0x00, 0x00, 0x00, 0x7D, 0x40, 0x40}, "No AID found in received data"},
      {"AID in the header only", {0x00, 0x00, 0x00, 0x00, 0x7D, 0x01}, "No AID found in received data"},
      {"cursor cut", concat({kHeader, {0x7D, 0x40}}), "Unexpected end of stream"},
      {"bad cursor", concat({kHeader, {0x7D, 0xFF, 0x40}}), "Invalid bytes for position encodings: (0xff, 0x40)"},
      {"SBA cut", concat({kHeader, {0x7D, 0x40, 0x40, 0x11, 0xC1}}), "Unexpected end of stream"},
      {"SBA bad", concat({kHeader, {0x7D, 0x40, 0x40, 0x11, 0x00, 0x40}}),
       "Invalid bytes for position encodings: (0x00, 0x40)"},
      {"no field there", concat({kHeader, {0x7D, 0x40, 0x40, 0x11, 0x40, 0x40, 0xC1}}),
       "No field found at position (0, 0)"},
      {"unexpected byte", concat({kHeader, {0x7D, 0x40, 0x40, 0x1D}}), "Unexpected byte in stream: 0x1d"},
  };
  for (const auto& c : cases) {
    Screen s = screen_;
    auto r = s.read_buf(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
    EXPECT_EQ(s.fields[0].content, "old") << c.what;
  }
}

TEST_F(ReadBuf, NoAidLogsError) {
  vantrell::testing::LogCapture logs;
  auto r = screen_.read_buf(concat({kHeader, {1, 2, 3}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(logs.count(Level::Error, "No AID could be found in received data (screen not updated)"), 1);
}

// What is typed into a dark field is a password: no log record at any level
// may hold it, only its length.
TEST(ReadBufDarkField, ContentNeverLogged) {
  Screen s;
  Field pw = make_field(1, 0, 8);
  pw.write = true;
  pw.hidden = true;
  pw.name = "PASSWD";
  pw.symbolic_addr = 12;
  s.add_field(pw);
  vantrell::testing::LogCapture logs(Level::Trace);
  // "SECRET" typed into the dark field.
  auto r = s.read_buf(concat({kHeader, {0x7D, 0x40, 0x40, 0x11, 0xC1, 0x50, 0xE2, 0xC5, 0xC3, 0xD9, 0xC5, 0xE3}}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(s.fields[0].content, "SECRET");
  (void)s.fields[0].debug();
  Bytes symbolic(12 + 7 + 8, 'x');
  s.set_content(symbolic);
  (void)s.to_bytes();
  EXPECT_FALSE(logs.records().empty());
  EXPECT_EQ(records_containing(logs, "SECRET"), 0) << all_records(logs);
  EXPECT_EQ(records_containing(logs, "xxxxxxxx"), 0) << all_records(logs);
  EXPECT_GT(records_containing(logs, "6 bytes"), 0) << all_records(logs);
  EXPECT_EQ(s.fields[0].debug().find("SECRET"), std::string::npos);
}

TEST(ReadBufEmpty, ScreenWithoutFields) {
  Screen s;
  auto r = s.read_buf(concat({kHeader, {0x7D, 0x40, 0x40, 0x11, 0xC1, 0x50, 0xC1}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "No field found at position (1, 0)");
  // Without an SBA there is nothing to look up.
  EXPECT_TRUE(s.read_buf(concat({kHeader, {0x7D, 0x40, 0x40}})).ok());
}

// The skip field a map puts after a full field carries the modified data tag
// and has no data positions; a real terminal returns it on every ENTER as an
// SBA to the position after its attribute with no data. That reply must be
// accepted and change nothing.
TEST(ReadBufSkipField, ReplyToFieldWithoutDataPositions) {
  Screen s;
  Field in = make_field(1, 0, 5);
  in.write = true;
  s.add_field(in);
  Field skip = make_field(1, 6, 0);
  skip.skip = true;
  skip.mdt = true;
  s.add_field(skip);

  // s3270's reply for typed "ab": the input field, then the skip field (1,7).
  auto r = s.read_buf(concat({kHeader, {0x7D, 0xC1, 0xD3, 0x11, 0xC1, 0x50, 0x81, 0x82, 0x11, 0xC1, 0xD7}}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(s.fields[0].content, "ab");
  EXPECT_FALSE(s.fields[1].modified);
  EXPECT_EQ(s.fields[1].content, "");

  // Also in the middle of a record, followed by another SBA.
  r = s.read_buf(concat({kHeader, {0x7D, 0xC1, 0xD3, 0x11, 0xC1, 0xD7, 0x11, 0xC1, 0x50, 0x83}}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(s.fields[0].content, "c");
  EXPECT_FALSE(s.fields[1].modified);

  // An address one further on is still no field.
  r = s.read_buf(concat({kHeader, {0x7D, 0xC1, 0xD3, 0x11, 0xC1, 0xD8}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "No field found at position (1, 8)");
}

// Deterministic randomized inbound records: read_buf must fail or succeed in
// order, never read outside the record (run under ASan/UBSan in CI).
TEST(ReadBufFuzz, RandomRecords) {
  std::mt19937 rng(20261216);
  const std::uint8_t interesting[] = {0x7D, 0x6D, 0x11, 0xFF, 0xEF, 0xFA, 0xF0, 0x40, 0xC1, 0x50, 0x5D, 0x7F, 0x00};
  for (int iter = 0; iter < 20000; ++iter) {
    Screen s;
    int nfields = static_cast<int>(rng() % 4);
    for (int k = 0; k < nfields; ++k) {
      Field f = make_field(static_cast<std::uint8_t>(rng() % 30), static_cast<std::uint8_t>(rng() % 80), rng() % 10);
      f.write = rng() % 2;
      s.add_field(f);
    }
    Bytes rec(rng() % 40);
    for (auto& b : rec)
      b = (rng() % 3 == 0) ? static_cast<std::uint8_t>(rng()) : interesting[rng() % std::size(interesting)];
    if (rng() % 2 && rec.size() > 5) rec[0] = 0;
    auto r = s.read_buf(rec);
    if (r.ok()) {
      EXPECT_LT(r->second.first, 52);  // at most address 4095
      for (const auto& f : s.fields)
        if (f.modified) EXPECT_LE(field::utf8_to_code_points(f.content).size(), f.size);
    }
  }
}
