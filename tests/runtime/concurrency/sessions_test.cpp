// Sessions sharing one data file: several session processes at once, a
// session killed with SIGKILL, and the file checked afterwards by
// independent COBOL batch programs.
#include <gtest/gtest.h>

#include <map>

#include "tests/runtime/concurrency/conc_fixture.hpp"

namespace vantrell::conc_test {
namespace {

using files_test::key;
using files_test::make_customers;
using files_test::test_tmpdir;

constexpr int SESSIONS = 4;
constexpr int ITERS = 25;

// Each transaction of each session writes a record of its own, increments a
// counter in one record that every session rewrites, and deletes one of the
// records K0000100-K0000124 that every session tries to delete: no update
// may be lost, none may be applied twice, and both indexes must agree.
TEST(SharedFile, FourSessionsUpdateOneFileWithoutLosingAnything) {
  const std::string dir = test_tmpdir();
  const std::string data = dir + "/";
  make_customers(data + "CUST.dat", 1, 200);

  std::vector<Session> sessions;
  for (int s = 1; s <= SESSIONS; ++s) sessions.push_back(Session::start(conc_spec(data, s, ITERS)));
  int waits = 0;
  long longest_us = 0;
  for (auto& s : sessions) {
    const SessionEnd end = s.wait(300000);
    ASSERT_TRUE(end.finished);
    ASSERT_TRUE(end.exited) << end_text(end);
    ASSERT_EQ(end.exit_code, 0) << end_text(end);
    for (const auto& line : end.find_prefix("Data file '")) {
      ++waits;
      const size_t at = line.message.rfind("waited ");
      if (at != std::string::npos) longest_us = std::max(longest_us, std::atol(line.message.c_str() + at + 7));
    }
  }
  // How often a session found the file held by another, and its longest
  // wait (not asserted: they depend on scheduling).
  RecordProperty("lock_waits", waits);
  RecordProperty("longest_lock_wait_us", static_cast<int>(longest_us));

  std::vector<std::string> want = after_updates(SESSIONS, ITERS);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(read_both_ways(data + "CUST.dat"), want);
  std::filesystem::remove_all(dir);
}

// Readers share the file while writers take it whole: sessions that each
// raise two counters in one transaction run beside sessions that check, in
// one read-only transaction, that the two are equal. No reader sees one
// counter raised without the other, and no raise is lost.
TEST(SharedFile, ReadersNeverSeeHalfOfAWritersTransaction) {
  const std::string dir = test_tmpdir();
  const std::string data = dir + "/";
  make_customers(data + "CUST.dat", 1, 5);
  constexpr int WRITERS = 3, READERS = 3, MOVES = 20, SUMS = 60;

  std::vector<Session> sessions;
  for (int s = 1; s <= WRITERS; ++s) sessions.push_back(Session::start(conc_spec(data, s, MOVES, "MOVE")));
  for (int s = 1; s <= READERS; ++s) sessions.push_back(Session::start(conc_spec(data, 5 + s, SUMS, "SUM ")));
  int checks = 0;
  for (auto& s : sessions) {
    const SessionEnd end = s.wait(300000);
    ASSERT_TRUE(end.finished);
    ASSERT_TRUE(end.exited) << end_text(end);
    EXPECT_EQ(end.exit_code, 0) << end_text(end);
    EXPECT_EQ(end.stdout_text.find("SUM BROKEN"), std::string::npos) << end.stdout_text;
    for (size_t at = end.stdout_text.find(" SUM "); at != std::string::npos; at = end.stdout_text.find(" SUM ", at + 1))
      ++checks;
  }
  EXPECT_EQ(checks, READERS * SUMS);
  const std::vector<std::string> recs = read_both_ways(data + "CUST.dat");
  ASSERT_EQ(recs.size(), 5u);
  const std::string total = std::to_string(WRITERS * MOVES);
  for (int n : {2, 3}) {
    std::string want = customer(n);
    want.replace(32, 7, std::string(7 - total.size(), '0') + total);
    EXPECT_EQ(recs[n - 1], want);
  }
  std::filesystem::remove_all(dir);
}

// What a transaction wrote is in the file once it has ended, even when its
// session process is killed afterwards in the middle of another
// transaction; the dead session leaves the file usable: the next session
// opens and updates it at once.
TEST(SharedFile, KilledSessionKeepsEndedTransactionsAndLeavesTheFileUsable) {
  const std::string dir = test_tmpdir();
  const std::string data = dir + "/";
  make_customers(data + "CUST.dat", 1, 3);

  Session victim = Session::start(conc_spec(data, 8, 2, "KILL"));
  // The second transaction has written a record and holds the file.
  ASSERT_TRUE(wait_for_output(victim, "CONCTX WAITING"));
  ASSERT_EQ(::kill(victim.pid(), SIGKILL), 0);
  const SessionEnd killed = victim.wait();
  ASSERT_TRUE(killed.finished);
  EXPECT_EQ(killed.signal, SIGKILL);

  std::vector<std::string> recs = read_both_ways(data + "CUST.dat");
  for (int n = 90001; n <= 90005; ++n) {
    const std::string k = key(n);
    EXPECT_TRUE(std::any_of(recs.begin(), recs.end(), [&](const std::string& r) { return r.substr(0, 8) == k; }))
        << k << " of the ended transaction is missing";
  }
  for (int n = 1; n <= 3; ++n) EXPECT_NE(std::find(recs.begin(), recs.end(), customer(n)), recs.end());

  // The next session: no stale lock, no damaged file.
  Session next = Session::start(conc_spec(data, 9, 1));
  const SessionEnd end = next.wait(120000);
  ASSERT_TRUE(end.exited) << end_text(end);
  ASSERT_EQ(end.exit_code, 0) << end_text(end);
  const std::vector<std::string> after = read_both_ways(data + "CUST.dat");
  EXPECT_NE(std::find(after.begin(), after.end(), session_record(9, 0)), after.end());
  std::string counter = customer(1);
  counter.replace(32, 7, "0000001");
  EXPECT_NE(std::find(after.begin(), after.end(), counter), after.end());
  std::filesystem::remove_all(dir);
}

// Sessions that move amounts between two records (both raised in one
// transaction) stopped at random points, as a host stop does (SIGTERM, which
// GnuCOBOL answers by closing the files) or by SIGKILL, while another session
// keeps going: the records always agree, read by both keys.
TEST(SharedFile, SessionsStoppedAtRandomPointsLeaveEveryTransactionWhole) {
  const std::string dir = test_tmpdir();
  const std::string data = dir + "/";
  make_customers(data + "CUST.dat", 1, 5);
  Session steady = Session::start(conc_spec(data, 1, 400, "MOVE"));
  unsigned seed = 12345;
  int stopped = 0;
  for (int round = 0; round < 16; ++round) {
    Session victim = Session::start(conc_spec(data, 2, 9999, "MOVE"));
    ASSERT_TRUE(wait_for_output(victim, "CONCTX 2 MOVE"));
    // A random point inside its run (where it stops is what varies, not
    // what is checked).
    ::usleep(1000 + rand_r(&seed) % 40000);
    ::kill(victim.pid(), round % 2 == 0 ? SIGTERM : SIGKILL);
    const SessionEnd end = victim.wait(60000);
    ASSERT_TRUE(end.finished);
    stopped += end.signal != 0 || end.exit_code != 0;
  }
  const SessionEnd end = steady.wait(300000);
  ASSERT_TRUE(end.exited) << end_text(end);
  EXPECT_EQ(end.exit_code, 0) << end_text(end);
  RecordProperty("stopped_sessions", stopped);
  const std::vector<std::string> recs = read_both_ways(data + "CUST.dat");
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[1].substr(32, 7), recs[2].substr(32, 7)) << "a transfer was kept in part";
  std::filesystem::remove_all(dir);
}

// A transaction that reads a record without UPDATE and then writes a key of
// its own, or deletes one by its key, while other sessions do the same: the
// file often changes between the read and the change, and the change goes
// through every time. An independent reader then counts the records.
struct ReadThenChangeCase {
  const char* name;
  const char* mode;
  int sessions;
};

void PrintTo(const ReadThenChangeCase& c, std::ostream* os) { *os << c.name; }

class ReadThenChange : public ::testing::TestWithParam<ReadThenChangeCase> {};

TEST_P(ReadThenChange, EveryChangeGoesThrough) {
  const ReadThenChangeCase& c = GetParam();
  constexpr int TX = 300;
  const std::string dir = test_tmpdir();
  const std::string data = dir + "/";
  make_customers(data + "CUST.dat", 1, 100);
  const bool deleting = std::string(c.mode) == "RDDL";
  if (deleting)
    for (int s = 1; s <= c.sessions; ++s) make_customers(data + "CUST.dat", s * 100000 + 1000, TX);

  std::vector<Session> sessions;
  for (int s = 1; s <= c.sessions; ++s) sessions.push_back(Session::start(conc_spec(data, s, TX, c.mode)));
  int reopened = 0;
  for (auto& s : sessions) {
    const SessionEnd end = s.wait(600000);
    ASSERT_TRUE(end.finished);
    ASSERT_TRUE(end.exited) << end_text(end);
    EXPECT_EQ(end.exit_code, 0) << end.stdout_text.substr(0, 2000);
    reopened += static_cast<int>(end.find_prefix("File 'CUST' was changed by another session").size());
  }
  // How often the file had changed between a read and the change (not
  // asserted: it depends on scheduling).
  RecordProperty("changed_between", reopened);
  const std::vector<std::string> recs = read_both_ways(data + "CUST.dat");
  EXPECT_EQ(recs.size(), deleting ? 100u : 100u + static_cast<size_t>(c.sessions) * TX);
  if (!deleting)
    for (int s = 1; s <= c.sessions; ++s)
      for (int i = 0; i < TX; i += 37)
        EXPECT_NE(std::find(recs.begin(), recs.end(), session_record(s, i)), recs.end()) << s << "/" << i;
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(SharedFile, ReadThenChange,
                         ::testing::Values(ReadThenChangeCase{"Write4", "RDWR", 4},
                                           ReadThenChangeCase{"Write8", "RDWR", 8},
                                           ReadThenChangeCase{"Delete4", "RDDL", 4},
                                           ReadThenChangeCase{"Delete8", "RDDL", 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::conc_test
