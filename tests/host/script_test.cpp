// scripts/run-host.sh as a user runs it. Its build step is stubbed (a cmake
// on PATH that does nothing): the script serves the host and the demo root
// already built in this build tree.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/net.hpp"
#include "tests/host/host_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vantrell::testing::TempDir;
using Clock = std::chrono::steady_clock;

// The script running with VANTRELL_PORT `port`, its standard output and
// error in one pipe.
class Script {
 public:
  Script(const fs::path& stub_bin, int port) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      const std::string path = stub_bin.string() + ":" + std::getenv("PATH");
      ::setenv("PATH", path.c_str(), 1);
      ::setenv("VANTRELL_PORT", std::to_string(port).c_str(), 1);
      ::setenv("VANTRELL_BUILD_DIR", VANTRELL_BUILD_ROOT, 1);
      ::unsetenv("VANTRELL_ADDRESS");
      ::execlp("bash", "bash", RUN_HOST_SCRIPT, "--log-level", "info", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~Script() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Reads its output until it contains `needle` or ends (empty needle: until
  // it ends), at most `seconds`.
  const std::string& read_until(const std::string& needle, int seconds = 60) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while ((needle.empty() || output_.find(needle) == std::string::npos) && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<size_t>(n));
    }
    return output_;
  }
  std::optional<int> wait(int sig = 0) {
    if (sig != 0) ::kill(pid_, sig);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!status_ && Clock::now() < deadline) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
      else ::usleep(10000);  // polling the script's exit
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// A cmake that builds nothing.
fs::path stub_cmake(const TempDir& tmp) {
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "cmake") << "#!/bin/sh\nexit 0\n";
  ::chmod((bin / "cmake").c_str(), 0755);
  return bin;
}

// With its port taken, the script says so and how to choose another port,
// before any banner: the user is never told a host serves.
TEST(RunHostScript, APortInUseIsNamedWithVantrellPortAndNoBanner) {
  TempDir tmp;
  const fs::path bin = stub_cmake(tmp);
  vantrell::testing::TcpListener taken;
  Script script(bin, taken.port());
  const std::string out = script.read_until("");
  const auto status = script.wait();
  ASSERT_TRUE(status) << out;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << out;
  EXPECT_NE(out.find("127.0.0.1:" + std::to_string(taken.port()) + " is in use"), std::string::npos) << out;
  EXPECT_NE(out.find("VANTRELL_PORT="), std::string::npos) << out;
  EXPECT_EQ(out.find("Serving"), std::string::npos) << out;
}

// With its port free, the banner shows the emulator command with the code
// page the host speaks, and the host serves there.
TEST(RunHostScript, AFreePortGetsTheBannerWithTheCodePageAndTheHost) {
  TempDir tmp;
  const fs::path bin = stub_cmake(tmp);
  int port = 0;
  {
    vantrell::testing::TcpListener probe;
    port = probe.port();
  }
  Script script(bin, port);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string out = script.read_until("Listening on " + address);
  EXPECT_NE(out.find("Serving "), std::string::npos) << out;
  EXPECT_NE(out.find("c3270 -codepage cp037 " + address), std::string::npos) << out;
  EXPECT_NE(out.find("s3270 -codepage cp037"), std::string::npos) << out;
  EXPECT_NE(out.find("Listening on " + address), std::string::npos) << out;
  const auto status = script.wait(SIGTERM);
  ASSERT_TRUE(status) << out;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << script.read_until("");
}

}  // namespace
