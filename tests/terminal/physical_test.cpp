/*
 * Tests for physical::parse_bytes and physical::parse, which turn a map file into a list of
 * screens. The helpers build the file's byte layout by hand: a map header FF 88 with an attribute
 * byte, a control byte and a 7-byte name, then field records FF 29 11 or skip records FF 29 00.
 * Each test builds bytes with these helpers and checks the parsed screens or the exact error
 * message. A seeded fuzz test then mutates a valid file and runs every successful parse back
 * through to_bytes.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/log_capture.hpp"
#include "terminal/physical/physical.hpp"

using namespace dorvane;
using Bytes = std::vector<std::uint8_t>;
using terminal::data::Color;
using terminal::data::Highlight;
using vantrell::log::Level;

namespace {

// Builds a map header; resize both pads and cuts the name to exactly 7 bytes, so "ONE" becomes
// "ONE    " as TwoMaps expects.
Bytes map_header(std::uint8_t attrs, std::uint8_t ctrls, const std::string& name) {
  Bytes b = {0xFF, 0x88, attrs, ctrls};
  std::string n = name;
  n.resize(7, ' ');
  b.insert(b.end(), n.begin(), n.end());
  return b;
}

// Inputs for one field record; pairs holds flat type/value bytes, so its size must be even for the
// count written by field to match.
struct FieldRec {
  FieldRec(std::string n, std::uint8_t r, std::uint8_t c, std::string text, std::uint8_t f, Bytes p = {})
      : name(std::move(n)), row(r), col(c), content(std::move(text)), flags(f), pairs(std::move(p)) {}
  std::string name;
  std::uint8_t row, col;
  std::string content;
  std::uint8_t flags;
  Bytes pairs;  // type, value, ...
};

// Builds a field record: marker, a 29-byte NUL-padded name area, then row, column, content length,
// flags and pair count, then the pairs and the content.
Bytes field(const FieldRec& f) {
  Bytes b = {0xFF, 0x29, 0x11};
  std::string area = f.name;
  area.resize(29, '\0');
  b.insert(b.end(), area.begin(), area.end());
  // The length byte counts bytes, not characters ("abc\xC3\xA9" gives 5), and is cast to uint8_t,
  // so contents here must stay under 256 bytes.
  b.insert(b.end(), {f.row, f.col, static_cast<std::uint8_t>(f.content.size()), f.flags,
                     static_cast<std::uint8_t>(f.pairs.size() / 2)});
  b.insert(b.end(), f.pairs.begin(), f.pairs.end());
  b.insert(b.end(), f.content.begin(), f.content.end());
  return b;
}

// A skip record carries no name, position or content; the parser derives its position from the
// field before it.
const Bytes kSkip = {0xFF, 0x29, 0x00};

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Collapses a result to one string so that error cases compare with a single EXPECT_EQ.
std::string error_of(const Bytes& b) {
  auto r = physical::parse_bytes(b);
  return r.ok() ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(PhysicalMap, EmptyFileAndBareMap) {
  auto r = physical::parse_bytes(Bytes{});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());

  vantrell::testing::LogCapture logs(Level::Debug);
  r = physical::parse_bytes(cat({map_header(0, 0, "MENU01A")}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  const auto& s = (*r)[0];
  EXPECT_EQ(s.name, "MENU01A");
  EXPECT_TRUE(s.fields.empty());
  EXPECT_FALSE(s.cursor.has_value());
  EXPECT_EQ(s.attrs, terminal::screen::ScreenAttrs{});
  EXPECT_EQ(s.ctrls, terminal::screen::ScreenCtrls{});
  // Once for the map, and not as a warning: every session loads its maps.
  int notes = 0;
  // Every record must be below warning level, and the TIOPFX note is counted so that it appears
  // exactly once per map.
  for (const auto& rec : logs.records()) {
    EXPECT_GT(rec.level, Level::Warn) << rec.message;
    if (rec.target == "TODO" && rec.message == "Handle TIOPFX=NO") ++notes;
  }
  EXPECT_EQ(notes, 1);

  // A name cut short by the end of the file is padded with NUL characters.
  r = physical::parse_bytes(Bytes{0xFF, 0x88, 0x00, 0x00, 'A', 'B'});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].name, std::string("AB\0\0\0\0\0", 7));
}

TEST(PhysicalMap, HeaderBits) {
  // Attribute byte 0x7F sets seven attribute flags; control byte 0x3F sets all five controls.
  auto r = physical::parse_bytes(map_header(0x7F, 0x3F, "M"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].attrs.count(), 7u);
  EXPECT_EQ((*r)[0].ctrls, (terminal::screen::ScreenCtrls{true, true, true, true, true}));
  // Each control bit alone sets its own control and no other (freekb and
  // alarm are neighbours, easy to swap).
  using C = terminal::screen::ScreenCtrls;
  // Six control bits map onto five controls: both 0x02 and 0x04 set length.
  const std::pair<std::uint8_t, C> single[] = {
      {0x01, C{.print = true}},  {0x02, C{.length = true}}, {0x04, C{.length = true}},
      {0x08, C{.freekb = true}}, {0x10, C{.alarm = true}},  {0x20, C{.frset = true}},
  };
  for (auto [bits, want] : single) {
    r = physical::parse_bytes(map_header(0x00, bits, "M"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)[0].ctrls, want) << int(bits) << ": " << (*r)[0].ctrls.debug();
  }
}

TEST(PhysicalMap, FieldsAndSkipPositions) {
  struct Case {
    std::uint8_t row, col;
    std::string content;
    std::pair<std::uint8_t, std::uint8_t> skip_at;
  };
  // The skip cell comes right after the field's content, counting one cell for the attribute byte
  // at the field's position and 80 columns a row: col 10 + 1 + 5 = 16; col 70 + 1 + 9 = 80, which
  // wraps to (1, 0); col 75 + 10 = 85 gives (1, 5).
  const Case cases[] = {{0, 10, "12345", {0, 16}}, {0, 70, "123456789", {1, 0}}, {0, 75, "123456789", {1, 5}}};
  for (const auto& c : cases) {
    auto r = physical::parse_bytes(cat({map_header(0, 0, "M"), field({"F", c.row, c.col, c.content, 0x01}), kSkip}));
    ASSERT_TRUE(r.ok()) << r.error().message();
    const auto& fs = (*r)[0].fields;
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(fs[1].position, c.skip_at);
    EXPECT_TRUE(fs[1].skip);
    // A skip field is protected, has no size and no name, yet has its MDT bit set.
    EXPECT_TRUE(fs[1].mdt);
    EXPECT_FALSE(fs[1].write);
    EXPECT_EQ(fs[1].size, 0u);
    EXPECT_FALSE(fs[1].symbolic_addr.has_value());
    EXPECT_FALSE(fs[1].name.has_value());
    EXPECT_FALSE(fs[1].modified);
  }
}

TEST(PhysicalMap, FieldRecord) {
  // Pairs: 41 F1 sets highlight, 42 F2 then 42 F4 set the colour twice, and C1 05 sets validation.
  auto r = physical::parse_bytes(cat(
      {map_header(0x03, 0x00, "M"),
       field({"CUSTNO", 2, 9, "abc\xC3\xA9", 0x3F, {0x41, 0xF1, 0x42, 0xF2, 0xC1, 0x05, 0x42, 0xF4}})}));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& f = (*r)[0].fields.at(0);
  EXPECT_EQ(f.name, "CUSTNO");
  EXPECT_EQ(f.position, std::make_pair(std::uint8_t{2}, std::uint8_t{9}));
  // Flags 0x3F turn on all six of these booleans.
  EXPECT_TRUE(f.write && f.skip && f.mdt && f.numeric_only && f.intense && f.hidden);
  EXPECT_EQ(f.highlight, Highlight::Blink);
  EXPECT_EQ(f.color, Color::Green);  // the later pair wins
  EXPECT_EQ(f.validation.to_byte(), 0x05);
  EXPECT_EQ(f.content, "abc\xC3\xA9");
  EXPECT_EQ(f.size, 5u);
  EXPECT_FALSE(f.modified);
  // The first named field always starts at symbolic offset 12, whatever the header.
  EXPECT_EQ(f.symbolic_addr, 12u);
  // A name filling all 29 bytes has no NUL.
  std::string long_name(29, 'N');
  r = physical::parse_bytes(cat({map_header(0, 0, "M"), field({long_name, 0, 0, "", 0})}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].fields[0].name, long_name);
}

TEST(PhysicalMap, SymbolicOffsets) {
  struct Case {
    std::uint8_t attrs;
    std::size_t second;
  };
  // 0x80 alone: a map from BMS source without extended attributes, whose
  // slots have none (length, flag, data); with other bits it means nothing.
  for (const auto& c : {Case{0x03, 22}, Case{0x00, 24}, Case{0x7F, 27}, Case{0x80, 20}, Case{0x81, 21}}) {
    // The second named field's offset depends on the header attribute byte; the test pins the
    // values for each case.
    auto r = physical::parse_bytes(cat({map_header(c.attrs, 0, "M"), field({"A", 0, 0, "12345", 0}),
                                        field({"", 1, 0, "xx", 0}), field({"B", 2, 0, "1", 0})}));
    ASSERT_TRUE(r.ok());
    const auto& fs = (*r)[0].fields;
    EXPECT_EQ(fs[0].symbolic_addr, 12u);
    EXPECT_EQ(fs[1].symbolic_addr, c.second);  // unnamed: does not move the offset
    EXPECT_EQ(fs[2].symbolic_addr, c.second);
  }
}

TEST(PhysicalMap, CursorFromFirstFlaggedField) {
  vantrell::testing::LogCapture logs(Level::Warn);
  // Flag bit 0x40 marks the cursor field; both A (0x41) and B (0x40) carry it.
  auto r = physical::parse_bytes(
      cat({map_header(0, 0, "M"), field({"A", 3, 4, "x", 0x41}), field({"B", 5, 6, "y", 0x40})}));
  ASSERT_TRUE(r.ok());
  // The cursor is the first content cell, one past A's attribute position (3, 4).
  EXPECT_EQ((*r)[0].cursor, std::make_pair(std::uint8_t{3}, std::uint8_t{5}));
  EXPECT_EQ(logs.count(Level::Warn, "Screen already has a cursor position, the first position given will be kept."),
            1);
}

TEST(PhysicalMap, TwoMaps) {
  auto r = physical::parse_bytes(
      cat({map_header(0, 0, "ONE"), field({"A", 0, 0, "x", 0}), map_header(0x01, 0, "TWO"), field({"B", 1, 1, "y", 0})}));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].name, "ONE    ");
  EXPECT_EQ((*r)[1].name, "TWO    ");
  EXPECT_EQ((*r)[1].fields.at(0).name, "B");
  EXPECT_TRUE((*r)[1].attrs.color);
  // A map that ends at an FF 88 with nothing after it: no further map.
  r = physical::parse_bytes(cat({map_header(0, 0, "ONE"), {0xFF, 0x88}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 1u);
}

TEST(PhysicalMap, MalformedFiles) {
  const Bytes h = map_header(0, 0, "M");
  Bytes full = field({"A", 0, 0, "abc", 0, {0x42, 0xF2}});
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // The error text prints bytes as four hex digits; at the start of a file, FF 88 alone is an
  // end-of-file error, unlike FF 88 after a complete map.
  std::vector<Case> cases = {
      {"starts with 00", {0x00}, "Unexpected byte: got 0000, expecting one of [00ff]"},
      {"FF 89", {0xFF, 0x89}, "Unexpected byte: got 0089, expecting one of [0088]"},
      {"lone FF", {0xFF}, "Unexpected end of file"},
      {"marker only", {0xFF, 0x88}, "Unexpected end of file"},
      {"no controls", {0xFF, 0x88, 0x00}, "Unexpected end of file"},
      {"record not FF", cat({h, {0x29}}), "Unexpected byte: got 0029, expecting one of [00ff]"},
      {"FF last", cat({h, {0xFF}}), "Unexpected end of file"},
      {"FF 2A", cat({h, {0xFF, 0x2A}}), "Unexpected byte: got 002a, expecting one of [0029]"},
      {"FF 29 last", cat({h, {0xFF, 0x29}}), "Unexpected end of file"},
      {"FF 29 12", cat({h, {0xFF, 0x29, 0x12}}), "Unexpected byte: got 0012, expecting one of [0011, 0000]"},
      {"skip first", cat({h, kSkip}), "Unexpected skip field (cannot be the first field of a screen)"},
      {"bad colour", cat({h, field({"A", 0, 0, "", 0, {0x42, 0xF0}})}), "Unknown byte value for Color attribute: 0xf0"},
      {"bad highlight", cat({h, field({"A", 0, 0, "", 0, {0x41, 0xF3}})}),
       "Unknown byte value for Highlight attribute: 0xf3"},
      {"bad validation", cat({h, field({"A", 0, 0, "", 0, {0xC1, 0x08}})}), "Invalid bit in value 0b00001000"},
      {"bad pair type", cat({h, field({"A", 0, 0, "", 0, {0x43, 0x00}})}),
       "Unexpected byte: got 0043, expecting one of [0041, 0042, 00c1]"},
  };
  // Every truncation of a full record fails with the end of file, except
  // where the cut leaves a complete map (after the header).
  for (std::size_t cut = 1; cut < full.size(); ++cut) {
    // Cut 0 is left out of the loop because the header alone is a valid map.
    Bytes b = h;
    b.insert(b.end(), full.begin(), full.begin() + static_cast<long>(cut));
    cases.push_back({"truncated record", b, "Unexpected end of file"});
  }
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.message) << c.what;

  // Text that is not UTF-8, in a name or in the content: cut sequences,
  // overlong forms, surrogates, code points beyond U+10FFFF.
  for (const char* bad : {"\xFF\xFE", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"}) {
    EXPECT_NE(error_of(cat({h, field({bad, 0, 0, "", 0})})), "ok") << bad;
    EXPECT_NE(error_of(cat({h, field({"A", 0, 0, bad, 0})})), "ok") << bad;
  }
  // U+10FFFF, the highest code point, followed by a three-byte euro sign is accepted.
  EXPECT_EQ(error_of(cat({h, field({"A", 0, 0, "\xF4\x8F\xBF\xBF\xE2\x82\xAC", 0})})), "ok");
}

TEST(PhysicalMap, ParseFile) {
  // mkdtemp replaces the XXXXXX in place, so the array must be writable.
  char dir[] = "/tmp/vantrell-phys-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/SET1.map";
  Bytes b = cat({map_header(0, 0, "MAP1"), field({"A", 0, 0, "x", 0})});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
  auto r = physical::parse(path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 1u);
  unlink(path.c_str());
  r = physical::parse(path);
  ASSERT_FALSE(r.ok());
  // Errors from opening the file surface as the OS message with its errno.
  EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
  // A folder named like a map file is an error, not an empty mapset.
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  r = physical::parse(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Is a directory (os error 21)");
  rmdir(path.c_str());
  rmdir(dir);
}

// Deterministic randomized map files: mutations of a valid file and random
// records. parse_bytes must end in order and never read outside the bytes.
TEST(PhysicalMapFuzz, MutatedFiles) {
  const Bytes base = cat({map_header(0x03, 0x09, "BASE"), field({"A", 0, 70, "123456789", 0x41, {0x42, 0xF2}}), kSkip,
                          field({"", 2, 0, "\xC3\xA9t\xC3\xA9", 0x01, {0x41, 0xF4, 0xC1, 0x03}}),
                          map_header(0, 0, "NEXT"), field({"B", 255, 79, "z", 0})});
  ASSERT_TRUE(physical::parse_bytes(base).ok());
  std::mt19937 rng(424242);
  // The fixed seed makes all 20000 iterations reproducible, so any failure can be replayed.
  for (int iter = 0; iter < 20000; ++iter) {
    Bytes b = base;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The edits are: overwrite a byte, truncate, insert a random byte, or erase one.
      switch (rng() % 4) {
        case 0: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
        case 1: b.resize(rng() % (b.size() + 1)); break;
        case 2: b.insert(b.begin() + static_cast<long>(rng() % (b.size() + 1)), static_cast<std::uint8_t>(rng())); break;
        default:
          if (!b.empty()) b.erase(b.begin() + static_cast<long>(rng() % b.size()));
      }
      // Stopping on an empty buffer keeps the next overwrite from taking rng() % 0.
      if (b.empty()) break;
    }
    auto r = physical::parse_bytes(b);
    if (r.ok()) {
      // Successful parses are serialised again, so to_bytes must also cope with whatever the
      // parser accepted.
      for (const auto& s : *r) (void)s.to_bytes();
    }
  }
}
