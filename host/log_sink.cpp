#include "host/log_sink.hpp"

#include <cerrno>
#include <ctime>
#include <unistd.h>

#include <fmt/format.h>

namespace vantrell::host {

std::string format_record(std::chrono::system_clock::time_point when, log::Level level,
                          std::string_view target, std::string_view message) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  const auto secs = duration_cast<seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {} {}: {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, log::level_name(level), target,
                     message);
}

void install_stderr_sink(log::Level max_level) {
  log::set_sink([](log::Level level, std::string_view target, std::string_view message) {
    const std::string line = format_record(std::chrono::system_clock::now(), level, target, message);
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(STDERR_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere to report a broken standard error
      p += n;
      left -= static_cast<size_t>(n);
    }
  });
  log::set_max_level(max_level);
}

}  // namespace vantrell::host
