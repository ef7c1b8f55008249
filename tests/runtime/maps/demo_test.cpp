// The demo application end to end: the real vantrell-host serves a copy of
// the demo's configuration root, s3270 goes through the list, detail and
// history screens, and after the session an independent COBOL program reads
// the inventory file back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/demo_root.hpp"
#include "tests/common/flock_probe.hpp"
#include "tests/common/net.hpp"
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
const std::string kMakeEmpty = DEMO_EMPTY_PROGRAM;

using vantrell::testing::run;

// The file as an independent program reads it once no session holds it
// exclusively: a save's screen comes once its transaction is committed,
// while the session still holds the file's lock.
std::optional<std::string> dump_when_written(const std::string& file) {
  return run("flock -s " + file + " " + kDump + " " + file);
}

// A configuration root of its own: the demo's programs, maps and tables, and
// a freshly loaded inventory file in a temp folder.
struct DemoRoot : vantrell::testing::DemoRoot {
  DemoRoot() : vantrell::testing::DemoRoot(kDemoRoot) {}
};

// A host serving a fresh copy of the demo root (at info unless `extra`
// says otherwise; a later --port replaces the first), its inventory made by
// `loader` (the 25 sample items unless said otherwise).
struct DemoHost {
  DemoRoot root;
  bool loaded;
  HostProcess host;
  explicit DemoHost(const std::vector<std::string>& extra = {}, const std::string& loader = kLoader)
      : loaded(!root.dir.empty() && run(loader + " " + root.data_file()).has_value()), host(args(root, extra)) {}
  // The file is loaded and the host listens (on the port its log shows).
  bool ready() {
    port_ = host.port();
    return loaded && port_ > 0;
  }
  int port() const { return port_; }

 private:
  static std::vector<std::string> args(const DemoRoot& r, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {"--root", r.dir.string(), "--port", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  int port_ = 0;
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
  // Types `text` over the start of that field as a user does, without
  // clearing it first; `erase_rest` then erases what is left of the old
  // content (ERASE EOF).
  void overtype_at(int r, int c, const std::string& text, bool erase_rest) {
    ASSERT_TRUE(emu_.action("MoveCursor(" + std::to_string(r) + "," + std::to_string(c + 1) + ")").ok);
    ASSERT_TRUE(emu_.action("String(\"" + text + "\")").ok);
    if (erase_rest) {
      ASSERT_TRUE(emu_.action("EraseEOF()").ok);
    }
  }
  // Where the cursor is: (row, column), 0-based.
  std::pair<int, int> cursor() {
    const auto a = emu_.action("Query(Cursor)");
    std::pair<int, int> at{-1, -1};
    if (a.ok && !a.data.empty()) std::istringstream(a.data[0]) >> at.first >> at.second;
    return at;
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
    EXPECT_EQ(t.row(8).substr(13, 5), "21   ") << screen;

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

// The line the file dump shows for item `id`, or "" when it is not there.
std::string dumped_item(const std::string& dump, const std::string& id) {
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(id + "|", 0) == 0) return line;
  return {};
}

// A program outside the runtime holding the data file, as a batch job does:
// flock(1) on the data file around a sleep of `seconds`, exclusively or (a
// job that only reads) shared. Held once held() says so; released by
// release() or the destructor, or when the sleep ends (wait_end()).
class OutsideHolder {
 public:
  explicit OutsideHolder(const std::string& path, const std::string& seconds = "120", bool shared = false)
      : path_(path) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own: flock(1) runs the sleep in a child that shares
      // the locked file, and both must go for the lock to go.
      ::setpgid(0, 0);
      ::execlp("flock", "flock", shared ? "-s" : "-x", path.c_str(), "sleep", seconds.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~OutsideHolder() { release(); }
  // True once this holder has the file (an earlier holder's lock may
  // outlive it for a moment: its sleep dies after it).
  bool held() const {
    const ino_t ino = vantrell::testing::inode_of(path_);
    return ino != 0 && vantrell::testing::wait_until([&] { return vantrell::testing::has_flock(pid_, ino, false); });
  }
  void release() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the holder to let go by itself; true when it did so normally.
  bool wait_end() {
    if (pid_ <= 0) return false;
    int st = 0;
    const bool ok = ::waitpid(pid_, &st, 0) == pid_ && WIFEXITED(st) && WEXITSTATUS(st) == 0;
    pid_ = -1;
    return ok;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
};

// The inventory held by another program past the wait bound is a failure,
// never an empty inventory or a missing item, whatever the screen was about
// to say: a failure message replaces "NOTHING WAS CHANGED", "TYPE AN ITEM
// ID" or "THAT KEY IS NOT ASSIGNED". A save or an add that could not be
// done says so, and the file keeps what it had. Each key waits for the file
// once: one "Gave up" record per key, also where the program has more than
// one command to run (the first page, which must tell a held file from an
// empty one; an item that could not be read, with the list under it).
// (A save while the file is held, then freed: DemoWithABatchJob.)
TEST(Demo, AFileHeldPastTheWaitIsAnErrorNotEmptyOrNotFound) {
  DemoHost d({"--lock-wait", "0.5"});
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal t(d.port());
  ASSERT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << t.text() << d.host.log();
  // Item 50 on the detail screen before the file is taken.
  t.type_at(14, 17, "50");
  t.press("Enter()");
  ASSERT_TRUE(contains(t.row(4), "000050")) << t.text();
  const auto before = run(kDump + " " + d.root.data_file());
  ASSERT_TRUE(before.has_value());

  OutsideHolder holder(d.root.data_file());
  ASSERT_TRUE(holder.held());
  const std::string kListError = "THE INVENTORY COULD NOT BE READ: TRY AGAIN";
  const std::string kItemError = "THE ITEM COULD NOT BE READ: TRY AGAIN";
  struct Case {
    const char* what;
    std::vector<std::string> keys;  // "@row,col=text" types into a field, anything else is a key
    int row;                        // where the screen says it: 17 on the list, 20 on the detail
    std::string message;
  };
  const Case cases[] = {
      {"ENTER on the detail screen: a save",
       {"@8,12=4242", "Enter()"},
       20,
       "THE ITEM WAS NOT SAVED: THE INVENTORY COULD NOT BE READ. TRY AGAIN"},
      {"PF12 on the detail screen", {"PF(12)"}, 17, kListError},
      {"CLEAR: the first page", {"Clear()"}, 17, kListError},
      {"PF8: the next page", {"PF(8)"}, 17, kListError},
      {"PF7: the page before", {"PF(7)"}, 17, kListError},
      {"ENTER with no id typed", {"Enter()"}, 17, kListError},
      {"PF1: a key the list does not use", {"PF(1)"}, 17, kListError},
      {"ENTER on item 50", {"@14,17=50", "Enter()"}, 17, kItemError},
      {"PF5, then ENTER: an add",
       {"PF(5)", "@4,12=777", "@6,12=NEW PART", "@8,12=1", "@10,12=1.00", "Enter()"},
       20,
       "THE ITEM WAS NOT ADDED: THE INVENTORY COULD NOT BE READ. TRY AGAIN"},
  };
  const std::string kGaveUp = "Gave up waiting for file 'INVFILE'";
  int waits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& k : c.keys) {
      if (k[0] == '@') {
        const auto comma = k.find(','), equals = k.find('=');
        t.type_at(std::stoi(k.substr(1, comma - 1)), std::stoi(k.substr(comma + 1, equals - comma - 1)),
                  k.substr(equals + 1));
      } else {
        t.press(k);
      }
    }
    const std::string screen = t.text();
    EXPECT_TRUE(contains(t.row(c.row), c.message)) << screen;
    for (const char* never : {"EMPTY", "NOT FOUND", "ITEM 000050 UPDATED", "ITEM 000777 ADDED", "NOTHING WAS CHANGED"})
      EXPECT_FALSE(contains(screen, never)) << screen;
    // The key's records were written before its screen; a second wait's
    // record may still be on its way here (the count after the session
    // below is complete).
    EXPECT_TRUE(d.host.wait_count(kGaveUp, waits + 1)) << d.host.log();
    EXPECT_EQ(d.host.count(kGaveUp), waits + 1) << d.host.log();
    waits = d.host.count(kGaveUp);
  }
  EXPECT_EQ(run(kDump + " " + d.root.data_file()), before);
  holder.release();
  t.press("PF(12)");
  t.press("Clear()");
  EXPECT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << t.text();
  ASSERT_TRUE(t.emulator().action("PF(3)").ok);
  ASSERT_TRUE(d.host.wait_for("ended (exit status 0)").has_value()) << d.host.log();
  EXPECT_EQ(d.host.count(kGaveUp), static_cast<int>(std::size(cases))) << d.host.log();
}

// A batch job that reads the inventory past the wait bound (it holds the
// file shared): a save or an add takes the file for writing with its first
// command, so it waits once and says that the inventory could not be had.
// (An add that read the file shared first would then queue a second time
// for its WRITE, and take that wait for a failed write.)
TEST(Demo, ASaveOrAnAddWaitsOnceForAFileABatchJobReads) {
  DemoHost d({"--lock-wait", "0.5"});
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal t(d.port());
  ASSERT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << t.text() << d.host.log();
  struct Case {
    const char* what;
    std::vector<std::string> open;  // the keys that open the detail screen
    char id_field;                  // the add screen's id is typed
    std::string message;
  };
  const Case cases[] = {
      {"a save of item 50", {"Enter()"}, 'E', "THE ITEM WAS NOT SAVED: THE INVENTORY COULD NOT BE READ. TRY AGAIN"},
      {"an add", {"PF(5)"}, 'A', "THE ITEM WAS NOT ADDED: THE INVENTORY COULD NOT BE READ. TRY AGAIN"},
  };
  const std::string kGaveUp = "Gave up waiting for file 'INVFILE'";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.id_field == 'E') t.type_at(14, 17, "50");
    for (const auto& k : c.open) t.press(k);
    ASSERT_TRUE(contains(t.row(0), "ITEM DETAIL")) << t.text();
    if (c.id_field == 'A') {
      t.type_at(4, 12, "777");
      t.type_at(6, 12, "NEW PART");
      t.type_at(10, 12, "1.00");
    }
    t.type_at(8, 12, "4242");
    const int before = d.host.count(kGaveUp);
    OutsideHolder reader(d.root.data_file(), "120", true);
    ASSERT_TRUE(reader.held());
    t.press("Enter()");
    EXPECT_TRUE(contains(t.row(20), c.message)) << t.text();
    EXPECT_TRUE(d.host.wait_count(kGaveUp, before + 1)) << d.host.log();
    EXPECT_EQ(d.host.count(kGaveUp), before + 1) << d.host.log();
    reader.release();
    t.press("PF(12)");
  }
  const auto dump = dump_when_written(d.root.data_file());
  ASSERT_TRUE(dump.has_value());
  EXPECT_TRUE(dumped_item(*dump, "000777").empty()) << *dump;
  EXPECT_FALSE(contains(*dump, "|04242|")) << *dump;
}

// A holder that lets the file go while the first page waits for it: the
// list shows the items. The page starts with the read that tells a held
// file from an empty one; it must not call the file empty for having got it
// only after a wait.
TEST(Demo, AHolderThatLetsGoDuringTheWaitLeavesTheListWhole) {
  DemoHost d({"--lock-wait", "2"});
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal t(d.port());
  ASSERT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << t.text() << d.host.log();
  OutsideHolder holder(d.root.data_file(), "1");
  ASSERT_TRUE(holder.held());
  t.press("Clear()");
  EXPECT_TRUE(holder.wait_end());
  const std::string screen = t.text();
  EXPECT_TRUE(contains(t.row(3), "000010 ANCHOR BOLT M8")) << screen;
  EXPECT_TRUE(contains(t.row(12), "000100 JIGSAW BLADE")) << screen;
  EXPECT_FALSE(contains(screen, "EMPTY")) << screen;
  EXPECT_FALSE(contains(screen, "COULD NOT")) << screen;
}

// An inventory file without a record is said to be empty, whichever key asks
// for a page, and an item added to it is listed.
TEST(Demo, AnInventoryThatReadsAsEmptyIsSaidToBeEmpty) {
  DemoHost d({}, kMakeEmpty);
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal t(d.port());
  const std::string kEmpty = "THE INVENTORY IS EMPTY: PRESS PF5 TO ADD AN ITEM";
  EXPECT_TRUE(contains(t.row(17), kEmpty)) << t.text() << d.host.log();
  for (const char* key : {"Clear()", "PF(7)", "PF(8)"}) {
    SCOPED_TRACE(key);
    t.press(key);
    EXPECT_TRUE(contains(t.row(17), kEmpty)) << t.text();
  }
  t.press("PF(5)");
  t.type_at(4, 12, "7");
  t.type_at(6, 12, "FIRST PART");
  t.type_at(8, 12, "3");
  t.type_at(10, 12, "2.50");
  t.press("Enter()");
  EXPECT_TRUE(contains(t.row(17), "ITEM 000007 ADDED")) << t.text() << d.host.log();
  EXPECT_TRUE(contains(t.row(3), "000007 FIRST PART")) << t.text();
}

// Two users on one item: the one whose screen went stale while the other
// saved is refused and shown the item as it is now; saving again from
// that screen works.
TEST(Demo, ASaveFromAStaleScreenKeepsTheOtherUsersSave) {
  DemoHost d;
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal a(d.port());
  Terminal b(d.port());
  for (Terminal* t : {&a, &b}) {
    t->type_at(14, 17, "30");
    t->press("Enter()");
    ASSERT_TRUE(contains(t->row(4), "000030")) << t->text();
  }
  b.type_at(8, 12, "222");
  b.press("Enter()");
  ASSERT_TRUE(contains(b.text(), "ITEM 000030 UPDATED")) << b.text() << d.host.log();

  a.type_at(8, 12, "111");
  a.press("Enter()");
  EXPECT_TRUE(contains(a.row(20), "THE ITEM WAS CHANGED MEANWHILE: NOT SAVED")) << a.text();
  EXPECT_TRUE(contains(a.row(0), "ITEM DETAIL")) << a.text();
  EXPECT_EQ(a.row(8).substr(13, 5), "222  ") << a.text();
  auto dump = dump_when_written(d.root.data_file());
  ASSERT_TRUE(dump.has_value());
  EXPECT_TRUE(contains(dumped_item(*dump, "000030"), "|00222|")) << *dump;

  // The screen now shows the current item: a change made on it is saved.
  a.type_at(8, 12, "111");
  a.press("Enter()");
  EXPECT_TRUE(contains(a.text(), "ITEM 000030 UPDATED")) << a.text();
  dump = dump_when_written(d.root.data_file());
  ASSERT_TRUE(dump.has_value());
  EXPECT_TRUE(contains(dumped_item(*dump, "000030"), "|00111|")) << *dump;
}

// Six users add thirty items each, all at once: every add is reported and
// every item is in the file.
TEST(Demo, SixUsersAddingThirtyItemsEachAtOnceAllAdded) {
  DemoHost d;
  ASSERT_TRUE(d.ready()) << d.host.log();
  constexpr int kUsers = 6, kItems = 30;
  std::vector<std::vector<std::string>> refused(kUsers);
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u) {
    users.emplace_back([&, u] {
      Terminal t(d.port());
      for (int i = 0; i < kItems; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "5%d%04d", u, i);
        t.press("PF(5)");
        t.type_at(4, 12, id);
        t.type_at(6, 12, std::string("LOAD ITEM ") + id);
        t.type_at(8, 12, std::to_string(i + 1));
        t.type_at(10, 12, "1.50");
        t.press("Enter()");
        if (!contains(t.text(), std::string("ITEM ") + id + " ADDED")) {
          refused[u].push_back(std::string(id) + ": " + t.row(20) + t.row(17));
          t.press("PF(12)");
        }
      }
      t.emulator().action("PF(3)");
    });
  }
  for (auto& th : users) th.join();
  for (int u = 0; u < kUsers; ++u)
    for (const auto& r : refused[u]) ADD_FAILURE() << "user " << u << " not added: " << r;
  ASSERT_TRUE(d.host.wait_count("ended (exit status 0)", kUsers)) << d.host.log();
  // Why, when an add was refused: the host's errors.
  std::istringstream lines(d.host.log());
  for (std::string line; std::getline(lines, line);)
    if (line.find(" ERROR ") != std::string::npos) ADD_FAILURE() << line;
  auto dump = dump_when_written(d.root.data_file());
  ASSERT_TRUE(dump.has_value());
  for (int u = 0; u < kUsers; ++u)
    for (int i = 0; i < kItems; ++i) {
      char id[8];
      std::snprintf(id, sizeof id, "5%d%04d", u, i);
      EXPECT_FALSE(dumped_item(*dump, id).empty()) << id << " is missing";
    }
}

// A user types a number over the start of a number field and erases what
// is left of the old one, with ERASE EOF or with blanks: it is saved as
// typed.
TEST(Demo, NumbersTypedOverTheOldOnesAreSavedAsTyped) {
  DemoHost d;
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal t(d.port());
  struct Case {
    const char* item;
    const char* shown_qty;    // as the detail screen shows them
    const char* shown_price;
    const char* qty;          // typed over the start of the field
    const char* price;
    bool erase_rest;          // ERASE EOF after typing
    const char* saved;        // |QTY|PRICE| in the file
  };
  const Case cases[] = {
      {"30", "21   ", "4.24    ", "5", "3", true, "|00005|00003.00|"},
      {"60", "42   ", "7.99    ", "9  ", "12.5    ", false, "|00009|00012.50|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    t.type_at(14, 17, c.item);
    t.press("Enter()");
    ASSERT_TRUE(contains(t.row(0), "ITEM DETAIL")) << t.text();
    EXPECT_EQ(t.row(8).substr(13, 5), c.shown_qty) << t.text();
    EXPECT_EQ(t.row(10).substr(13, 8), c.shown_price) << t.text();
    t.overtype_at(8, 12, c.qty, c.erase_rest);
    t.overtype_at(10, 12, c.price, c.erase_rest);
    t.press("Enter()");
    ASSERT_TRUE(contains(t.text(), "UPDATED")) << t.text();
  }
  ASSERT_TRUE(t.emulator().action("PF(3)").ok);
  ASSERT_TRUE(d.host.wait_for("ended (exit status 0)").has_value()) << d.host.log();
  auto dump = dump_when_written(d.root.data_file());
  ASSERT_TRUE(dump.has_value());
  for (const auto& c : cases) {
    const std::string id = std::string(6 - std::strlen(c.item), '0') + c.item;
    EXPECT_TRUE(contains(dumped_item(*dump, id), c.saved)) << *dump;
  }
}

// Input that the record cannot hold as typed is refused with a message and
// changes nothing: item ids are the six-digit numbers the list shows (fewer
// digits stand for the number: "7" is 000007), a price has at most two
// decimals and fits the record, a quantity is a whole number.
TEST(Demo, InputTheRecordCannotHoldAsTypedIsRefused) {
  DemoHost d;
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal t(d.port());
  const std::string kBadId = "THE ITEM ID MUST BE A NUMBER OF UP TO 6 DIGITS, SUCH AS 30 OR 000030";
  const std::string kDecimals = "THE PRICE CAN HAVE AT MOST TWO DECIMALS, SUCH AS 12.50";
  struct Case {
    char screen;  // L: the list's SELECT ITEM ID, A: the add screen, E: editing item 30
    const char* id;
    const char* qty;
    const char* price;
    std::string message;  // on the list's message line, or the detail's
  };
  const Case cases[] = {
      {'L', "ABC", "", "", kBadId},
      {'L', "-5", "", "", kBadId},
      {'L', "3 0", "", "", kBadId},
      {'L', "+30", "", "", kBadId},
      {'A', "ABC", "1", "1.00", kBadId},
      {'A', "-5", "1", "1.00", kBadId},
      {'A', "3 0", "1", "1.00", kBadId},
      {'A', "1.5", "1", "1.00", kBadId},
      {'A', "77", "1", "1.234", kDecimals},
      {'A', "77", "1", "123456.7", "THE PRICE CANNOT BE MORE THAN 99999.99"},
      {'A', "77", "1.5", "1.00", "THE QUANTITY MUST BE A WHOLE NUMBER"},
      {'E', "30", "21", "1.234", kDecimals},
      // Zeros past the cents lose nothing.
      {'A', "77", "1", "1.230", "ITEM 000077 ADDED"},
  };
  const auto before = run(kDump + " " + d.root.data_file());
  ASSERT_TRUE(before.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.screen) + " id '" + c.id + "' qty '" + c.qty + "' price '" + c.price + "'");
    if (c.screen == 'L') {
      t.type_at(14, 17, c.id);
      t.press("Enter()");
    } else {
      if (c.screen == 'A') {
        t.press("PF(5)");
        t.type_at(4, 12, c.id);
        t.type_at(6, 12, "NEW PART");
      } else {
        t.type_at(14, 17, c.id);
        t.press("Enter()");
        ASSERT_TRUE(contains(t.row(2), "EDIT ITEM")) << t.text();
      }
      t.type_at(8, 12, c.qty);
      t.type_at(10, 12, c.price);
      t.press("Enter()");
    }
    const bool done = c.message.find("ADDED") != std::string::npos;
    const std::string screen = t.text();
    EXPECT_TRUE(contains(t.row(c.screen == 'L' || done ? 17 : 20), c.message)) << screen;
    EXPECT_TRUE(contains(t.row(0), c.screen == 'L' || done ? "INVENTORY LIST" : "ITEM DETAIL")) << screen;
    if (t.row(0).find("ITEM DETAIL") != std::string::npos) t.press("PF(12)");
  }
  ASSERT_TRUE(t.emulator().action("PF(3)").ok);
  ASSERT_TRUE(d.host.wait_for("ended (exit status 0)").has_value()) << d.host.log();
  auto after = run(kDump + " " + d.root.data_file());
  ASSERT_TRUE(after.has_value());
  // The 25 items as they were, and the one good add.
  EXPECT_TRUE(contains(dumped_item(*after, "000077"), "000077|NEW PART|00001|00001.23|")) << *after;
  std::istringstream lines(*after);
  std::string others;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("000077|", 0) != 0) others += line + "\n";
  EXPECT_EQ(others, *before);
}

// The detail screen puts the cursor where the user types next: on NAME when
// editing, on ITEM ID when adding, and after refused input on the first
// field in error (an id that exists already included), so that what the
// user types at once lands in that field.
TEST(Demo, TheCursorIsOnTheFirstFieldInError) {
  DemoHost d;
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal t(d.port());
  // The first data position of each input field of the detail screen.
  const std::pair<int, int> kId{4, 13}, kName{6, 13}, kQty{8, 13}, kPrice{10, 13};
  const std::string kBadId = "THE ITEM ID MUST BE A NUMBER OF UP TO 6 DIGITS, SUCH AS 30 OR 000030";
  const std::string kDecimals = "THE PRICE CAN HAVE AT MOST TWO DECIMALS, SUCH AS 12.50";
  struct Case {
    char screen;  // A: the add screen (PF5), E: editing item 30
    // Typed into the fields (nullptr: left as shown); with no message, the
    // screen as it opens, without ENTER.
    const char *id, *name, *qty, *price;
    std::string message;
    std::pair<int, int> cursor;
  };
  const Case cases[] = {
      {'A', nullptr, nullptr, nullptr, nullptr, "", kId},
      {'E', nullptr, nullptr, nullptr, nullptr, "", kName},
      {'A', "ABC", "NEW PART", "1", "1.00", kBadId, kId},
      {'A', "", "NEW PART", "1", "1.00", "THE ITEM ID IS REQUIRED", kId},
      {'A', "30", "NEW PART", "1", "1.00", "AN ITEM WITH THIS ID EXISTS ALREADY", kId},
      {'A', "77", "", "1", "1.00", "THE NAME IS REQUIRED", kName},
      {'A', "77", "NEW PART", "1.2.3", "Y", "THE QUANTITY MUST BE A NUMBER", kQty},
      {'A', "77", "NEW PART", "1", "1.234", kDecimals, kPrice},
      {'E', nullptr, "", "1.2.3", nullptr, "THE NAME IS REQUIRED", kName},
      {'E', nullptr, nullptr, "", nullptr, "THE QUANTITY IS REQUIRED", kQty},
      {'E', nullptr, nullptr, "-1", nullptr, "THE QUANTITY CANNOT BE NEGATIVE", kQty},
      {'E', nullptr, nullptr, "1.5", nullptr, "THE QUANTITY MUST BE A WHOLE NUMBER", kQty},
      {'E', nullptr, nullptr, nullptr, "", "THE PRICE IS REQUIRED", kPrice},
      {'E', nullptr, nullptr, nullptr, "ABC", "THE PRICE MUST BE A NUMBER SUCH AS 12.50", kPrice},
      {'E', nullptr, nullptr, nullptr, "-1", "THE PRICE CANNOT BE NEGATIVE", kPrice},
      {'E', nullptr, nullptr, nullptr, "123456.7", "THE PRICE CANNOT BE MORE THAN 99999.99", kPrice},
      {'E', nullptr, nullptr, nullptr, "1.234", kDecimals, kPrice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.screen) + ": " + (c.message.empty() ? "as it opens" : c.message));
    if (c.screen == 'A') {
      t.press("PF(5)");
    } else {
      t.type_at(14, 17, "30");
      t.press("Enter()");
    }
    ASSERT_TRUE(contains(t.row(0), "ITEM DETAIL")) << t.text();
    const std::pair<int, const char*> typed[] = {{4, c.id}, {6, c.name}, {8, c.qty}, {10, c.price}};
    for (const auto& [row, text] : typed)
      if (text != nullptr) t.type_at(row, 12, text);
    if (!c.message.empty()) t.press("Enter()");
    EXPECT_TRUE(contains(t.row(20), c.message)) << t.text();
    EXPECT_EQ(t.cursor(), c.cursor) << t.text();
    t.press("PF(12)");
  }
  // Typed where the cursor is, without moving it: the field in error.
  t.type_at(14, 17, "30");
  t.press("Enter()");
  t.type_at(8, 12, "1.5");
  t.press("Enter()");
  ASSERT_TRUE(contains(t.row(20), "THE QUANTITY MUST BE A WHOLE NUMBER")) << t.text();
  ASSERT_TRUE(t.emulator().action("EraseEOF()").ok);
  ASSERT_TRUE(t.emulator().action("String(\"7\")").ok);
  t.press("Enter()");
  EXPECT_TRUE(contains(t.row(17), "ITEM 000030 UPDATED")) << t.text();
  EXPECT_TRUE(contains(t.row(5), "000030 CABLE TIE 200MM")) << t.text();
  EXPECT_EQ(t.row(5).substr(41, 5), "    7") << t.text();
}

// ENTER on the detail screen with nothing changed says so and writes
// nothing: no new date, no history entry. The same values typed again, or a
// price with a zero past its cents, are no change either.
TEST(Demo, EnterWithNothingChangedWritesNothing) {
  DemoHost d;
  ASSERT_TRUE(d.ready()) << d.host.log();
  Terminal t(d.port());
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> typed;  // row of the field, text
  };
  const Case cases[] = {
      {"nothing typed", {}},
      {"the same values typed again", {{6, "CABLE TIE 200MM"}, {8, "21"}, {10, "4.24"}}},
      {"the same price with a zero past the cents", {{10, "4.240"}}},
  };
  const auto before = run(kDump + " " + d.root.data_file());
  ASSERT_TRUE(before.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.type_at(14, 17, "30");
    t.press("Enter()");
    ASSERT_TRUE(contains(t.row(6), "CABLE TIE 200MM")) << t.text();
    for (const auto& [row, text] : c.typed) t.type_at(row, 12, text);
    t.press("Enter()");
    EXPECT_TRUE(contains(t.row(17), "NOTHING WAS CHANGED IN ITEM 000030")) << t.text();
    EXPECT_TRUE(contains(t.row(19), "CHANGES THIS SESSION:   0")) << t.text();
  }
  t.press("PF(4)");
  EXPECT_TRUE(contains(t.text(), "NO CHANGE HAS BEEN MADE IN THIS SESSION")) << t.text();
  EXPECT_EQ(run(kDump + " " + d.root.data_file()), before);
  EXPECT_EQ(d.host.count("VANTRELL_REWRITE"), 0) << d.host.log();
}

// A port nobody listens on now, for a host whose log will not say which
// port it took.
int free_port() {
  vantrell::testing::TcpListener probe;
  return probe.port();
}

// One session of 100 keys through every screen, ended with PF3.
void hundred_keys(int port) {
  Terminal t(port);
  for (int round = 0; round < 10; ++round) {
    t.press("PF(8)");
    t.press("PF(7)");
    t.type_at(14, 17, std::to_string((round % 25 + 1) * 10));
    t.press("Enter()");                       // the detail screen
    t.type_at(8, 12, std::to_string(round + 1));
    t.press("Enter()");                       // saved, back on the list
    t.press("PF(4)");                         // history
    t.press("Enter()");                       // back to the list
    t.press("PF(5)");                         // add
    t.press("PF(12)");                        // cancelled
    t.press("Clear()");
    t.press(round == 9 ? "PF(3)" : "Enter()");  // no id typed: a message
  }
}

// At the host's default level a demo session in normal use logs nothing; at
// info every record is one line of the log's form, and nothing reaches the
// log that is not a record (libcob's own warnings have no level).
TEST(Demo, AHundredKeySessionLogsNothingAtWarnAndOnlyRecordsAtInfo) {
  const std::regex record("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                          "(ERROR|WARN|INFO|DEBUG|TRACE) [^ ]");
  for (const char* level : {"warn", "info"}) {
    SCOPED_TRACE(level);
    const int port = free_port();
    DemoHost d({"--port", std::to_string(port), "--log-level", level});
    ASSERT_TRUE(d.loaded);
    HostProcess& host = d.host;
    {
      // The host listens once it has read its configuration. Asked of the
      // system: a connection made to find out would be a session of its own.
      const std::string listening = "ss -Hltn 'sport = :" + std::to_string(port) + "'";
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::optional<std::string> out;
      while ((!(out = run(listening)) || out->empty()) && std::chrono::steady_clock::now() < deadline)
        ::usleep(20000);  // polling the host's start; not a synchronisation sleep
      ASSERT_TRUE(out && !out->empty()) << host.log();
    }
    hundred_keys(port);
    const auto status = host.stop();
    ASSERT_TRUE(status.has_value());
    const std::string log = host.log();
    if (std::string(level) == "warn") {
      EXPECT_EQ(log, "");
      continue;
    }
    EXPECT_TRUE(contains(log, "CMD: VANTRELL_SEND_MAP")) << log.substr(0, 2000);
    EXPECT_TRUE(contains(log, "Session ended: success")) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(std::regex_search(line, record)) << line;
  }
}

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
  ASSERT_TRUE(demo.ready()) << demo.host.log();
  HostProcess& host = demo.host;
  RawTerminal term(demo.port());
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
  ASSERT_TRUE(demo.ready()) << demo.host.log();
  HostProcess& host = demo.host;
  {
    RawTerminal typist(demo.port());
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
    // The terminal returns every input field (they carry the modified
    // data tag); the quantity and price as they were shown.
    Bytes reply = enter_with(6, 13, name);
    reply.resize(reply.size() - 2);
    for (const auto& [row, text] : {std::pair{8, std::string("12")}, std::pair{10, std::string("0.35")}}) {
      const auto at = data::encode_position(static_cast<uint8_t>(row), 13);
      reply.insert(reply.end(), {0x11, at[0], at[1]});
      const Bytes typed = ebcdic(text);
      reply.insert(reply.end(), typed.begin(), typed.end());
    }
    reply.insert(reply.end(), {0xFF, 0xEF});
    ASSERT_TRUE(typist.send(reply));
    auto list = typist.read_record();
    ASSERT_TRUE(list) << host.log();
    EXPECT_NE(parse_screen(*list).text[17 * 80 + 2].find("ITEM 000040 UPDATED"), std::string::npos) << host.log();
  }
  RawTerminal other(demo.port());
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
  ASSERT_TRUE(demo.ready()) << demo.host.log();
  HostProcess& host = demo.host;
  ::setenv("LC_ALL", "C.UTF-8", 1);
  {
    Terminal t(demo.port(), {"-model", "2", "-codepage", "cp037"});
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
    EXPECT_TRUE(contains(t.row(8), "QUANTITY : 21")) << t.text();
    EXPECT_TRUE(contains(t.row(10), "PRICE    :")) << t.text();
    ASSERT_TRUE(t.emulator().action("PF(3)").ok);
    ASSERT_TRUE(host.wait_for("ended (exit status 0)").has_value()) << host.log();
  }
  auto dump = run(kDump + " " + demo.root.data_file());
  ASSERT_TRUE(dump.has_value());
  EXPECT_TRUE(contains(*dump, "000030|A" + std::string(15, '\x1A') + "|00021|")) << *dump;
}

}  // namespace
