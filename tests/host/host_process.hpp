// Runs the real vantrell-host for a test: its standard error (the log) is
// collected line by line so that the test can wait for a record; the
// destructor stops it with SIGTERM (SIGKILL if it does not stop) and reaps it.
// The host logs at info unless the test's arguments say otherwise: the tests
// follow its sessions through those records (the port it took, each session's
// start and end).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrell::testing {

// How the host is started: as operators do, in a process group of its own
// (a terminal's job) and under nohup.
struct HostLaunch {
  bool own_group = false;
  bool nohup = false;
};

class HostProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  using Launch = HostLaunch;

  HostProcess(const std::vector<std::string>& args, const Env& env = {}, Launch launch = {}) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (launch.own_group) ::setpgid(0, 0);
      // Sessions that die of a signal on purpose leave no core files behind.
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::dup2(err[1], 2);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
      }
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<std::string> all = {VANTRELL_HOST_BINARY, "--log-level", "info"};
      if (launch.nohup) all.insert(all.begin(), "nohup");
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(all[0].c_str(), argv.data());
      ::_exit(127);
    }
    ::close(err[1]);
    reader_ = std::thread([this, fd = err[0]] { read_lines(fd); });
  }

  ~HostProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait_exit(30000)) {
        ::kill(pid_, SIGKILL);
        wait_exit(-1);
      }
    }
    if (reader_.joinable()) reader_.join();
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until a log line contains `needle`; returns that line.
  std::optional<std::string> wait_for(const std::string& needle, int timeout_ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const auto& l : lines_)
        if (l.find(needle) != std::string::npos) {
          found = l;
          return true;
        }
      return eof_;
    });
    if (!found)
      for (const auto& l : lines_)
        if (l.find(needle) != std::string::npos) found = l;
    return found;
  }

  // Waits until `n` log lines contain `needle`.
  bool wait_count(const std::string& needle, int n, int timeout_ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return count_locked(needle) >= n; });
  }

  int count(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_locked(needle);
  }

  std::string log() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

  // The TCP port from "Listening on ADDR:PORT"; 0 if the host never listened.
  int port() {
    auto line = wait_for("server: Listening on ");
    if (!line || line->find("unix:") != std::string::npos) return 0;
    const auto colon = line->rfind(':');
    return std::atoi(line->c_str() + colon + 1);
  }

  // Sends `sig` and waits for the host to end; its wait status, or none on
  // timeout. Once it has ended, its log is read to the end (the last
  // writer of the pipe, a session, may end a moment after the host).
  std::optional<int> stop(int sig = SIGTERM, int timeout_ms = 60000) {
    ::kill(pid_, sig);
    return wait_exit_status(timeout_ms);
  }

  // Waits for the host to end by itself (bad options, no configuration),
  // and for its log to be read to the end.
  std::optional<int> wait_exit_status(int timeout_ms = 60000) {
    if (wait_exit(timeout_ms)) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return eof_; });
    }
    return status_;
  }

 private:
  int count_locked(const std::string& needle) const {
    int n = 0;
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }

  void read_lines(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
        lines_.push_back(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!buffer.empty()) lines_.push_back(buffer);
    eof_ = true;
    cv_.notify_all();
  }

  // timeout_ms < 0: wait without limit.
  bool wait_exit(int timeout_ms) {
    if (status_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, timeout_ms < 0 ? 0 : WNOHANG);
      if (r == pid_) {
        status_ = st;
        return true;
      }
      if (r < 0 && errno != EINTR) return false;
      if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
      ::usleep(10000);  // polling a child's exit; not a synchronisation sleep
    }
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

}  // namespace vantrell::testing
