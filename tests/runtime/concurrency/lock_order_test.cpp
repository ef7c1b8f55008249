// The order in which sessions get a data file. A waiter holds the turnstile
// (the side file "<data file>.lock") until it has the data file, so a
// session that arrives later queues behind it, whatever the kernel would
// choose among waiters on the data file. The holder here keeps the file
// shared: a late reader that reached the data file would be let in at once
// beside it, so the order never depends on the kernel's choice.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "runtime/file_control/file_locks.hpp"
#include "tests/runtime/concurrency/conc_fixture.hpp"

namespace vantrell::conc_test {
namespace {

using file_locks::Mode;
using file_locks::Taken;

// Whether /proc/locks shows a flock of `pid` on the file with inode `ino`,
// granted or (`waiting`) queued.
bool has_flock(pid_t pid, ino_t ino, bool waiting) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string id, first, type, mode, dev_ino;
    long owner = 0;
    words >> id >> first;
    const bool queued = first == "->";
    if (queued) words >> type;
    else type = first;
    std::string advisory;
    words >> advisory >> mode >> owner >> dev_ino;
    if (type != "FLOCK" || owner != pid || queued != waiting) continue;
    const size_t colon = dev_ino.rfind(':');
    if (colon != std::string::npos && std::stoull(dev_ino.substr(colon + 1)) == ino) return true;
  }
  return false;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Polls until `done` holds (a state of other processes, read from the
// kernel; not a timing); false after a minute.
template <typename F>
bool wait_until(F done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    ::usleep(1000);
  }
  return false;
}

// A child that takes the file (first shared, then exclusive, when
// `upgrade`), writes `mark` on `out`, waits for a byte on `go` (when it is
// not -1), and lets the file go.
pid_t taker(const std::string& path, Mode mode, bool upgrade, char mark, int out, int go) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  file_locks::set_wait_limit(std::chrono::seconds(60));
  if (upgrade && file_locks::acquire(path, Mode::Shared) == Taken::Failed) _exit(2);
  if (file_locks::acquire(path, mode) == Taken::Failed) _exit(3);
  if (::write(out, &mark, 1) != 1) _exit(4);
  char c;
  if (go >= 0 && ::read(go, &c, 1) != 1) _exit(5);
  file_locks::release_all();
  _exit(0);
}

std::string marks_so_far(int fd) {
  std::string got;
  char buf[8];
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::fcntl(fd, F_SETFL, flags);
  return got;
}

struct OrderCase {
  const char* name;
  bool upgrade;  // the writer read the file shared first, then changes it
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class WaiterOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(WaiterOrder, AReaderArrivingLaterWaitsBehindTheWriter) {
  const std::string dir = files_test::test_tmpdir();
  const std::string path = dir + "/CUST.dat";
  files_test::make_customers(path, 1, 1);
  file_locks::set_wait_limit(std::chrono::seconds(60));
  ASSERT_NE(file_locks::acquire(path, Mode::Shared), Taken::Failed);  // makes the side file
  file_locks::release_all();
  const ino_t data_ino = inode_of(path), side_ino = inode_of(path + ".lock");
  ASSERT_NE(side_ino, 0u);

  // Another program reads the file.
  const int holder = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);

  int marks[2], go[2];
  ASSERT_EQ(::pipe(marks), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t writer = taker(path, Mode::Exclusive, GetParam().upgrade, 'W', marks[1], go[0]);
  // The writer is in line: it waits for the file, holding the turnstile.
  ASSERT_TRUE(wait_until([&] { return has_flock(writer, data_ino, true); }));
  EXPECT_TRUE(has_flock(writer, side_ino, false)) << "the writer waits without holding the turnstile";

  const pid_t reader = taker(path, Mode::Shared, false, 'R', marks[1], -1);
  ASSERT_TRUE(wait_until([&] { return has_flock(reader, side_ino, true) || !marks_so_far(marks[0]).empty(); }));
  EXPECT_EQ(marks_so_far(marks[0]), "") << "the later reader got in before the waiting writer";

  ASSERT_EQ(::flock(holder, LOCK_UN), 0);
  char first = 0;
  ASSERT_EQ(::read(marks[0], &first, 1), 1);
  EXPECT_EQ(first, 'W');
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int st = 0;
  ASSERT_EQ(::waitpid(writer, &st, 0), writer);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_EQ(::waitpid(reader, &st, 0), reader);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ::close(holder);
  for (int fd : {marks[0], marks[1], go[0], go[1]}) ::close(fd);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Locks, WaiterOrder,
                         ::testing::Values(OrderCase{"Writer", false}, OrderCase{"ReaderTurnedWriter", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::conc_test
