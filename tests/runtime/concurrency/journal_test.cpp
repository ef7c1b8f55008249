// A transaction reaches its data file and the file's key file whole or not
// at all, wherever its process dies in the write-back. The test binary
// stands between the library and the C library's pwrite, pwritev,
// fdatasync, fsync and ftruncate: armed, it counts those calls, or kills the
// process at the n-th one. A session is killed at each of them in turn; the next session
// that takes the file settles what was left, and independent COBOL readers
// then read the file by both keys.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <string>

#include "runtime/file_control/file_journal.hpp"
#include "runtime/file_control/fileio.hpp"
#include "tests/runtime/concurrency/conc_fixture.hpp"

namespace {

// 0: not armed; otherwise the calls left before the kill (counting only
// when `counting_only`).
std::atomic<long> left{0};
std::atomic<long> counted{0};
bool counting_only = false;
// Instead of killing, the n-th call fails with EIO.
bool failing = false;
// When set, only calls of this name on a file whose path ends with
// `fail_path` count.
const char* fail_call = nullptr;
std::string fail_path;

std::string path_of(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// False when the call must fail.
bool step(const char* call = "", int fd = -1) {
  if (left.load() == 0) return true;
  if (fail_call != nullptr) {
    if (std::strcmp(call, fail_call) != 0) return true;
    const std::string p = path_of(fd);
    if (p.size() < fail_path.size() || p.compare(p.size() - fail_path.size(), fail_path.size(), fail_path) != 0)
      return true;
  }
  counted.fetch_add(1);
  if (counting_only || left.fetch_sub(1) != 1) return true;
  if (!failing) ::raise(SIGKILL);
  errno = EIO;
  return false;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return step("pwrite", fd) ? next(fd, buf, n, offset) : -1;
}
int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  return step("fdatasync", fd) ? next(fd) : -1;
}
int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  return step("fsync", fd) ? next(fd) : -1;
}
ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t offset) {
  static auto next = real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  return step("pwritev", fd) ? next(fd, iov, n, offset) : -1;
}
int ftruncate(int fd, off_t size) {
  static auto next = real<int (*)(int, off_t)>("ftruncate");
  return step("ftruncate", fd) ? next(fd, size) : -1;
}
}

namespace vantrell::conc_test {
namespace {

using files_test::Buf;
using files_test::customer;
namespace code = files_test::code;
using files_test::key;
using files_test::make_customers;

// A region of its own for record n (no duplicate alternate key).
std::string own_region(int n) {
  std::string rec = customer(n);
  rec.replace(8, 4, "X" + key(n).substr(5, 3));
  return rec;
}

struct Size {
  const char* name;
  int writes;  // records the transaction adds
  int every;   // kill at every `every`-th call
  int files;   // data files the transaction changes (CUST, and CUST2 the same way)
};
void PrintTo(const Size& s, std::ostream* os) { *os << s.name; }

class KilledWriteBack : public files_test::FileTest, public ::testing::WithParamInterface<Size> {
 protected:
  // The transaction: adds records, changes one, deletes one; then its
  // write-back, armed. Runs in a child; returns how it ended (the count of
  // calls when only counting).
  int run_transaction(long kill_at) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      start(entries());
      int failures = 0;
      for (const std::string& name : names()) {
        for (int n = 1000; n < 1000 + GetParam().writes; ++n) failures += write(name, own_region(n)).code != 0;
        Buf k(key(2)), into(80);
        failures += read(name, k, into, 80, {6}).code != 0;
        Buf f(name), from(own_region(2)), k3(key(3));
        failures += call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}).code != 0;
        failures += call("VANTRELL_DELETE", {f.as(code::FILE), k3.as(code::RIDFLD)}).code != 0;
      }
      if (failures != 0) _exit(3);
      counting_only = kill_at == 0;
      left = kill_at == 0 ? 1 : kill_at;
      const bool ok = fileio::end_transaction();
      left = 0;
      const long n = counted.load();
      (void)!::write(out[1], &n, sizeof n);
      _exit(ok ? 0 : 4);
    }
    ::close(out[1]);
    long n = -1;
    if (::read(out[0], &n, sizeof n) != static_cast<ssize_t>(sizeof n)) n = -1;
    ::close(out[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (kill_at == 0) return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? static_cast<int>(n) : -1;
    return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
  }

  // The next session: takes the file (and with it what the dead one left).
  void next_session() {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
      start(entries());
      bool ok = true;
      for (const std::string& name : names()) {
        Buf k(key(1)), into(80);
        ok = ok && read(name, k, into, 80).code == 0;
      }
      ok = fileio::end_transaction() && ok;
      _exit(ok ? 0 : 1);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }

  std::vector<std::string> names() const {
    if (GetParam().files == 1) return {"CUST"};
    return {"CUST", "CUST2"};
  }
  std::vector<files_test::Entry> entries() const {
    std::vector<files_test::Entry> fct{files_test::cust_entry(), files_test::region_entry()};
    if (GetParam().files == 2) {
      fct.push_back(files_test::cust_entry("CUST2", "CUST2"));
      fct.push_back(files_test::region_entry("CUST2REG", "CUST2"));
    }
    return fct;
  }
  void load() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const std::string& name : names()) make_customers(data + name + ".dat", 1, 5);
  }

  std::vector<std::string> before() const {
    std::vector<std::string> want;
    for (int n = 1; n <= 5; ++n) want.push_back(customer(n));
    return want;
  }
  std::vector<std::string> after() const {
    std::vector<std::string> want{customer(1), own_region(2), customer(4), customer(5)};
    for (int n = 1000; n < 1000 + GetParam().writes; ++n) want.push_back(own_region(n));
    std::sort(want.begin(), want.end());
    return want;
  }
};

TEST_P(KilledWriteBack, EveryTransactionIsWholeOrAbsentByBothKeys) {
  load();
  const int calls = run_transaction(0);
  ASSERT_GT(calls, 3);
  RecordProperty("write_back_calls", calls);
  for (const std::string& name : names()) EXPECT_EQ(read_both_ways(data + name + ".dat"), after());
  int whole = 0, absent = 0;
  for (long at = 1; at <= calls; at += GetParam().every) {
    load();
    ASSERT_EQ(run_transaction(at), 128 + SIGKILL) << "call " << at << " of " << calls;
    next_session();
    // Every file of the transaction is in the same state: all whole or all
    // as before.
    std::string states;
    for (const std::string& name : names()) {
      const std::string path = data + name + ".dat";
      const std::vector<std::string> recs = read_both_ways(path);
      states += recs == after() ? 'W' : recs == before() ? 'A' : 'T';
      EXPECT_FALSE(file_journal::pending(path)) << name << ", call " << at;
    }
    if (states.find_first_not_of('W') == std::string::npos) ++whole;
    else if (states.find_first_not_of('A') == std::string::npos) ++absent;
    else ADD_FAILURE() << "torn by a kill at call " << at << " of " << calls << ": " << states;
  }
  // Killed before the journal was complete, the transaction is absent;
  // after, it is whole.
  EXPECT_GT(absent, 0);
  EXPECT_GT(whole, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, KilledWriteBack,
                         ::testing::Values(Size{"Small", 40, 1, 1}, Size{"TwoFiles", 40, 1, 2},
                                           // Past Berkeley DB's cache: pages leave it before the end.
                                           Size{"PastTheCache", 6000, 5, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write-back that fails: before its journals are complete, nothing of the
// transaction is kept and the end of the transaction says so; once they are
// (here the first write into the data file fails, after the journal's
// write, its sync and its folder's sync), the transaction stands and the
// next use of the file, in the same session, writes it whole.
struct FailCase {
  const char* name;
  const char* call;  // the call that fails, on the file whose path ends with `path`
  const char* path;
  bool committed;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailedWriteBack : public files_test::FileTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailedWriteBack, IsKeptWholeOrNotAtAll) {
  const std::string path = data + "CUST.dat";
  make_customers(path, 1, 3);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    start({files_test::cust_entry(), files_test::region_entry()});
    for (int n = 1000; n < 1040; ++n)
      if (write("CUST", own_region(n)).code != 0) _exit(3);
    failing = true;
    fail_call = GetParam().call;
    fail_path = GetParam().path;
    left = 1;
    const bool ended = fileio::end_transaction();
    left = 0;
    if (ended != GetParam().committed) _exit(4);
    Buf k(key(1)), into(80);
    if (read("CUST", k, into, 80).code != 0) _exit(5);
    _exit(fileio::end_transaction() ? 0 : 6);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  std::vector<std::string> want{customer(1), customer(2), customer(3)};
  if (GetParam().committed)
    for (int n = 1000; n < 1040; ++n) want.push_back(own_region(n));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(read_both_ways(path), want);
  EXPECT_FALSE(file_journal::pending(path));
}

INSTANTIATE_TEST_SUITE_P(Files, FailedWriteBack,
                         ::testing::Values(FailCase{"WritingTheJournal", "pwritev", "/vantrell.journal", false},
                                           FailCase{"SyncingTheJournal", "fdatasync", "/vantrell.journal", false},
                                           FailCase{"SyncingTheFolder", "fsync", "", false},
                                           FailCase{"WritingTheDataFile", "pwrite", "/CUST.dat", true},
                                           FailCase{"WritingTheKeyFile", "pwrite", "/CUST.dat.1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::conc_test
