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
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/net.hpp"
#include "tests/common/s3270.hpp"
#include "tests/host/host_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using vantrell::testing::TempDir;
using Clock = std::chrono::steady_clock;

// The script running with VANTRELL_PORT `port`, its standard output and
// error in one pipe (as a user's terminal shows them), the host's standard
// output in `host_out` when given.
class Script {
 public:
  Script(const fs::path& stub_bin, int port, const fs::path& host_out = {})
      : Script(stub_bin, std::to_string(port), host_out) {}
  Script(const fs::path& stub_bin, const std::string& port, const fs::path& host_out = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // A group of its own: the script and the host it starts end together.
      ::setpgid(0, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      const std::string path = stub_bin.string() + ":" + std::getenv("PATH");
      ::setenv("PATH", path.c_str(), 1);
      ::setenv("VANTRELL_PORT", port.c_str(), 1);
      ::setenv("VANTRELL_BUILD_DIR", VANTRELL_BUILD_ROOT, 1);
      if (!host_out.empty()) ::setenv("VANTRELL_HOST_OUT", host_out.c_str(), 1);
      ::unsetenv("VANTRELL_ADDRESS");
      ::execlp("bash", "bash", RUN_HOST_SCRIPT, "--log-level", "info", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(out[1]);
    fd_ = out[0];
  }
  ~Script() {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
    if (pid_ > 0 && !status_) ::waitpid(pid_, nullptr, 0);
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
  // The banner comes once the host listens.
  const std::string out = script.read_until("Stop the host with Ctrl-C.");
  EXPECT_NE(out.find("Serving "), std::string::npos) << out;
  EXPECT_NE(out.find("c3270 -codepage cp037 " + address), std::string::npos) << out;
  EXPECT_NE(out.find("s3270 -codepage cp037"), std::string::npos) << out;
  EXPECT_NE(out.find("Listening on " + address), std::string::npos) << out;
  const auto status = script.wait(SIGTERM);
  ASSERT_TRUE(status) << out;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << script.read_until("");
}

// A VANTRELL_PORT that is no port is said, naming the variable, before
// any banner or build: the user is never told a host serves there.
TEST(RunHostScript, APortThatIsNoPortIsSaidBeforeAnyBanner) {
  TempDir tmp;
  const fs::path bin = stub_cmake(tmp);
  for (const std::string port : {"abc", "65536", "-1", "12ab", "99999999"}) {
    SCOPED_TRACE(port);
    Script script(bin, port);
    const std::string out = script.read_until("");
    const auto status = script.wait();
    ASSERT_TRUE(status) << out;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << out;
    EXPECT_NE(out.find("VANTRELL_PORT must be a port number"), std::string::npos) << out;
    EXPECT_EQ(out.find("Serving"), std::string::npos) << out;
  }
}

// With port 0 the banner shows the port the host took, where a user gets
// the demo's first screen; what the host writes on standard output (the
// record dumps of the list's reads) goes to its file, never next to the
// banner.
TEST(RunHostScript, PortZeroShowsThePortTakenAndTheRecordDumpsStayOffTheTerminal) {
  TempDir tmp;
  const fs::path bin = stub_cmake(tmp);
  const fs::path host_out = tmp.path() / "host.out";
  Script script(bin, 0, host_out);
  const std::string banner = script.read_until("Stop the host with Ctrl-C.");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(banner, m, std::regex("Serving .* on 127\\.0\\.0\\.1:([0-9]+)\\."))) << banner;
  const int port = std::stoi(m[1]);
  ASSERT_GT(port, 0) << banner;
  EXPECT_NE(banner.find("c3270 -codepage cp037 127.0.0.1:" + std::to_string(port)), std::string::npos) << banner;
  {
    vantrell::testing::S3270 user({"-model", "2"});
    ASSERT_TRUE(user.action("Connect(127.0.0.1:" + std::to_string(port) + ")").ok) << banner;
    ASSERT_TRUE(user.action("Wait(60,InputField)").ok) << banner;
    std::string screen;
    for (const auto& r : user.action("Ascii()").data) screen += r + "\n";
    EXPECT_NE(screen.find("INVENTORY LIST"), std::string::npos) << screen;
  }
  const auto status = script.wait(SIGTERM);
  const std::string out = script.read_until("");
  ASSERT_TRUE(status) << out;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << out;
  std::ifstream dumps(host_out);
  const std::string kept((std::istreambuf_iterator<char>(dumps)), std::istreambuf_iterator<char>());
  EXPECT_NE(kept.find("<end>"), std::string::npos) << "the list's reads dumped no record:\n" << kept;
  EXPECT_EQ(out.find("<end>"), std::string::npos) << out;
}

}  // namespace
