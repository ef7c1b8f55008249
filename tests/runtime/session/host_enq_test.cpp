// The real vantrell-host, stopped with SIGTERM or hung up while its session
// (reached by a real s3270) holds an ENQ: a hang-up under nohup leaves the
// resource held, and it is free again once the host is gone.
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/net.hpp"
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

// Unique across the tests running at once (each a process): n < 8.
std::string resource_name(int n) { return "VH" + std::to_string(1000000000 + (::getpid() * 8 + n) % 1000000000); }

bool reaches(const std::string& name, int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (value_of(name) == want) return true;
    ::usleep(5000);
  }
  return false;
}

// A session that holds an ENQ gives it back when its host stops (SIGTERM),
// and when its host is killed outright (SIGKILL, as the OOM killer does):
// the host's death signal is SIGTERM, which the session turns into giving
// back its resources (SIGKILL would leave them held for every other
// session).
TEST(HostStop, SessionHoldingAnEnqGivesItBack) {
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string resource = resource_name(sig == SIGTERM ? 0 : 3);
    ::sem_unlink(resource.c_str());
    HostProcess host({"--root", SESSION_HOST_ROOT, "--listen", "127.0.0.1:0"},
                     {{"VT_RESOURCE", resource}, {"VT_ENQ_END", "W"}, {"VT_ENQ_SHOW", "Y"}});
    const int port = host.port();
    ASSERT_GT(port, 0) << host.log();
    S3270 emulator;
    ASSERT_TRUE(emulator.action("Connect(127.0.0.1:" + std::to_string(port) + ")").ok) << host.log();
    ASSERT_TRUE(reaches(resource, 0)) << host.log();

    const auto status = host.stop(sig);
    ASSERT_TRUE(status) << host.log();
    // Free: the next session's ENQ on it returns at once.
    const bool freed = reaches(resource, 1);
    ::sem_unlink(resource.c_str());
    EXPECT_TRUE(freed) << host.log();
  }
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

// The test holds `name` (a semaphore of value 0) until destroyed.
class HeldByTheTest {
 public:
  explicit HeldByTheTest(const std::string& name) : name_(name) {
    ::sem_unlink(name_.c_str());
    sem_ = ::sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
  }
  ~HeldByTheTest() {
    if (sem_ != SEM_FAILED) ::sem_close(sem_);
    ::sem_unlink(name_.c_str());
  }
  bool made() const { return sem_ != SEM_FAILED; }

 private:
  std::string name_;
  sem_t* sem_ = SEM_FAILED;
};

HostProcess::Env preloaded(HostProcess::Env env) {
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  // The preloaded library comes before the sanitizer's runtime.
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  env.push_back({"LD_PRELOAD", SESSION_HOST_PRELOAD});
  env.push_back({"ASAN_OPTIONS", asan});
  return env;
}

// The emulator, given the host on its command line: the Connect action
// would wait for a first screen, which a session waiting in its ENQ never
// sends. Such an emulator quits when its connection ends.
std::vector<std::string> emulator_args(int port) {
  ::signal(SIGPIPE, SIG_IGN);
  return {"127.0.0.1:" + std::to_string(port)};
}

// A host that dies between the fork of a session and the session's request
// for its death signal has already handed the session to another parent:
// the request alone would never fire. The session sees it and ends at
// once, instead of serving a user no host knows of (here it would wait in
// its negotiation for ever).
TEST(HostDeath, ASessionWhoseHostDiedBeforeItAskedForTheDeathSignalEnds) {
  TempDir tmp;
  const auto pid_file = tmp.path() / "session.pid";
  HostProcess host({"--root", SESSION_HOST_ROOT, "--listen", "127.0.0.1:0", "--negotiation-timeout", "0"},
                   preloaded({{"VT_TEST_HOST_DIES_BEFORE_DEATH_SIGNAL", pid_file.string()}}));
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  const int fd = vantrell::testing::connect_loopback(port);
  ASSERT_GE(fd, 0);
  // Whatever comes, until the end of the stream.
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ended = n == 0 || (n < 0 && errno != EINTR);
  }
  ::close(fd);
  ASSERT_TRUE(host.wait_exit_status(30000)) << host.log();
  int session = 0;
  std::ifstream(pid_file) >> session;
  ASSERT_GT(session, 0) << host.log();
  // Its connection closes as it exits: the end follows at once.
  bool gone = false;
  for (int i = 0; i < 3000 && !(gone = vantrell::testing::process_ended(session)); ++i)
    ::usleep(10000);  // polling for the session's end
  if (!gone) ::kill(session, SIGKILL);
  EXPECT_TRUE(ended) << "the session's connection is still open";
  EXPECT_TRUE(gone) << "the session outlived its host";
}

// A SIGTERM that lands after an ENQ has noted that it waits and before it
// blocks (its handler then only notes the signal) comes once: the ENQ sees
// it all the same, and the session ends without posting the resource it
// never got.
TEST(HostEnq, ASigtermJustBeforeTheEnqWaitBlocksEndsTheSession) {
  const std::string resource = resource_name(4);
  HeldByTheTest held(resource);
  ASSERT_TRUE(held.made());
  HostProcess host({"--root", SESSION_HOST_ROOT, "--listen", "127.0.0.1:0"},
                   preloaded({{"VT_RESOURCE", resource}, {"VT_TEST_TERM_IN_SEM_WAIT", "1"}}));
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  S3270 emulator(emulator_args(port));
  EXPECT_TRUE(host.wait_for(" crashed (signal 15", 30000)) << "the session slept through its SIGTERM\n"
                                                            << host.log();
  EXPECT_EQ(value_of(resource), 0) << host.log();
}

// A user who closes the emulator while the key waits in an ENQ for a
// resource someone else holds has left: the wait stops, the program leaves
// and the session ends as between two screens, with one info record and
// nothing at warn or error; the resource it never got is not posted.
TEST(HostLeave, ClosingTheEmulatorWhileAnEnqWaitsEndsTheSession) {
  const std::string resource = resource_name(5);
  HeldByTheTest held(resource);
  ASSERT_TRUE(held.made());
  HostProcess host({"--root", SESSION_HOST_ROOT, "--listen", "127.0.0.1:0"}, {{"VT_RESOURCE", resource}});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  {
    S3270 emulator(emulator_args(port));
    ASSERT_TRUE(host.wait_for("CMD: VANTRELL_ENQ")) << host.log();
  }  // the user quits the emulator
  EXPECT_TRUE(host.wait_for("ended (exit status 0)", 30000)) << host.log();
  EXPECT_EQ(host.count("INFO vantrell: The terminal has left: the session ends"), 1) << host.log();
  EXPECT_EQ(host.count(" ERROR "), 0) << host.log();
  EXPECT_EQ(host.count(" WARN "), 0) << host.log();
  EXPECT_EQ(value_of(resource), 0) << host.log();
}

}  // namespace
