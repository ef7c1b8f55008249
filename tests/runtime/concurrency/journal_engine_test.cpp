// The journal as a storage engine: when a transaction counts as committed
// (the sync, never the append), what a failed commit leaves, what settling
// writes and in which order, a journal that starts over, is replaced, or
// cannot be read, a boot that cannot be told, several folders in one
// transaction, and commits of one folder that share one sync.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "tests/common/log_capture.hpp"
#include "tests/runtime/concurrency/journal_fixture.hpp"

namespace vantrell::conc_test {
namespace {

using vantrell::testing::LogCapture;
using Level = log::Level;

const calls::Arm JOURNAL_SYNC{calls::Act::Count, 1, {"fdatasync"}, "/vantrell.journal"};

// A record of the customer file with another name (for rewrites).
std::string renamed(int n, const std::string& name) {
  std::string rec = customer(n);
  rec.replace(12, name.size(), name);
  return rec;
}

long size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Makes this process (a forked session) see `id` as the boot id of the
// machine, as after a reboot: a mount namespace of its own with a file bind-
// mounted over the kernel's. False when that cannot be done.
bool see_boot_id(const std::string& dir, const std::string& id) {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string file = dir + "/boot_id." + std::to_string(::getpid());
  std::ofstream(file) << id;
  return ::mount(file.c_str(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) == 0;
}

class Engine : public JournalTest {
 public:
  std::string journal() const { return data + file_journal::JOURNAL_NAME; }

  // In a session: READ UPDATE of record n of `file`, then REWRITE as `rec`.
  int rewrite(const std::string& file, int n, const std::string& rec) {
    Buf k(key(n)), into(80);
    if (read(file, k, into, 80, {6}).code != 0) return 1;
    Buf f(file), from(rec);
    return call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}).code != 0 ? 1 : 0;
  }
  // In a session: arms a kill at the first write into the data folder's
  // files after the commit, then ends the transaction (which never returns).
  void die_after_commit(const std::string& folder = "", const std::string& file = "CUST") {
    calls::arm({calls::Act::Kill, 1, {"pwrite", "ftruncate"}, "", false, (folder.empty() ? data : folder) + file});
    fileio::end_transaction();
  }
  // T1 on CUST, then T2 on CUST2, both committed and left to write (their
  // sessions killed at their first write into a data file); a byte of T1's
  // pages then flipped.
  void two_records_the_first_damaged() {
    load(TWO_FILES);
    ASSERT_EQ(leave_pending(TWO_FILES, "CUST", 7001), 128 + SIGKILL);
    ASSERT_EQ(leave_pending(TWO_FILES, "CUST2", 7002), 128 + SIGKILL);
    std::string bytes = bytes_of(journal());
    bytes[64 + 56 + 200] ^= 0x20;
    std::ofstream(journal(), std::ios::binary | std::ios::trunc) << bytes;
  }
  // A session of `tx` that adds record n to `file` and dies after its
  // commit, at its first write into that file: its exit status.
  int leave_pending(const Tx& tx, const std::string& file, int n) {
    return session([&](long&) {
             start_in(tx);
             if (write(file, own_region(n)).code != 0) return 3;
             die_after_commit(data, file);
             return 4;
           })
        .status;
  }
  // A session that takes every file of `tx` after a reboot (another boot id):
  // its exit status (90: no reboot could be simulated).
  int take_in_another_boot(const Tx& tx, const std::string& id) {
    return session([&](long&) {
             if (!see_boot_id(dir, id)) return 90;
             start_in(tx);
             const int failures = take(tx);
             return fileio::end_transaction() && failures == 0 ? 0 : 3;
           })
        .status;
  }
  // In a session: says it has come this far (1 in `gate`), and waits for
  // the test's go (2).
  static void wait_for_go(std::atomic<int>* gate) {
    gate->store(1);
    while (gate->load() != 2) ::usleep(1000);  // waits for the test's go
  }
  // In a session: adds record n to `file` and ends the transaction.
  bool commit_record(const std::string& file, int n) {
    return write(file, own_region(n)).code == 0 && fileio::end_transaction();
  }
  // A session that commits record 7000 to CUST, then adds 7001 and ends its
  // transaction held at `at` (a pause at the call it names): its pid, once
  // it is held there.
  pid_t committer_held_at(calls::Arm at, std::atomic<int>* gate) {
    at.act = calls::Act::Pause;
    at.gate = gate;
    const pid_t pid = spawn([&, at] {
      start_in(SMALL);
      if (!commit_record("CUST", 7000) || write("CUST", own_region(7001)).code != 0) return 3;
      calls::arm(at);
      return fileio::end_transaction() ? 0 : 4;
    });
    EXPECT_TRUE(eventually([&] { return gate->load() == 1; }));
    return pid;
  }
  // In a session: 0 when a take of `file` finds record n (once it wrote
  // what the journal keeps for the file), else 5.
  int finds(const std::string& file, int n) {
    Buf k(key(n)), into(80);
    const int found = read(file, k, into, 80).code;
    fileio::end_transaction();
    return found == 0 ? 0 : 5;
  }
  // A long-lived session of TWO_FILES that commits record 7001 to CUST (and
  // so remembers a place in the journal), waits for the go, commits record
  // `then_commit` to CUST when not 0, and then looks for record n in CUST2:
  // its pid, once it waits.
  pid_t keeper_finding(std::atomic<int>* gate, int n, int then_commit = 0) {
    const pid_t pid = spawn([&, gate, n, then_commit] {
      start_in(TWO_FILES);
      if (!commit_record("CUST", 7001)) return 3;
      wait_for_go(gate);
      if (then_commit != 0 && !commit_record("CUST", then_commit)) return 4;
      return finds("CUST2", n);
    });
    EXPECT_TRUE(eventually([&] { return gate->load() == 1; }));
    return pid;
  }
  bool holds(const std::string& file, const std::string& rec) const {
    const std::vector<std::string> recs = read_both_ways(file);
    return std::find(recs.begin(), recs.end(), rec) != recs.end();
  }
};

// ---- The commit is the sync --------------------------------------------------

// A session killed after its append and before its sync leaves a record that
// reads back whole but may not be on the disk. The next take makes it durable
// (syncs the journal) before it writes a page of it, so a power loss then can
// never leave the files with a transaction the journal lost.
TEST_F(Engine, ASettleSyncsTheJournalBeforeWritingARecordNobodySynced) {
  load(SMALL);
  const Ended died = session([&](long&) {
    start_in(SMALL);
    if (changes(SMALL) != 0) return 3;
    // A fresh journal: its header's sync, then the commit's.
    calls::arm({calls::Act::Kill, 2, {"fdatasync"}, "/vantrell.journal"});
    fileio::end_transaction();
    return 4;
  });
  ASSERT_EQ(died.status, 128 + SIGKILL);
  ASSERT_EQ(states(SMALL), "A");
  ASSERT_TRUE(file_journal::pending(data + "CUST.dat"));
  const Ended e = session([&](long&) {
    start_in(SMALL);
    calls::record(dir);
    const int failures = take(SMALL);
    const std::vector<calls::Call> seen = calls::stop_recording();
    fileio::end_transaction();
    if (failures != 0) return 3;
    for (const calls::Call& c : seen) {
      if (c.name == "fdatasync" && c.path == journal()) return 0;
      if (c.path.rfind(data + "CUST", 0) == 0 && c.path.find(".lock") == std::string::npos &&
          (c.name == "pwrite" || c.name == "write" || c.name == "ftruncate"))
        return 4;
    }
    return 5;
  });
  EXPECT_EQ(e.status, 0) << "4: a page was written before the journal was synced; 5: nothing was settled";
  EXPECT_EQ(states(SMALL), "W");
}

// A commit whose sync fails voids its record, and syncs that: neither a take
// in this boot nor a settle after a reboot writes it.
TEST_F(Engine, ACommitWhoseSyncFailsLeavesNothingToWriteInThisBootOrTheNext) {
  load(SMALL);
  const std::string before = files_of(data + "CUST.dat");
  const Ended e = session([&](long&) {
    start_in(SMALL);
    if (changes(SMALL) != 0) return 3;
    // A fresh journal: its header's sync, then the commit's, which fails.
    calls::arm({calls::Act::Fail, 2, {"fdatasync"}, "/vantrell.journal"});
    calls::record(dir);
    const bool ended = fileio::end_transaction();
    const std::vector<calls::Call> seen = calls::stop_recording();
    calls::disarm();
    if (ended) return 4;
    // After the failed sync: a write into the journal (the void), then a sync
    // of it that went through.
    int syncs = 0;
    bool voided = false;
    for (const calls::Call& c : seen) {
      if (c.path != journal()) continue;
      if (c.name == "fdatasync" && ++syncs == 3 && voided) return 0;
      if (c.name == "pwrite" && syncs == 2) voided = true;
    }
    return 5;
  });
  ASSERT_EQ(e.status, 0) << "4: the transaction was reported committed; 5: the failed record was not voided durably";
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(files_of(data + "CUST.dat") == before) << "a take wrote the failed transaction";
  ASSERT_EQ(take_in_another_boot(SMALL, "5b1e0c3a-7d2f-4e61-9a0b-0123456789ab"), 0);
  EXPECT_TRUE(files_of(data + "CUST.dat") == before) << "a settle after a reboot wrote the failed transaction";
}

// An append that fails half way is cut off before the journal's lock goes:
// no record head of it is left for a later reader, the journal is as long as
// before it, and the next commit goes where it began.
TEST_F(Engine, AnAppendThatFailsHalfWayIsCutOff) {
  load(SMALL);
  const Ended e = session([&](long& report) {
    start_in(SMALL);
    if (!commit_record("CUST", 2000)) return 3;
    report = size_of(journal());
    if (changes(SMALL) != 0) return 4;
    calls::arm({calls::Act::Short, 1, {"pwritev"}, "/vantrell.journal"});
    const bool ended = fileio::end_transaction();
    calls::disarm();
    return ended ? 5 : 0;
  });
  ASSERT_EQ(e.status, 0) << "5: the transaction was reported committed";
  EXPECT_EQ(size_of(journal()), e.report) << "the failed append was left in the journal";
  EXPECT_EQ(bytes_of(journal()).find("VTJREC02", static_cast<size_t>(e.report)), std::string::npos);
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(holds(data + "CUST.dat", own_region(2000)));
  EXPECT_FALSE(holds(data + "CUST.dat", own_region(1000)));
}

// ---- What settling writes -----------------------------------------------------

// T1's mark fails (its pages are in the file, the journal says it still needs
// writing); T2, of the same session, rewrites the same record and is marked.
// The next take must not leave the record as T1 left it (T2's change of the
// file tells that T1 was written; without that, T2 is written again after
// it).
TEST_F(Engine, AFailedMarkNeverLetsASettleUndoANewerTransaction) {
  load(SMALL);
  const std::string t1 = renamed(2, "FIRST"), t2 = renamed(2, "SECOND");
  const Ended e = session([&](long&) {
    start_in(SMALL);
    if (rewrite("CUST", 2, t1) != 0) return 3;
    calls::Arm mark{calls::Act::Fail, 1, {"pwrite"}, "/vantrell.journal"};
    mark.size = 16;
    mark.min_offset = 64;  // a record's mark, not the header's slots
    calls::arm(mark);
    const bool first = fileio::end_transaction();
    const long failed = calls::counted();
    calls::disarm();
    if (!first || failed != 1) return 4;
    if (rewrite("CUST", 2, t2) != 0) return 5;
    return fileio::end_transaction() ? 0 : 6;
  });
  ASSERT_EQ(e.status, 0) << "4: the mark was not what failed";
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(verifies(data + "CUST.dat"));
  EXPECT_TRUE(holds(data + "CUST.dat", t2)) << "the settle left the file older than its newest transaction";
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

// A voided record (its commit's sync failed) followed by a committed one
// left to write: the take writes the committed one, and only it.
TEST_F(Engine, ASettleGoesOnPastAVoidedRecord) {
  load(SMALL);
  const Ended failed = session([&](long&) {
    start_in(SMALL);
    if (rewrite("CUST", 2, renamed(2, "FAILED")) != 0) return 3;
    // A fresh journal: its header's sync, then the commit's, which fails.
    calls::arm({calls::Act::Fail, 2, {"fdatasync"}, "/vantrell.journal"});
    return fileio::end_transaction() ? 4 : 0;
  });
  ASSERT_EQ(failed.status, 0) << "4: the transaction was reported committed";
  ASSERT_EQ(leave_pending(SMALL, "CUST", 7001), 128 + SIGKILL);
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(holds(data + "CUST.dat", own_region(7001))) << "the settle stopped at the voided record";
  EXPECT_FALSE(holds(data + "CUST.dat", renamed(2, "FAILED")));
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

// settle() writes only into data files its caller holds: with a record
// naming one it was not given, it asks for it and writes nothing.
TEST_F(Engine, ASettleAsksForTheFilesItWasNotGivenAndWritesNothing) {
  load(TWO_FILES);
  ASSERT_EQ(leave_pending(TWO_FILES, "CUST", 7001), 128 + SIGKILL);
  const std::string before = files_of(data + "CUST.dat");
  const std::string folder = data.substr(0, data.size() - 1);
  const file_journal::Settled s = file_journal::settle(folder, {data + "CUST2.dat"});
  EXPECT_TRUE(s.error.empty()) << s.error;
  EXPECT_EQ(s.more, std::vector<std::string>{data + "CUST.dat"});
  EXPECT_EQ(s.records, 0u);
  EXPECT_TRUE(files_of(data + "CUST.dat") == before) << "it wrote into a file it was not given";
  EXPECT_TRUE(file_journal::pending(data + "CUST.dat"));
}

// After a reboot every record that was marked in the boot before is written
// again, in journal order: the newest of two rewrites of one record wins.
TEST_F(Engine, RecordsMarkedInAnotherBootAreWrittenAgainInOrder) {
  load(SMALL);
  const std::string t1 = renamed(2, "FIRST"), t2 = renamed(2, "SECOND");
  const Ended e = session([&](long&) {
    start_in(SMALL);
    if (rewrite("CUST", 2, t1) != 0 || !fileio::end_transaction()) return 3;
    return rewrite("CUST", 2, t2) == 0 && fileio::end_transaction() ? 0 : 4;
  });
  ASSERT_EQ(e.status, 0);
  // What a power loss may leave: the journal synced, the data files as
  // before both transactions.
  const std::string kept = data + "../kept/";
  std::filesystem::create_directories(kept);
  std::filesystem::copy_file(journal(), kept + "journal");
  load(SMALL);
  std::filesystem::copy_file(kept + "journal", journal());
  ASSERT_EQ(take_in_another_boot(SMALL, "0f6c2d7e-3a41-4b58-8c9d-fedcba987654"), 0);
  EXPECT_TRUE(verifies(data + "CUST.dat"));
  EXPECT_TRUE(holds(data + "CUST.dat", t2)) << "the records were not written again, or not in order";
}

// A damaged committed record followed by a whole one: the damaged one is
// never written (it is said), the next one is.
TEST_F(Engine, ADamagedRecordFollowedByAnotherIsSkippedAndTheOtherWritten) {
  ASSERT_NO_FATAL_FAILURE(two_records_the_first_damaged());
  const Ended e = session([&](long&) {
    start_in(TWO_FILES);
    LogCapture logs(Level::Info);
    const int failures = take(TWO_FILES);
    const bool ended = fileio::end_transaction();
    if (failures != 0 || !ended) return 3;
    return logged(logs, Level::Error, "is damaged at offset 64") ? 0 : 4;
  });
  EXPECT_EQ(e.status, 0) << "4: the damage was not said";
  EXPECT_FALSE(holds(data + "CUST.dat", own_region(7001)));
  EXPECT_TRUE(holds(data + "CUST2.dat", own_region(7002)));
  EXPECT_TRUE(verifies(data + "CUST.dat"));
}

// A read that fails while telling a damaged record from a torn end is an
// error: the take fails, and the committed record after it is not lost.
TEST_F(Engine, AReadErrorAfterADamagedRecordFailsTheTakeInsteadOfEndingTheJournal) {
  ASSERT_NO_FATAL_FAILURE(two_records_the_first_damaged());
  // A fresh look reads the header, T1's head, T1 whole (which fails its
  // checksum), then the head after it: that fourth read fails.
  const Ended e = session([&](long&) {
    start_in(TWO_FILES);
    calls::arm({calls::Act::Fail, 4, {"pread"}, "/vantrell.journal"});
    Buf k(key(1)), into(80);
    const int code = read("CUST2", k, into, 80).code;
    calls::disarm();
    fileio::end_transaction();
    return code == -1 ? 0 : 3;
  });
  EXPECT_EQ(e.status, 0) << "3: the take went on as if the journal ended there";
  EXPECT_TRUE(file_journal::pending(data + "CUST2.dat"));
  EXPECT_EQ(next_session(TWO_FILES), 0);
  EXPECT_TRUE(holds(data + "CUST2.dat", own_region(7002)));
}

// needs_settling fails on a read error instead of saying there is nothing.
TEST_F(Engine, NeedsSettlingFailsOnAReadError) {
  load(SMALL);
  ASSERT_EQ(commit_then_die(SMALL).status, 128 + SIGKILL);
  const Ended e = session([&](long&) {
    calls::arm({calls::Act::Fail, 1, {"pread"}, "/vantrell.journal", true});
    const file_journal::Needs n = file_journal::needs_settling(data.substr(0, data.size() - 1));
    calls::disarm();
    return !n.error.empty() ? 0 : 3;
  });
  EXPECT_EQ(e.status, 0);
}

// ---- Starting over -------------------------------------------------------------

// A session remembers where the records it saw end, far into a journal. The
// journal is then cut back to its header without a new generation (what a
// start-over that was cut short used to leave), and grows past that place
// again. The session's next commit must not go inside another record, and
// its next take must find a record left to write at the end rather than
// start reading inside another one.
class RememberedPlace : public Engine, public ::testing::WithParamInterface<bool /*a take, not a commit*/> {};

TEST_P(RememberedPlace, IsNotTrustedAfterTheJournalWasCutBack) {
  const bool take = GetParam();
  load(SMALL);
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  const pid_t keeper = spawn([&] {
    start_in(SMALL);
    file_journal::set_checkpoint_limits(UINT32_MAX, UINT64_MAX);
    for (int n = 0; size_of(journal()) < (3 << 19); ++n)
      if (!commit_record("CUST", 2000 + n)) return 3;
    wait_for_go(gate);
    if (take) {
      Buf k(key(9999)), into(80);
      const int found = read("CUST", k, into, 80).code;
      fileio::end_transaction();
      return found == 0 ? 0 : 6;
    }
    if (write("CUST", own_region(9999)).code != 0) return 4;
    die_after_commit();
    return 5;
  });
  ASSERT_TRUE(eventually([&] { return gate->load() == 1; }));
  const long remembered = size_of(journal());
  ASSERT_EQ(::truncate(journal().c_str(), 64), 0);
  for (int round = 0; size_of(journal()) <= remembered + 4096; ++round)
    ASSERT_EQ(session([&](long&) {
                start_in(SMALL);
                file_journal::set_checkpoint_limits(UINT32_MAX, UINT64_MAX);
                for (int n = 0; n < 10; ++n)
                  if (write("CUST", own_region(4000 + round * 10 + n)).code != 0 || !fileio::end_transaction())
                    return 3;
                return 0;
              }).status,
              0);
  if (take) ASSERT_EQ(leave_pending(SMALL, "CUST", 9999), 128 + SIGKILL);
  gate->store(2);
  if (take) {
    EXPECT_EQ(reap(keeper), 0) << "6: the take read from a place inside another record and missed the pending one";
    return;
  }
  ASSERT_EQ(reap(keeper), 128 + SIGKILL);
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(verifies(data + "CUST.dat"));
  EXPECT_TRUE(holds(data + "CUST.dat", own_region(9999))) << "the last commit went where nobody finds it";
}

INSTANTIATE_TEST_SUITE_P(Journal, RememberedPlace, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Take" : "Commit"); });

// A checkpoint while a committer holds its file between its commit and its
// write (held there): the checkpoint may not start over past that record.
// The committer is then killed: the next take writes the record.
TEST_F(Engine, ACheckpointKeepsARecordWhoseCommitterStillHoldsItsFile) {
  load(SMALL);
  const std::string folder = data.substr(0, data.size() - 1);
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  // Held after its commit, at its first write into the file.
  const pid_t committer = committer_held_at({calls::Act::Pause, 1, {"pwrite", "ftruncate"}, "", false, data + "CUST"}, gate);
  EXPECT_NE(session([&](long&) { return file_journal::checkpoint(folder).empty() ? 0 : 1; }).status, 0)
      << "the journal started over";
  ::kill(committer, SIGKILL);
  ASSERT_EQ(reap(committer), 128 + SIGKILL);
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(holds(data + "CUST.dat", own_region(7001))) << "the committed record was dropped";
}

// A checkpoint whose last round (holding the journal's lock) finds a
// committer about to mark its record waits for that mark, and then starts
// the journal over: under steady load it would otherwise never do.
TEST_F(Engine, ACheckpointsLastRoundWaitsForACommitterAboutToMark) {
  load(SMALL);
  const std::string folder = data.substr(0, data.size() - 1);
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  // Held at its mark: a record's mark, not the header's slots.
  calls::Arm mark{calls::Act::Pause, 1, {"pwrite"}, "/vantrell.journal"};
  mark.size = 16;
  mark.min_offset = 64;
  const pid_t committer = committer_held_at(mark, gate);
  struct stat js {};
  ASSERT_EQ(::stat(journal().c_str(), &js), 0);
  const pid_t checkpointer = spawn([&] { return file_journal::checkpoint(folder).empty() ? 0 : 1; });
  // Its earlier rounds leave the lock alone while a record is pending: holding
  // it, the checkpoint is in its last round.
  const std::string held = std::to_string(checkpointer) + " ";
  const std::string inode = ":" + std::to_string(js.st_ino) + " ";
  const bool last_round = eventually([&] {
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line))
      if (line.find("FLOCK") != std::string::npos && line.find("WRITE") != std::string::npos &&
          line.find(" " + held) != std::string::npos && line.find(inode) != std::string::npos &&
          line.find("->") == std::string::npos)
        return true;
    return ::waitpid(checkpointer, nullptr, WNOHANG) != 0;
  });
  gate->store(2);
  EXPECT_EQ(reap(committer), 0);
  ASSERT_TRUE(last_round);
  EXPECT_EQ(reap(checkpointer), 0) << "the checkpoint gave up instead of waiting for the mark";
  EXPECT_TRUE(holds(data + "CUST.dat", own_region(7001)));
}

// A checkpoint whose sync of a data file fails does not start the journal
// over (a power loss would lose what that file was to hold), and the host's
// settle that asked for it says so in an error record.
TEST_F(Engine, ACheckpointWhoseDataFileSyncFailsKeepsTheJournal) {
  load(SMALL);
  const std::string folder = data.substr(0, data.size() - 1);
  const Ended e = session([&](long&) {
    start_in(SMALL);
    if (!commit_record("CUST", 7001)) return 3;
    const std::string generation = bytes_of(journal()).substr(8, 8);
    LogCapture logs(Level::Info);
    calls::arm({calls::Act::Fail, 1, {"fdatasync"}, "", true, data + "CUST"});
    const std::string failed = file_locks::settle_folder(folder, true);
    calls::disarm();
    if (failed.empty()) return 4;
    if (bytes_of(journal()).substr(8, 8) != generation) return 5;
    return logged(logs, Level::Error, "Cannot sync the data files") ? 0 : 6;
  });
  EXPECT_EQ(e.status, 0) << "4: the settle said it checkpointed; 5: the journal started over; 6: no error record";
}

// A checkpoint that is due while a record still needs writing keeps it: the
// journal does not start over, and the record is written by the next take.
TEST_F(Engine, ACheckpointKeepsARecordThatStillNeedsWriting) {
  load(TWO_FILES);
  ASSERT_EQ(leave_pending(TWO_FILES, "CUST2", 7002), 128 + SIGKILL);
  // Another session commits on CUST with a checkpoint due at every commit.
  ASSERT_EQ(session([&](long&) {
              start_in(TWO_FILES);
              file_journal::set_checkpoint_limits(1, UINT64_MAX);
              for (int n = 0; n < 3; ++n)
                if (write("CUST", own_region(7100 + n)).code != 0 || !fileio::end_transaction()) return 3;
              return file_journal::checkpoint(data.substr(0, data.size() - 1)).empty() ? 4 : 0;
            }).status,
            0)
      << "4: the checkpoint started the journal over";
  EXPECT_TRUE(file_journal::pending(data + "CUST2.dat"));
  EXPECT_EQ(next_session(TWO_FILES), 0);
  EXPECT_TRUE(holds(data + "CUST2.dat", own_region(7002)));
}

// A checkpoint looks at the journal and syncs the files without its lock;
// meanwhile another session appends and commits a record, and dies before
// writing it into its file (or dies right after its append, before saying
// in the header's slot where the records now end). The checkpoint must not
// start the journal over past that record: the next take writes it.
struct AppendedMeanwhile {
  const char* name;
  calls::Arm death;  // where the other session dies (in the data folder)
};
void PrintTo(const AppendedMeanwhile& c, std::ostream* os) { *os << c.name; }

class CheckpointMeanwhile : public Engine, public ::testing::WithParamInterface<AppendedMeanwhile> {};

TEST_P(CheckpointMeanwhile, NeverStartsOverPastARecordAppendedAfterItsLook) {
  load(SMALL);
  const std::string folder = data.substr(0, data.size() - 1);
  ASSERT_EQ(session([&](long&) {
              start_in(SMALL);
              return commit_record("CUST", 2000) ? 0 : 3;
            }).status,
            0);
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  // Held at its first sync of a data file: its look is done.
  const pid_t checkpointer = spawn([&] {
    calls::Arm a{calls::Act::Pause, 1, {"fdatasync"}, "", false, data + "CUST"};
    a.gate = gate;
    calls::arm(a);
    (void)file_journal::checkpoint(folder);
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return gate->load() == 1; }));
  const Ended died = session([&](long&) {
    start_in(SMALL);
    if (write("CUST", own_region(9999)).code != 0) return 3;
    calls::Arm death = GetParam().death;
    death.prefix = death.prefix.empty() ? data : data + death.prefix;
    calls::arm(death);
    fileio::end_transaction();
    return 4;
  });
  ASSERT_EQ(died.status, 128 + SIGKILL);
  gate->store(2);
  ASSERT_EQ(reap(checkpointer), 0);
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(holds(data + "CUST.dat", own_region(9999))) << "the checkpoint dropped the record";
}

calls::Arm appended_slot_write() {
  calls::Arm a{calls::Act::Kill, 1, {"pwrite"}, "/vantrell.journal"};
  a.size = 24;
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Journal, CheckpointMeanwhile,
    ::testing::Values(AppendedMeanwhile{"CommittedThenDiedBeforeWritingIt",
                                        calls::Arm{calls::Act::Kill, 1, {"pwrite", "ftruncate"}, "", false, "CUST"}},
                      AppendedMeanwhile{"DiedBeforeItsSlotSaidSo", appended_slot_write()}),
    [](const auto& info) { return std::string(info.param.name); });

// A new journal whose header a power loss tore before it was synced (short,
// or its bytes half old, half new) never held a record: it is started
// afresh without telling anyone to check the data. A damaged header with
// records after it that cannot be read is said.
struct TornHeader {
  const char* name;
  bool records_after;  // a committed record after it, whose head is damaged too
  size_t keep;         // bytes of a header kept (the rest garbled)
  size_t size;         // of the journal then
  bool alarm;
};
void PrintTo(const TornHeader& c, std::ostream* os) { *os << c.name; }

class TornNewHeader : public Engine, public ::testing::WithParamInterface<TornHeader> {};

TEST_P(TornNewHeader, IsSaidOnlyWhenItKeptRecords) {
  load(SMALL);
  if (GetParam().records_after) {
    ASSERT_EQ(commit_then_die(SMALL).status, 128 + SIGKILL);
  } else {
    ASSERT_EQ(session([&](long&) {
                start_in(SMALL);
                return commit_record("CUST", 2000) && file_journal::checkpoint(data.substr(0, data.size() - 1)).empty()
                           ? 0
                           : 3;
              }).status,
              0);
  }
  std::string bytes = bytes_of(journal());
  if (GetParam().records_after) {
    bytes[3] ^= 0x20;
    bytes[64 + 30] ^= 0x20;
  } else {
    // A short header, or one whose first bytes are new and the rest old.
    bytes.resize(GetParam().size);
    for (size_t i = GetParam().keep; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x5a);
  }
  std::ofstream(journal(), std::ios::binary | std::ios::trunc) << bytes;
  const Ended e = session([&](long&) {
    start_in(SMALL);
    LogCapture logs(Level::Info);
    if (!commit_record("CUST", 2001)) return 3;
    const bool said = logged(logs, Level::Error, "may be inconsistent");
    return said == GetParam().alarm ? 0 : 4;
  });
  EXPECT_EQ(e.status, 0) << (GetParam().alarm ? "4: the damage was not said" : "4: a false alarm");
  EXPECT_TRUE(holds(data + "CUST.dat", own_region(2001)));
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

INSTANTIATE_TEST_SUITE_P(Journal, TornNewHeader,
                         ::testing::Values(TornHeader{"Short", false, 12, 12, false},
                                           TornHeader{"HalfWritten", false, 10, 64, false},
                                           TornHeader{"WithARecordAfterIt", true, 0, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A checkpoint syncs every data and key file the journal names, then writes
// and syncs the new generation's header, and only then cuts the file back.
TEST_F(Engine, ACheckpointSyncsEveryFileThenItsHeaderBeforeCuttingBack) {
  load(TWO_FILES);
  const Ended e = session([&](long&) {
    start_in(TWO_FILES);
    file_journal::set_checkpoint_limits(UINT32_MAX, UINT64_MAX);
    for (int n = 0; size_of(journal()) < (3 << 19); ++n)
      if (write(n % 2 == 0 ? "CUST" : "CUST2", own_region(2000 + n)).code != 0 || !fileio::end_transaction())
        return 3;
    calls::record(dir);
    const std::string failed = file_journal::checkpoint(data.substr(0, data.size() - 1));
    const std::vector<calls::Call> seen = calls::stop_recording();
    if (!failed.empty()) return 4;
    std::set<std::string> synced;
    size_t header = SIZE_MAX, header_synced = SIZE_MAX, cut = SIZE_MAX;
    for (size_t i = 0; i < seen.size(); ++i) {
      const calls::Call& c = seen[i];
      if (c.name == "fdatasync" && c.path != journal() && header == SIZE_MAX) synced.insert(c.path);
      if (c.path != journal()) continue;
      if (c.name == "pwrite" && header == SIZE_MAX) header = i;
      if (c.name == "fdatasync" && header != SIZE_MAX && header_synced == SIZE_MAX) header_synced = i;
      if (c.name == "ftruncate") cut = i;
    }
    for (const char* f : {"CUST.dat", "CUST.dat.1", "CUST2.dat", "CUST2.dat.1"})
      if (synced.count(data + f) == 0) return 5;
    if (header == SIZE_MAX || header_synced == SIZE_MAX) return 6;
    if (cut == SIZE_MAX || cut < header_synced) return 7;
    return size_of(journal()) == 64 ? 0 : 8;
  });
  EXPECT_EQ(e.status, 0) << "5: a file was not synced first; 6: no synced header; 7: cut back before the header; "
                            "8: not cut back";
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

// A journal that started over keeps its earlier generation's records in
// place until they are overwritten (it is cut back only past 1 MiB). After a
// batch job changed the files, a reboot must not take those records for the
// new generation's and write them again over the job's work.
TEST_F(Engine, RecordsOfAnEarlierGenerationAreNeverWrittenAgain) {
  load(SMALL);
  const std::string folder = data.substr(0, data.size() - 1);
  const Ended e = session([&](long&) {
    start_in(SMALL);
    if (rewrite("CUST", 2, renamed(2, "FIRST")) != 0 || !fileio::end_transaction()) return 3;
    return file_journal::checkpoint(folder).empty() ? 0 : 4;
  });
  ASSERT_EQ(e.status, 0) << "4: the journal did not start over";
  ASSERT_NE(bytes_of(journal()).find("VTJREC02", 64), std::string::npos) << "the old record is not in place";
  // The batch job: the files as they were made, the journal kept.
  const std::string kept = bytes_of(journal());
  load(SMALL);
  std::ofstream(journal(), std::ios::binary | std::ios::trunc) << kept;
  const std::string batch = files_of(data + "CUST.dat");
  ASSERT_EQ(take_in_another_boot(SMALL, "3c2b1a09-8f7e-4d6c-9b5a-493827160514"), 0);
  EXPECT_TRUE(files_of(data + "CUST.dat") == batch) << "a record of the earlier generation was written again";
}

// A long-lived session's remembered place stops at a record that needs
// writing, even when its own commits follow that record: its next take of
// that record's file still finds it, and writes it first.
TEST_F(Engine, ARememberedPlaceNeverPassesARecordThatNeedsWriting) {
  load(TWO_FILES);
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  // CUST2 holds the other session's record once the keeper's take settled it.
  const pid_t keeper = keeper_finding(gate, 7002, 7003);
  ASSERT_EQ(leave_pending(TWO_FILES, "CUST2", 7002), 128 + SIGKILL);
  gate->store(2);
  EXPECT_EQ(reap(keeper), 0) << "5: the take did not write the pending record";
}

// A look reads the record heads after its place in pieces of the journal:
// a record that needs writing far past the first piece, behind many records
// that do not, is found (and written) by a take, both by a process that looks
// from the start and by one that resumes at a place it remembers.
TEST_F(Engine, ARecordThatNeedsWritingFarIntoTheJournalIsFound) {
  load(TWO_FILES);
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  const pid_t keeper = keeper_finding(gate, 7003);
  const Ended many = session([&](long&) {
    file_journal::set_checkpoint_limits(100000, 1u << 30);
    start_in(TWO_FILES);
    for (int n = 7100; n < 7160; ++n)
      if (!commit_record("CUST", n)) return 3;
    return 0;
  });
  ASSERT_EQ(many.status, 0);
  ASSERT_GT(size_of(journal()), 4 * 65536) << "the journal is too short to need several pieces";
  ASSERT_EQ(leave_pending(TWO_FILES, "CUST2", 7002), 128 + SIGKILL);
  const Ended fresh = session([&](long&) {
    start_in(TWO_FILES);
    return finds("CUST2", 7002);
  });
  EXPECT_EQ(fresh.status, 0) << "5: the take looking from the start did not write the pending record";
  ASSERT_EQ(leave_pending(TWO_FILES, "CUST2", 7003), 128 + SIGKILL);
  gate->store(2);
  EXPECT_EQ(reap(keeper), 0) << "5: the take from a remembered place did not write the pending record";
}

// A header damaged after its records were committed: the records are still
// read (their generation is in them) and written.
TEST_F(Engine, ADamagedHeaderStillHasItsRecordsWritten) {
  load(SMALL);
  ASSERT_EQ(commit_then_die(SMALL).status, 128 + SIGKILL);
  std::string bytes = bytes_of(journal());
  bytes[3] ^= 0x20;
  std::ofstream(journal(), std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_EQ(states(SMALL), "W");
}

// A long-lived session looks at the journal from where it left off; the
// records it skipped still count towards the checkpoint.
TEST_F(Engine, TheCheckpointCountsTheRecordsALookSkipped) {
  load(SMALL);
  const Ended e = session([&](long& report) {
    start_in(SMALL);
    file_journal::set_checkpoint_limits(8, UINT64_MAX);
    auto generation = [&] {
      const std::string head = bytes_of(journal()).substr(0, 16);
      uint64_t g = 0;
      for (int i = 15; i >= 8; --i) g = (g << 8) | static_cast<unsigned char>(head[static_cast<size_t>(i)]);
      return g;
    };
    if (!commit_record("CUST", 2000)) return 3;
    const uint64_t first = generation();
    for (int n = 1; n < 40; ++n)
      if (write("CUST", own_region(2000 + n)).code != 0 || !fileio::end_transaction()) return 4;
    report = static_cast<long>(generation() - first);
    return 0;
  });
  ASSERT_EQ(e.status, 0);
  EXPECT_GE(e.report, 4) << "the journal did not start over every 8 records";
}

// ---- The journal a process writes is the one its path names --------------------

struct Replacement {
  const char* name;
  void (*replace)(const std::string& journal);
};
void PrintTo(const Replacement& r, std::ostream* os) { *os << r.name; }

class ReplacedJournal : public Engine, public ::testing::WithParamInterface<Replacement> {};

// A session has the journal open; the journal is replaced or renamed away;
// the session's next commit goes to the journal the path names now, where
// the next take finds it.
TEST_P(ReplacedJournal, GetsTheNextCommitWhereItsPathIsNow) {
  load(SMALL);
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  const pid_t keeper = spawn([&] {
    start_in(SMALL);
    if (!commit_record("CUST", 2000)) return 3;
    wait_for_go(gate);
    if (write("CUST", own_region(9999)).code != 0) return 4;
    die_after_commit();
    return 5;
  });
  ASSERT_TRUE(eventually([&] { return gate->load() == 1; }));
  GetParam().replace(journal());
  gate->store(2);
  ASSERT_EQ(reap(keeper), 128 + SIGKILL);
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(verifies(data + "CUST.dat"));
  EXPECT_TRUE(holds(data + "CUST.dat", own_region(9999))) << "the commit went to a journal nobody reads";
}

INSTANTIATE_TEST_SUITE_P(
    Journal, ReplacedJournal,
    ::testing::Values(Replacement{"FolderMovedAndCopiedBack",
                                  [](const std::string& j) {
                                    const std::string folder = j.substr(0, j.rfind('/'));
                                    std::filesystem::rename(folder, folder + ".moved");
                                    int st = -1;
                                    run_program({"/bin/cp", "-a", folder + ".moved", folder}, &st);
                                    ASSERT_EQ(st, 0);
                                  }},
                      Replacement{"RenamedAway", [](const std::string& j) { std::filesystem::rename(j, j + ".old"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal copied (cp -p) between a commit and its mark, while sessions run,
// and later moved back over the journal (what rsync and restore tools do):
// the copy holds that record unmarked, older than transactions committed
// since on the same record. Taking the file must not write it again over
// them; nor may a checkpoint stall on it.
TEST_F(Engine, AJournalPutBackFromACopyNeverUndoesNewerTransactions) {
  load(SMALL);
  const std::string folder = data.substr(0, data.size() - 1);
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  const pid_t first = spawn([&] {
    start_in(SMALL);
    if (rewrite("CUST", 2, renamed(2, "FIRST")) != 0) return 3;
    // Held after its commit, before its first write into the files.
    calls::Arm a{calls::Act::Pause, 1, {"pwrite", "ftruncate"}, "", false, data + "CUST"};
    a.gate = gate;
    calls::arm(a);
    return fileio::end_transaction() ? 0 : 4;
  });
  ASSERT_TRUE(eventually([&] { return gate->load() == 1; }));
  int st = -1;
  run_program({"/bin/cp", "-p", journal(), dir + "/journal.copy"}, &st);
  ASSERT_EQ(st, 0);
  gate->store(2);
  ASSERT_EQ(reap(first), 0);
  ASSERT_EQ(session([&](long&) {
              start_in(SMALL);
              return rewrite("CUST", 2, renamed(2, "SECOND")) == 0 && fileio::end_transaction() ? 0 : 3;
            }).status,
            0);
  std::filesystem::rename(dir + "/journal.copy", journal());
  EXPECT_EQ(next_session(SMALL), 0);
  EXPECT_TRUE(holds(data + "CUST.dat", renamed(2, "SECOND"))) << "the copy's record was written over a newer one";
  EXPECT_TRUE(verifies(data + "CUST.dat"));
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
  EXPECT_EQ(file_journal::checkpoint(folder), "");
}

// The same for the side file: a session whose side file was replaced raises
// the change counter of the one the path names now.
TEST_F(Engine, ASideFileReplacedWhileASessionRunsGetsItsCounter) {
  load(SMALL);
  const std::string side = data + "CUST.dat.lock";
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  const pid_t keeper = spawn([&] {
    start_in(SMALL);
    if (!commit_record("CUST", 2000)) return 3;
    wait_for_go(gate);
    return commit_record("CUST", 2001) ? 0 : 4;
  });
  ASSERT_TRUE(eventually([&] { return gate->load() == 1; }));
  const std::string counter_before = bytes_of(side);
  // Still linked elsewhere (a folder moved away and copied back does that).
  std::filesystem::create_hard_link(side, dir + "/side.kept");
  std::filesystem::copy_file(side, side + ".new");
  std::filesystem::rename(side + ".new", side);
  gate->store(2);
  ASSERT_EQ(reap(keeper), 0);
  EXPECT_NE(bytes_of(side), counter_before) << "the counter was raised in a side file nobody else opens";
}

// ---- A boot that cannot be told ------------------------------------------------

// Without a readable boot id no mark can be trusted: the write-back is
// refused with an error record, and the files stay as they were.
TEST_F(Engine, ABootIdThatCannotBeReadRefusesTheWriteBack) {
  load(SMALL);
  const std::string before = files_of(data + "CUST.dat");
  const Ended e = session([&](long&) {
    if (!see_boot_id(dir, "")) return 90;
    start_in(SMALL);
    LogCapture logs(Level::Info);
    if (changes(SMALL) != 0) return 3;
    if (fileio::end_transaction()) return 4;
    return logged(logs, Level::Error, "boot") ? 0 : 5;
  });
  ASSERT_NE(e.status, 90) << "no mount namespace for the test";
  EXPECT_EQ(e.status, 0) << "4: the write-back went through; 5: no error record says why";
  EXPECT_TRUE(files_of(data + "CUST.dat") == before);
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
}

// ---- Several folders -----------------------------------------------------------

// A transaction over two folders: CUST in the data folder, CUST2 in its
// folder "sub". Each folder's journal holds a record already, so that the
// transaction's calls are its own.
class TwoFolders : public Engine {
 public:
  void SetUp() override {
    Engine::SetUp();
    sub = data + "sub/";
    std::filesystem::create_directories(sub);
    make_customers(data + "CUST.dat", 1, 5);
    make_customers(sub + "CUST2.dat", 1, 5);
    fct = {files_test::cust_entry(), files_test::region_entry(), files_test::cust_entry("CUST2", "sub/CUST2"),
           files_test::region_entry("CUST2REG", "CUST2")};
    ASSERT_EQ(session([&](long&) {
                open_both();
                return commit_record("CUST", 7000) && commit_record("CUST2", 7000) ? 0 : 3;
              }).status,
              0);
    first = files_of(data + "CUST.dat");
    second = files_of(sub + "CUST2.dat");
  }
  void open_both() { start(fct, config_for(data, vantrell_config::FileHandlerType::Bdb)); }
  // In a session: the transaction's changes, one record in each folder.
  bool change_both() { return write("CUST", own_region(7001)).code == 0 && write("CUST2", own_region(7002)).code == 0; }
  // A session that takes both files (CUST2 first), after a reboot when `boot`
  // is given: its exit status (90: no reboot could be simulated).
  int take_both(const std::string& boot = "") {
    return session([&](long&) {
             if (!boot.empty() && !see_boot_id(dir, boot)) return 90;
             open_both();
             Buf k1(key(1)), k2(key(1)), into(80);
             const bool read = this->read("CUST2", k2, into, 80).code == 0 && this->read("CUST", k1, into, 80).code == 0;
             return fileio::end_transaction() && read ? 0 : 3;
           })
        .status;
  }
  // "AA" when neither file holds the transaction, "WW" when both do.
  std::string held() const {
    return std::string(1, holds(data + "CUST.dat", own_region(7001)) ? 'W' : 'A') +
           (holds(sub + "CUST2.dat", own_region(7002)) ? 'W' : 'A');
  }
  std::string sub, first, second;
  std::vector<files_test::Entry> fct;
};

// A transaction over two folders whose commit fails at an append or a sync
// of either journal: no file of either folder changes, in this boot or after
// a reboot, nothing is left to settle, and both folders take commits after.
struct TwoFolderFailure {
  const char* name;
  const char* call;
  long at;  // the n-th such call on a journal, in the transaction
};
void PrintTo(const TwoFolderFailure& c, std::ostream* os) { *os << c.name; }

class TwoFolderCommitThatFails : public TwoFolders, public ::testing::WithParamInterface<TwoFolderFailure> {};

TEST_P(TwoFolderCommitThatFails, CommitsNothingAnywhere) {
  const Ended e = session([&](long&) {
    open_both();
    if (!change_both()) return 3;
    calls::arm({calls::Act::Fail, GetParam().at, {GetParam().call}, "/vantrell.journal"});
    return fileio::end_transaction() ? 4 : 0;
  });
  ASSERT_EQ(e.status, 0) << "4: the transaction was reported committed";
  EXPECT_TRUE(files_of(data + "CUST.dat") == first) << "the first folder's files were written";
  EXPECT_TRUE(files_of(sub + "CUST2.dat") == second) << "the second folder's files were written";
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
  EXPECT_FALSE(file_journal::pending(sub + "CUST2.dat"));
  ASSERT_EQ(take_both("9a8b7c6d-5e4f-4a3b-8c2d-1e0f2a3b4c5d"), 0);
  EXPECT_EQ(held(), "AA") << "a reboot wrote a part of it";
  EXPECT_EQ(session([&](long&) {
              open_both();
              return change_both() && fileio::end_transaction() ? 0 : 3;
            }).status,
            0);
  EXPECT_EQ(held(), "WW");
}

INSTANTIATE_TEST_SUITE_P(Journal, TwoFolderCommitThatFails,
                         ::testing::Values(TwoFolderFailure{"FirstAppend", "pwritev", 1},
                                           TwoFolderFailure{"SecondAppend", "pwritev", 2},
                                           TwoFolderFailure{"FirstSync", "fdatasync", 1},
                                           TwoFolderFailure{"SecondSync", "fdatasync", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session killed between the two folders' appends, or a power loss between
// their syncs (the journal not yet synced loses its record): the transaction
// never committed, and comes back in neither folder.
TEST_F(TwoFolders, ASessionKilledBetweenTheTwoAppendsLeavesNothing) {
  const Ended e = session([&](long&) {
    open_both();
    if (!change_both()) return 3;
    calls::arm({calls::Act::Kill, 2, {"pwritev"}, "/vantrell.journal"});
    fileio::end_transaction();
    return 4;
  });
  ASSERT_EQ(e.status, 128 + SIGKILL);
  ASSERT_EQ(take_both(), 0);
  EXPECT_EQ(held(), "AA");
  EXPECT_FALSE(file_journal::pending(data + "CUST.dat"));
  EXPECT_FALSE(file_journal::pending(sub + "CUST2.dat"));
}

TEST_F(TwoFolders, APowerLossBetweenTheTwoSyncsLeavesNothing) {
  const std::string trace_log = dir + "/trace";
  calls::trace(trace_log, data.substr(0, data.size() - 1));
  const Ended e = session([&](long&) {
    open_both();
    if (!change_both()) return 3;
    calls::arm({calls::Act::Kill, 2, {"fdatasync"}, "/vantrell.journal"});
    fileio::end_transaction();
    return 4;
  });
  calls::untrace();
  ASSERT_EQ(e.status, 128 + SIGKILL);
  // The journal whose last append no sync followed loses that record.
  std::map<std::string, std::pair<size_t, uint64_t>> last_append;  // journal -> (call, offset)
  std::map<std::string, size_t> last_sync;
  const std::vector<calls::Traced> trace = calls::read_trace(trace_log);
  for (size_t i = 0; i < trace.size(); ++i) {
    const calls::Traced& t = trace[i];
    if (t.path.size() < 16 || t.path.compare(t.path.size() - 16, 16, file_journal::JOURNAL_NAME) != 0) continue;
    if (t.name == "write" && t.bytes.size() > 64) last_append[t.path] = {i, t.offset};
    if (t.name == "sync") last_sync[t.path] = i;
  }
  int lost = 0;
  for (const auto& [journal, append] : last_append)
    if (last_sync.count(journal) == 0 || last_sync[journal] < append.first) {
      ASSERT_EQ(::truncate(journal.c_str(), static_cast<off_t>(append.second)), 0);
      ++lost;
    }
  ASSERT_EQ(lost, 1) << "the kill was not between the two syncs";
  ASSERT_EQ(take_both("7c6d5e4f-3a2b-4c1d-8e0f-9a8b7c6d5e4f"), 0);
  EXPECT_EQ(held(), "AA") << "one folder's part came back alone";
}

// A transaction over two folders committed, its session killed before it
// wrote a file: a take of the other folder's file writes that part (the
// deciding part is there), a checkpoint of the deciding folder meanwhile
// loses nothing, and both parts end written, also after a reboot.
TEST_F(TwoFolders, ACommittedTransactionIsWrittenInBothFolders) {
  const Ended e = session([&](long&) {
    open_both();
    if (!change_both()) return 3;
    calls::arm({calls::Act::Kill, 1, {"pwrite", "ftruncate"}, "", false, sub + "CUST2"});
    fileio::end_transaction();
    return 4;
  });
  ASSERT_EQ(e.status, 128 + SIGKILL);
  ASSERT_EQ(held(), "AA");
  ASSERT_EQ(session([&](long&) {
              open_both();
              Buf k(key(1)), into(80);
              const bool read = this->read("CUST2", k, into, 80).code == 0;
              if (!fileio::end_transaction() || !read) return 3;
              (void)file_journal::checkpoint(data.substr(0, data.size() - 1));
              return 0;
            }).status,
            0);
  EXPECT_EQ(held(), "AW");
  EXPECT_EQ(take_both(), 0);
  EXPECT_EQ(held(), "WW");
  EXPECT_EQ(take_both("1f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b"), 0);
  EXPECT_EQ(held(), "WW");
}

// ---- Group commit --------------------------------------------------------------

// Three sessions commit on three files of one folder. The first is held
// inside its sync; the other two append meanwhile (the journal's lock is not
// held across a sync) and wait for their turn. When the first goes on, one
// sync covers both of theirs: the first's when it succeeds, else one of
// their own (a failed sync covers nobody, and the first's commit fails).
// When the syncs of the other two fail as well, neither commits: the one
// that syncs first must not record its failed sync as covering the other.
struct Leader {
  const char* name;
  calls::Act act;  // at its sync
  bool commits;
  bool others_fail = false;  // the other two's first syncs fail
};
void PrintTo(const Leader& c, std::ostream* os) { *os << c.name; }

class GroupCommit : public Engine, public ::testing::WithParamInterface<Leader> {};

TEST_P(GroupCommit, CommitsOnFilesOfOneFolderAppendSideBySideAndShareASync) {
  std::filesystem::create_directories(data);
  for (const std::string name : {"CUST", "CUST2", "CUST3"}) make_customers(data + name + ".dat", 1, 5);
  std::vector<files_test::Entry> fct;
  for (const std::string name : {"CUST", "CUST2", "CUST3"}) {
    fct.push_back(files_test::cust_entry(name, name));
    fct.push_back(files_test::region_entry(name + "REG", name));
  }
  std::atomic<int>* gate = calls::shared_counter();
  ASSERT_NE(gate, nullptr);
  // The journal made, with a record, before.
  ASSERT_EQ(session([&](long&) {
              start(fct, config_for(data, vantrell_config::FileHandlerType::Bdb));
              return write("CUST", own_region(7000)).code == 0 && fileio::end_transaction() ? 0 : 3;
            }).status,
            0);
  struct stat js {};
  ASSERT_EQ(::stat(journal().c_str(), &js), 0);
  const std::string inode = ":" + std::to_string(js.st_ino) + " ";
  auto records = [&] {
    const std::string bytes = bytes_of(journal());
    size_t n = 0;
    for (size_t at = bytes.find("VTJREC02", 64); at != std::string::npos; at = bytes.find("VTJREC02", at + 1)) ++n;
    return n;
  };
  auto committer = [&](const std::string& name, int n, bool held) {
    return spawn([&, name, n, held] {
      start(fct, config_for(data, vantrell_config::FileHandlerType::Bdb));
      if (write(name, own_region(n)).code != 0) return 3;
      calls::Arm a = JOURNAL_SYNC;
      if (held) {
        a.act = GetParam().act;
        a.gate = gate;
      } else if (GetParam().others_fail) {
        a.act = calls::Act::Fail;
      }
      calls::arm(a);
      const bool ended = fileio::end_transaction();
      const long syncs = calls::counted();
      calls::disarm();
      if (held) return ended == GetParam().commits ? 0 : 4;
      return ended ? static_cast<int>(10 + syncs) : 4;
    });
  };
  const pid_t first = committer("CUST", 7001, true);
  ASSERT_TRUE(eventually([&] { return gate->load() == 1; }));
  const size_t held_with = records();
  const pid_t second = committer("CUST2", 7002, false);
  const pid_t third = committer("CUST3", 7003, false);
  // Both appended while the first is held in its sync...
  const bool appended = eventually([&] { return records() >= held_with + 2; });
  // ... and both wait for the turn to sync.
  const bool waiting = appended && eventually([&] {
    std::ifstream in("/proc/locks");
    std::string line;
    int waiters = 0;
    while (std::getline(in, line))
      if (line.find("->") != std::string::npos && line.find("OFDLCK") != std::string::npos &&
          line.find(inode) != std::string::npos)
        ++waiters;
    return waiters >= 2;
  });
  gate->store(2);
  EXPECT_EQ(reap(first), 0) << "4: the first commit's outcome is not its sync's";
  const int a = reap(second), b = reap(third);
  ASSERT_TRUE(appended) << "the others could not append while a sync was under way";
  ASSERT_TRUE(waiting);
  if (GetParam().others_fail) {
    EXPECT_EQ(a, 4) << "a commit counted as covered by a sync that failed";
    EXPECT_EQ(b, 4) << "a commit counted as covered by a sync that failed";
    return;
  }
  ASSERT_GE(a, 10);
  ASSERT_GE(b, 10);
  EXPECT_EQ((a - 10) + (b - 10), 1) << "the two waiting commits did not share one sync of their own";
  EXPECT_EQ(holds(data + "CUST.dat", own_region(7001)), GetParam().commits);
  EXPECT_TRUE(holds(data + "CUST2.dat", own_region(7002)));
  EXPECT_TRUE(holds(data + "CUST3.dat", own_region(7003)));
}

INSTANTIATE_TEST_SUITE_P(Journal, GroupCommit,
                         ::testing::Values(Leader{"TheFirstSyncCoversAll", calls::Act::Pause, true},
                                           Leader{"TheFirstSyncFails", calls::Act::PauseThenFail, false},
                                           Leader{"TheirSyncsFail", calls::Act::Pause, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::conc_test
