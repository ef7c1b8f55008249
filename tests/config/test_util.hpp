// Small helpers shared by the configuration tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.hpp"

namespace vantrell_config::testing {

// A private directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrell-cfg-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so tmpl holds the created name afterwards. It
    // throws if mkdtemp fails.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted because two copies would remove the same directory twice.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Parent folders are created, so `name` may contain subfolders. The stream is a temporary in
  // binary mode, so it is flushed and closed at the end of the statement, before the path is
  // returned.
  std::filesystem::path write(const std::string& name, std::string_view content) const {
    const auto p = path_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Captures log records for the life of the object.
struct LogCapture {
  struct Record {
    vantrell::log::Level level;
    std::string target, message;
  };
  std::vector<Record> records;

  explicit LogCapture(vantrell::log::Level level = vantrell::log::Level::Trace) {
    // The sink captures `this`, so records go into this object until the destructor removes the
    // sink.
    vantrell::log::set_sink([this](vantrell::log::Level l, std::string_view t, std::string_view m) {
      records.push_back({l, std::string(t), std::string(m)});
    });
    vantrell::log::set_max_level(level);
  }
  ~LogCapture() {
    // Logging is turned off and the sink cleared, so no later record is pushed into a destroyed
    // object.
    vantrell::log::set_max_level(vantrell::log::Level::Off);
    vantrell::log::set_sink(nullptr);
  }
  // Requires an exact match on both target and message, not a substring.
  bool has(std::string_view target, std::string_view message) const {
    for (const auto& r : records)
      if (r.target == target && r.message == message) return true;
    return false;
  }
};

}  // namespace vantrell_config::testing
