/*
 * Tests the named semaphore wrapper against real POSIX named semaphores: name checks, the three
 * open kinds, blocking across a fork, handle counting and unlink. Semaphore::create returns a
 * variant holding either a Semaphore or a SemaphoreError. Each fixture test works on a name of its
 * own, unlinked before and after the test. The fixture's open aborts on any error, so later steps
 * never run without a handle.
 */
#include "named_posix_semaphores/semaphore.hpp"

#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/error.hpp"
#include "tests/common/semaphores.hpp"

using named_posix_semaphores::Semaphore;
using named_posix_semaphores::SemaphoreError;
using named_posix_semaphores::SemaphoreOptions;

namespace {
// A name of our own per test, removed afterwards.
class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the suite apart, and the test name keeps tests
    // apart. Unlinking first removes any leftover from a crashed run, whose value would otherwise
    // override the requested initial value.
    name = "vantrell-test-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    sem_unlink(name.c_str());
  }
  void TearDown() override { sem_unlink(name.c_str()); }
  Semaphore open(SemaphoreOptions o) {
    auto r = Semaphore::create(name, o);
    if (auto* e = std::get_if<SemaphoreError>(&r)) {
      ADD_FAILURE() << "open failed kind " << int(e->kind) << " value " << e->value;
      // There is no Semaphore to return here, and ASSERT cannot be used in a function returning a
      // value, so the failure is recorded and the process stops.
      std::abort();
    }
    return std::move(std::get<Semaphore>(r));
  }
  std::string name;
};
}  // namespace

TEST(SemaphoreNames, RefusedNamesCreateNothing) {
  struct Case {
    std::string name;
    SemaphoreError::Kind kind;
    int64_t pos;
  };
  const Case cases[] = {{"a/b", SemaphoreError::Kind::SlashInName, 1},
                        {"/lead", SemaphoreError::Kind::SlashInName, 0},
                        {std::string("ab\0c", 4), SemaphoreError::Kind::NulInName, 2},
                        {std::string("a\0/", 3), SemaphoreError::Kind::SlashInName, 2}};
  for (const auto& c : cases) {
    auto r = Semaphore::create(c.name, {});
    ASSERT_TRUE(std::holds_alternative<SemaphoreError>(r));
    EXPECT_EQ(std::get<SemaphoreError>(r).kind, c.kind);
    EXPECT_EQ(std::get<SemaphoreError>(r).value, c.pos);
  }
}

TEST_F(SemaphoreTest, OpenKindsAndInitialValue) {
  // Open-only on a missing name fails with the OS error.
  auto missing = Semaphore::create(name, {2, 1, 0600});
  ASSERT_TRUE(std::holds_alternative<SemaphoreError>(missing));
  EXPECT_EQ(std::get<SemaphoreError>(missing).kind, SemaphoreError::Kind::Os);

  Semaphore a = open({1, 3, 0600});
  EXPECT_EQ(a.get_value(), 3);
  // A second open of an existing name ignores its initial value.
  Semaphore b = open({1, 5, 0600});
  EXPECT_EQ(b.get_value(), 3);
  // Exclusive create on an existing name fails.
  auto excl = Semaphore::create(name, {0, 1, 0600});
  ASSERT_TRUE(std::holds_alternative<SemaphoreError>(excl));
  EXPECT_EQ(std::get<SemaphoreError>(excl).kind, SemaphoreError::Kind::Os);
}

TEST_F(SemaphoreTest, WaitBlocksAnotherProcessUntilPost) {
  Semaphore s = open({1, 1, 0600});
  s.wait();
  EXPECT_EQ(s.get_value(), 0);
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  if (child == 0) {
    // The child opens the existing name with initial value and mode 0. It finds the count at 0
    // left by the parent's wait, so its wait blocks.
    auto r = Semaphore::create(name, {2, 0, 0});
    if (!std::holds_alternative<Semaphore>(r)) _exit(2);
    std::get<Semaphore>(r).wait();  // blocks until the parent posts
    char c = 'w';
    (void)!write(to_parent[1], &c, 1);
    _exit(0);
  }
  close(to_parent[1]);
  // The child cannot have passed its wait: nothing to read yet.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(to_parent[0], &set);
  timeval tv{0, 200000};
  // A 200 ms timeout with nothing readable shows the child is still blocked, since a child past
  // its wait would have written a byte.
  EXPECT_EQ(select(to_parent[0] + 1, &set, nullptr, nullptr, &tv), 0);
  s.post();
  char c = 0;
  // This read blocks until the child, released by the post, writes its byte.
  EXPECT_EQ(read(to_parent[0], &c, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(to_parent[0]);
}

using vantrell::testing::open_semaphores;

TEST_F(SemaphoreTest, ReleaseAndCloseGiveTheHandleBack) {
  const int before = open_semaphores();
  {
    Semaphore s = open({0, 1, 0600});
    EXPECT_EQ(open_semaphores(), before + 1);
  }
  EXPECT_EQ(open_semaphores(), before);
  // Two handles of one name share one mapping until both are released.
  Semaphore s = open({2, 0, 0});
  Semaphore moved_into = open({2, 0, 0});
  // Move assignment gives up the handle moved_into held, so two opens and one move leave the count
  // at before + 1.
  moved_into = std::move(s);  // the handle it had is released
  EXPECT_EQ(open_semaphores(), before + 1);
  moved_into.close();
  EXPECT_EQ(open_semaphores(), before);
  moved_into.close();  // a second close does nothing
}

TEST_F(SemaphoreTest, ReleaseKeepsValueAndUnlinkRemovesName) {
  {
    Semaphore s = open({1, 1, 0600});
    s.wait();
  }  // released while at 0
  Semaphore again = open({2, 0, 0});
  EXPECT_EQ(again.get_value(), 0);
  again.unlink();
  auto gone = Semaphore::create(name, {2, 0, 0});
  // Once the name is unlinked, opening it without creating it fails, even though the handle again
  // still exists.
  EXPECT_TRUE(std::holds_alternative<SemaphoreError>(gone));
  try {
    again.unlink();
    FAIL() << "second unlink should fail";
  } catch (const vantrell::InternalFailure& e) {
    // A failed unlink throws InternalFailure rather than returning an error, and its message
    // starts with "OS error: ".
    EXPECT_EQ(std::string(e.what()).rfind("OS error: ", 0), 0u);
  }
}
