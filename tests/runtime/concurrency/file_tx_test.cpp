// The end of a transaction in one session process: data files written back
// and closed, browses ended, locks released, files reopened on next use;
// and the bounded wait for a data file that another process holds.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>

#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/file_journal.hpp"
#include "runtime/file_control/fileio.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/runtime/concurrency/conc_fixture.hpp"
#include "tests/runtime/concurrency/lock_probe.hpp"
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
  // An ordinary failure of the command, logged under its own target.
  EXPECT_EQ(read("CUST", k, into, 80), (Outcome{-1, -1}));
  EXPECT_EQ(logs.count_prefix(log::Level::Error, "Gave up waiting for data file"), 1);
  EXPECT_EQ(logs.count(log::Level::Error, "Gave up waiting for file 'CUST': another session holds it."), 1);
  EXPECT_EQ(logs.count_prefix(log::Level::Error, "There was a panic"), 0);

  close(hold[1]);  // the holder exits
  int st = 0;
  waitpid(pid, &st, 0);
  file_locks::set_wait_limit(std::chrono::seconds(60));
  EXPECT_EQ(read("CUST", k, into, 80), OK);
  EXPECT_EQ(into.str(), customer(2));
  fileio::end_transaction();
}

// ABEND SECTION stops the COBOL run unit inside the transaction (and rolls
// its SQL work back): the transaction never ended, so none of its changes
// reaches the file, although libcob closes the files on the way out.
TEST_F(FileTest, RunUnitStopKeepsNothingOfTheTransaction) {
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
  EXPECT_EQ(dump_customers(data + "CUST.dat").size(), 3u);
}

TEST_F(FileTest, TwoNamesOfOneDataFileKeepEveryWriteAndSeeEachOther) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry(), region_entry()});
  std::vector<std::string> want{customer(1), customer(2), customer(3)};
  for (int n = 10; n < 90; ++n) {
    ASSERT_EQ(write(n % 2 == 0 ? "CUST" : "CUSTREG", own_region(n)), OK) << n;
    want.push_back(own_region(n));
  }
  Buf k(key(11)), by_key(80);  // written under CUSTREG
  EXPECT_EQ(read("CUST", k, by_key, 80), OK);
  EXPECT_EQ(by_key.str(), own_region(11));
  Buf region(own_region(12).substr(8, 4)), by_region(80);  // written under CUST
  EXPECT_EQ(read("CUSTREG", region, by_region, 80), OK);
  EXPECT_EQ(by_region.str(), own_region(12));
  ASSERT_TRUE(fileio::end_transaction());

  std::sort(want.begin(), want.end());
  EXPECT_EQ(conc_test::read_both_ways(data + "CUST.dat"), want);
  // The next transaction: both names, both keys.
  Buf k2(key(88)), r2(own_region(89).substr(8, 4)), a(80), b(80);
  EXPECT_EQ(read("CUSTREG", r2, a, 80), OK);
  EXPECT_EQ(a.str(), own_region(89));
  EXPECT_EQ(read("CUST", k2, b, 80), OK);
  EXPECT_EQ(b.str(), own_region(88));
  // They share libcob's position: a command under one name ends a browse
  // under the other rather than let it go on from the wrong place.
  Buf low(std::string("R000")), next(80);
  ASSERT_EQ(startbr("CUSTREG", low), OK);
  ASSERT_EQ(browse("VANTRELL_READNEXT", "CUSTREG", next), OK);
  EXPECT_EQ(read("CUST", k2, b, 80), OK);
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUSTREG", next), (Outcome{-1, -1}));
  fileio::end_transaction();
}

// A transaction that only read a file leaves it open: the next one uses it
// as it is while no other process changed it, and reopens it (a fresh cache)
// when one did.
TEST_F(FileTest, AFileOnlyReadStaysOpenUntilAnotherProcessChangesIt) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  testing::LogCapture logs(log::Level::Info);
  Buf k(key(2)), into(80);
  ASSERT_EQ(read("CUST", k, into, 80), OK);
  fileio::end_transaction();
  ASSERT_EQ(read("CUST", k, into, 80), OK);
  EXPECT_EQ(logs.count(log::Level::Info, "File 'CUST' opened."), 1);
  fileio::end_transaction();

  make_customers(data + "CUST.dat", 50, 1);  // a batch job adds a record
  Buf k50(key(50)), rec(80);
  EXPECT_EQ(read("CUST", k50, rec, 80), OK);
  EXPECT_EQ(rec.str(), customer(50));
  EXPECT_EQ(logs.count(log::Level::Info, "File 'CUST' opened."), 2);
  fileio::end_transaction();
}

// A data file that does not exist yet is still guarded to the end of the
// transaction: another session cannot get in (and create it) meanwhile.
TEST_F(FileTest, AMissingDataFileIsGuardedToTheEndOfTheTransaction) {
  start({cust_entry()});
  Buf k(key(1)), into(80);
  EXPECT_EQ(read("CUST", k, into, 80), (Outcome{-1, -1}));
  EXPECT_EQ(file_locks::held_count(), 1u);
  // Another process asks for the file as a session does.
  auto other_gets_it = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      file_locks::set_wait_limit(std::chrono::milliseconds(200));
      _exit(file_locks::acquire(data + "CUST.dat", file_locks::Mode::Exclusive) == file_locks::Taken::Failed ? 1 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  };
  EXPECT_FALSE(other_gets_it());
  fileio::end_transaction();
  EXPECT_TRUE(other_gets_it());
}

// Which locks two processes can hold on one file at once: readers share it,
// a writer excludes everyone.
struct ModesCase {
  file_locks::Mode first, second;
  bool both;
};
void PrintTo(const ModesCase& c, std::ostream* os) {
  *os << static_cast<int>(c.first) << "/" << static_cast<int>(c.second);
}

class LockModes : public FileTest, public ::testing::WithParamInterface<ModesCase> {};

TEST_P(LockModes, ReadersShareAWriterIsAlone) {
  make_customers(data + "CUST.dat", 1, 1);
  const std::string path = data + "CUST.dat";
  ASSERT_NE(file_locks::acquire(path, GetParam().first), file_locks::Taken::Failed);
  const pid_t pid = fork();
  if (pid == 0) {
    file_locks::set_wait_limit(std::chrono::milliseconds(200));
    _exit(file_locks::acquire(path, GetParam().second) == file_locks::Taken::Failed ? 1 : 0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(WIFEXITED(st) && WEXITSTATUS(st) == 0, GetParam().both);
  file_locks::release_all();
}

using file_locks::Mode;
INSTANTIATE_TEST_SUITE_P(Modes, LockModes,
                         ::testing::Values(ModesCase{Mode::Shared, Mode::Shared, true},
                                           ModesCase{Mode::Shared, Mode::Exclusive, false},
                                           ModesCase{Mode::Exclusive, Mode::Shared, false},
                                           ModesCase{Mode::Exclusive, Mode::Exclusive, false}),
                         [](const auto& info) {
                           auto n = [](Mode m) { return m == Mode::Shared ? "Shared" : "Exclusive"; };
                           return std::string(n(info.param.first)) + "Then" + n(info.param.second);
                         });

// A session waiting for a file gets it after the holder's current
// transaction, even when the holder asks again straight away. The holder
// marks each transaction it begins on a pipe and ends it when told; it is
// told only once the waiter is in line (the kernel shows it waiting for
// the data file), and then begins no transaction before the waiter has had
// the file.
TEST_F(FileTest, AWaiterGetsTheFileAfterTheHoldersCurrentTransaction) {
  make_customers(data + "CUST.dat", 1, 1);
  const std::string path = data + "CUST.dat";
  const ino_t data_ino = conc_test::inode_of(path);
  int began[2], end_tx[2];
  ASSERT_EQ(pipe(began), 0);
  ASSERT_EQ(pipe(end_tx), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(began[0]);
    close(end_tx[1]);
    file_locks::set_wait_limit(std::chrono::seconds(60));
    for (char c;;) {
      if (file_locks::acquire(path, Mode::Exclusive) == file_locks::Taken::Failed) _exit(1);
      if (::write(began[1], "T", 1) != 1) _exit(2);
      if (::read(end_tx[0], &c, 1) != 1) _exit(0);
      file_locks::release_all();
    }
  }
  close(began[1]);
  close(end_tx[0]);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    char c = 0;
    ASSERT_EQ(::read(began[0], &c, 1), 1) << "the holder did not begin a transaction";
    int had[2], go[2];
    ASSERT_EQ(pipe(had), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t waiter = conc_test::taker(path, Mode::Exclusive, false, 'W', had[1], go[0]);
    close(had[1]);
    close(go[0]);
    ASSERT_TRUE(conc_test::wait_until([&] { return conc_test::has_flock(waiter, data_ino, true); }));
    ASSERT_EQ(::write(end_tx[1], "e", 1), 1);
    // Until the waiter has the file, a transaction that the holder begins
    // has overtaken it (the holder cannot begin one while the waiter has it).
    pollfd fds[] = {{had[0], POLLIN, 0}, {began[0], POLLIN, 0}};
    ASSERT_GT(::poll(fds, 2, 60000), 0);
    const bool overtaken = fds[1].revents != 0;
    EXPECT_FALSE(overtaken) << "the holder began a transaction before the waiter had the file";
    if (!overtaken) {
      EXPECT_EQ(::read(had[0], &c, 1), 1);
      EXPECT_EQ(::write(go[1], "g", 1), 1);
    }
    close(go[1]);
    close(had[0]);
    if (overtaken) ::kill(waiter, SIGKILL);
    int st = 0;
    ASSERT_EQ(::waitpid(waiter, &st, 0), waiter);
    if (overtaken) break;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(began[0]);
  close(end_tx[1]);
}

// A file that exists but is not an indexed file: the failed open leaves
// libcob's file record in libcob's list, so libcob's own clean-up (at the
// end of the run unit) must find it intact. Freed memory is scribbled over
// in the child, so that reading it goes wrong.
TEST_F(FileTest, AFailedFirstOpenLeavesLibcobsFileRecordIntact) {
  for (const std::string& junk : {std::string("not an indexed file\n"), std::string(8192, '\0')}) {
    { std::ofstream(data + "CUST.dat", std::ios::binary) << junk; }
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      mallopt(M_PERTURB, 0xA5);
      start({cust_entry(), region_entry()});
      Buf k(key(1)), into(80);
      if (read("CUST", k, into, 80) != Outcome{-1, -1}) _exit(2);
      // The record libcob has listed is kept, and the next try reuses it.
      auto listed = [] {
        return with_filemap([](std::map<std::string, fileio::FileData>& files) -> const void* {
          const auto it = files.find("CUST");
          return it == files.end() ? nullptr : it->second.file;
        });
      };
      const void* first = listed();
      if (first == nullptr) _exit(4);
      if (read("CUST", k, into, 80) != Outcome{-1, -1}) _exit(2);
      if (read("CUSTREG", k, into, 80) != Outcome{-1, -1}) _exit(3);
      if (listed() != first) _exit(5);
      cob_tidy();
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 0);
  }
}

// A write-back that fails underneath libcob (here: the file may not grow
// past its size) is reported, with the file's name and path, although
// libcob's close says 00.
TEST_F(FileTest, AFailedWriteBackIsReported) {
  make_customers(data + "CUST.dat", 1, 3);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct stat st {};
    ::stat((data + "CUST.dat").c_str(), &st);
    rlimit lim{static_cast<rlim_t>(st.st_size), static_cast<rlim_t>(st.st_size)};
    setrlimit(RLIMIT_FSIZE, &lim);
    start({cust_entry()});
    testing::LogCapture logs(log::Level::Info);
    for (int n = 10; n < 400; ++n)
      if (write("CUST", own_region(n)) != OK) _exit(2);
    if (fileio::end_transaction()) _exit(3);
    const std::string prefix = "Writing back file 'CUST' (" + data + "CUST.dat) failed: ";
    _exit(logs.count_prefix(log::Level::Error, prefix) == 1 ? 0 : 4);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // Nothing of the transaction that could not be written whole.
  EXPECT_EQ(dump_customers(data + "CUST.dat").size(), 3u);
}


// A transaction that read a file shared and then changes it: when another
// process changed the file in between, the file is opened afresh and the
// change goes through on the file as it is now (a READ without UPDATE keeps
// nothing from changing); the other process's change is kept too.
TEST_F(FileTest, AChangeAfterAnotherProcessChangedTheFileGoesThroughOnTheFileAsItIs) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  testing::LogCapture logs(log::Level::Info);
  Buf k(key(2)), rec(80);
  ASSERT_EQ(read("CUST", k, rec, 80), OK);
  make_customers(data + "CUST.dat", 50, 1);  // a batch job that takes no lock
  Buf f("CUST"), from(own_region(2));
  EXPECT_EQ(call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}), OK) << log_text(logs);
  EXPECT_EQ(logs.count_prefix(log::Level::Info, "File 'CUST' was changed by another session after this transaction read it"), 1);
  Buf k50(key(50)), got(80);
  EXPECT_EQ(read("CUST", k50, got, 80), OK);
  EXPECT_EQ(got.str(), customer(50));
  ASSERT_TRUE(fileio::end_transaction());
  const auto recs = dump_customers(data + "CUST.dat");
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[1], own_region(2));
  EXPECT_EQ(recs[3], customer(50));
}

// A browse, then a change in the same transaction after another process
// changed the file: the file is opened afresh and the browse goes on from
// where it stood, in its direction (or from its start, when it had not
// returned a record yet).
struct BrowseCase {
  const char* name;
  const char* entry;  // VANTRELL_READNEXT or VANTRELL_READPREV
  int start;          // STARTBR key
  bool equal;
  int reads_before;   // records read before the change
  std::vector<int> then;  // the records read after it
};
void PrintTo(const BrowseCase& c, std::ostream* os) { *os << c.name; }

class BrowseAcrossReopen : public FileTest, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(BrowseAcrossReopen, GoesOnWhereItStood) {
  const BrowseCase& c = GetParam();
  make_customers(data + "CUST.dat", 1, 6);
  start({cust_entry()});
  testing::LogCapture logs(log::Level::Info);
  Buf rid(key(c.start)), into(80);
  ASSERT_EQ(startbr("CUST", rid, c.equal), OK);
  for (int i = 0; i < c.reads_before; ++i) ASSERT_EQ(browse(c.entry, "CUST", into), OK);
  make_customers(data + "CUST.dat", 50, 2);  // a batch job that takes no lock
  ASSERT_EQ(write("CUST", own_region(20)), OK) << log_text(logs);
  EXPECT_EQ(logs.count_prefix(log::Level::Info, "File 'CUST' was changed by another session"), 1);
  for (int n : c.then) {
    ASSERT_EQ(browse(c.entry, "CUST", into), OK) << n << "\n" << log_text(logs);
    EXPECT_EQ(into.str().substr(0, 8), own_region(n).substr(0, 8));
  }
  ASSERT_TRUE(fileio::end_transaction());
  EXPECT_EQ(dump_customers(data + "CUST.dat").size(), 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrowseAcrossReopen,
    ::testing::Values(BrowseCase{"Forwards", "VANTRELL_READNEXT", 2, false, 1, {3, 4}},
                      BrowseCase{"Backwards", "VANTRELL_READPREV", 4, true, 1, {3, 2}},
                      BrowseCase{"ForwardsIntoTheNewRecords", "VANTRELL_READNEXT", 5, false, 2, {20, 50}},
                      BrowseCase{"BeforeItsFirstRecord", "VANTRELL_READNEXT", 3, false, 0, {3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader elsewhere keeps a change waiting: the change gives up like any
// wait (-1) and the file is no longer held; the next commands take it
// afresh and the change then goes through.
TEST_F(FileTest, AChangeThatCannotHaveTheFileAloneGivesUpAndLetsItGo) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  Buf k(key(2)), rec(80);
  ASSERT_EQ(read("CUST", k, rec, 80), OK);
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    close(hold[1]);
    const int fd = open((data + "CUST.dat").c_str(), O_RDONLY);
    char c = flock(fd, LOCK_SH) == 0 ? 'L' : 'E';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(hold[0], &c, 1);
    _exit(0);
  }
  close(hold[0]);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  file_locks::set_wait_limit(std::chrono::milliseconds(200));
  Buf f("CUST"), from(own_region(2));
  EXPECT_EQ(call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}), (Outcome{-1, -1}));
  EXPECT_EQ(file_locks::held_count(), 0u);
  close(hold[1]);
  waitpid(reader, nullptr, 0);
  file_locks::set_wait_limit(std::chrono::seconds(20));
  ASSERT_EQ(read("CUST", k, rec, 80, {6}), OK);
  EXPECT_EQ(call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}), OK);
  ASSERT_TRUE(fileio::end_transaction());
  EXPECT_EQ(dump_customers(data + "CUST.dat")[1], own_region(2));
}

uint64_t counter_of(const std::string& side) {
  unsigned char b[8] = {};
  const int fd = ::open(side.c_str(), O_RDONLY);
  if (fd < 0) return ~0ull;
  const ssize_t n = ::pread(fd, b, sizeof b, 0);
  ::close(fd);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return n == 8 ? v : 0;
}

// A side file that cannot be opened is said once per file and process, not
// at every lock; one removed while sessions run is made again, and every
// session then keeps its queue and counter in the new one.
TEST_F(FileTest, TheSideFileIsSaidOnceWhenMissingAndMadeAgainWhenRemoved) {
  make_customers(data + "CUST.dat", 1, 1);
  const std::string path = data + "CUST.dat", side = path + ".lock";
  std::filesystem::create_directory(side);  // cannot be opened as a file
  {
    testing::LogCapture logs(log::Level::Warn);
    for (int i = 0; i < 5; ++i) {
      ASSERT_NE(file_locks::acquire(path, Mode::Shared), file_locks::Taken::Failed);
      file_locks::release_all();
    }
    EXPECT_EQ(logs.count_prefix(log::Level::Warn, "No side file"), 1);
  }
  std::filesystem::remove(side);
  ASSERT_NE(file_locks::acquire(path, Mode::Exclusive), file_locks::Taken::Failed);
  file_locks::note_change(path);
  file_locks::release_all();
  EXPECT_EQ(counter_of(side), 1u);

  std::filesystem::remove(side);
  ASSERT_NE(file_locks::acquire(path, Mode::Exclusive), file_locks::Taken::Failed);
  file_locks::note_change(path);
  file_locks::release_all();
  EXPECT_EQ(counter_of(side), 1u) << "the removed side file was still used";
  // Another session uses the same one.
  const pid_t pid = fork();
  if (pid == 0) {
    if (file_locks::acquire(path, Mode::Exclusive) == file_locks::Taken::Failed) _exit(1);
    file_locks::note_change(path);
    file_locks::release_all();
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(counter_of(side), 2u);
  EXPECT_EQ(file_locks::acquire(path, Mode::Shared), file_locks::Taken::Changed);
  file_locks::release_all();
}

// Data files that may be written in a folder where the session may not
// create files: no journal (said once), and the write-backs still go
// through.
TEST_F(FileTest, AFolderWithoutRoomForAJournalStillTakesWriteBacks) {
  make_customers(data + "CUST.dat", 1, 3);
  const std::string path = data + "CUST.dat";
  { std::ofstream(path + ".lock").put('\0'); }
  for (const std::string& f : {path, path + ".lock"}) ::chmod(f.c_str(), 0666);
  ::chmod(dir.c_str(), 0755);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    start({cust_entry()});
    testing::LogCapture logs(log::Level::Warn);
    for (int tx = 0; tx < 2; ++tx) {
      for (int n = 10 + 3 * tx; n < 13 + 3 * tx; ++n)
        if (write("CUST", own_region(n)) != OK) _exit(2);
      if (!fileio::end_transaction()) _exit(3);
    }
    _exit(logs.count_prefix(log::Level::Warn, "No journal for '" + path + "'") == 1 ? 0 : 4);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(dump_customers(path).size(), 9u);
  EXPECT_FALSE(file_journal::pending(path));
}

}  // namespace
}  // namespace vantrell::files_test

namespace vantrell::files_test {
namespace {

// Without /proc/self/fd the runtime cannot tell a data file's writes from
// others': they are refused and the transaction fails, with an error record;
// the file is left as it was. Never written around the journal.
TEST_F(FileTest, WithoutProcSelfFdNothingIsWrittenUnprotected) {
  const std::string path = data + "CUST.dat";
  make_customers(path, 1, 3);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    // A mount namespace of its own, whose /proc is an empty folder.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      _exit(10);
    start({cust_entry()});
    testing::LogCapture logs(log::Level::Error);
    for (int n = 10; n < 40; ++n)
      if (write("CUST", own_region(n)) != OK) _exit(2);
    if (fileio::end_transaction()) _exit(3);
    _exit(logs.count_prefix(log::Level::Error, "Cannot tell which file descriptor") == 1 ? 0 : 4);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st);
  if (WEXITSTATUS(st) == 10) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_EQ(dump_customers(path).size(), 3u);
}

}  // namespace
}  // namespace vantrell::files_test
