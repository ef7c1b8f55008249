// The real vantrell-host, stopped with SIGTERM while its session (reached by a
// real s3270) holds an ENQ: the resource is free again once the host is gone.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/s3270.hpp"
#include "tests/host/host_process.hpp"

namespace {

using vantrell::testing::HostProcess;
using vantrell::testing::S3270;

// The value of the named semaphore, or -1 while it does not exist.
int value_of(const std::string& name) {
  sem_t* sem = ::sem_open(name.c_str(), 0);
  if (sem == SEM_FAILED) return -1;
  int value = -1;
  ::sem_getvalue(sem, &value);
  ::sem_close(sem);
  return value;
}

bool reaches(const std::string& name, int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (value_of(name) == want) return true;
    ::usleep(5000);
  }
  return false;
}

TEST(HostStop, SessionHoldingAnEnqGivesItBack) {
  const std::string resource = "VH" + std::to_string(1000000000 + ::getpid() % 1000000000);
  ::sem_unlink(resource.c_str());
  HostProcess host({"--root", SESSION_HOST_ROOT, "--listen", "127.0.0.1:0"},
                   {{"VT_RESOURCE", resource}, {"VT_ENQ_END", "W"}, {"VT_ENQ_SHOW", "Y"}});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  S3270 emulator;
  ASSERT_TRUE(emulator.action("Connect(127.0.0.1:" + std::to_string(port) + ")").ok) << host.log();
  ASSERT_TRUE(reaches(resource, 0)) << host.log();

  const auto status = host.stop(SIGTERM);
  const int after = value_of(resource);
  ::sem_unlink(resource.c_str());
  ASSERT_TRUE(status) << host.log();
  // Free: the next session's ENQ on it returns at once.
  EXPECT_EQ(after, 1) << host.log();
}

}  // namespace
