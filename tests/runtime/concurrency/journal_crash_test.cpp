// The states a power loss may leave a data folder in, each rebooted and
// checked. A workload of sessions runs with every call that changes a file of
// its folder traced, across all its processes (journal_calls.hpp: each
// write with its bytes, each truncation, creation, removal, rename and sync).
// After each traced call (a crash point) the states the disk may hold then
// are built from the trace: every file as of its last sync, the journal as of
// its last sync with the other files as written, the journal's last append
// torn at a sector and at a page boundary, and everything as written. Each
// distinct state is laid out in a folder, and a process that reads a new
// boot id (a mount namespace of its own, another id bound over the
// kernel's) settles it as the host does at its start, then a session takes
// every file. Independent COBOL readers and db5.3_verify then check each data
// file by both keys: the files of a transaction hold all of it or none of
// it, and all of it once its commit returned before the crash point.
//
// The test binary is also the rebooted process: "--reboot FOLDER FILES ID".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/runtime/concurrency/journal_fixture.hpp"

namespace vantrell::conc_test {
namespace {

// The files of a folder by name, with their bytes.
using State = std::map<std::string, std::string>;

const std::string JOURNAL = file_journal::JOURNAL_NAME;

// ---- What the disk may hold ---------------------------------------------------

// The folder, traced call after traced call: each file's bytes as written
// (what the page cache holds) and as of its last sync (what the disk surely
// holds), and the folder's entries as made and as of its last sync.
class Disk {
 public:
  // `initial`: the folder's files, all synced, as are their entries.
  Disk(std::string folder, const State& initial) : folder_(std::move(folder)) {
    for (const auto& [name, bytes] : initial) {
      names_[name] = files_.size();
      files_.push_back({bytes, bytes});
    }
    durable_ = names_;
  }

  // Follows one traced call; "" or why the states cannot follow it.
  std::string apply(const calls::Traced& t) {
    if (t.name == "note") return {};
    if (t.name == "unmodelled") return t.to + " on " + t.path;
    if (t.name == "syncall") {
      for (auto& f : files_) f.synced = f.written;
      durable_ = names_;
      append_.reset();
      grown_.clear();
      return {};
    }
    const std::string name = name_of(t.path);
    if (t.name == "syncdir") {
      if (t.path == folder_) durable_ = names_;
      return {};
    }
    if (t.name == "create") {
      names_[name] = files_.size();
      files_.push_back({});
      return {};
    }
    if (t.name == "unlink") {
      names_.erase(name);
      return {};
    }
    if (t.name == "rename") {
      const std::string to = name_of(t.to);
      const auto from = names_.find(name);
      if (from == names_.end()) return "a rename into the folder from outside it: " + t.path;
      if (to.find('/') == std::string::npos) names_[to] = from->second;
      names_.erase(from);
      return {};
    }
    const auto it = names_.find(name);
    if (it == names_.end()) return t.name + " of " + t.path + ", which the folder does not have";
    File& f = files_[it->second];
    const bool journal = name == JOURNAL;
    if (t.name == "write") {
      const uint64_t end = t.offset + t.bytes.size();
      if (journal) {
        // The append a power loss may tear: the last write since the
        // journal's last sync that grew it, or else its last write.
        const bool grew = end > f.written.size();
        if (!append_ || grew || !append_->grew) append_ = Append{t.offset, end, grew, f.written};
        if (grew) grown_.push_back(Append{t.offset, end, grew, f.written});
      }
      if (f.written.size() < end) f.written.resize(end, '\0');
      f.written.replace(t.offset, t.bytes.size(), t.bytes);
    } else if (t.name == "truncate") {
      f.written.resize(t.offset, '\0');
      if (journal) {
        append_.reset();
        grown_.clear();
      }
    } else if (t.name == "extend") {
      if (f.written.size() < t.offset) f.written.resize(t.offset, '\0');
    } else if (t.name == "sync") {
      f.synced = f.written;
      if (journal) {
        append_.reset();
        grown_.clear();
      }
    } else {
      return "a call the states do not follow: " + t.name;
    }
    return {};
  }

  // Everything as written.
  State written() const {
    State s;
    for (const auto& [name, i] : names_) s[name] = files_[i].written;
    return s;
  }
  // Every file as of its last sync, the folder's entries as of its last
  // sync (a file made since may be absent).
  State synced() const {
    State s;
    for (const auto& [name, i] : durable_) s[name] = files_[i].synced;
    return s;
  }
  // The journal as of its last sync, the rest as written.
  State journal_synced() const {
    State s = written();
    if (const auto it = names_.find(JOURNAL); it != names_.end()) s[JOURNAL] = files_[it->second].synced;
    return s;
  }
  // The bytes at which the journal's last unsynced append may be torn: the
  // first and the last 512-byte sector boundary inside it, and the first and
  // the last 4 KiB page boundary.
  std::vector<uint64_t> tear_points() const {
    std::set<uint64_t> at;
    if (!append_ || names_.count(JOURNAL) == 0) return {};
    for (const uint64_t unit : {512u, 4096u}) {
      const uint64_t first = (append_->from / unit + 1) * unit, last = (append_->to - 1) / unit * unit;
      if (first < append_->to) at.insert(first);
      if (last > append_->from) at.insert(last);
    }
    return {at.begin(), at.end()};
  }
  // Everything as written but the journal's last unsynced append, whose
  // bytes from `at` on are as they were before it.
  State torn(uint64_t at) const {
    State s = written();
    std::string& j = s[JOURNAL];
    const Append& a = *append_;
    for (uint64_t p = at; p < std::min<uint64_t>(a.to, a.before.size()) && p < j.size(); ++p) j[p] = a.before[p];
    if (a.grew) j.resize(std::max<uint64_t>(a.before.size(), at));
    return s;
  }

  // With group commit several appends may wait for one sync: the disk may
  // then have kept a later one whole and an earlier one only in part. The
  // appends that grew the journal since its last sync but the last, each
  // with the first sector boundary inside it.
  std::vector<std::pair<size_t, uint64_t>> earlier_tears() const {
    std::vector<std::pair<size_t, uint64_t>> out;
    for (size_t i = 0; i + 1 < grown_.size(); ++i) {
      const uint64_t at = (grown_[i].from / 512 + 1) * 512;
      if (at < grown_[i].to) out.emplace_back(i, at);
    }
    return out;
  }
  // Everything as written, but the bytes of the i-th of those appends from
  // `at` on as they were before it.
  State torn_earlier(size_t i, uint64_t at) const {
    State s = written();
    std::string& j = s[JOURNAL];
    const Append& a = grown_[i];
    for (uint64_t p = at; p < a.to && p < j.size(); ++p) j[p] = p < a.before.size() ? a.before[p] : '\0';
    return s;
  }

  // The name of a file of the folder; any other path as it is.
  std::string name_of(const std::string& path) const {
    if (path.size() > folder_.size() + 1 && path.compare(0, folder_.size(), folder_) == 0 && path[folder_.size()] == '/')
      return path.substr(folder_.size() + 1);
    return path;
  }

 private:
  struct File {
    std::string written, synced;
  };
  struct Append {
    uint64_t from = 0, to = 0;
    bool grew = false;
    std::string before;  // the journal's bytes before it
  };
  std::string folder_;
  std::vector<File> files_;
  std::map<std::string, size_t> names_, durable_;
  std::optional<Append> append_;
  std::vector<Append> grown_;  // the appends that grew the journal since its last sync
};

// Two independent hashes of a state's names and bytes: states with equal
// fingerprints are taken as the same state.
std::pair<uint64_t, uint64_t> fingerprint(const State& s) {
  uint64_t fnv = 1469598103934665603ull, h = 0;
  for (const auto& [name, bytes] : s) {
    for (const std::string_view part : {std::string_view(name), std::string_view("\0", 1), std::string_view(bytes)})
      for (const char ch : part) fnv = (fnv ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    h = (h * 1000003) ^ std::hash<std::string_view>{}(name);
    h = (h * 1000003) ^ std::hash<std::string_view>{}(bytes) ^ bytes.size();
  }
  return {fnv, h};
}

// ---- Rebooting a state -----------------------------------------------------------

// Exit statuses of the rebooted process.
constexpr int NO_REBOOT = 10;    // no mount namespace, or the boot id could not be bound
constexpr int SAME_BOOT = 11;    // it read another boot id than the one it was given
constexpr int UNSETTLED = 2;     // settling the folder failed
constexpr int UNTAKEN = 3;       // the session could not take every file
constexpr int STILL_PENDING = 4;  // the journal still asks for writing after both

std::string new_boot_id() {
  unsigned char b[16] = {};
  if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b))
    for (size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(std::rand());
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// The rebooted process (a fresh process: the runtime keeps the boot id it
// first read): settles the folder as the host does at its start, then a
// session takes every file, then nothing may be left to settle.
class Recovery : public JournalTest {
 public:
  void TestBody() override {}

  int run(const std::string& folder, int files, const std::string& boot_id) {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!(in >> id) || id != boot_id) return SAME_BOOT;
    // Its error records go to its output, the log the test reads.
    log::set_sink([](log::Level, std::string_view target, std::string_view message) {
      std::fprintf(stderr, "ERROR %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                   static_cast<int>(message.size()), message.data());
    });
    log::set_max_level(log::Level::Error);
    const std::string path = folder.substr(0, folder.size() - 1);
    if (const std::string e = file_locks::settle_folder(path, true); !e.empty()) {
      std::fprintf(stderr, "settle_folder: %s\n", e.c_str());
      return UNSETTLED;
    }
    const Tx tx{Tx::Kind::Adds, 0, files};
    const Ended taken = session([&](long&) {
      start_in(tx, folder);
      const int failures = take(tx);
      return fileio::end_transaction() && failures == 0 ? 0 : 1;
    });
    if (taken.status != 0) return UNTAKEN;
    const file_journal::Needs n = file_journal::needs_settling(path);
    return n.error.empty() && n.files.empty() ? 0 : STILL_PENDING;
  }
};

// Processes waiting for an open-file-description lock (the journal's turn to
// sync), as the kernel shows them.
int sync_waiters() {
  std::ifstream in("/proc/locks");
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.find("->") != std::string::npos && line.find("OFDLCK") != std::string::npos) ++n;
  return n;
}

// ---- The workloads -----------------------------------------------------------------

enum class Workload {
  Commit,                 // one session commits the transaction
  KilledThenTaken,        // killed between its journal append and the sync; another session takes the files
  KilledThenHostSettles,  // the same; the host settles the folder (and checkpoints)
  CheckpointCutBack,      // a journal past 1 MiB cut back by a checkpoint, then commits in the new generations
  GroupCommit,            // three sessions, a file each, commit side by side: one held after its sync while
                          // the other two append; one sync then covers both of theirs
};

struct CrashCase {
  const char* name;
  Tx tx;
  Workload workload;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// The kinds of state built at each crash point.
enum Kind { WRITTEN, SYNCED, JOURNAL_SYNCED, TORN, TORN_EARLIER, KINDS };
const char* const KIND_NAMES[KINDS] = {"everything as written", "every file as of its last sync",
                                       "the journal as of its last sync, the rest as written",
                                       "the journal's last append torn",
                                       "an earlier unsynced append torn, the later ones whole"};

struct Built {
  Kind kind;
  uint64_t torn_at;
  State state;
  std::string name() const {
    return KIND_NAMES[kind] + (kind == TORN || kind == TORN_EARLIER ? " at byte " + std::to_string(torn_at) : std::string());
  }
};

// The states a power loss at this point may leave.
std::vector<Built> states_at(const Disk& disk) {
  std::vector<Built> out{{WRITTEN, 0, disk.written()},
                         {SYNCED, 0, disk.synced()},
                         {JOURNAL_SYNCED, 0, disk.journal_synced()}};
  for (const uint64_t at : disk.tear_points()) out.push_back({TORN, at, disk.torn(at)});
  for (const auto& [i, at] : disk.earlier_tears()) out.push_back({TORN_EARLIER, at, disk.torn_earlier(i, at)});
  return out;
}

// A traced call, for the report.
std::string describe(const calls::Traced& t, const Disk& disk, const std::string& role) {
  std::string d = t.name + " " + disk.name_of(t.path);
  if (t.name == "write") d += " at " + std::to_string(t.offset) + " (" + std::to_string(t.bytes.size()) + " bytes)";
  if (t.name == "truncate" || t.name == "extend") d += " to " + std::to_string(t.offset);
  if (t.name == "rename") d += " to " + disk.name_of(t.to);
  if (t.name == "syncdir") d = "sync of the folder";
  if (t.name == "note") d = "the note '" + t.path + "'";
  return d + " by " + role;
}

// Under AddressSanitizer everything runs several times slower: there only
// every third crash point is checked, with the last one and every one right
// after a write to the journal (where its appends may be torn); every one in
// the normal build.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t STRIDE = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t STRIDE = 3;
#else
constexpr size_t STRIDE = 1;
#endif
#else
constexpr size_t STRIDE = 1;
#endif

// What a rebooted state held.
struct Checked {
  int status = 0;           // of the rebooted process
  std::vector<int> stages;  // per data file: the stage it holds, -1 torn, -2 failing db5.3_verify
  std::string why;
  // It logged that the data may be inconsistent: no state a power loss
  // leaves calls for that.
  bool alarm = false;
};

class CrashStates : public JournalTest, public ::testing::WithParamInterface<CrashCase> {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    folder = data.substr(0, data.size() - 1);
    trace_log = dir + "/trace";
    state_dir = dir + "/state/";
  }

  const Tx& tx() const { return GetParam().tx; }

  // Syncs every file of the data folder and the folder itself; their bytes.
  State synced_snapshot() const {
    State s;
    for (const auto& e : std::filesystem::directory_iterator(data)) {
      if (!e.is_regular_file()) continue;
      const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_TRUE(fd >= 0 && ::fsync(fd) == 0) << e.path();
      ::close(fd);
      s[e.path().filename().string()] = bytes_of(e.path().string());
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(fd >= 0 && ::fsync(fd) == 0);
    ::close(fd);
    return s;
  }

  // The records the runtime prints after each WRITE would fill the test's
  // output: a session of the workload prints nothing.
  static void quiet() {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    ::close(null);
  }

  // A session of the workload, named in the trace as `role`; when
  // `commits`, a note in the trace once its commit has returned.
  Ended traced_session(const std::string& role, bool commits, const std::function<int()>& body) {
    return session([&](long&) {
      quiet();
      calls::trace_note("who: " + role);
      const int code = body();
      if (code == 0 && commits) calls::trace_note("committed");
      return code;
    });
  }
  int commit(const std::function<int()>& changes_of, uint32_t checkpoint_records = 32) {
    start_in(tx());
    file_journal::set_checkpoint_limits(checkpoint_records, uint64_t{1} << 40);
    if (changes_of() != 0) return 3;
    return fileio::end_transaction() ? 0 : 4;
  }

  // A session killed between its journal append and the journal's sync.
  void killed_before_sync() {
    const Ended killed = traced_session("the session killed before its sync", false, [&] {
      start_in(tx());
      if (changes(tx()) != 0) return 3;
      // Larger than any header, smaller than this transaction's record.
      calls::kill_at_sync_after_write("/" + JOURNAL, 16384);
      fileio::end_transaction();
      return 4;
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    // The record is whole in the page cache.
    ASSERT_TRUE(file_journal::pending(data + "CUST.dat"));
  }

  // Runs the workload, traced; the record sets its files go through, in order.
  std::vector<std::vector<std::string>> run_workload() {
    const CrashCase& c = GetParam();
    std::vector<std::vector<std::string>> stages{tx().before(), tx().after()};
    switch (c.workload) {
      case Workload::Commit:
        EXPECT_EQ(traced_session("the committing session", true, [&] { return commit([&] { return changes(tx()); }); }).status, 0);
        break;
      case Workload::KilledThenTaken:
        killed_before_sync();
        EXPECT_EQ(traced_session("the session taking the files", false,
                                 [&] {
                                   start_in(tx());
                                   const int failures = take(tx());
                                   return fileio::end_transaction() && failures == 0 ? 0 : 1;
                                 })
                      .status,
                  0);
        break;
      case Workload::KilledThenHostSettles:
        killed_before_sync();
        EXPECT_EQ(traced_session("the host settling the folder", false,
                                 [&] { return file_locks::settle_folder(folder, true).empty() ? 0 : 1; })
                      .status,
                  0);
        break;
      case Workload::GroupCommit: {
        std::atomic<int>* gate = calls::shared_counter();
        EXPECT_NE(gate, nullptr);
        if (gate == nullptr) break;
        auto committer = [&](const std::string& name, bool held) {
          return spawn([&, name, held] {
            quiet();
            calls::trace_note("who: the session committing on " + name);
            start_in(tx());
            if (changes(tx(), name) != 0) return 3;
            if (held) {
              // Held right after its sync, before it says how far that sync
              // went (the slot at 40): the others append after the sync.
              calls::Arm a{calls::Act::Pause, 1, {"pwrite"}, "/" + JOURNAL};
              a.size = 16;
              a.min_offset = 40;
              a.gate = gate;
              calls::arm(a);
            }
            if (!fileio::end_transaction()) return 4;
            calls::trace_note("committed " + name);
            return 0;
          });
        };
        const pid_t first = committer("CUST", true);
        EXPECT_TRUE(eventually([&] { return gate->load() == 1; }));
        const pid_t second = committer("CUST2", false);
        const pid_t third = committer("CUST3", false);
        EXPECT_TRUE(eventually([&] { return sync_waiters() >= 2; })) << "the others never waited for the sync";
        gate->store(2);
        for (const pid_t pid : {first, second, third}) EXPECT_EQ(reap(pid), 0);
        break;
      }
      case Workload::CheckpointCutBack: {
        // The first stage is the large transaction, before the trace; then
        // one record each: a commit whose checkpoint cuts the journal back, a
        // commit in the new generation, a commit whose checkpoint starts the
        // small journal over where it is, a commit over the place of the
        // older generation's records.
        stages.erase(stages.begin());
        const uint32_t checkpoints[] = {1, 32, 1, 32};
        for (int i = 1; i <= 4; ++i) {
          const std::string rec = own_region(20000 + i);
          EXPECT_EQ(traced_session("the session committing record " + std::to_string(20000 + i), true,
                                   [&] { return commit([&] { return write("CUST", rec).code; }, checkpoints[i - 1]); })
                        .status,
                    0);
          std::vector<std::string> next = stages.back();
          next.push_back(rec);
          std::sort(next.begin(), next.end());
          stages.push_back(next);
        }
        EXPECT_LT(std::filesystem::file_size(data + JOURNAL), 1u << 20) << "the checkpoint did not cut the journal back";
        break;
      }
    }
    return stages;
  }

  // Lays `s` out as a folder and reboots it; what its data files hold then.
  Checked reboot(const State& s, const std::vector<std::vector<std::string>>& stages) {
    std::filesystem::remove_all(state_dir);
    std::filesystem::create_directories(state_dir);
    for (const auto& [name, bytes] : s) std::ofstream(state_dir + name, std::ios::binary) << bytes;
    const std::string id = new_boot_id();
    const std::string id_file = dir + "/boot_id", log = dir + "/reboot.log";
    std::ofstream(id_file) << id << "\n";
    const std::string files = std::to_string(tx().files);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(id_file.c_str(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) != 0)
        _exit(NO_REBOOT);
      ::execl("/proc/self/exe", "journal_crash_test", "--reboot", state_dir.c_str(), files.c_str(), id.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    Checked c;
    c.status = reap(pid);
    if (const std::string out = bytes_of(log); out.find("may be inconsistent") != std::string::npos) {
      c.alarm = true;
      const size_t line = out.rfind('\n', out.find("may be inconsistent"));
      c.why = "a false alarm: " + out.substr(line == std::string::npos ? 0 : line + 1, 300) + "; ";
    }
    if (c.status != 0) {
      const std::string out = bytes_of(log);
      c.why += "the rebooted process ended with " + std::to_string(c.status) + ": " +
              out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
      if (c.status != NO_REBOOT) c.stages.assign(tx().names().size(), -1);
      return c;
    }
    for (const std::string& name : tx().names()) {
      std::string why;
      c.stages.push_back(stage_of(state_dir + name + ".dat", stages, why));
      if (!why.empty()) c.why += name + ".dat: " + why + "; ";
    }
    return c;
  }

  std::string folder, trace_log, state_dir;
};

// "A" (none of it) or "W" (whole) for a workload of one transaction, else
// the commits it holds; "T" torn, "V" failing db5.3_verify.
std::string stage_text(int stage, size_t stages) {
  if (stage == -1) return "T";
  if (stage == -2) return "V";
  if (stages == 2) return stage == 0 ? "A" : "W";
  return "as after " + std::to_string(stage) + " commit(s)";
}

TEST_P(CrashStates, EveryStateAPowerLossMayLeaveRebootsWhole) {
  load(tx());
  if (GetParam().workload == Workload::CheckpointCutBack) {
    // A transaction whose record grows the journal past 1 MiB, with no
    // checkpoint yet.
    const Ended large = session([&](long&) {
      quiet();
      return commit([&] { return changes(tx()); }, 1u << 20);
    });
    ASSERT_EQ(large.status, 0);
    ASSERT_GT(std::filesystem::file_size(data + JOURNAL), 1u << 20);
  }
  const State initial = synced_snapshot();

  calls::trace(trace_log, data);
  const std::vector<std::vector<std::string>> stages = run_workload();
  calls::untrace();
  if (HasFatalFailure()) return;
  const std::vector<calls::Traced> trace = calls::read_trace(trace_log);
  ASSERT_FALSE(trace.empty());
  if (GetParam().tx.kind == Tx::Kind::Deletes) {
    const bool freed = std::any_of(trace.begin(), trace.end(), [&](const calls::Traced& t) {
      return t.name == "truncate" && t.path.find("/CUST") != std::string::npos;
    });
    EXPECT_TRUE(freed) << "the deletes freed no page";
  }

  // Every crash point: the states it may leave, each distinct one rebooted
  // once, and each judged by the commits that had returned before it.
  Disk disk(folder, initial);
  std::map<int, std::string> roles;  // pid -> who it is
  std::map<std::pair<uint64_t, uint64_t>, Checked> seen;
  size_t per_kind[KINDS] = {}, points = 0, commits = 0;
  // Workloads of a transaction per file: what returned, per file.
  std::map<std::string, int> committed_file;
  const bool per_file = GetParam().workload == Workload::GroupCommit;
  std::vector<std::string> failures, calls_made;
  std::map<std::string, size_t> failed_kinds;
  for (size_t k = 0; k <= trace.size(); ++k) {
    if (k > 0) {
      const calls::Traced& t = trace[k - 1];
      const std::string e = disk.apply(t);
      ASSERT_TRUE(e.empty()) << "call " << k << ": " << e;
      if (t.name == "note" && t.path.rfind("who: ", 0) == 0) roles[t.pid] = t.path.substr(5);
      if (t.name == "note" && t.path == "committed") ++commits;
      if (t.name == "note" && t.path.rfind("committed ", 0) == 0) ++committed_file[t.path.substr(10)];
      calls_made.push_back(describe(t, disk, roles[t.pid]));
    }
    const bool journal_write = k > 0 && trace[k - 1].name == "write" && disk.name_of(trace[k - 1].path) == JOURNAL;
    if (k % STRIDE != 0 && k != trace.size() && !journal_write) continue;
    ++points;
    for (const Built& b : states_at(disk)) {
      const auto key = fingerprint(b.state);
      auto it = seen.find(key);
      if (it == seen.end()) {
        it = seen.emplace(key, reboot(b.state, stages)).first;
        if (it->second.status == NO_REBOOT) GTEST_SKIP() << "no simulated reboot here: " << it->second.why;
        ++per_kind[b.kind];
      }
      // Every file at one stage, and at least at the stage of the last
      // commit that returned.
      const Checked& c = it->second;
      bool ok = c.status == 0 && !c.alarm;
      std::string held;
      for (size_t f = 0; f < c.stages.size(); ++f) {
        if (per_file)
          ok = ok && c.stages[f] >= committed_file[tx().names()[f]];
        else
          ok = ok && c.stages[f] >= static_cast<int>(commits) && c.stages[f] == c.stages[0];
        held += (f ? ", " : "") + tx().names()[f] + ".dat " + stage_text(c.stages[f], stages.size());
      }
      if (ok) continue;
      ++failed_kinds[KIND_NAMES[b.kind]];
      failures.push_back("crash point " + std::to_string(k) + ", after " +
                         (k == 0 ? std::string("nothing") : calls_made.back()) + " (" + std::to_string(commits) +
                         " commit(s) returned); state: " + b.name() + ": " + held +
                         (c.why.empty() ? "" : " (" + c.why + ")"));
    }
  }

  std::printf("Crash states of %s: %zu crash points of %zu calls, %zu distinct states checked (%zu %s, %zu %s, %zu %s, "
              "%zu %s, %zu %s), %zu failed\n",
              GetParam().name, points, trace.size(), seen.size(), per_kind[WRITTEN], "as written", per_kind[SYNCED],
              "as synced", per_kind[JOURNAL_SYNCED], "journal as synced", per_kind[TORN], "torn appends",
              per_kind[TORN_EARLIER], "earlier appends torn", failures.size());
  RecordProperty("crash_states", std::to_string(seen.size()));
  if (failures.empty()) return;
  std::string report;
  for (const auto& [kind, n] : failed_kinds) report += "  " + std::to_string(n) + " x " + kind + "\n";
  for (size_t i = 0; i < failures.size() && i < 12; ++i) report += failures[i] + "\n";
  report += "The calls traced:\n";
  for (size_t i = 0; i < calls_made.size(); ++i) report += "  " + std::to_string(i + 1) + ": " + calls_made[i] + "\n";
  ADD_FAILURE() << failures.size() << " crash states do not reboot whole:\n" << report;
}

INSTANTIATE_TEST_SUITE_P(
    Journal, CrashStates,
    ::testing::Values(CrashCase{"OneCommit", Tx{Tx::Kind::Adds, 10, 1}, Workload::Commit},
                      // Berkeley DB gives the freed pages back: truncations.
                      CrashCase{"FreedPages", Tx{Tx::Kind::Deletes, 400, 1}, Workload::Commit},
                      CrashCase{"TwoFiles", Tx{Tx::Kind::Adds, 10, 2}, Workload::Commit},
                      CrashCase{"KilledThenTaken", Tx{Tx::Kind::Deletes, 200, 2}, Workload::KilledThenTaken},
                      CrashCase{"KilledThenHostSettles", Tx{Tx::Kind::Deletes, 200, 2},
                                Workload::KilledThenHostSettles},
                      CrashCase{"CheckpointCutBack", Tx{Tx::Kind::Adds, 12000, 1}, Workload::CheckpointCutBack},
                      CrashCase{"GroupCommit", Tx{Tx::Kind::Adds, 10, 3}, Workload::GroupCommit}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::conc_test

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--reboot") {
    vantrell::conc_test::Recovery recovery;
    return recovery.run(argv[2], std::atoi(argv[3]), argv[4]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
