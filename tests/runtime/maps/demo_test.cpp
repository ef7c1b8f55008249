// The demo application end to end: the real vantrell-host serves a copy of
// the demo's configuration root, s3270 goes through the list, detail and
// history screens, and after the session an independent COBOL program reads
// the inventory file back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "terminal/terminal/data.hpp"
#include "tests/common/raw_terminal.hpp"
#include "tests/common/s3270.hpp"
#include "tests/host/host_process.hpp"

namespace {

namespace fs = std::filesystem;
using vantrell::testing::HostProcess;
using vantrell::testing::RawTerminal;
using vantrell::testing::S3270;
using Bytes = RawTerminal::Bytes;
namespace data = dorvane::terminal::data;

const std::string kDemoRoot = VANTRELL_DEMO_ROOT;
const std::string kLoader = VANTRELL_DEMO_LOADER;
const std::string kDump = DEMO_DUMP_PROGRAM;

// Runs a command; its standard output, or nothing when it fails.
std::optional<std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// A configuration root of its own: the demo's programs, maps and tables, and
// a freshly loaded inventory file in a temp folder.
struct DemoRoot {
  fs::path dir;
  DemoRoot() {
    char tmpl[] = "/tmp/vantrell-demo-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    fs::create_directories(dir / "data");
    std::ofstream(dir / "config.toml") << "program_folders = [\"" << kDemoRoot << "/programs\"]\n"
                                       << "map_folder = \"" << kDemoRoot << "/maps\"\n"
                                       << "job = \"DEMOJOB\"\n"
                                       << "pct_files = [\"" << kDemoRoot << "/pct.json\"]\n"
                                       << "fct_files = [\"" << kDemoRoot << "/fct.json\"]\n"
                                       << "[good_morning]\ntranid = \"DEMO\"\nprog = \"DEMOPGM\"\n"
                                       << "[files]\ndata_path = \"" << (dir / "data").string() << "/\"\n"
                                       << "handler = \"bdb\"\n";
  }
  ~DemoRoot() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::string data_file() const { return (dir / "data" / "INVENTORY.dat").string(); }
};

class Terminal {
 public:
  explicit Terminal(int port, std::vector<std::string> args = {"-model", "2"}) : emu_(args) {
    EXPECT_TRUE(emu_.action("Connect(127.0.0.1:" + std::to_string(port) + ")", 60000).ok);
    EXPECT_TRUE(emu_.action("Wait(60,InputField)", 70000).ok);
  }
  std::vector<std::string> rows() { return emu_.action("Ascii()").data; }
  std::string row(size_t r) {
    auto all = rows();
    return r < all.size() ? all[r] : std::string();
  }
  std::string text() {
    std::string out;
    for (const auto& r : rows()) out += r + "\n";
    return out;
  }
  // A key (Enter(), PF(8)...) and the screen the program answers with.
  void press(const std::string& key) {
    ASSERT_TRUE(emu_.action(key).ok) << key;
    ASSERT_TRUE(emu_.action("Wait(30,Unlock)", 40000).ok) << key;
  }
  // Replaces the content of the field whose attribute stands at (row,
  // column) (its position in the map description) with `text`.
  void type_at(int r, int c, const std::string& text) {
    ASSERT_TRUE(emu_.action("MoveCursor(" + std::to_string(r) + "," + std::to_string(c + 1) + ")").ok);
    ASSERT_TRUE(emu_.action("EraseEOF()").ok);
    ASSERT_TRUE(emu_.action("String(\"" + text + "\")").ok);
  }
  S3270& emulator() { return emu_; }

 private:
  S3270 emu_;
};

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST(Demo, ListDetailHistoryAndTheChangesReachTheFile) {
  DemoRoot root;
  ASSERT_FALSE(root.dir.empty());
  ASSERT_TRUE(run(kLoader + " " + root.data_file()).has_value());

  HostProcess host({"--root", root.dir.string(), "--port", "0", "--log-level", "info"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  {
    Terminal t(port);
    // List screen, first page.
    std::string screen = t.text();
    ASSERT_TRUE(contains(t.row(0), "VANTRELL DEMO - INVENTORY LIST")) << screen << host.log();
    EXPECT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << screen;
    EXPECT_TRUE(contains(t.row(12), "000100 JIGSAW BLADE")) << screen;
    EXPECT_TRUE(contains(t.row(19), "CHANGES THIS SESSION:   0")) << screen;
    // The date and time from ASKTIME and FORMATTIME: YY/MM/DD and HH:MM:SS.
    EXPECT_EQ(t.row(0)[65], '/') << t.row(0);
    EXPECT_EQ(t.row(0)[74], ':') << t.row(0);

    // PF8 pages forward, PF7 back.
    t.press("PF(8)");
    EXPECT_TRUE(contains(t.row(3), "000110 KEY STOCK 5X5")) << t.text();
    t.press("PF(8)");
    EXPECT_TRUE(contains(t.row(3), "000210 U-BOLT 50MM")) << t.text();
    EXPECT_TRUE(contains(t.row(7), "000250 ZIP HOSE 1M")) << t.text();
    EXPECT_FALSE(contains(t.row(8), "0002")) << t.text();
    t.press("PF(7)");
    EXPECT_TRUE(contains(t.row(3), "000110 KEY STOCK 5X5")) << t.text();
    t.press("PF(7)");
    EXPECT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << t.text();

    // ENTER with an item id opens the detail screen (READ).
    t.type_at(14, 17, "30");
    t.press("Enter()");
    screen = t.text();
    ASSERT_TRUE(contains(t.row(0), "VANTRELL DEMO - ITEM DETAIL")) << screen;
    EXPECT_TRUE(contains(t.row(2), "EDIT ITEM")) << screen;
    EXPECT_TRUE(contains(t.row(4), "000030")) << screen;
    EXPECT_TRUE(contains(t.row(6), "CABLE TIE 200MM")) << screen;
    EXPECT_TRUE(contains(t.row(8), "00021")) << screen;

    // A change saved with ENTER (REWRITE), back on the list.
    t.type_at(6, 12, "CABLE TIE 300MM");
    t.type_at(8, 12, "777");
    t.type_at(10, 12, "3.75");
    t.press("Enter()");
    screen = t.text();
    ASSERT_TRUE(contains(screen, "ITEM 000030 UPDATED")) << screen << host.log();
    // ID, name (30), quantity (ZZZZ9), price (ZZZZ9.99), date updated.
    std::string line = std::string("000030 ") + "CABLE TIE 300MM" + std::string(15, ' ') + "  " + "  777" + "  " +
                       "    3.75";
    EXPECT_TRUE(contains(t.row(5), line)) << screen;
    EXPECT_TRUE(contains(t.row(19), "CHANGES THIS SESSION:   1")) << screen;

    // A wrong entry is refused and the detail screen stays.
    t.type_at(14, 17, "40");
    t.press("Enter()");
    t.type_at(10, 12, "ABC");
    t.press("Enter()");
    EXPECT_TRUE(contains(t.text(), "THE PRICE MUST BE A NUMBER")) << t.text();
    t.press("PF(12)");
    EXPECT_TRUE(contains(t.text(), "NOTHING WAS CHANGED")) << t.text();

    // PF5 adds an item (WRITE).
    t.press("PF(5)");
    EXPECT_TRUE(contains(t.row(2), "ADD A NEW ITEM")) << t.text();
    t.type_at(4, 12, "255");
    t.type_at(6, 12, "ZINC PLATE");
    t.type_at(8, 12, "12");
    t.type_at(10, 12, "9.99");
    t.press("Enter()");
    screen = t.text();
    ASSERT_TRUE(contains(screen, "ITEM 000255 ADDED")) << screen << host.log();
    EXPECT_TRUE(contains(t.row(3), "000255 ZINC PLATE")) << screen;

    // PF4: the history kept in the TS queue.
    t.press("PF(4)");
    screen = t.text();
    ASSERT_TRUE(contains(t.row(0), "CHANGES THIS SESSION")) << screen;
    EXPECT_TRUE(contains(t.row(2), "UPDATED  000030 CABLE TIE 300MM")) << screen;
    EXPECT_TRUE(contains(t.row(3), "ADDED    000255 ZINC PLATE")) << screen;
    t.press("Enter()");
    EXPECT_TRUE(contains(t.row(19), "CHANGES THIS SESSION:   2")) << t.text();

    // CLEAR goes back to the top; PF3 ends the session.
    t.press("Clear()");
    EXPECT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << t.text();
    ASSERT_TRUE(t.emulator().action("PF(3)").ok);
    ASSERT_TRUE(host.wait_for("ended (exit status 0)").has_value()) << host.log();
    EXPECT_TRUE(contains(t.row(0), "Vantrell demo ended")) << t.text();
  }

  // The file as an independent program reads it after the session.
  auto dump = run(kDump + " " + root.data_file());
  ASSERT_TRUE(dump.has_value());
  EXPECT_TRUE(contains(*dump, "000030|CABLE TIE 300MM|00777|00003.75|")) << *dump;
  EXPECT_TRUE(contains(*dump, "000255|ZINC PLATE|00012|00009.99|")) << *dump;
  EXPECT_TRUE(contains(*dump, "000040|DRILL BIT 6MM|00028|")) << *dump;
}

// Hundreds of keys in one session: s3270 numbers its inbound records, and
// sequence numbers such as 0x4A, 0x6B to 0x6E, 0x7D and 0xF1 to 0xF9 are AID
// codes too. Every PF8 and PF7 must still page the list.
TEST(Demo, ThreeHundredPagingKeysInOneSession) {
  DemoRoot root;
  ASSERT_FALSE(root.dir.empty());
  ASSERT_TRUE(run(kLoader + " " + root.data_file()).has_value());
  HostProcess host({"--root", root.dir.string(), "--port", "0", "--log-level", "info"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  Terminal t(port);
  ASSERT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << t.text() << host.log();
  for (int k = 0; k < 300; ++k) {
    const bool forward = k % 2 == 0;
    t.press(forward ? "PF(8)" : "PF(7)");
    const std::string row = t.row(3);
    ASSERT_TRUE(contains(row, forward ? "000110 KEY STOCK 5X5" : "000010 ANCHOR BOLT M8"))
        << "key " << k << "\n" << t.text() << host.log();
  }
  ASSERT_TRUE(t.emulator().action("PF(3)").ok);
  ASSERT_TRUE(host.wait_for("ended (exit status 0)").has_value()) << host.log();
}

// A host with a freshly loaded demo root.
struct DemoHost {
  DemoRoot root;
  std::optional<HostProcess> host;
  int port = 0;
  DemoHost() {
    if (root.dir.empty() || !run(kLoader + " " + root.data_file())) return;
    host.emplace(std::vector<std::string>{"--root", root.dir.string(), "--port", "0", "--log-level", "info"});
    port = host->port();
  }
};

// An inbound record: ENTER with the cursor at (row, column) and `text` (bytes
// as the terminal sends them) in the field whose data starts there.
Bytes enter_with(int row, int column, const Bytes& text) {
  const auto at = data::encode_position(static_cast<uint8_t>(row), static_cast<uint8_t>(column));
  Bytes rec = {0x00, 0x00, 0x00, 0x00, 0x00, 0x7D, at[0], at[1], 0x11, at[0], at[1]};
  rec.insert(rec.end(), text.begin(), text.end());
  rec.insert(rec.end(), {0xFF, 0xEF});
  return rec;
}

Bytes ebcdic(const std::string& s) {
  Bytes out;
  for (unsigned char c : s) out.push_back(data::EBCDIC_OUT[c]);
  return out;
}

// The fields of an outbound screen record as a terminal lays them out: the
// text at each field's first data position. Fails when anything else than a
// field start (SBA then SF or SFE) or the cursor (SBA then IC) is met, and
// when an order or control byte stands inside a field's data, where it would
// rebuild the screen.
struct ScreenImage {
  std::map<int, std::string> text;  // buffer address of the first data position
  std::string fault;
};
ScreenImage parse_screen(const Bytes& rec) {
  ScreenImage out;
  size_t i = 7;  // header, command, WCC
  while (i < rec.size()) {
    if (rec[i] != 0x11 || i + 3 >= rec.size()) {
      out.fault = "no field start at byte " + std::to_string(i);
      return out;
    }
    auto pos = data::decode_position(rec[i + 1], rec[i + 2]);
    if (!pos) {
      out.fault = "bad address at byte " + std::to_string(i);
      return out;
    }
    i += 3;
    if (rec[i] == 0x13) {  // the cursor
      ++i;
      continue;
    }
    if (rec[i] == 0x1D) {
      i += 2;
    } else if (rec[i] == 0x29 && i + 1 < rec.size()) {
      i += 2 + 2 * size_t{rec[i + 1]};
    } else {
      out.fault = "an SBA followed by " + std::to_string(rec[i]) + " at byte " + std::to_string(i);
      return out;
    }
    const int addr = pos->first * 80 + pos->second + 1;
    std::string& text = out.text[addr];
    for (; i < rec.size() && rec[i] != 0x11; ++i) {
      if (rec[i] != 0x00 && rec[i] < 0x40) {
        out.fault = "byte " + std::to_string(rec[i]) + " inside the field at " + std::to_string(addr);
        return out;
      }
      text += static_cast<char>(data::EBCDIC_IN[rec[i]]);
    }
  }
  return out;
}

// A terminal that ends its input and goes on reading (shutdown of its
// sending side, or a proxy that passes such a half-close on) has left: its
// session ends after at most one more screen instead of answering "no input"
// with a screen over and over.
TEST(Demo, ATerminalThatEndsItsInputEndsItsSession) {
  DemoHost demo;
  ASSERT_GT(demo.port, 0);
  HostProcess& host = *demo.host;
  RawTerminal term(demo.port);
  ASSERT_TRUE(term.start()) << host.log();
  ASSERT_TRUE(term.read_record()) << host.log();  // the list screen
  term.shutdown_write();
  const auto after = term.records_until_closed(60);
  ASSERT_TRUE(after.has_value()) << "the session goes on\n" << host.log();
  EXPECT_LE(after->size(), 1u);
  EXPECT_TRUE(host.wait_for(" ended (exit status")) << host.log();
  // The end of the input is seen after the first transaction (the session
  // ends with -1 before the next), or by the next one's RECEIVE MAP: then
  // the program's answer to MAPFAIL, its list screen, gets -2 and it leaves.
  const int mapfail = host.count("Could not read the map: The terminal closed the connection");
  EXPECT_LE(mapfail, 1) << host.log();
  EXPECT_EQ(host.count("CMD SEND MAP: The terminal closed the connection"), mapfail) << host.log();
  EXPECT_LE(host.count("CMD: VANTRELL_RECEIVE_MAP"), 1) << host.log();
  EXPECT_LE(host.count("Sending map DEMLST"), 2) << host.log();
}

// Orders and control codes typed into an item's name (PT, RA with its
// address and character, SF, SA, IC, and a line feed) are blanks to the
// program: another user's list shows every row with its own columns.
TEST(Demo, ControlBytesTypedIntoANameLeaveOtherScreensWhole) {
  DemoHost demo;
  ASSERT_GT(demo.port, 0);
  HostProcess& host = *demo.host;
  {
    RawTerminal typist(demo.port);
    ASSERT_TRUE(typist.start()) << host.log();
    ASSERT_TRUE(typist.read_record());
    ASSERT_TRUE(typist.send(enter_with(14, 18, ebcdic("40"))));
    auto detail = typist.read_record();
    ASSERT_TRUE(detail) << host.log();
    ASSERT_NE(parse_screen(*detail).text[6 * 80 + 13].find("DRILL BIT 6MM"), std::string::npos) << host.log();
    Bytes name = ebcdic("DRILL");
    name.insert(name.end(), {0x05, 0x3C, 0xC1, 0xC1, 0xE9, 0x1D, 0xF0, 0x28, 0xC1, 0xC2, 0x13, 0x25});
    const Bytes bit = ebcdic("BIT");
    name.insert(name.end(), bit.begin(), bit.end());
    ASSERT_TRUE(typist.send(enter_with(6, 13, name)));
    auto list = typist.read_record();
    ASSERT_TRUE(list) << host.log();
    EXPECT_NE(parse_screen(*list).text[17 * 80 + 2].find("ITEM 000040 UPDATED"), std::string::npos) << host.log();
  }
  RawTerminal other(demo.port);
  ASSERT_TRUE(other.start()) << host.log();
  auto list = other.read_record();
  ASSERT_TRUE(list) << host.log();
  const ScreenImage image = parse_screen(*list);
  ASSERT_EQ(image.fault, "") << host.log();
  // Rows 3 to 12: items 10 to 100, each with its quantity where it belongs.
  for (int row = 3; row <= 12; ++row) {
    SCOPED_TRACE(row);
    const auto it = image.text.find(row * 80 + 2);
    ASSERT_NE(it, image.text.end());
    const std::string& line = it->second;
    ASSERT_GE(line.size(), 54u) << line;
    EXPECT_EQ(line.substr(0, 6), (row < 12 ? "0000" : "000") + std::to_string((row - 2) * 10)) << line;
    EXPECT_NE(line.substr(39, 5).find_first_of("0123456789"), std::string::npos) << line;
    EXPECT_EQ(line[51], '.') << line;  // the price's decimal point
  }
  EXPECT_EQ(image.text.at(6 * 80 + 2).substr(0, 37), "000040 DRILL  AAZ 0 AB  BIT          ");
}

// A character that code page 037 lacks (the euro sign) comes from s3270 as
// GE and a code: one character, one position. "A" and fifteen of them fit a
// 30-position name whole, and nothing of them reaches another field when the
// item is shown again.
TEST(Demo, GraphicEscapePairsAreOneCharacterEach) {
  DemoHost demo;
  ASSERT_GT(demo.port, 0);
  HostProcess& host = *demo.host;
  ::setenv("LC_ALL", "C.UTF-8", 1);
  {
    Terminal t(demo.port, {"-model", "2", "-codepage", "cp037"});
    t.type_at(14, 17, "30");
    t.press("Enter()");
    ASSERT_TRUE(contains(t.row(0), "ITEM DETAIL")) << t.text() << host.log();
    std::string euros;
    for (int k = 0; k < 15; ++k) euros += "\xE2\x82\xAC";
    t.type_at(6, 12, "A" + euros);
    t.press("Enter()");
    ASSERT_TRUE(contains(t.text(), "ITEM 000030 UPDATED")) << t.text() << host.log();
    EXPECT_EQ(host.count("Dropped "), 0) << host.log();
    t.type_at(14, 17, "30");
    t.press("Enter()");
    EXPECT_EQ(t.row(6).substr(12, 31), " A" + std::string(29, ' ')) << t.text();
    EXPECT_TRUE(contains(t.row(8), "QUANTITY : 00021")) << t.text();
    EXPECT_TRUE(contains(t.row(10), "PRICE    :")) << t.text();
    ASSERT_TRUE(t.emulator().action("PF(3)").ok);
    ASSERT_TRUE(host.wait_for("ended (exit status 0)").has_value()) << host.log();
  }
  auto dump = run(kDump + " " + demo.root.data_file());
  ASSERT_TRUE(dump.has_value());
  EXPECT_TRUE(contains(*dump, "000030|A" + std::string(15, '\x1A') + "|00021|")) << *dump;
}

}  // namespace
