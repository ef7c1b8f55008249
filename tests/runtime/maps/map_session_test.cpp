// SEND MAP and RECEIVE MAP in real sessions: the COBOL program MAPTEST runs
// under the session driver and s3270 plays the terminal over TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/s3270.hpp"
#include "tests/common/session_harness.hpp"

namespace {

using vantrell::testing::S3270;
using vantrell::testing::Session;
using vantrell::testing::SessionEnd;
using vantrell::testing::SessionSpec;
using vantrell::testing::Transport;

// Program folder (MAPTEST.so) and map folder (MAPT.map, OTHER.map, a text
// file) made by this folder's CMakeLists.txt.
const std::string kPrograms = MAPS_TEST_PROGRAMS;
const std::string kMaps = MAPS_TEST_MAP_FOLDER;

SessionSpec map_spec() {
  SessionSpec spec = SessionSpec::basic(kPrograms, "MAPT", "MAPTEST");
  spec.config.map_folder = kMaps;
  spec.pct = {vantrell::testing::pct_entry("MAPT", "MAPTEST")};
  return spec;
}

// The screen as s3270 shows it, one string per row.
std::vector<std::string> screen(S3270& e) {
  auto a = e.action("Ascii()");
  EXPECT_TRUE(a.ok) << a.status;
  return a.data;
}

std::string row(S3270& e, size_t r) {
  auto rows = screen(e);
  return r < rows.size() ? rows[r] : std::string();
}

// The ECHO line the program writes after each RECEIVE MAP.
std::string echo_after(S3270& e, const std::string& key_action) {
  auto a = e.action(key_action);
  EXPECT_TRUE(a.ok) << key_action << ": " << a.status;
  EXPECT_TRUE(e.action("Wait(30,Unlock)").ok);
  std::string line = row(e, 5);
  line.erase(0, 2);  // up to the field's attribute position
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::vector<std::string> stdout_lines(const SessionEnd& end, const std::string& prefix) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < end.stdout_text.size()) {
    size_t nl = end.stdout_text.find('\n', start);
    if (nl == std::string::npos) nl = end.stdout_text.size();
    std::string l = end.stdout_text.substr(start, nl - start);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
    start = nl + 1;
  }
  return out;
}

TEST(MapSession, FieldsAttributesInputAttentionKeysAndAClosedTerminal) {
  Session s = Session::start(map_spec(), Transport::Tcp);
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(emu.action("Connect(127.0.0.1:" + std::to_string(s.port()) + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(60,InputField)", 70000).ok);

  // The fields stand where the map puts them, filled from FROM.
  auto rows = screen(emu);
  ASSERT_GE(rows.size(), 6u);
  // (A field's data starts after its attribute position.)
  EXPECT_EQ(rows[0].substr(0, 19), "  MAP COMMAND TEST ");
  EXPECT_EQ(rows[2].substr(0, 19), "  NAME: ALICE      ");
  EXPECT_EQ(rows[3].substr(0, 13), "  QTY : 0042 ");
  EXPECT_EQ(rows[5].substr(0, 10), "  WELCOME ");

  // Their attributes: the field attribute of each position that holds one.
  auto buf = emu.action("ReadBuffer(Ascii)");
  ASSERT_TRUE(buf.ok);
  ASSERT_GE(buf.data.size(), 6u);
  auto cell = [&](size_t r, size_t c) {
    std::string line = buf.data[r];
    std::vector<std::string> cells;
    size_t i = 0;
    while (i < line.size()) {
      size_t sp = line.find(' ', i);
      if (sp == std::string::npos) sp = line.size();
      if (sp > i) cells.push_back(line.substr(i, sp - i));
      i = sp + 1;
    }
    return c < cells.size() ? cells[c] : std::string();
  };
  EXPECT_EQ(cell(0, 1), "SF(c0=f8)");   // title: protected, autoskip, intensified
  EXPECT_EQ(cell(2, 7), "SF(c0=c1)");   // NAME: unprotected (with the modified tag)
  EXPECT_EQ(cell(2, 18), "SF(c0=f1)");  // the skip field after NAME
  EXPECT_EQ(cell(3, 7), "SF(c0=d1)");   // QTY: unprotected numeric
  EXPECT_EQ(cell(5, 1), "SF(c0=f8)");   // ECHO: protected, autoskip, intensified

  // ENTER after typing BOB into NAME: the INTO slots carry what came back and
  // its length; the cursor stands after BOB.
  ASSERT_TRUE(emu.action("MoveCursor(2,8)").ok);
  ASSERT_TRUE(emu.action("EraseEOF()").ok);
  ASSERT_TRUE(emu.action("String(\"BOB\")").ok);
  EXPECT_EQ(echo_after(emu, "Enter()"),
            "RESP=0 AID=' POS=0171 NAMEL=03 NAME=(BOB       ) QTYL=04 QTY=(0042)");

  // CLEAR: no field comes back and the cursor is 0; every length is 0 (the
  // data NULs, which the echo leaves as the screen showed them).
  EXPECT_EQ(echo_after(emu, "Clear()"), "RESP=0 AID=_ POS=0000 NAMEL=00 NAME=(BOB       ) QTYL=00 QTY=(0042)");

  // A PF key with the cursor placed on QTY's second position.
  ASSERT_TRUE(emu.action("MoveCursor(3,9)").ok);
  EXPECT_EQ(echo_after(emu, "PF(8)"), "RESP=0 AID=8 POS=0249 NAMEL=03 NAME=(BOB       ) QTYL=04 QTY=(0042)");

  // The terminal goes away while the program waits in RECEIVE MAP.
  ASSERT_TRUE(emu.action("Disconnect()").ok);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.finished);
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();

  EXPECT_EQ(stdout_lines(end, "SEND "),
            (std::vector<std::string>{"SEND NOPE RESP 36", "SEND MAPA RESP 0", "SEND NOPE RESP 36"}));
  auto recv = stdout_lines(end, "RECV ");
  ASSERT_EQ(recv.size(), 4u) << end.stdout_text;
  EXPECT_EQ(recv[3].substr(0, 13), "RECV RESP=36 ");
  EXPECT_TRUE(end.has_log(vantrell::log::Level::Error, "CMD SEND MAP", "Failed to find map NOPE in mapset MAPT"));
  EXPECT_TRUE(end.has_log(vantrell::log::Level::Debug, "AID", "Received AID Enter 0x7d (0x27)"));
  EXPECT_TRUE(end.has_log(vantrell::log::Level::Debug, "AID", "Received AID Clear 0x6d (0x5f)"));
  EXPECT_TRUE(end.has_log(vantrell::log::Level::Debug, "AID", "Received AID PF8 0xf8 (0x38)"));
  EXPECT_TRUE(end.has_log(vantrell::log::Level::Error, "CMD RECEIVE MAP",
                          "Could not read the map: The terminal closed the connection"));
}

}  // namespace

namespace {

// The field attribute at (row, column) as s3270's ReadBuffer(Ascii) shows
// it: "SF(c0=..,41=..,42=..)", or the cell's character code.
std::string cell(S3270& e, size_t r, size_t c) {
  auto buf = e.action("ReadBuffer(Ascii)");
  EXPECT_TRUE(buf.ok);
  if (r >= buf.data.size()) return {};
  std::istringstream words(buf.data[r]);
  std::string w;
  for (size_t k = 0; words >> w; ++k)
    if (k == c) return w;
  return {};
}

std::pair<int, int> cursor(S3270& e) {
  const auto a = e.action("Query(Cursor)");
  std::pair<int, int> at{-1, -1};
  if (a.ok && !a.data.empty()) std::istringstream(a.data[0]) >> at.first >> at.second;
  return at;
}

// Waits for the screen the program sends after a key: the keyboard unlocks
// when it comes (every SEND MAP of MAPBMS restores the keyboard).
void press(S3270& e, const std::string& key) {
  ASSERT_TRUE(e.action(key).ok) << key;
  ASSERT_TRUE(e.action("Wait(30,Unlock)", 40000).ok) << key;
}

}  // namespace

// A mapset written for a mainframe, built unchanged from its BMS source,
// shows as on a 3270 there; the program's cursor, attribute, colour,
// DATAONLY, MAPONLY and ERASEAUP reach the screen, and RECEIVE MAP gives
// lengths and the EOF flag.
TEST(MapSession, BmsMapsetAsTheProgramAsks) {
  SessionSpec spec = SessionSpec::basic(kPrograms, "MAPB", "MAPBMS");
  spec.config.map_folder = MAPS_TEST_BMS_FOLDER;
  spec.pct = {vantrell::testing::pct_entry("MAPB", "MAPBMS")};
  Session s = Session::start(spec, Transport::Tcp);
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(emu.action("Connect(127.0.0.1:" + std::to_string(s.port()) + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(60,InputField)", 70000).ok);

  // As the source lays it out (1-based positions: data one to the right).
  EXPECT_EQ(row(emu, 0).substr(0, 20), "  ACCOUNTS - SIGN ON");
  EXPECT_EQ(row(emu, 3).substr(0, 11), "  USER ID :");
  EXPECT_EQ(row(emu, 5).substr(0, 18), "  ACCOUNT : 000000");
  EXPECT_EQ(row(emu, 23).substr(0, 40), "  ENTER=SIGN ON  PF3=EXIT  IT'S & MORE  ");
  EXPECT_EQ(cell(emu, 0, 1), "SF(c0=f8,42=f1)");  // askip bright, blue
  EXPECT_EQ(cell(emu, 3, 11), "SF(c0=c1,41=f4)");  // unprotected, FSET, underlined
  EXPECT_EQ(cell(emu, 4, 11), "SF(c0=cd)");        // unprotected dark
  EXPECT_EQ(cell(emu, 21, 1), "SF(c0=f0,42=f4)");  // MSG: askip, green
  // The cursor where the program's -1 put it (ACCOUNT's first data
  // position), not on the map's IC field (PASSWORD).
  EXPECT_EQ(cursor(emu), std::make_pair(5, 12));

  // BOB into USERID, ACCOUNT erased with EOF: DATAONLY turns MSG red and
  // bright and protects USERID, and leaves the rest as it is.
  ASSERT_TRUE(emu.action("MoveCursor(3,12)").ok);
  ASSERT_TRUE(emu.action("String(\"BOB\")").ok);
  ASSERT_TRUE(emu.action("MoveCursor(5,12)").ok);
  ASSERT_TRUE(emu.action("EraseEOF()").ok);
  press(emu, "Enter()");
  EXPECT_EQ(row(emu, 21).substr(0, 18), "  INVALID PASSWORD");
  EXPECT_EQ(cell(emu, 21, 1), "SF(c0=f8,42=f2)");  // askip bright, red
  EXPECT_EQ(cell(emu, 3, 11), "SF(c0=e0,41=f4)");  // protected by the program
  EXPECT_EQ(row(emu, 0).substr(0, 20), "  ACCOUNTS - SIGN ON");
  EXPECT_EQ(row(emu, 3).substr(0, 15), "  USER ID : BOB");
  EXPECT_EQ(row(emu, 5).substr(0, 18), "  ACCOUNT :       ");

  // MAPONLY ERASE: the map as its source has it, cursor on its IC field.
  press(emu, "Enter()");
  EXPECT_EQ(row(emu, 21).substr(0, 18), std::string(18, ' '));
  EXPECT_EQ(cell(emu, 3, 11), "SF(c0=c1,41=f4)");
  EXPECT_EQ(row(emu, 5).substr(0, 18), "  ACCOUNT : 000000");
  EXPECT_EQ(cursor(emu), std::make_pair(4, 12));

  // ERASEAUP DATAONLY CURSOR(330): the input fields empty, the message, the
  // cursor at buffer offset 330.
  ASSERT_TRUE(emu.action("MoveCursor(3,12)").ok);
  ASSERT_TRUE(emu.action("String(\"AL\")").ok);
  // Two records: Erase All Unprotected (which unlocks the keyboard), then
  // the Write.
  press(emu, "Enter()");
  for (int i = 0; i < 30 && row(emu, 21).substr(0, 16) != "  FIELDS CLEARED"; ++i) emu.action("Wait(1,Output)");
  EXPECT_EQ(row(emu, 21).substr(0, 16), "  FIELDS CLEARED");
  EXPECT_EQ(row(emu, 3).substr(0, 20), "  USER ID :         ");
  EXPECT_EQ(row(emu, 5).substr(0, 18), "  ACCOUNT :       ");
  EXPECT_EQ(row(emu, 0).substr(0, 20), "  ACCOUNTS - SIGN ON");
  EXPECT_EQ(cursor(emu), std::make_pair(4, 10));

  ASSERT_TRUE(emu.action("PF(3)").ok);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.finished);
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();
  // USERID: 3 typed, flag 0. ACCOUNT emptied with EOF after showing 000000:
  // length 0, flag 128 (DFHBMEOF). Then USERID protected, and ACCOUNT's
  // modified tag reset by the map's FRSET: neither comes back.
  EXPECT_EQ(stdout_lines(end, "RECV "),
            (std::vector<std::string>{
                "RECV 01 USERID=03/000/(BOB     ) ACCT=00/128/(      ) PASSWD=00",
                "RECV 02 USERID=00/000/(" + std::string(8, '\0') + ") ACCT=00/000/(" + std::string(6, '\0') +
                    ") PASSWD=00",
                "RECV 03 USERID=02/000/(AL      ) ACCT=06/000/(000000) PASSWD=00",
            }));
  for (const char* sent : {"SEND 00 RESP +00000000", "SEND 01 RESP +00000000", "SEND 02 RESP +00000000",
                           "SEND 03 RESP +00000000"})
    EXPECT_EQ(stdout_lines(end, sent).size(), 1u) << sent << "\n" << end.stdout_text;
  EXPECT_FALSE(end.has_log(vantrell::log::Level::Error, "TODO", "[CMD SEND MAP] CURSOR"));
}
