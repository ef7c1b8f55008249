// SEND MAP and RECEIVE MAP through their entry points, in-process: the test
// plays the terminal on the other end of the session's connection.
#include <algorithm>
#include <memory>
#include <random>

#include "map_fixture.hpp"

namespace maps_test {
namespace {

// Mapset MS1: MAP1 without extended attributes (slot data 7 bytes in), with
// the freekb control; MAP2 declaring colour and highlight (data 5 bytes in).
//   MAP1 symbolic map: prefix 12, NAME slot 12 (8 data), QTY slot 27 (4),
//   MSG slot 38 (20): 65 bytes.
//   MAP2 symbolic map: prefix 12, CODE slot 12 (5 data): 22 bytes.
MapFile ms1() {
  MapFile f;
  f.map("MAP1", 0x00, 0x08)
      .field("", 0, 0, "CUSTOMERS", kSkip | kIntense)
      .field("NAME", 2, 0, "        ", kWrite | kCursorHere)
      .skip()
      .field("QTY", 3, 0, "0000", kWrite | kNumeric)
      .field("MSG", 5, 0, std::string(20, ' '), 0);
  f.map("MAP2", 0x03, 0x00).field("CODE", 1, 0, "     ", kWrite, {{0x42, 0xF2}});
  return f;
}
constexpr size_t kMap1Size = 65;
constexpr size_t kNameSlot = 12, kQtySlot = 27, kMsgSlot = 38;

// A MAP1 symbolic map with the given data in its three slots.
Bytes map1_from(const std::string& name, const std::string& qty, const std::string& msg) {
  Bytes m(kMap1Size, 0x00);
  std::copy(name.begin(), name.end(), m.begin() + kNameSlot + 7);
  std::copy(qty.begin(), qty.end(), m.begin() + kQtySlot + 7);
  std::copy(msg.begin(), msg.end(), m.begin() + kMsgSlot + 7);
  return m;
}

std::string slot_text(const Bytes& m, size_t slot, size_t data_offset, size_t n) {
  return std::string(m.begin() + static_cast<long>(slot + data_offset),
                     m.begin() + static_cast<long>(slot + data_offset + n));
}
unsigned slot_length(const Bytes& m, size_t slot) { return m[slot] * 256u + m[slot + 1]; }

class SendMap : public MapSession {
 protected:
  int32_t send(std::string map, std::optional<std::string> mapset, Bytes from, std::vector<int16_t> flags = {}) {
    Block blk;
    for (auto f : flags) blk.flag(f);
    blk.text(send_opt::MAP, map);
    if (mapset) blk.text(send_opt::MAPSET, *mapset);
    blk.area(send_opt::FROM, from);
    return VANTRELL_SEND_MAP(&eib, &blk.b);
  }
};

TEST_F(SendMap, FieldsFromFromStandWhereTheMapPutsThemWithTheirAttributes) {
  ms1().write(map_folder / "MS1.map");
  start();
  Bytes from = map1_from("ALICE", "0042", "HELLO");
  from[kQtySlot + 2] = 'H';  // DFHBMBRY: the program makes QTY unprotected, intensified, not numeric
  ASSERT_EQ(send("MAP1", std::string("MS1"), from, {send_opt::ERASE}), 0);
  EXPECT_EQ(resp(), 0);

  const Drawn d = parse_outbound(terminal.read_record());
  EXPECT_EQ(d.command, 0xF5);
  EXPECT_EQ(d.wcc, 0x82);  // the map's freekb control, with parity
  ASSERT_EQ(d.fields.size(), 5u);
  struct Want {
    unsigned address;
    uint8_t attribute;
    std::string text;
  };
  const Want want[] = {
      {0, 0xF8, "CUSTOMERS"},    // protected, autoskip, intensified: 0x38
      {160, 0xC1, "ALICE   "},   // unprotected (carries the MDT): 0x01; NUL data bytes keep old blanks
      {169, 0xF1, ""},           // the skip field after NAME's data: 0x31
      {240, 0xC9, "0042"},       // unprotected intensified: 0x09
      {400, 0x60, "HELLO               "},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.fields[i].address, want[i].address);
    EXPECT_EQ(d.fields[i].attribute, want[i].attribute);
    EXPECT_EQ(d.fields[i].text, want[i].text);
  }
  ASSERT_TRUE(d.cursor.has_value());
  EXPECT_EQ(*d.cursor, 161u);  // the first data position of NAME
  EXPECT_TRUE(logged("CMD SEND MAP", std::string("Sending map MAP1") + std::string(3, '\0')));
}

TEST_F(SendMap, ExtendedAttributesOfAMapThatDeclaresThem) {
  ms1().write(map_folder / "MS1.map");
  start();
  Bytes from(22, 0x00);
  const std::string code = "AB123";
  std::copy(code.begin(), code.end(), from.begin() + 12 + 5);
  ASSERT_EQ(send("MAP2", std::string("MS1"), from), 0);
  const Drawn d = parse_outbound(terminal.read_record());
  EXPECT_EQ(d.command, 0xF1);
  ASSERT_EQ(d.fields.size(), 1u);
  EXPECT_EQ(d.fields[0].address, 80u);
  EXPECT_EQ(d.fields[0].attribute, 0xC1);
  EXPECT_EQ(d.fields[0].extended, (std::vector<std::pair<uint8_t, uint8_t>>{{0x42, 0xF2}}));
  EXPECT_EQ(d.fields[0].text, "AB123");
}

TEST_F(SendMap, WriteControlComesFromTheFlagsOrElseFromTheMap) {
  ms1().write(map_folder / "MS1.map");
  start();
  struct Case {
    std::vector<int16_t> flags;
    uint8_t command;
    uint8_t wcc;
  };
  const Case cases[] = {
      {{}, 0xF1, 0x82},                                   // map: freekb
      {{send_opt::ALARM}, 0xF1, 0x84},                    // only the alarm, map ignored
      {{send_opt::ERASE, send_opt::FRSET}, 0xF5, 0x81},
      {{send_opt::PRINT, send_opt::FREEKB, send_opt::ALARM}, 0xF1, 0x0E | 0x80},
      {{send_opt::ERASE}, 0xF5, 0x82},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", ""), c.flags), 0);
    const Drawn d = parse_outbound(terminal.read_record());
    EXPECT_EQ(d.command, c.command) << c.flags.size();
    EXPECT_EQ(d.wcc, c.wcc) << c.flags.size();
  }
}

// A field is dark also when the program makes it so through the attribute
// byte of its slot (DFHBMDAR, DFHPROTN, DFHUNNOD), whatever the map's
// highlight and colour. Its data is then in no log record at any level,
// neither as text nor as bytes.
TEST_F(SendMap, FieldsTheProgramMakesDarkStayOutOfTheLog) {
  struct Case {
    const char* what;
    const char* mapset;
    std::vector<std::pair<uint8_t, uint8_t>> pairs;  // of the PW field in the map file
    uint8_t attribute;                                // in the program's slot
  };
  const Case cases[] = {
      {"unprotected dark", "MSD1", {}, '<'},
      {"protected dark over the map's reverse video", "MSD2", {{0x41, 0xF2}}, '%'},
      {"dark and modified over the map's reverse video and colour", "MSD3", {{0x41, 0xF2}, {0x42, 0xF2}}, '('},
  };
  for (const auto& c : cases) {
    MapFile f;
    f.map("PWMAP", 0x00, 0x00).field("PW", 2, 0, std::string(8, ' '), kWrite, c.pairs);
    f.write(map_folder / (std::string(c.mapset) + ".map"));
  }
  start();
  vantrell::log::set_max_level(vantrell::log::Level::Trace);
  const std::string secret = "HUNTER22";
  std::string as_decimal, as_hex;
  for (unsigned char ch : secret) {
    as_decimal += (as_decimal.empty() ? "" : ", ") + std::to_string(dorvane::terminal::data::EBCDIC_OUT[ch]);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", ch);
    as_hex += hex;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> g(log_mutex());
      log_records().clear();
    }
    Bytes from(12 + 7 + 8, 0);
    from[12 + 2] = c.attribute;
    std::copy(secret.begin(), secret.end(), from.begin() + 12 + 7);
    ASSERT_EQ(send("PWMAP", std::string(c.mapset), from), 0);
    const Bytes rec = terminal.read_record();
    const Bytes sent = ebcdic(secret);
    EXPECT_NE(std::search(rec.begin(), rec.end(), sent.begin(), sent.end()), rec.end());
    std::vector<std::string> leaks;
    for (const auto& r : log_records())
      if (r.text.find(secret) != std::string::npos || r.text.find(as_decimal) != std::string::npos ||
          r.text.find(as_hex) != std::string::npos)
        leaks.push_back(r.target + ": " + r.text);
    EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
    EXPECT_TRUE(std::any_of(log_records().begin(), log_records().end(), [](const Record& r) {
      return r.target == "vantrell::send_map" && r.text.find("<dark field, 8 bytes>") != std::string::npos;
    })) << "the records are kept";
  }
}

// What goes out follows the program's bytes and options: DATAONLY only the
// fields whose slot holds something, the cursor by a -1 length or CURSOR(n),
// colour and highlight bytes where the map declares them, MAPONLY the map as
// loaded, ERASEAUP an Erase All Unprotected before the map.
TEST_F(SendMap, TheProgramsBytesAndOptionsDecideWhatGoesOut) {
  ms1().write(map_folder / "MS1.map");
  start();
  auto send_with = [&](std::string map, Bytes* from, std::vector<int16_t> flags,
                       std::optional<int32_t> cursor = std::nullopt) {
    Block blk;
    std::string mapset = "MS1";
    for (auto f : flags) blk.flag(f);
    blk.text(send_opt::MAP, map).text(send_opt::MAPSET, mapset);
    if (from) blk.area(send_opt::FROM, *from);
    int32_t at = cursor.value_or(0);
    if (cursor) blk.arg(send_opt::CURSOR, &at, 4);
    return VANTRELL_SEND_MAP(&eib, &blk.b);
  };
  Bytes from = map1_from("ALICE", "", "HELLO");
  ASSERT_EQ(send_with("MAP1", &from, {send_opt::ERASE}), 0);
  terminal.read_record();

  // DATAONLY, QTY's data alone: one field, written whole with a Write; the
  // cursor stays where the terminal has it.
  from = map1_from("", "0042", "");
  ASSERT_EQ(send_with("MAP1", &from, {send_opt::DATAONLY, send_opt::ERASE}), 0);
  Drawn d = parse_outbound(terminal.read_record());
  EXPECT_EQ(d.command, 0xF1);
  ASSERT_EQ(d.fields.size(), 1u);
  EXPECT_EQ(d.fields[0].address, 240u);
  EXPECT_EQ(d.fields[0].text, "0042");
  EXPECT_FALSE(d.cursor.has_value());

  // DATAONLY CURSOR with QTY's length -1 and nothing else: no field, the
  // cursor on QTY's first data position.
  from = map1_from("", "", "");
  from[kQtySlot] = from[kQtySlot + 1] = 0xFF;
  from[kMsgSlot] = from[kMsgSlot + 1] = 0xFF;  // only the first counts
  ASSERT_EQ(send_with("MAP1", &from, {send_opt::DATAONLY, send_opt::CURSOR_FLAG}), 0);
  d = parse_outbound(terminal.read_record());
  EXPECT_TRUE(d.fields.empty());
  EXPECT_EQ(d.cursor, 241u);
  // Without CURSOR the -1 means nothing: the map's IC field (NAME).
  ASSERT_EQ(send_with("MAP1", &from, {}), 0);
  EXPECT_EQ(parse_outbound(terminal.read_record()).cursor, 161u);
  // CURSOR(405): buffer offset 405.
  ASSERT_EQ(send_with("MAP1", &from, {}, 405), 0);
  EXPECT_EQ(parse_outbound(terminal.read_record()).cursor, 405u);

  // MAPONLY, without FROM: the map as loaded, NAME blank again.
  ASSERT_EQ(send_with("MAP1", nullptr, {send_opt::MAPONLY, send_opt::ERASE}), 0);
  d = parse_outbound(terminal.read_record());
  EXPECT_EQ(d.command, 0xF5);
  ASSERT_EQ(d.fields.size(), 5u);
  EXPECT_EQ(d.fields[1].text, "        ");
  EXPECT_EQ(d.fields[3].text, "0000");
  EXPECT_EQ(d.cursor, 161u);

  // ERASEAUP: Erase All Unprotected, then the map with the unprotected
  // fields empty unless the program gives them data.
  from = map1_from("", "7", "");
  ASSERT_EQ(send_with("MAP1", &from, {send_opt::ERASEAUP}), 0);
  EXPECT_EQ(terminal.read_record().at(5), 0x6F);
  d = parse_outbound(terminal.read_record());
  EXPECT_EQ(d.command, 0xF1);
  EXPECT_EQ(d.fields[1].text, "");
  EXPECT_EQ(d.fields[3].text, "7   ");
  EXPECT_EQ(d.fields[4].text, std::string(20, ' '));  // protected: kept

  // MAP2 declares colour and highlight: its slot's bytes are C then H, each
  // the program's character for the 3270 value ('7' neutral, '2' reverse).
  // A colour byte that names no colour is ignored with a warning.
  struct Case {
    uint8_t color, highlight;
    std::vector<std::pair<uint8_t, uint8_t>> extended;
  };
  const Case cases[] = {
      {'7', '2', {{0x41, 0xF2}, {0x42, 0xF7}}},
      {0x00, '4', {{0x41, 0xF4}, {0x42, 0xF2}}},  // the map's red stays
      {'Z', 0x00, {{0x42, 0xF2}}},
  };
  for (const auto& c : cases) {
    Bytes map2(22, 0);
    map2[12 + 3] = c.color;
    map2[12 + 4] = c.highlight;
    ASSERT_EQ(send_with("MAP2", &map2, {send_opt::ERASE}), 0);
    d = parse_outbound(terminal.read_record());
    ASSERT_EQ(d.fields.size(), 1u);
    EXPECT_EQ(d.fields[0].extended, c.extended) << c.color;
  }
  EXPECT_TRUE(
      logged("CMD SEND MAP", "Colour byte of field CODE ignored: Unknown byte value for Color attribute: 0xe9"));
}

TEST_F(SendMap, UnsupportedOptionsAreLoggedAndIgnored) {
  ms1().write(map_folder / "MS1.map");
  start();
  Block blk;
  std::string map = "MAP1", cursor("\x00\x05", 2);
  Bytes from = map1_from("X", "", "");
  int32_t length = 65;
  blk.flag(send_opt::ACCUM).flag(send_opt::WAIT).flag(send_opt::CURSOR_FLAG);
  blk.text(send_opt::MAP, map).area(send_opt::FROM, from).text(send_opt::CURSOR, cursor);
  blk.arg(send_opt::LENGTH, &length, 4);
  ASSERT_EQ(VANTRELL_SEND_MAP(&eib, &blk.b), 0);
  std::vector<std::string> todo;
  for (const auto& r : records())
    if (r.target == "TODO" && r.text.rfind("[CMD SEND MAP]", 0) == 0) todo.push_back(r.text);
  // WAIT is no TODO: it sends at once what the transaction holds.
  EXPECT_EQ(todo, (std::vector<std::string>{"[CMD SEND MAP] ACCUM", "[CMD SEND MAP] LENGTH"}));
  EXPECT_FALSE(terminal.read_record().empty());
}

TEST_F(SendMap, MapNameWithTrailingBlanksFindsAShorterMapAndNamesTheMapset) {
  // Map names shorter than 7 characters are padded in the file with NUL or
  // blank bytes; MAP is trimmed, and MAPSET defaults to it.
  MapFile f;
  f.map("MAP1", 0, 0, '\0').field("A", 0, 1, "x", kWrite);
  f.map("PAD", 0, 0, ' ').field("B", 1, 1, "y", kWrite);
  f.write(map_folder / "MAP1.map");
  ms1().write(map_folder / "OTHER.map");
  start();
  Bytes from(20, 0);
  from[12 + 7] = 'Z';
  EXPECT_EQ(send("MAP1   ", std::nullopt, from), 0);
  EXPECT_EQ(parse_outbound(terminal.read_record()).fields.at(0).address, 1u);
  EXPECT_EQ(send(" PAD\t", std::string("MAP1 "), from), 0);
  EXPECT_EQ(parse_outbound(terminal.read_record()).fields.at(0).address, 81u);
  // Padding is not a wildcard: a longer or different name still fails.
  EXPECT_EQ(send("MAP1X", std::string("MAP1"), from), 0x24000000);
  EXPECT_EQ(send("MAP", std::string("MAP1"), from), 0x24000000);
}

TEST_F(SendMap, MapMissingFromItsMapsetIs36OnFirstUseAndLater) {
  ms1().write(map_folder / "MS1.map");
  start();
  EXPECT_EQ(send("NOPE", std::string("MS1"), map1_from("", "", "")), 0x24000000);
  EXPECT_EQ(resp(), 36);
  // The mapset is cached: it is not read again, even when its file is gone.
  fs::remove(map_folder / "MS1.map");
  EXPECT_EQ(send("NOPE", std::string("MS1"), map1_from("", "", "")), 0x24000000);
  EXPECT_EQ(count_logged("CMD SEND MAP", "Failed to find map NOPE in mapset MS1"), 2u);
  EXPECT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), 0);
  EXPECT_TRUE(logged("vantrell::send_map", "Found mapset"));
  EXPECT_TRUE(logged("vantrell::send_map", "Found map"));
  EXPECT_TRUE(terminal.quiet() == false);
}

TEST_F(SendMap, FromMissingFailsButTheMapsetStaysLoaded) {
  ms1().write(map_folder / "MS1.map");
  start();
  Block blk;
  std::string map = "MAP1", mapset = "MS1";
  blk.text(send_opt::MAP, map).text(send_opt::MAPSET, mapset);
  EXPECT_EQ(VANTRELL_SEND_MAP(&eib, &blk.b), -1);
  EXPECT_TRUE(logged("CMD SEND MAP", "FROM should have a default value"));
  fs::remove(map_folder / "MS1.map");
  EXPECT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), 0);
  EXPECT_TRUE(terminal.quiet() == false);
}

TEST_F(SendMap, MissingMapOrNamesThatAreNotUtf8Fail) {
  ms1().write(map_folder / "MS1.map");
  start();
  Block blk;
  Bytes from = map1_from("", "", "");
  blk.area(send_opt::FROM, from);
  EXPECT_EQ(VANTRELL_SEND_MAP(&eib, &blk.b), -1);
  EXPECT_TRUE(logged("CMD SEND MAP", "MAP parameter must be given."));
  EXPECT_EQ(send("MAP\xff", std::string("MS1"), from), -1);
  EXPECT_EQ(send("MAP1", std::string("M\xc3"), from), -1);
  EXPECT_TRUE(logged("vantrell::cics_api", "There was a panic: Any { .. }"));
  // The lock was released: the next command works.
  EXPECT_EQ(send("MAP1", std::string("MS1"), from), 0);
}

TEST_F(SendMap, TerminalGoneMakesTheProgramLeave) {
  ms1().write(map_folder / "MS1.map");
  start();
  terminal.close();
  EXPECT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), -2);
  EXPECT_EQ(resp(), -2);
}

// The map folder rules: which file serves a mapset name.
class MapFolder : public SendMap {};

TEST_F(MapFolder, ASingleMapFileServesAnyMapsetName) {
  ms1().write(map_folder / "PAY01.map");
  fs::create_directory(map_folder / "notes");
  std::ofstream(map_folder / "readme.txt") << "not a map";
  start();
  EXPECT_EQ(send("MAP1", std::string("XYZ"), map1_from("", "", "")), 0);
  // Cached under XYZ: the file is not needed any more.
  fs::remove(map_folder / "PAY01.map");
  EXPECT_EQ(send("MAP2", std::string("XYZ"), Bytes(22, 0)), 0);
}

TEST_F(MapFolder, SeveralFilesAreChosenByExactName) {
  ms1().write(map_folder / "MS1.map");
  MapFile other;
  other.map("MAP1").field("ONLY", 9, 9, "abc", kWrite);
  other.write(map_folder / "MS2.map");
  start();
  ASSERT_EQ(send("MAP1", std::string("MS2"), Bytes(20, 0)), 0);
  EXPECT_EQ(parse_outbound(terminal.read_record()).fields.at(0).address, 9u * 80 + 9);
  ASSERT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), 0);
  EXPECT_EQ(parse_outbound(terminal.read_record()).fields.size(), 5u);

  EXPECT_EQ(send("MAP1", std::string("ms1"), Bytes(20, 0)), -1);
  EXPECT_TRUE(logged("CMD SEND MAP", "Could not find mapset ms1.map"));
  bool listed = false;
  for (const auto& r : records())
    if (r.target == "CMD SEND MAP" && r.text.rfind("Available mapsets: ", 0) == 0)
      listed = r.text.find("MS1.map") != std::string::npos && r.text.find("MS2.map") != std::string::npos;
  EXPECT_TRUE(listed);
}

TEST_F(MapFolder, TheMapExtensionIsCaseSensitive) {
  ms1().write(map_folder / "MS1.MAP");
  ms1().write(map_folder / ".map");
  start();
  EXPECT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), -1);
  EXPECT_TRUE(logged("CMD SEND MAP", "No map were found"));
  // A failed load caches nothing: once a map file appears, the next command uses it.
  ms1().write(map_folder / "MS1.map");
  EXPECT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), 0);
}

TEST_F(MapFolder, AMalformedMapFileIsNotCached) {
  std::ofstream(map_folder / "MS1.map", std::ios::binary) << std::string("\x00\x01", 2);
  start();
  EXPECT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), -1);
  bool logged_parse = false;
  for (const auto& r : records())
    logged_parse |= r.target == "CMD SEND MAP" && r.text.rfind("Could not read physical map file: ", 0) == 0;
  EXPECT_TRUE(logged_parse);
  ms1().write(map_folder / "MS1.map");
  EXPECT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), 0);
}

TEST_F(MapFolder, AFolderThatCannotBeListedFails) {
  start();
  fs::remove_all(map_folder);
  EXPECT_EQ(send("MAP1", std::string("MS1"), map1_from("", "", "")), -1);
  EXPECT_TRUE(logged("vantrell::cics_api", "There was a panic: Any { .. }"));
}

class ReceiveMap : public SendMap {
 protected:
  int32_t receive(std::string map, Bytes& into, std::optional<std::string> mapset = std::string("MS1")) {
    Block blk;
    blk.text(recv_opt::MAP, map);
    if (mapset) blk.text(recv_opt::MAPSET, *mapset);
    blk.area(recv_opt::INTO, into);
    return VANTRELL_RECEIVE_MAP(&eib, &blk.b);
  }
  // Sends MAP1 with NAME, QTY and MSG filled, and drains the terminal side.
  void show_map1() {
    ASSERT_EQ(send("MAP1", std::string("MS1"), map1_from("ALICE", "0042", "WELCOME"), {send_opt::ERASE}), 0);
    ASSERT_FALSE(terminal.read_record().empty());
  }
  static uint16_t cposn(const vantrell_DFHEIBLK& e) { return static_cast<uint16_t>(vantrell::to_i16(e.EIBCPOSN)); }
};

const Bytes kHeader = {0, 0, 0, 0, 0};
const Bytes kEor = {0xFF, 0xEF};

TEST_F(ReceiveMap, TypedInputComesBackIntoItsSlotsWithItsLength) {
  ms1().write(map_folder / "MS1.map");
  start();
  show_map1();
  auto cur = dorvane::terminal::data::encode_position(2, 10);
  terminal.send(cat({kHeader, {0x7D, cur[0], cur[1]}, sba(2, 1), ebcdic("BOB"), sba(3, 1), ebcdic("12"), kEor}));
  Bytes into(kMap1Size, '#');
  ASSERT_EQ(receive("MAP1", into), 0);
  EXPECT_EQ(eib.EIBAID, 0x27);
  EXPECT_EQ(cposn(eib), 170);
  EXPECT_EQ(eib.EIBCPOSN.bytes[0], 0x00);
  EXPECT_EQ(eib.EIBCPOSN.bytes[1], 0xAA);

  EXPECT_EQ(slot_length(into, kNameSlot), 3u);
  EXPECT_EQ(slot_text(into, kNameSlot, 7, 8), "BOB     ");            // padded with blanks
  EXPECT_EQ(slot_text(into, kNameSlot, 2, 5), std::string("\0####", 5));  // flag 0; attribute bytes untouched
  EXPECT_EQ(slot_length(into, kQtySlot), 2u);
  EXPECT_EQ(slot_text(into, kQtySlot, 7, 4), "12  ");
  // MSG, which the reply does not carry: length 0, data NULs.
  EXPECT_EQ(slot_length(into, kMsgSlot), 0u);
  EXPECT_EQ(slot_text(into, kMsgSlot, 7, 20), std::string(20, '\0'));
  EXPECT_EQ(std::string(into.begin(), into.begin() + 12), std::string(12, '#'));  // prefix untouched
  EXPECT_TRUE(logged("AID", "Received AID Enter 0x7d (0x27)"));

  // NAME showed BOB; the user erases it (EOF) and QTY comes back as it was:
  // NAME's flag is DFHBMEOF (0x80), QTY's stays 0.
  terminal.send(cat({kHeader, {0x7D, cur[0], cur[1]}, sba(2, 1), sba(3, 1), ebcdic("12"), kEor}));
  ASSERT_EQ(receive("MAP1", into), 0);
  EXPECT_EQ(slot_length(into, kNameSlot), 0u);
  EXPECT_EQ(into[kNameSlot + 2], 0x80);
  EXPECT_EQ(slot_length(into, kQtySlot), 2u);
  EXPECT_EQ(into[kQtySlot + 2], 0x00);
}

TEST_F(ReceiveMap, AttentionKeysAndCursorPosition) {
  ms1().write(map_folder / "MS1.map");
  start();
  show_map1();
  struct Case {
    const char* name;
    uint8_t aid;
    uint8_t eibaid;
    uint8_t row, col;
    bool short_read;
  };
  const Case cases[] = {
      {"Enter", 0x7D, 0x27, 3, 2, false}, {"Clear", 0x6D, 0x5F, 0, 0, true}, {"PF3", 0xF3, '3', 23, 79, false},
      {"PF7", 0xF7, '7', 2, 1, false},    {"PF8", 0xF8, '8', 0, 0, false},   {"PA1", 0x6C, '%', 0, 0, true},
      {"PF12", 0x7C, '@', 5, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes reply = cat({kHeader, {c.aid}});
    if (!c.short_read) {
      auto cur = dorvane::terminal::data::encode_position(c.row, c.col);
      reply = cat({reply, {cur[0], cur[1]}});
    }
    reply = cat({reply, kEor});
    terminal.send(reply);
    eib.EIBCPOSN = vantrell::big_end_i16(-1);
    Bytes into(kMap1Size, 0);
    ASSERT_EQ(receive("MAP1", into), 0);
    EXPECT_EQ(eib.EIBAID, c.eibaid);
    EXPECT_EQ(cposn(eib), c.row * 80 + c.col);
    // No field in the reply: every slot says so (length 0, data NULs).
    EXPECT_EQ(slot_length(into, kNameSlot), 0u);
    EXPECT_EQ(slot_text(into, kNameSlot, 7, 8), std::string(8, '\0'));
  }
}

TEST_F(ReceiveMap, ClearChangesNoFieldAndOnlyMarkedFieldsAreWritten) {
  // CLEAR carries no field: each slot gets length 0, flag 0 and NULs; the
  // prefix and the attribute bytes keep theirs.
  ms1().write(map_folder / "MS1.map");
  start();
  terminal.send(cat({kHeader, {0x6D}, kEor}));
  Bytes into(kMap1Size, '#');
  ASSERT_EQ(receive("MAP1", into), 0);
  EXPECT_EQ(cposn(eib), 0);
  EXPECT_EQ(std::string(into.begin(), into.begin() + 12), std::string(12, '#'));
  for (const size_t slot : {kNameSlot, kQtySlot, kMsgSlot}) {
    EXPECT_EQ(slot_length(into, slot), 0u);
    EXPECT_EQ(slot_text(into, slot, 2, 5), std::string("\0####", 5));
    EXPECT_EQ(into[slot + 7], 0x00);
  }
}

// An unnamed input field has no slot (its symbolic address is where the
// next named field's would be, here the end of the map): what is typed into
// it reaches no slot, and nothing past INTO.
TEST_F(ReceiveMap, TextOfAnUnnamedFieldReachesNoSlot) {
  MapFile f;
  f.map("MAPU", 0x00, 0x00).field("NEXT", 1, 0, "    ", kWrite).field("", 2, 0, "    ", kWrite);
  f.write(map_folder / "MAPU.map");
  start();
  auto cur = dorvane::terminal::data::encode_position(1, 1);
  terminal.send(cat({kHeader, {0x7D, cur[0], cur[1]}, sba(1, 1), ebcdic("AB"), sba(2, 1), ebcdic("ZZZZ"), kEor}));
  Bytes into(12 + 7 + 4, '#');
  ASSERT_EQ(receive("MAPU", into), 0);
  EXPECT_EQ(slot_length(into, 12), 2u);
  EXPECT_EQ(slot_text(into, 12, 7, 4), "AB  ");
}

TEST_F(ReceiveMap, MapWithExtendedAttributesPutsDataFiveBytesIn) {
  ms1().write(map_folder / "MS1.map");
  start();
  auto cur = dorvane::terminal::data::encode_position(1, 3);
  terminal.send(cat({kHeader, {0x7D, cur[0], cur[1]}, sba(1, 1), ebcdic("AB"), kEor}));
  Bytes into(22, '.');
  ASSERT_EQ(receive("MAP2", into), 0);
  EXPECT_EQ(Bytes(into.begin() + 12, into.end()), (Bytes{0x00, 0x02, 0x00, '.', '.', 'A', 'B', ' ', ' ', ' '}));
}

TEST_F(ReceiveMap, SlotBeyondIntoIsAnInternalErrorAfterTheEarlierFields) {
  ms1().write(map_folder / "MS1.map");
  start();
  auto cur = dorvane::terminal::data::encode_position(2, 1);
  terminal.send(cat({kHeader, {0x7D, cur[0], cur[1]}, sba(2, 1), ebcdic("BOB"), sba(3, 1), ebcdic("77"), kEor}));
  Bytes into(kQtySlot + 4, '#');  // QTY's length fits, its data does not
  EXPECT_EQ(receive("MAP1", into), -1);
  EXPECT_EQ(eib.EIBAID, 0x27);
  EXPECT_EQ(cposn(eib), 161);
  EXPECT_EQ(slot_text(into, kNameSlot, 7, 3), "BOB");
  EXPECT_EQ(slot_length(into, kQtySlot), 2u);
  EXPECT_EQ(slot_text(into, kQtySlot, 2, 2), "##");
  // The state is usable afterwards.
  terminal.send(cat({kHeader, {0x6D}, kEor}));
  Bytes big(kMap1Size, 0);
  EXPECT_EQ(receive("MAP1", big), 0);
}

TEST_F(ReceiveMap, UnparsableRepliesAndAClosedTerminalGive36) {
  ms1().write(map_folder / "MS1.map");
  start();
  show_map1();
  Bytes into(kMap1Size, '#');
  // An SBA into no field of the map.
  auto cur = dorvane::terminal::data::encode_position(0, 0);
  terminal.send(cat({kHeader, {0x7D, cur[0], cur[1]}, sba(20, 0), ebcdic("X"), kEor}));
  EXPECT_EQ(receive("MAP1", into), 0x24000000);
  EXPECT_TRUE(logged("CMD RECEIVE MAP", "Could not read the map: No field found at position (20, 0)"));
  EXPECT_EQ(into, Bytes(kMap1Size, '#'));

  eib.EIBAID = 0;
  terminal.close();
  EXPECT_EQ(receive("MAP1", into), 0x24000000);
  EXPECT_EQ(resp(), 36);
  EXPECT_TRUE(logged("CMD RECEIVE MAP", "Could not read the map: The terminal closed the connection"));
  EXPECT_EQ(eib.EIBAID, 0);
  EXPECT_EQ(into, Bytes(kMap1Size, '#'));
}

// A terminal that leaves before the transaction's first reply has left
// between two screens: the user closed the emulator while the session
// waited for the next key. The program leaves (-2) instead of answering
// with a screen, and nothing is logged as failed. A reply that was cut off
// is an exchange begun: MAPFAIL, logged (as for a close after a whole reply,
// above).
TEST_F(ReceiveMap, ATerminalThatLeavesBeforeTheFirstReplyMakesTheProgramLeaveQuietly) {
  ms1().write(map_folder / "MS1.map");
  start();
  show_map1();
  terminal.close();
  Bytes into(kMap1Size, '#');
  EXPECT_EQ(receive("MAP1", into), -2);
  EXPECT_EQ(resp(), -2);
  EXPECT_EQ(into, Bytes(kMap1Size, '#'));
  for (const auto& r : records()) EXPECT_NE(r.level, vantrell::log::Level::Error) << r.target << ": " << r.text;
  EXPECT_TRUE(logged("CMD RECEIVE MAP",
                     "The terminal left while the session waited for its reply: The terminal closed the connection"));
}

TEST_F(ReceiveMap, ATerminalThatLeavesInTheMiddleOfAReplyIsAFailedExchange) {
  ms1().write(map_folder / "MS1.map");
  start();
  show_map1();
  auto cur = dorvane::terminal::data::encode_position(2, 10);
  terminal.send(cat({kHeader, {0x7D, cur[0], cur[1]}, sba(2, 1), ebcdic("BO")}));
  terminal.close();
  Bytes into(kMap1Size, '#');
  EXPECT_EQ(receive("MAP1", into), 0x24000000);
  EXPECT_EQ(resp(), 36);
  EXPECT_TRUE(logged("CMD RECEIVE MAP", "Could not read the map: The terminal closed the connection"));
}

// A dark field (a password) is never in the log, at any level, neither what
// the program sends in it nor what the terminal returns; text beyond ASCII
// reaches the program one Latin-1 byte per character and never beyond the
// field's positions.
TEST_F(ReceiveMap, DarkFieldsStayOutOfTheLogAndTextIsOneBytePerCharacter) {
  constexpr uint8_t kDark = 0x20;
  MapFile f;
  f.map("LOGON", 0x00, 0x00)
      .field("PW", 2, 0, std::string(8, ' '), kWrite | kDark)
      .field("TXT", 3, 0, std::string(6, ' '), kWrite);
  f.write(map_folder / "MS3.map");
  start();
  vantrell::log::set_max_level(vantrell::log::Level::Trace);
  constexpr size_t kPw = 12, kTxt = 27, kSize = 40;
  Block blk;
  std::string map = "LOGON", mapset = "MS3";
  Bytes from(kSize, 0);
  const std::string old_pw = "OLDPASS1";
  std::copy(old_pw.begin(), old_pw.end(), from.begin() + kPw + 7);
  blk.text(send_opt::MAP, map).text(send_opt::MAPSET, mapset).area(send_opt::FROM, from);
  ASSERT_EQ(VANTRELL_SEND_MAP(&eib, &blk.b), 0);
  ASSERT_FALSE(terminal.read_record().empty());

  auto cur = dorvane::terminal::data::encode_position(3, 1);
  // "SECRET" into PW; A-umlaut, O-umlaut, sharp s, cent and "ABCDE" into the
  // 6 positions of TXT (a terminal that sends too much is cut at the size).
  terminal.send(cat({kHeader, {0x7D, cur[0], cur[1]}, sba(2, 1), ebcdic("SECRET"), sba(3, 1),
                     ebcdic("\xC4\xD6\xDF\xA2" "ABCDE"), kEor}));
  Bytes into(kSize, '#');
  ASSERT_EQ(receive("LOGON", into, std::string("MS3")), 0);
  EXPECT_EQ(slot_length(into, kPw), 6u);
  EXPECT_EQ(slot_text(into, kPw, 7, 6), "SECRET");
  EXPECT_EQ(slot_length(into, kTxt), 6u);
  EXPECT_EQ(slot_text(into, kTxt, 7, 6), "\xC4\xD6\xDF\xA2" "AB");
  EXPECT_EQ(into.size(), kSize);

  // Also not as the EBCDIC bytes of a record dump ("214, 211, 196, ...").
  std::string pw_bytes;
  for (auto b : ebcdic(old_pw)) pw_bytes += (pw_bytes.empty() ? "" : ", ") + std::to_string(b);
  std::vector<std::string> leaks;
  for (const auto& r : log_records())
    if (r.text.find("SECRET") != std::string::npos || r.text.find(old_pw) != std::string::npos ||
        r.text.find(pw_bytes) != std::string::npos)
      leaks.push_back(r.target + ": " + r.text);
  EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
  EXPECT_FALSE(log_records().empty());
}

TEST_F(ReceiveMap, MissingOptionsAndUnknownMap) {
  ms1().write(map_folder / "MS1.map");
  start();
  {
    Block blk;
    std::string map = "MAP1";
    blk.text(recv_opt::MAP, map);
    EXPECT_EQ(VANTRELL_RECEIVE_MAP(&eib, &blk.b), -1);
    EXPECT_TRUE(logged("CMD RECIEVE MAP", "INTO should have a default value."));
  }
  {
    Block blk;
    Bytes into(10);
    blk.area(recv_opt::INTO, into);
    EXPECT_EQ(VANTRELL_RECEIVE_MAP(&eib, &blk.b), -1);
    EXPECT_TRUE(logged("CMD RECEIVE MAP", "MAP parameter must be given."));
  }
  Bytes into(kMap1Size);
  EXPECT_EQ(receive("NOPE", into), 0x24000000);
  EXPECT_TRUE(logged("CMD RECEIVE MAP", "Failed to find map NOPE in mapset MS1"));
  EXPECT_FALSE(logged("vantrell::send_map", "Found mapset"));
  {
    // FROM and SET are reported and the command goes on.
    Block blk;
    std::string map = "MAP1";
    Bytes from(4);
    void* set_target = nullptr;
    blk.text(recv_opt::MAP, map).area(recv_opt::INTO, into).area(recv_opt::FROM, from);
    blk.arg(recv_opt::SET, &set_target, 8);
    terminal.send(cat({kHeader, {0x6D}, kEor}));
    EXPECT_EQ(VANTRELL_RECEIVE_MAP(&eib, &blk.b), 0);
    EXPECT_TRUE(logged("TODO", "FROM argument no implemented for RECEIVE MAP"));
    EXPECT_TRUE(logged("TODO", "SET option not supported for RECEIVE MAP"));
  }
}

// Random symbolic maps, random replies and areas of every small size: no
// command reads or writes outside its areas (ASan watches the heap copies)
// and every outcome is one of the command's results.
TEST_F(ReceiveMap, RandomMapsAndRepliesStayInsideTheirAreas) {
  ms1().write(map_folder / "MS1.map");
  start();
  std::mt19937 rng(20261216);
  const auto any = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const uint8_t aids[] = {0x7D, 0x6D, 0xF3, 0xF7, 0x6C, 0x7C, 0x60};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const char* map = any(2) ? "MAP1" : "MAP2";
    auto from = std::make_unique<Bytes>(1 + any(90));  // an empty FROM would be no FROM at all
    for (auto& b : *from) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(send(map, std::string("MS1"), *from), 0);
    ASSERT_FALSE(terminal.read_record().empty());

    Bytes reply = {0, 0, 0, 0, 0, aids[any(std::size(aids))]};
    const unsigned orders = any(4);
    for (unsigned k = 0; k < orders; ++k) {
      if (any(3) == 0) {
        reply.push_back(static_cast<uint8_t>(rng() % 255));  // anything but IAC, also a broken order
      } else {
        auto at = sba(static_cast<uint8_t>(any(7)), static_cast<uint8_t>(any(80)));
        reply.insert(reply.end(), at.begin(), at.end());
        const unsigned n = any(40);
        for (unsigned i = 0; i < n; ++i) reply.push_back(dorvane::terminal::data::EBCDIC_OUT['A' + any(26)]);
      }
    }
    reply.insert(reply.end(), {0xFF, 0xEF});
    terminal.send(reply);
    auto into = std::make_unique<Bytes>(any(90));
    const int32_t rc = receive(map, *into);
    EXPECT_TRUE(rc == 0 || rc == 0x24000000 || rc == -1) << rc;
  }
}

}  // namespace
}  // namespace maps_test
