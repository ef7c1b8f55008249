// Drives the s3270 scripting emulator from a test: starts it with pipes,
// sends one action at a time and collects its "data:" lines until the "ok" or
// "error" line that ends each answer. Every wait has a timeout; the
// destructor quits the emulator and reaps it (killing it if it hangs).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace vantrell::testing {

class S3270 {
 public:
  struct Answer {
    bool ok = false;          // the answer ended with "ok"
    bool timed_out = false;   // no complete answer within the timeout
    std::vector<std::string> data;  // the "data: " lines, prefix removed
    std::string status;       // the status line before ok/error
    std::string text() const {
      std::string out;
      for (const auto& d : data) out += d + "\n";
      return out;
    }
  };

  // `args`: extra command-line options (for example "-noverifycert",
  // "-model", "2", "-trace", "-tracefile", path).
  explicit S3270(const std::vector<std::string>& args = {}) {
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 2);
      // The host speaks code page 037; the emulator's default ("bracket")
      // puts [ and ] elsewhere. An explicit -codepage in `args` wins.
      std::vector<std::string> all = {"s3270", "-codepage", "cp037"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("s3270", argv.data());
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_ = in_pipe[1];
    from_ = out_pipe[0];
  }

  ~S3270() {
    if (pid_ > 0) {
      if (to_ >= 0) {
        const char quit[] = "Quit()\n";
        (void)!::write(to_, quit, sizeof quit - 1);
      }
      close_pipes();
      if (!wait_exit(5000)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    close_pipes();
  }
  S3270(const S3270&) = delete;
  S3270& operator=(const S3270&) = delete;

  bool started() const { return pid_ > 0 && to_ >= 0; }
  pid_t pid() const { return pid_; }

  // Sends one action line and waits for its answer.
  Answer action(const std::string& line, int timeout_ms = 30000) {
    Answer ans;
    std::string cmd = line + "\n";
    const char* p = cmd.data();
    std::size_t left = cmd.size();
    while (left > 0) {
      ssize_t n = ::write(to_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ans.timed_out = true;
        return ans;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string last;
    while (true) {
      std::string l;
      if (!read_line(l, deadline)) {
        ans.timed_out = true;
        return ans;
      }
      if (l == "ok" || l == "error") {
        ans.ok = l == "ok";
        ans.status = last;
        return ans;
      }
      if (l.rfind("data: ", 0) == 0)
        ans.data.push_back(l.substr(6));
      else if (l == "data:")
        ans.data.push_back("");
      last = l;
    }
  }

 private:
  bool read_line(std::string& out, std::chrono::steady_clock::time_point deadline) {
    while (true) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{from_, POLLIN, 0};
      int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool wait_exit(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || r < 0) return true;
      ::usleep(10000);  // polling a child's exit; not a synchronisation sleep
    }
    return false;
  }

  void close_pipes() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    to_ = from_ = -1;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

}  // namespace vantrell::testing
