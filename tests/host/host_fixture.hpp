// Helpers of the host's end-to-end tests: temporary folders, emulator
// screens, connect actions.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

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
