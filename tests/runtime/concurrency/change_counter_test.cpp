// The change counter of a data file: a session that kept a file open after
// reading it must learn that another session changed it, even when that
// session never got as far as touching the data file itself (it died after
// raising the counter, before writing anything back), so that neither the
// file's size nor its times moved.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "runtime/file_control/file_locks.hpp"

namespace vantrell::file_locks {
namespace {

struct CounterCase {
  const char* name;
  bool other_raises;  // the other process calls note_change before it ends
  Mode next_mode;     // how this process takes the file again
  Taken expected;
};
void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class ChangeCounter : public ::testing::TestWithParam<CounterCase> {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vtcounter-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/CUST.dat";
    std::ofstream(path_, std::ios::binary) << std::string(4096, 'x');
    set_wait_limit(std::chrono::seconds(20));
  }
  void TearDown() override {
    release_all();
    std::filesystem::remove_all(dir_);
  }

  std::string dir_, path_;
};

TEST_P(ChangeCounter, AnotherProcessThatHeldTheFileAloneIsSeenByItsCounter) {
  const CounterCase& c = GetParam();
  // This process reads the file and lets it go, remembering how it left it.
  ASSERT_NE(acquire(path_, Mode::Shared), Taken::Failed);
  release_all();

  // Another session takes the file alone and, when it is about to change
  // it, raises the counter; then it dies without a byte written.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (acquire(path_, Mode::Exclusive) == Taken::Failed) ::_exit(2);
    if (c.other_raises) note_change(path_);
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the other process could not take the file";

  EXPECT_EQ(acquire(path_, c.next_mode), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    OtherProcess, ChangeCounter,
    ::testing::Values(CounterCase{"RaisedThenReadAgain", true, Mode::Shared, Taken::Changed},
                      CounterCase{"RaisedThenChangedHere", true, Mode::Exclusive, Taken::Changed},
                      // Taking the file alone is no change: the cache is kept.
                      CounterCase{"OnlyHeld", false, Mode::Shared, Taken::Unchanged}),
    [](const ::testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::file_locks
