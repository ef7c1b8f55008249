// Sessions over one or two customer files of a data folder, each a forked
// process of its own, for the journal tests: a transaction of a chosen
// shape, the take that settles what a dead session left, and the checks of
// the files from outside (independent COBOL readers by both keys, and
// db5.3_verify on the data file and its key file).
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/file_control/file_journal.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/fileio.hpp"
#include "tests/runtime/concurrency/conc_fixture.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/runtime/concurrency/journal_calls.hpp"

namespace vantrell::conc_test {

using files_test::Buf;
using files_test::customer;
namespace code = files_test::code;
using files_test::key;
using files_test::make_customers;

// A region of its own for record n (no duplicate alternate key).
inline std::string own_region(int n) {
  std::string rec = customer(n);
  rec.replace(8, 4, "X" + key(n).substr(5, 3));
  return rec;
}

// The shape of a transaction.
struct Tx {
  enum class Kind {
    Adds,     // adds `count` records, changes one, deletes one (a file of 5)
    Deletes,  // deletes the upper half of a file of `count` records: Berkeley DB gives freed pages back
  };
  Kind kind = Kind::Adds;
  int count = 40;
  int files = 1;  // CUST, and CUST2 (and CUST3) changed the same way

  int initial() const { return kind == Kind::Adds ? 5 : count; }
  std::vector<std::string> names() const {
    std::vector<std::string> out{"CUST"};
    for (int f = 2; f <= files; ++f) out.push_back("CUST" + std::to_string(f));
    return out;
  }
  std::vector<files_test::Entry> entries() const {
    std::vector<files_test::Entry> fct;
    for (const std::string& name : names()) {
      fct.push_back(files_test::cust_entry(name, name));
      fct.push_back(files_test::region_entry(name == "CUST" ? "CUSTREG" : name + "REG", name));
    }
    return fct;
  }
  std::vector<std::string> before() const {
    std::vector<std::string> want;
    for (int n = 1; n <= initial(); ++n) want.push_back(customer(n));
    return want;
  }
  std::vector<std::string> after() const {
    std::vector<std::string> want;
    if (kind == Kind::Deletes) {
      for (int n = 1; n <= count / 2; ++n) want.push_back(customer(n));
      return want;
    }
    want = {customer(1), own_region(2), customer(4), customer(5)};
    for (int n = 1000; n < 1000 + count; ++n) want.push_back(own_region(n));
    std::sort(want.begin(), want.end());
    return want;
  }
};

// The usual shapes: 40 records added to one file, or to two.
inline const Tx SMALL{Tx::Kind::Adds, 40, 1};
inline const Tx TWO_FILES{Tx::Kind::Adds, 40, 2};

// Whether a record of `level` whose text holds `text` was captured.
inline bool logged(const vantrell::testing::LogCapture& logs, log::Level level, const std::string& text) {
  for (const auto& r : logs.records())
    if (r.level == level && r.message.find(text) != std::string::npos) return true;
  return false;
}

// Waits (bounded) for a condition that another process brings about.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    ::usleep(1000);  // polling another process's state, not a synchronisation sleep
  }
  return done();
}

// What a forked session left: its exit status (128 + signal when killed) and
// a number it reported.
struct Ended {
  int status = -1;
  long report = -1;
};

class JournalTest : public files_test::FileTest {
 public:
  void SetUp() override {
    FileTest::SetUp();
    pristine = dir + "/pristine/";
    data = dir + "/data/";
    std::filesystem::create_directories(pristine);
    std::filesystem::create_directories(data);
  }

  // Makes the data folder `folder` hold the files of `tx` as before it (made
  // once, then copied: a fresh folder, no journal).
  void load(const Tx& tx, const std::string& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const std::string& name : tx.names()) {
      const std::string base = pristine + name + "-" + std::to_string(tx.initial()) + ".dat";
      if (!std::filesystem::exists(base)) make_customers(base, 1, tx.initial());
      for (const auto& suffix : {"", ".1"})
        std::filesystem::copy_file(base + suffix, folder + name + ".dat" + suffix);
    }
  }
  void load(const Tx& tx) { load(tx, data); }

  // Runs `body` in a forked session process; it reports through `report`.
  static Ended session(const std::function<int(long& report)>& body) {
    int out[2];
    if (::pipe(out) != 0) return {};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      long report = -1;
      const int code = body(report);
      (void)!::write(out[1], &report, sizeof report);
      std::fflush(stdout);
      _exit(code);
    }
    ::close(out[1]);
    Ended e;
    if (::read(out[0], &e.report, sizeof e.report) != static_cast<ssize_t>(sizeof e.report)) e.report = -1;
    ::close(out[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    e.status = WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return e;
  }

  // A session process that runs on its own until reaped.
  static pid_t spawn(const std::function<int()>& body) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int code = body();
      std::fflush(stdout);
      _exit(code);
    }
    return pid;
  }
  // Its exit status, 128 + signal when killed.
  static int reap(pid_t pid) {
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid) return -1;
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // In a session: starts the runtime over `folder` (the data folder by default).
  void start_in(const Tx& tx, const std::string& folder = "") {
    start(tx.entries(), config_for(folder.empty() ? data : folder, vantrell_config::FileHandlerType::Bdb));
  }

  // In a session: the commands of `tx`; the number that failed.
  int changes(const Tx& tx, const std::string& only = "") {
    int failures = 0;
    for (const std::string& name : tx.names()) {
      if (!only.empty() && name != only) continue;
      Buf f(name);
      if (tx.kind == Tx::Kind::Deletes) {
        for (int n = tx.count / 2 + 1; n <= tx.count; ++n) {
          Buf k(key(n));
          failures += call("VANTRELL_DELETE", {f.as(code::FILE), k.as(code::RIDFLD)}).code != 0;
        }
        continue;
      }
      for (int n = 1000; n < 1000 + tx.count; ++n) failures += write(name, own_region(n)).code != 0;
      Buf k(key(2)), into(80);
      failures += read(name, k, into, 80, {6}).code != 0;  // READ UPDATE
      Buf from(own_region(2)), k3(key(3));
      failures += call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}).code != 0;
      failures += call("VANTRELL_DELETE", {f.as(code::FILE), k3.as(code::RIDFLD)}).code != 0;
    }
    return failures;
  }

  // In a session: reads a record of each file of `tx` (taking it, and with it
  // what a dead session left); the number of reads that failed.
  int take(const Tx& tx) {
    int failures = 0;
    for (const std::string& name : tx.names()) {
      Buf k(key(1)), into(80);
      failures += read(name, k, into, 80).code != 0;
    }
    return failures;
  }

  // A session of `tx` in `folder` killed after its commit, at its first write
  // into a data file or a key file: the journal keeps a transaction that needs
  // writing, and the files are as before it.
  Ended commit_then_die(const Tx& tx, const std::string& folder = "") {
    return session([&](long&) {
      start_in(tx, folder);
      if (changes(tx) != 0) return 3;
      calls::arm({calls::Act::Kill, 1, {"pwrite", "ftruncate"}, "", false, (folder.empty() ? data : folder) + "CUST"});
      fileio::end_transaction();
      return 4;
    });
  }

  // A session that takes every file of `tx` and ends its transaction; 0 when
  // all went well.
  int next_session(const Tx& tx, const std::string& folder = "") {
    return session([&](long&) {
             start_in(tx, folder);
             const int failures = take(tx);
             return fileio::end_transaction() && failures == 0 ? 0 : 1;
           })
        .status;
  }

  // 'W' when the file holds `tx` whole, 'A' when it holds none of it, 'T'
  // when torn, read by both keys; 'V' when db5.3_verify fails on it.
  static char state(const Tx& tx, const std::string& path) {
    if (!verifies(path)) return 'V';
    const std::vector<std::string> recs = read_both_ways(path);
    return recs == tx.after() ? 'W' : recs == tx.before() ? 'A' : 'T';
  }
  std::string states(const Tx& tx, const std::string& folder = "") const {
    std::string s;
    for (const std::string& name : tx.names()) s += state(tx, (folder.empty() ? data : folder) + name + ".dat");
    return s;
  }

  // db5.3_verify on the data file and on its key file. A file that fails
  // it is a test failure, or, with `why`, said there.
  static bool verifies(const std::string& path, std::string* why = nullptr) {
    for (const std::string& file : {path, path + ".1"}) {
      int st = 0;
      const std::string out = run_program({"/usr/bin/db5.3_verify", "-q", file}, &st, why != nullptr);
      if (st != 0) {
        if (why != nullptr) {
          *why = "db5.3_verify " + file + " fails: " + out;
          std::replace(why->begin(), why->end(), '\n', ' ');
        } else {
          ADD_FAILURE() << "db5.3_verify " << file << ": " << out;
        }
        return false;
      }
    }
    return true;
  }

  // Which of `stages` (the records the file holds after each transaction of
  // a workload, in primary-key order) the file holds, read by both keys: its
  // index; -1 when it holds none of them (torn), -2 when db5.3_verify fails.
  // Adds no test failure: `why` says what is wrong.
  static int stage_of(const std::string& path, const std::vector<std::vector<std::string>>& stages,
                      std::string& why) {
    if (!verifies(path, &why)) return -2;
    const std::vector<std::string> recs = read_both_ways(path, &why);
    if (!why.empty()) return -1;
    for (size_t i = 0; i < stages.size(); ++i)
      if (recs == stages[i]) return static_cast<int>(i);
    why = "holds " + std::to_string(recs.size()) + " records, as after no transaction of the workload";
    return -1;
  }

  static std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The bytes of the data file and its key file.
  static std::string files_of(const std::string& path) { return bytes_of(path) + "\n--\n" + bytes_of(path + ".1"); }

  std::string pristine;
};

}  // namespace vantrell::conc_test
