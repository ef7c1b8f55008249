// A transaction reaches its data files and their key files whole or not at
// all, wherever its process dies: in its commit, in the writes into the
// files, in a checkpoint, or while settling what another dead session left.
// The test binary stands between the library and the C library's pwrite,
// pwritev, fdatasync, fsync and ftruncate (journal_calls.hpp): a session
// counts those calls, then is killed at each of them in turn; the next
// session that takes the files settles what was left, and independent COBOL
// readers then read the files by both keys, and db5.3_verify checks them.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/runtime/concurrency/journal_fixture.hpp"

namespace vantrell::conc_test {
namespace {

// Where the session is killed.
enum class Phase {
  WriteBack,   // any call of the end of its transaction: the commit and the writes into the files
  Checkpoint,  // the checkpoint that follows the commit (every commit checkpoints)
  Recovery,    // settling the transaction of a session killed after its commit
};

struct SweepCase {
  const char* name;
  Tx tx;
  Phase phase;
  int every;  // kill at every `every`-th call
};
void PrintTo(const SweepCase& s, std::ostream* os) { *os << s.name; }

class KilledWriteBack : public JournalTest, public ::testing::WithParamInterface<SweepCase> {
 protected:
  const Tx& tx() const { return GetParam().tx; }

  // The transaction, its end armed; every commit checkpoints with
  // `checkpoints`. Kill at call `kill_at`, or only count (0): the count.
  Ended run_transaction(long kill_at, bool checkpoints) {
    return session([&](long& report) {
      start_in(tx());
      if (changes(tx()) != 0) return 3;
      if (checkpoints) file_journal::set_checkpoint_limits(1, 1u << 30);
      calls::arm({kill_at == 0 ? calls::Act::Count : calls::Act::Kill, kill_at});
      const bool ok = fileio::end_transaction();
      calls::disarm();
      report = calls::counted();
      return ok ? 0 : 4;
    });
  }

  // A session that takes the files (settling what the dead one left), armed.
  Ended settling_session(long kill_at) {
    return session([&](long& report) {
      start_in(tx());
      calls::arm({kill_at == 0 ? calls::Act::Count : calls::Act::Kill, kill_at});
      const int failures = take(tx());
      const bool ok = fileio::end_transaction();
      calls::disarm();
      report = calls::counted();
      return ok && failures == 0 ? 0 : 4;
    });
  }

  // After a kill: every file of the transaction in the same state, all whole
  // or all as before, by both keys and verified. The states found.
  std::string check_after_kill(long at) {
    EXPECT_EQ(next_session(tx()), 0) << "call " << at;
    const std::string s = states(tx());
    for (const std::string& name : tx().names())
      EXPECT_FALSE(file_journal::pending(data + name + ".dat")) << name << ", call " << at;
    const bool same = s.find_first_not_of(s[0]) == std::string::npos;
    EXPECT_TRUE(same && (s[0] == 'W' || s[0] == 'A')) << "torn by a kill at call " << at << ": " << s;
    return s;
  }
};

TEST_P(KilledWriteBack, EveryTransactionIsWholeOrAbsentByBothKeys) {
  const SweepCase& c = GetParam();
  load(tx());
  const Ended plain = run_transaction(0, false);
  ASSERT_EQ(plain.status, 0);
  ASSERT_GT(plain.report, 3);
  EXPECT_EQ(states(tx()), std::string(tx().files, 'W'));

  long first = 1, last = plain.report;
  if (c.phase == Phase::Checkpoint) {
    // The checkpoint's calls follow the commit's.
    load(tx());
    const Ended with = run_transaction(0, true);
    ASSERT_EQ(with.status, 0);
    ASSERT_GT(with.report, plain.report) << "no checkpoint";
    first = plain.report + 1;
    last = with.report;
  }
  if (c.phase == Phase::Recovery) {
    load(tx());
    ASSERT_EQ(commit_then_die(tx()).status, 128 + SIGKILL);
    const Ended settled = settling_session(0);
    ASSERT_EQ(settled.status, 0);
    ASSERT_GT(settled.report, 1);
    EXPECT_EQ(states(tx()), std::string(tx().files, 'W'));
    last = settled.report;
  }
  RecordProperty("calls", std::to_string(last - first + 1));

  int whole = 0, absent = 0;
  for (long at = first; at <= last; at += c.every) {
    load(tx());
    if (c.phase == Phase::Recovery) {
      ASSERT_EQ(commit_then_die(tx()).status, 128 + SIGKILL);
      ASSERT_EQ(settling_session(at).status, 128 + SIGKILL) << "call " << at << " of " << last;
    } else {
      ASSERT_EQ(run_transaction(at, c.phase == Phase::Checkpoint).status, 128 + SIGKILL)
          << "call " << at << " of " << last;
    }
    const std::string s = check_after_kill(at);
    whole += s[0] == 'W';
    absent += s[0] == 'A';
  }
  if (c.phase == Phase::WriteBack) {
    // Killed before the journal was complete, the transaction is absent;
    // after, it is whole.
    EXPECT_GT(absent, 0);
    EXPECT_GT(whole, 0);
  } else {
    // Committed before the kill: whole.
    EXPECT_EQ(absent, 0);
  }
}

// Past Berkeley DB's cache: pages leave it before the end of the transaction.
const Tx PAST_THE_CACHE{Tx::Kind::Adds, 6000, 1};
const Tx LARGE_JOURNAL{Tx::Kind::Adds, 12000, 1};
// Half of the file deleted: Berkeley DB truncates the data file and its key
// file.
const Tx FREED_PAGES{Tx::Kind::Deletes, 3000, 1};

INSTANTIATE_TEST_SUITE_P(Files, KilledWriteBack,
                         ::testing::Values(SweepCase{"Small", SMALL, Phase::WriteBack, 1},
                                           SweepCase{"TwoFiles", TWO_FILES, Phase::WriteBack, 1},
                                           SweepCase{"PastTheCache", PAST_THE_CACHE, Phase::WriteBack, 5},
                                           SweepCase{"FreedPages", FREED_PAGES, Phase::WriteBack, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Checkpoint, KilledWriteBack,
                         ::testing::Values(SweepCase{"Small", SMALL, Phase::Checkpoint, 1},
                                           SweepCase{"TwoFiles", TWO_FILES, Phase::Checkpoint, 1},
                                           SweepCase{"PastTheCache", PAST_THE_CACHE, Phase::Checkpoint, 1},
                                           SweepCase{"FreedPages", FREED_PAGES, Phase::Checkpoint, 1},
                                           // A journal past the size at which a checkpoint cuts it back.
                                           SweepCase{"LargeJournal", LARGE_JOURNAL, Phase::Checkpoint, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Recovery, KilledWriteBack,
                         ::testing::Values(SweepCase{"Small", SMALL, Phase::Recovery, 1},
                                           SweepCase{"TwoFiles", TWO_FILES, Phase::Recovery, 1},
                                           SweepCase{"PastTheCache", PAST_THE_CACHE, Phase::Recovery, 5},
                                           SweepCase{"FreedPages", FREED_PAGES, Phase::Recovery, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The freed pages are given back through the journal, not straight away.
TEST_F(JournalTest, ATransactionOfDeletesTruncatesThroughTheJournal) {
  load(FREED_PAGES);
  const std::string path = data + "CUST.dat";
  const auto before = std::filesystem::file_size(path);
  const Ended e = session([&](long& report) {
    start_in(FREED_PAGES);
    if (changes(FREED_PAGES) != 0) return 3;
    // Still the size it had, in the middle of the transaction.
    if (std::filesystem::file_size(path) != before) return 5;
    calls::record(data);
    const bool ok = fileio::end_transaction();
    long truncations = 0;
    for (const calls::Call& c : calls::stop_recording())
      truncations += c.name == "ftruncate" && (c.path == path || c.path == path + ".1");
    report = truncations;
    return ok ? 0 : 4;
  });
  ASSERT_EQ(e.status, 0);
  EXPECT_GT(e.report, 0) << "no truncation of the data file or its key file";
  EXPECT_LT(std::filesystem::file_size(path), before);
  EXPECT_EQ(states(FREED_PAGES), "W");
}

// A transaction that never ends leaves every file as it was, byte for byte,
// however its process ends: the program's abend (the run unit stopped,
// libcob closing its files), SIGTERM (libcob's handler closes them too), or
// SIGKILL.
struct EndCase {
  const char* name;
  int status;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndedAfterMassDeletes : public JournalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedAfterMassDeletes, LeaveEveryRecordAndEveryByte) {
  load(FREED_PAGES);
  const std::string path = data + "CUST.dat";
  const std::string bytes = files_of(path);
  const std::string how = GetParam().name;
  const Ended e = session([&](long&) {
    start_in(FREED_PAGES);
    if (changes(FREED_PAGES) != 0) return 3;
    if (how == "Abend") cob_stop_run(7);
    ::raise(how == "Sigterm" ? SIGTERM : SIGKILL);
    return 4;
  });
  EXPECT_EQ(e.status, GetParam().status);
  EXPECT_TRUE(files_of(path) == bytes) << "the data file or its key file changed";
  EXPECT_EQ(std::filesystem::file_size(path), bytes_of(path).size());
  EXPECT_EQ(states(FREED_PAGES), "A");
  EXPECT_FALSE(file_journal::pending(path));
}

INSTANTIATE_TEST_SUITE_P(Files, EndedAfterMassDeletes,
                         ::testing::Values(EndCase{"Abend", 7},
                                           // libcob's handler exits with the signal's number.
                                           EndCase{"Sigterm", SIGTERM}, EndCase{"Sigkill", 128 + SIGKILL}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write-back that fails: before its journal is complete and synced,
// nothing of the transaction is kept, no byte of the files changes, and the
// end of the transaction says so; once it is (here the first write into a
// file fails, after the journal's write and sync), the transaction stands
// and the next use of the file, in the same session, writes it whole.
struct FailCase {
  const char* name;
  const char* call;  // the call that fails, on the file whose path ends with `path`
  const char* path;
  bool committed;
  uint64_t size = 0;  // only writes of this many bytes (0: any)
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailedWriteBack : public JournalTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedWriteBack, IsKeptWholeOrNotAtAll) {
  const Tx tx{Tx::Kind::Adds, 40, 1};
  load(tx);
  const std::string path = data + "CUST.dat";
  const std::string bytes = files_of(path);
  const Ended e = session([&](long&) {
    start_in(tx);
    if (changes(tx) != 0) return 3;
    calls::Arm a{calls::Act::Fail, 1, {GetParam().call}, GetParam().path};
    a.size = GetParam().size;
    calls::arm(a);
    const bool ended = fileio::end_transaction();
    calls::disarm();
    if (ended != GetParam().committed) return 4;
    if (!GetParam().committed && files_of(path) != bytes) return 5;
    if (take(tx) != 0) return 6;
    return fileio::end_transaction() ? 0 : 7;
  });
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(states(tx), GetParam().committed ? "W" : "A");
  if (!GetParam().committed) {
    EXPECT_TRUE(files_of(path) == bytes) << "a byte of the files changed";
  }
  EXPECT_FALSE(file_journal::pending(path));
}

INSTANTIATE_TEST_SUITE_P(Files, FailedWriteBack,
                         ::testing::Values(
                             // Berkeley DB's writes cannot be told apart from other files' without
                             // /proc/self/fd: they are refused, and the close fails.
                             FailCase{"ClosingTheFile", "readlink", "/CUST.dat", false},
                             FailCase{"WritingTheJournal", "pwritev", "/vantrell.journal", false},
                             // The header's slot that says where the appended records end (24 bytes).
                             FailCase{"WritingTheAppendedSlot", "pwrite", "/vantrell.journal", false, 24},
                             FailCase{"SyncingTheJournal", "fdatasync", "/vantrell.journal", false},
                             FailCase{"SyncingTheFolder", "fsync", "", false},
                             FailCase{"WritingTheDataFile", "pwrite", "/CUST.dat", true},
                             FailCase{"WritingTheKeyFile", "pwrite", "/CUST.dat.1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::conc_test
