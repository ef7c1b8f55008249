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

#include "runtime/file_control/file_locks.hpp"
#include "tests/runtime/concurrency/conc_fixture.hpp"
#include "tests/runtime/concurrency/lock_probe.hpp"

namespace vantrell::conc_test {
namespace {

using file_locks::Mode;
using file_locks::Taken;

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
