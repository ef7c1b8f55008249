// Logging facade of libvantrell.
//
// The library only emits records; the host installs one sink and a maximum
// level. A record above the maximum level costs one relaxed atomic load: its
// arguments are never formatted (byte dumps of every record are logged at
// debug and trace).
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vantrell::log {

enum class Level : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

namespace detail {
extern std::atomic<int> max_level;
void emit(Level level, std::string_view target, std::string_view message);
// Formats the message into a buffer on the stack (no allocation for the
// common record of up to a few hundred bytes) and hands it to the sink.
void vemit(Level level, std::string_view target, fmt::string_view format, fmt::format_args args);

template <typename... Args>
inline void emit_format(Level level, std::string_view target, fmt::format_string<Args...> format,
                        Args&&... args) {
  vemit(level, target, static_cast<fmt::string_view>(format), fmt::make_format_args(args...));
}
}  // namespace detail

// Installs the sink that receives every record at or below the maximum level.
// Not thread-safe against concurrent emits; the host calls it once at start-up.
void set_sink(Sink sink);
void set_max_level(Level level);

// A sink may hold records in memory and write them out in batches; it then
// installs a flush function. flush() writes out what is held: the library
// calls it before it waits for a terminal and at the end of each
// transaction. Without a flush function it does nothing.
using FlushFn = void (*)();
void set_flush(FlushFn fn);
void flush();
Level max_level();

inline bool enabled(Level level) {
  return static_cast<int>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

std::string_view level_name(Level level);
// Parses "error", "warn", "info", "debug", "trace" or "off" (any case).
bool parse_level(std::string_view text, Level& out);

template <typename... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  detail::emit_format(level, target, format, std::forward<Args>(args)...);
}

}  // namespace vantrell::log

// The macros keep argument evaluation behind the level test, so an expensive
// argument expression (a dump of a record) is not even computed when filtered.
#define VLOG_AT(level, target, ...)                                                        \
  do {                                                                                     \
    if (::vantrell::log::enabled(level))                                                   \
      ::vantrell::log::detail::emit_format((level), (target), __VA_ARGS__);                \
  } while (0)
#define VLOG_ERROR(target, ...) VLOG_AT(::vantrell::log::Level::Error, target, __VA_ARGS__)
#define VLOG_WARN(target, ...) VLOG_AT(::vantrell::log::Level::Warn, target, __VA_ARGS__)
#define VLOG_INFO(target, ...) VLOG_AT(::vantrell::log::Level::Info, target, __VA_ARGS__)
#define VLOG_DEBUG(target, ...) VLOG_AT(::vantrell::log::Level::Debug, target, __VA_ARGS__)
#define VLOG_TRACE(target, ...) VLOG_AT(::vantrell::log::Level::Trace, target, __VA_ARGS__)
