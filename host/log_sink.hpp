// The host's log sink: one line per record on standard error,
// "2026-12-16T10:40:00.123Z INFO target: message".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/log.hpp"

namespace vantrell::host {

// The line written for one record (with its final line break).
std::string format_record(std::chrono::system_clock::time_point when, log::Level level,
                          std::string_view target, std::string_view message);

// Installs the standard-error sink and the maximum level. Each line goes out
// in one write(2), so the lines of the host and of its session processes,
// which share the same standard error, do not interleave.
void install_stderr_sink(log::Level max_level);

}  // namespace vantrell::host
