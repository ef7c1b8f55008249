// Helpers of the host's end-to-end tests: temporary folders, emulator
// screens, connect actions.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/s3270.hpp"

namespace vantrell::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vthost-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void touch(const fs::path& p) { std::ofstream(p) << "go\n"; }

// The state letter and parent of process `pid` from /proc/PID/stat; false
// when there is no such process.
inline bool process_stat(pid_t pid, char& state, pid_t& ppid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // pid (comm) state ppid ...: comm may hold blanks, the last ')' ends it.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  std::string letter;
  rest >> letter >> ppid;
  state = letter.empty() ? '?' : letter[0];
  return true;
}

// The processes whose parent is `pid` (the host's sessions).
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t child = std::atoi(e->d_name);
    char state;
    pid_t ppid = 0;
    if (child > 0 && process_stat(child, state, ppid) && ppid == pid) out.push_back(child);
  }
  ::closedir(proc);
  return out;
}

// Whether process `pid` has ended: gone, or a zombie that its new parent
// (whoever adopted it once its own parent died) has not reaped.
inline bool process_ended(pid_t pid) {
  char state;
  pid_t ppid;
  return !process_stat(pid, state, ppid) || state == 'Z' || state == 'X';
}

// Reads the emulator's screen until it shows `needle` (the host's output
// arrives asynchronously after Connect).
inline std::string wait_screen(S3270& s, const std::string& needle, int timeout_ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string screen;
  while (std::chrono::steady_clock::now() < deadline) {
    auto a = s.action("Ascii()");
    screen = a.text();
    if (screen.find(needle) != std::string::npos) return screen;
    s.action("Wait(1,Output)");
  }
  return screen;
}

inline std::string connect_action(int port, bool tls = false) {
  return std::string("Connect(") + (tls ? "L:" : "") + "127.0.0.1:" + std::to_string(port) + ")";
}

// Connects `s` to the test root's good-morning program, which shows its
// session's process id; that id, or none when the screen never showed it.
inline std::optional<int> connect_to_session(S3270& s, int port) {
  if (!s.action(connect_action(port)).ok) return std::nullopt;
  const std::string screen = wait_screen(s, "SESSION PID ");
  std::smatch m;
  if (!std::regex_search(screen, m, std::regex("SESSION PID ([0-9]{9})"))) return std::nullopt;
  return std::stoi(m[1]);
}

}  // namespace vantrell::testing
