// Helpers of the host's end-to-end tests: temporary folders, emulator
// screens, connect actions.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

}  // namespace vantrell::testing
