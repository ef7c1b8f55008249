// The real vantrell-host, stopped with SIGTERM or hung up while its session
// (reached by a real s3270) holds an ENQ: a hang-up under nohup leaves the
// resource held, and it is free again once the host is gone.
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/s3270.hpp"
#include "tests/host/host_fixture.hpp"
#include "tests/host/host_process.hpp"

namespace {

using vantrell::testing::HostProcess;
using vantrell::testing::S3270;
using vantrell::testing::TempDir;
using vantrell::testing::touch;
using vantrell::testing::wait_screen;

// The value of the named semaphore, or -1 while it does not exist.
int value_of(const std::string& name) {
  sem_t* sem = ::sem_open(name.c_str(), 0);
  if (sem == SEM_FAILED) return -1;
  int value = -1;
  ::sem_getvalue(sem, &value);
  ::sem_close(sem);
  return value;
}

std::string resource_name(int n) { return "VH" + std::to_string(1000000000 + (::getpid() * 4 + n) % 1000000000); }

bool reaches(const std::string& name, int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (value_of(name) == want) return true;
    ::usleep(5000);
  }
  return false;
}

TEST(HostStop, SessionHoldingAnEnqGivesItBack) {
  const std::string resource = resource_name(0);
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

// A hang-up reaches the host's whole process group while its session holds
// an ENQ. Under nohup it ends nothing: the session's program goes on to its
// next step, still holding the resource, and the host, stopped later, gives
// it back. Without nohup the host stops, and it is the host's SIGTERM that
// ends the session (sessions leave SIGHUP to the host), which gives the
// resource back. The checks under nohup come after the program has seen an
// event that followed the signal, so any handler of it has run by then.
TEST(HostHangUp, UnderNohupASessionKeepsItsEnqWithoutItTheHostEndsTheSession) {
  for (bool nohup : {true, false}) {
    SCOPED_TRACE(nohup ? "under nohup" : "without nohup");
    const std::string resource = resource_name(nohup ? 1 : 2);
    ::sem_unlink(resource.c_str());
    TempDir tmp;
    const auto go = tmp.path() / "go";
    HostProcess host({"--root", SESSION_HOST_ROOT, "--listen", "127.0.0.1:0"},
                     {{"VT_RESOURCE", resource}, {"VT_ENQ_END", "F"}, {"VT_ENQ_SHOW", "Y"}, {"VT_ENQ_GO", go.string()}},
                     {.own_group = true, .nohup = nohup});
    const int port = host.port();
    ASSERT_GT(port, 0) << host.log();
    S3270 emulator;
    ASSERT_TRUE(emulator.action("Connect(127.0.0.1:" + std::to_string(port) + ")").ok) << host.log();
    ASSERT_NE(wait_screen(emulator, resource).find(resource), std::string::npos) << host.log();
    ASSERT_EQ(value_of(resource), 0) << host.log();
    const std::vector<pid_t> sessions = vantrell::testing::children_of(host.pid());
    ASSERT_EQ(sessions.size(), 1u) << host.log();
    const std::string session = "Session " + std::to_string(sessions[0]);

    ASSERT_EQ(::kill(-host.pid(), SIGHUP), 0);
    std::optional<int> status;
    if (nohup) {
      touch(go);
      const std::string seen = wait_screen(emulator, "GO SEEN");
      EXPECT_NE(seen.find("GO SEEN"), std::string::npos) << seen << host.log();
      EXPECT_EQ(value_of(resource), 0) << "the resource was given back while its session went on\n" << host.log();
      status = host.stop(SIGTERM);
    } else {
      status = host.wait_exit_status();
    }
    const int after = value_of(resource);
    ::sem_unlink(resource.c_str());
    ASSERT_TRUE(status) << host.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.log();
    EXPECT_EQ(host.count(nohup ? "Received SIGTERM, stopping" : "Received SIGHUP, stopping"), 1) << host.log();
    EXPECT_EQ(host.count(session + " terminated (signal 15)"), 1) << host.log();
    EXPECT_EQ(host.count("crashed"), 0) << host.log();
    EXPECT_EQ(after, 1) << host.log();
  }
}

}  // namespace
