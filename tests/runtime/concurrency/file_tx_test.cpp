// The end of a transaction in one session process: data files written back
// and closed, browses ended, locks released, files reopened on next use;
// and the bounded wait for a data file that another process holds.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>

#include "runtime/file_locks.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/runtime/files/file_fixture.hpp"

namespace vantrell::files_test {
namespace {

const Outcome OK{0, 0};

// A customer record whose region is its own: WRITE completes with status 00
// (a duplicate alternate key would give 02).
std::string own_region(int n) {
  std::string rec = customer(n);
  rec.replace(8, 4, "X" + key(n).substr(5, 3));
  return rec;
}

std::string log_text(const testing::LogCapture& logs) {
  std::string out;
  for (const auto& r : logs.records()) out += r.target + ": " + r.message + "\n";
  return out;
}

TEST_F(FileTest, EndOfTransactionWritesBackClosesAndReopensOnNextUse) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry(), region_entry()});
  testing::LogCapture logs(log::Level::Info);
  for (int n = 10; n < 15; ++n) ASSERT_EQ(write("CUST", own_region(n)), OK) << log_text(logs);
  // Both names reach one data file: one lock, and no wait on ourselves.
  Buf rid("R001"), into(80);
  EXPECT_EQ(read("CUSTREG", rid, into, 80).code, 0);
  EXPECT_EQ(file_locks::held_count(), 1u);
  EXPECT_EQ(dump_customers(data + "CUST.dat").size(), 3u);  // still only in this process's cache

  fileio::end_transaction();
  EXPECT_EQ(file_locks::held_count(), 0u);
  EXPECT_EQ(dump_customers(data + "CUST.dat").size(), 8u);

  // The next transaction reopens the file where it left it: same entry,
  // no second "Opening file" record.
  Buf k(key(12)), rec(80);
  EXPECT_EQ(read("CUST", k, rec, 80), OK);
  EXPECT_EQ(rec.str(), own_region(12));
  EXPECT_EQ(file_locks::held_count(), 1u);
  EXPECT_EQ(logs.count(log::Level::Info, "Opening file 'CUST'..."), 1);
  fileio::end_transaction();
}

TEST_F(FileTest, BrowseEndsWithItsTransaction) {
  make_customers(data + "CUST.dat", 1, 5);
  start({cust_entry()});
  Buf rid(key(2)), into(80);
  ASSERT_EQ(startbr("CUST", rid), OK);
  ASSERT_EQ(browse("VANTRELL_READNEXT", "CUST", into), OK);
  EXPECT_EQ(into.str(), customer(2));
  fileio::end_transaction();
  // The cursor went with the close: no READNEXT from a stale position.
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", into), (Outcome{-1, -1}));
  ASSERT_EQ(startbr("CUST", rid), OK);
  ASSERT_EQ(browse("VANTRELL_READNEXT", "CUST", into), OK);
  EXPECT_EQ(into.str(), customer(2));
  fileio::end_transaction();
}

// Another process holds the data file: a command waits a bounded time and
// fails; once that process is gone (the kernel drops its lock) the file is
// there again.
TEST_F(FileTest, WaitForALockedFileIsBoundedAndALockDiesWithItsProcess) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(hold[1]);
    close(ready[0]);
    const int fd = open((data + "CUST.dat").c_str(), O_RDONLY);
    char c = flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(hold[0], &c, 1);  // until the parent closes its end
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');

  testing::LogCapture logs(log::Level::Info);
  file_locks::set_wait_limit(std::chrono::milliseconds(300));
  Buf k(key(2)), into(80);
  EXPECT_EQ(read("CUST", k, into, 80), PANIC);
  EXPECT_EQ(logs.count_prefix(log::Level::Error, "Gave up waiting for data file"), 1);

  close(hold[1]);  // the holder exits
  int st = 0;
  waitpid(pid, &st, 0);
  file_locks::set_wait_limit(std::chrono::seconds(60));
  EXPECT_EQ(read("CUST", k, into, 80), OK);
  EXPECT_EQ(into.str(), customer(2));
  fileio::end_transaction();
}

// ABEND SECTION stops the COBOL run unit inside the transaction; the stop
// writes back what the transaction did so far, so the file holds it after
// the process is gone.
TEST_F(FileTest, RunUnitStopWritesBackTheOpenFiles) {
  make_customers(data + "CUST.dat", 1, 3);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    start({cust_entry()});
    for (int n = 10; n < 13; ++n)
      if (write("CUST", own_region(n)) != OK) _exit(3);
    cob_stop_run(7);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 7);
  EXPECT_EQ(dump_customers(data + "CUST.dat").size(), 6u);
}

}  // namespace
}  // namespace vantrell::files_test
