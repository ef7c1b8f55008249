// What the journal of a data folder does when things go wrong around it: a
// write, a read or a file that fails or is missing after a commit, a folder
// copied or moved with a transaction still to write, a journal damaged after
// its commit, sessions that meet while settling; and the order of its calls,
// the modes of the files it makes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/common/log_capture.hpp"
#include "tests/runtime/concurrency/journal_fixture.hpp"

namespace vantrell::conc_test {
namespace {

using vantrell::testing::LogCapture;
using Level = log::Level;

const Tx FREED_PAGES{Tx::Kind::Deletes, 3000, 1};

std::string folder_of(const std::string& with_slash) { return with_slash.substr(0, with_slash.size() - 1); }

// ---- After the commit --------------------------------------------------------

// T1 changes CUST and CUST2, and its write into CUST2 fails after the commit;
// the same session's next transaction changes CUST alone. T1 must reach both
// files whole (the journal keeps it for CUST2 until it is written), and T2
// CUST.
TEST_F(JournalTest, AFailedWriteIntoTheSecondFileThenATransactionOnTheFirstKeepBothWhole) {
  load(TWO_FILES);
  const Ended e = session([&](long&) {
    start_in(TWO_FILES);
    if (changes(TWO_FILES) != 0) return 3;
    calls::arm({calls::Act::Fail, 1, {"pwrite"}, "/CUST2.dat"});
    const bool committed = fileio::end_transaction();
    calls::disarm();
    if (!committed) return 4;
    if (write("CUST", own_region(7777)).code != 0) return 5;
    return fileio::end_transaction() ? 0 : 6;
  });
  ASSERT_EQ(e.status, 0);
  std::vector<std::string> first = TWO_FILES.after();
  first.push_back(own_region(7777));
  std::sort(first.begin(), first.end());
  EXPECT_TRUE(verifies(data + "CUST.dat"));
  EXPECT_EQ(read_both_ways(data + "CUST.dat"), first);
  EXPECT_EQ(state(TWO_FILES, data + "CUST2.dat"), 'W');
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
  EXPECT_FALSE(file_journal::pending(data + "CUST2.dat"));
}

// A take that must settle a committed transaction and cannot (the journal
// cannot be read, a file cannot be written): the command fails and says why,
// the journal stays as it was, and a later take settles it whole.
struct CannotSettle {
  const char* name;
  const Tx* tx;
  const char* call;  // fails from its first call on the file whose path ends with `path`
  const char* path;
};
void PrintTo(const CannotSettle& c, std::ostream* os) { *os << c.name; }

class TakeThatCannotSettle : public JournalTest, public ::testing::WithParamInterface<CannotSettle> {};

TEST_P(TakeThatCannotSettle, FailsAndLeavesTheJournalForALaterTake) {
  const CannotSettle& c = GetParam();
  const Tx& tx = *c.tx;
  load(tx);
  ASSERT_EQ(commit_then_die(tx).status, 128 + SIGKILL);
  const std::string journal = data + file_journal::JOURNAL_NAME;
  const std::string kept = bytes_of(journal);
  ASSERT_TRUE(file_journal::pending(data + "CUST.dat"));

  const Ended failed = session([&](long&) {
    start_in(tx);
    LogCapture logs(Level::Info);
    calls::arm({calls::Act::Fail, 1, {c.call}, c.path, true});
    Buf k(key(1)), into(80);
    const files_test::Outcome got = read("CUST", k, into, 80);
    calls::disarm();
    fileio::end_transaction();
    if (got.code != -1) return 3;
    if (!logged(logs, Level::Error, "Input/output error")) return 4;
    if (logged(logs, Level::Error, "Gave up waiting")) return 5;
    return 0;
  });
  EXPECT_EQ(failed.status, 0) << "3: the command did not fail; 4: no error record says why; 5: it waited";
  EXPECT_TRUE(bytes_of(journal) == kept) << "the journal changed";
  EXPECT_TRUE(file_journal::pending(data + "CUST.dat"));

  EXPECT_EQ(next_session(tx), 0);
  EXPECT_EQ(states(tx), "W");
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

INSTANTIATE_TEST_SUITE_P(Journal, TakeThatCannotSettle,
                         ::testing::Values(CannotSettle{"ReadingTheJournal", &SMALL, "pread", "/vantrell.journal"},
                                           CannotSettle{"SyncingTheJournal", &SMALL, "fdatasync", "/vantrell.journal"},
                                           CannotSettle{"OpeningTheDataFile", &SMALL, "open", "/CUST.dat"},
                                           CannotSettle{"WritingTheDataFile", &SMALL, "pwrite", "/CUST.dat"},
                                           CannotSettle{"WritingTheKeyFile", &SMALL, "pwrite", "/CUST.dat.1"},
                                           CannotSettle{"Truncating", &FREED_PAGES, "ftruncate", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A committed two-file transaction, not written, whose second data file was
// then removed: taking the first file works and writes its part; an error
// names the missing file; nobody waits for it.
TEST_F(JournalTest, AJournalNamingAMissingFileStillLetsTheOtherFileBeTaken) {
  load(TWO_FILES);
  ASSERT_EQ(commit_then_die(TWO_FILES).status, 128 + SIGKILL);
  for (const auto& f : {"CUST2.dat", "CUST2.dat.1"}) std::filesystem::remove(data + f);
  const Ended e = session([&](long&) {
    start_in(TWO_FILES);
    file_locks::set_wait_limit(std::chrono::milliseconds(3000));
    LogCapture logs(Level::Info);
    Buf k(key(1)), into(80);
    const int code = read("CUST", k, into, 80).code;
    const bool ended = fileio::end_transaction();
    if (code != 0 || !ended) return 3;
    if (!logged(logs, Level::Error, data + "CUST2.dat")) return 4;
    if (logged(logs, Level::Error, "Gave up waiting")) return 5;
    return 0;
  });
  EXPECT_EQ(e.status, 0) << "3: the take failed; 4: no error names the missing file; 5: it waited";
  EXPECT_EQ(state(TWO_FILES, data + "CUST.dat"), 'W');
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

// ---- Copied and moved folders ------------------------------------------------

// A folder copied with its pending journal: a session on the copy settles
// the copy, and only the copy; the original stays pending until a session
// takes it, and then ends whole too.
TEST_F(JournalTest, ACopiedFolderAndItsOriginalEachSettleTheirOwnFiles) {
  load(TWO_FILES);
  ASSERT_EQ(commit_then_die(TWO_FILES).status, 128 + SIGKILL);
  const std::string copy = dir + "/copy/";
  int st = -1;
  run_program({"/bin/cp", "-a", folder_of(data), folder_of(copy)}, &st);
  ASSERT_EQ(st, 0);
  const std::string journal = data + file_journal::JOURNAL_NAME;
  const std::string kept = bytes_of(journal);

  EXPECT_EQ(next_session(TWO_FILES, copy), 0);
  EXPECT_EQ(states(TWO_FILES, copy), "WW");
  EXPECT_FALSE(file_journal::pending(copy + "CUST.dat"));
  EXPECT_TRUE(bytes_of(journal) == kept) << "the session on the copy changed the original's journal";
  EXPECT_TRUE(file_journal::pending(data + "CUST.dat"));
  EXPECT_TRUE(file_journal::pending(data + "CUST2.dat"));

  EXPECT_EQ(next_session(TWO_FILES), 0);
  EXPECT_EQ(states(TWO_FILES), "WW");
}

TEST_F(JournalTest, AMovedFolderSettlesWhereItIsNow) {
  load(TWO_FILES);
  ASSERT_EQ(commit_then_die(TWO_FILES).status, 128 + SIGKILL);
  const std::string moved = dir + "/moved/";
  std::filesystem::rename(folder_of(data), folder_of(moved));
  EXPECT_EQ(next_session(TWO_FILES, moved), 0);
  EXPECT_EQ(states(TWO_FILES, moved), "WW");
  EXPECT_FALSE(file_journal::pending(moved + "CUST.dat"));
}

// ---- A journal damaged after its commit --------------------------------------

// A committed transaction whose journal record was then damaged (a flipped
// byte, or cut short) is never written into the files: they stay as they
// were before it, whole.
struct Damage {
  const char* name;
  // The damage, given the journal's size: a byte to flip, or a size to cut to.
  long (*flip)(long size);
  long (*cut)(long size);
};
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedJournal : public JournalTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedJournal, IsNotWrittenIntoTheFiles) {
  load(SMALL);
  ASSERT_EQ(commit_then_die(SMALL).status, 128 + SIGKILL);
  const std::string journal = data + file_journal::JOURNAL_NAME;
  ASSERT_TRUE(file_journal::pending(data + "CUST.dat"));
  std::string bytes = bytes_of(journal);
  const long size = static_cast<long>(bytes.size());
  if (GetParam().flip != nullptr) bytes[static_cast<size_t>(GetParam().flip(size))] ^= 0x20;
  if (GetParam().cut != nullptr) bytes.resize(static_cast<size_t>(GetParam().cut(size)));
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << bytes;

  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_EQ(states(SMALL), "A");
}

// The journal: a 64-byte header, then the record: a 56-byte head, the body
// (the file table, then the pages), a 4-byte checksum.
INSTANTIATE_TEST_SUITE_P(
    Journal, DamagedJournal,
    ::testing::Values(Damage{"AByteOfAPage", [](long size) { return 64 + 56 + (size - 124) / 2; }, nullptr},
                      Damage{"AByteOfTheFileTable", [](long) { return 64L + 56 + 9; }, nullptr},
                      Damage{"TheBodyLengthInTheHead", [](long) { return 64L + 40; }, nullptr},
                      Damage{"TheChecksum", [](long size) { return size - 2; }, nullptr},
                      Damage{"CutBeforeTheChecksum", nullptr, [](long size) { return size - 4; }},
                      Damage{"CutInHalf", nullptr, [](long size) { return size / 2; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The order of the calls --------------------------------------------------

// The commit is durable before any page reaches a file: the journal is
// synced, and so is the folder entry of a journal made since the last
// process synced it, before the first write into a data file or a key file.
// Right after a good end of transaction, nothing is left to settle.
struct OrderCase {
  const char* name;
  bool failed_before;  // an earlier session's journal write failed (the journal exists, empty of records)
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class JournalOrder : public JournalTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(JournalOrder, SyncsTheJournalAndItsFolderBeforeWritingAnyFile) {
  load(TWO_FILES);
  if (GetParam().failed_before) {
    const Ended e = session([&](long&) {
      start_in(TWO_FILES);
      if (changes(TWO_FILES) != 0) return 3;
      calls::arm({calls::Act::Fail, 1, {"pwritev"}, "/vantrell.journal"});
      return fileio::end_transaction() ? 4 : 0;
    });
    ASSERT_EQ(e.status, 0);
    ASSERT_TRUE(std::filesystem::exists(data + file_journal::JOURNAL_NAME));
    ASSERT_EQ(states(TWO_FILES), "AA");
  }
  const std::string journal = data + file_journal::JOURNAL_NAME;
  const std::string folder = folder_of(data);
  const Ended e = session([&](long&) {
    start_in(TWO_FILES);
    if (changes(TWO_FILES) != 0) return 3;
    calls::record(dir);
    const bool ended = fileio::end_transaction();
    const std::vector<calls::Call> seen = calls::stop_recording();
    if (!ended) return 4;
    // The first write into a data file or a key file; before it, the
    // record's append to the journal, then the journal's sync.
    size_t first_write = SIZE_MAX;
    for (size_t i = 0; i < seen.size() && first_write == SIZE_MAX; ++i) {
      const calls::Call& c = seen[i];
      const bool data_file = c.path.rfind(data + "CUST", 0) == 0 && c.path.find(".lock") == std::string::npos;
      if (data_file && c.name != "fdatasync" && c.name != "fsync") first_write = i;
    }
    if (first_write == SIZE_MAX) return 5;
    size_t appended = SIZE_MAX, journal_synced = SIZE_MAX, folder_synced = SIZE_MAX;
    for (size_t i = 0; i < first_write; ++i) {
      const calls::Call& c = seen[i];
      if (c.name == "pwritev" && c.path == journal) appended = i;
      if (c.name == "fdatasync" && c.path == journal) journal_synced = i;
      if (c.name == "fsync" && c.path == folder) folder_synced = i;
    }
    if (appended == SIZE_MAX || journal_synced == SIZE_MAX || journal_synced < appended) return 6;
    if (folder_synced == SIZE_MAX) return 7;
    for (const std::string& name : TWO_FILES.names())
      if (file_journal::pending(data + name + ".dat")) return 8;
    return 0;
  });
  EXPECT_EQ(e.status, 0) << "5: no write into the files; 6: the journal was not synced first; 7: nor its folder; "
                            "8: something is still pending";
  EXPECT_EQ(states(TWO_FILES), "WW");
}

INSTANTIATE_TEST_SUITE_P(Journal, JournalOrder,
                         ::testing::Values(OrderCase{"FreshFolder", false},
                                           OrderCase{"AfterAFailedJournalWrite", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Sessions that meet a pending journal ------------------------------------

// Whether process `pid` waits for a flock (a blocked request in /proc/locks).
bool waits_for_a_lock(pid_t pid) {
  std::ifstream in("/proc/locks");
  std::string line;
  const std::string who = " " + std::to_string(pid) + " ";
  while (std::getline(in, line))
    if (line.find("->") != std::string::npos && line.find(who) != std::string::npos) return true;
  return false;
}

// A session that holds CUST shared (it read it) and then changes it, while
// another session, which got CUST in between, died after its commit: the
// upgrade to exclusive settles that transaction before the change goes
// through on the file as it now is.
TEST_F(JournalTest, AnUpgradeSettlesWhatASessionLeftInBetween) {
  load(SMALL);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t reader = spawn([&] {
    start_in(SMALL);
    Buf k(key(1)), into(80);
    if (read("CUST", k, into, 80).code != 0) return 3;
    char b = 1;
    if (::write(ready[1], &b, 1) != 1 || ::read(go[0], &b, 1) != 1) return 4;
    if (write("CUST", own_region(7777)).code != 0) return 5;
    return fileio::end_transaction() ? 0 : 6;
  });
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  // The writer waits for CUST behind the reader, and dies after its commit.
  const pid_t writer = spawn([&] {
    start_in(SMALL);
    if (changes(SMALL) != 0) return 3;
    calls::arm({calls::Act::Kill, 1, {"pwrite", "ftruncate"}, "", false, data + "CUST"});
    fileio::end_transaction();
    return 4;
  });
  bool waiting = false;
  for (int i = 0; i < 60000 && !waiting; ++i) {
    waiting = waits_for_a_lock(writer);
    if (!waiting) ::usleep(1000);  // polling /proc/locks, not a synchronisation sleep
  }
  ASSERT_TRUE(waiting) << "the writer never waited for CUST";
  ASSERT_EQ(::write(go[1], &b, 1), 1);
  EXPECT_EQ(reap(writer), 128 + SIGKILL);
  EXPECT_EQ(reap(reader), 0);
  std::vector<std::string> want = SMALL.after();
  want.push_back(own_region(7777));
  std::sort(want.begin(), want.end());
  EXPECT_TRUE(verifies(data + "CUST.dat"));
  EXPECT_EQ(read_both_ways(data + "CUST.dat"), want);
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

// Two sessions take the two files of one pending transaction from opposite
// ends at once (one CUST, the other CUST2), each pausing with its first file
// held until the other holds one too: both settle without a deadlock, as
// both take the files in the same order.
TEST_F(JournalTest, TwoSessionsSettleOneTransactionFromOppositeEnds) {
  load(TWO_FILES);
  ASSERT_EQ(commit_then_die(TWO_FILES).status, 128 + SIGKILL);
  std::atomic<int>* holding = calls::shared_counter();
  ASSERT_NE(holding, nullptr);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  auto taker = [&](const std::string& name) {
    return spawn([&, name] {
      start_in(TWO_FILES);
      file_locks::set_wait_limit(std::chrono::milliseconds(5000));
      LogCapture logs(Level::Info);
      char b = 0;
      if (::read(go[0], &b, 1) != 1) return 3;
      calls::pause_after_first_data_lock(holding, 2, 1000);
      Buf k(key(1)), into(80);
      const int code = read(name, k, into, 80).code;
      const bool ended = fileio::end_transaction();
      if (logged(logs, Level::Error, "Gave up waiting")) return 4;
      return code == 0 && ended ? 0 : 5;
    });
  };
  const pid_t first = taker("CUST");
  const pid_t second = taker("CUST2");
  ASSERT_EQ(::write(go[1], "ab", 2), 2);
  EXPECT_EQ(reap(first), 0) << "4: a deadlock";
  EXPECT_EQ(reap(second), 0) << "4: a deadlock";
  EXPECT_EQ(states(TWO_FILES), "WW");
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

// ---- Modes -------------------------------------------------------------------

// The journal and the side file never let more people read them than the
// data file does, whatever the umask, and whatever mode they had before.
struct ModeCase {
  const char* name;
  mode_t data_mode;
  bool made_wide_before;  // the journal and side file exist already, at 0666
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class FileModes : public JournalTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FileModes, TheJournalAndSideFileGrantNoMoreThanTheDataFile) {
  const ModeCase& c = GetParam();
  load(SMALL);
  const std::string path = data + "CUST.dat";
  for (const std::string& f : {path, path + ".1"}) ASSERT_EQ(::chmod(f.c_str(), c.data_mode), 0);
  const std::string journal = data + file_journal::JOURNAL_NAME;
  if (c.made_wide_before)
    for (const std::string& f : {journal, path + ".lock"}) {
      std::ofstream(f).close();
      ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
    }
  const Ended e = session([&](long&) {
    ::umask(022);
    start_in(SMALL);
    if (changes(SMALL) != 0) return 3;
    return fileio::end_transaction() ? 0 : 4;
  });
  ASSERT_EQ(e.status, 0);
  EXPECT_EQ(states(SMALL), "W");
  for (const std::string& f : {journal, path + ".lock"}) {
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777 & ~c.data_mode, 0u) << f << " has mode " << std::oct << (st.st_mode & 0777);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileModes,
                         ::testing::Values(ModeCase{"OwnerOnly", 0600, false}, ModeCase{"GroupReads", 0640, false},
                                           ModeCase{"OwnerOnlyOverWideFiles", 0600, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::conc_test
