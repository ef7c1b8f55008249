// Captures the library's log records for the duration of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/log.hpp"

namespace vantrell::testing {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::Trace) {
    previous_ = log::max_level();
    log::set_sink([this](log::Level l, std::string_view t, std::string_view m) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back({l, std::string(t), std::string(m)});
    });
    log::set_max_level(level);
  }
  ~LogCapture() {
    log::set_max_level(previous_);
    log::set_sink(nullptr);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }
  // Number of records at `level` whose message equals `message` exactly.
  int count(log::Level level, const std::string& message) const {
    int n = 0;
    for (const auto& r : records())
      if (r.level == level && r.message == message) ++n;
    return n;
  }
  // Number of records at `level` whose message starts with `prefix`.
  int count_prefix(log::Level level, const std::string& prefix) const {
    int n = 0;
    for (const auto& r : records())
      if (r.level == level && r.message.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  // The first record whose message starts with `prefix`, or an empty record.
  LogRecord find_prefix(const std::string& prefix) const {
    for (const auto& r : records())
      if (r.message.rfind(prefix, 0) == 0) return r;
    return {log::Level::Off, "", ""};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  log::Level previous_;
};

}  // namespace vantrell::testing
