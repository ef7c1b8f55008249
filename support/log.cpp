/*
 * Keeps the process-wide sink, flush hook and maximum level behind the logging facade. The sink is
 * a function-local static read without locking, while the maximum level and the flush hook are
 * atomics that can be changed at any time.
 */
#include "support/log.hpp"

#include <cctype>
#include <iterator>
#include <string>

namespace vantrell::log {

namespace {
// A function-local static is constructed on first use, so a record emitted during another file's
// static initialization still finds a valid, empty sink.
Sink& sink_slot() {
  static Sink sink;
  return sink;
}
}  // namespace

namespace detail {
// Starts at Off, so nothing is formatted until the host raises the level.
std::atomic<int> max_level{static_cast<int>(Level::Off)};

void emit(Level level, std::string_view target, std::string_view message) {
  const Sink& sink = sink_slot();
  if (sink) sink(level, target, message);
}

void vemit(Level level, std::string_view target, fmt::string_view format, fmt::format_args args) {
  const Sink& sink = sink_slot();
  if (!sink) return;
  // A local buffer rather than a shared one: a sink or a formatter that logs
  // in turn cannot overwrite the message being written.
  fmt::memory_buffer message;
  fmt::vformat_to(fmt::appender(message), format, args);
  sink(level, target, std::string_view(message.data(), message.size()));
}
}  // namespace detail

void set_sink(Sink sink) { sink_slot() = std::move(sink); }

namespace {
std::atomic<FlushFn> flush_fn{nullptr};
}  // namespace

void set_flush(FlushFn fn) { flush_fn.store(fn, std::memory_order_release); }

void flush() {
  if (FlushFn fn = flush_fn.load(std::memory_order_acquire)) fn();
}

void set_max_level(Level level) {
  detail::max_level.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level max_level() { return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed)); }

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only for a value outside the enumerators, such as a Level cast from an out-of-range
  // int.
  return "?";
}

bool parse_level(std::string_view text, Level& out) {
  std::string lower;
  // Each byte goes through unsigned char because tolower of a negative char is undefined. Unknown
  // text returns false and leaves out unchanged; "WARN" sets Warn.
  for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  static const std::pair<const char*, Level> names[] = {
      {"off", Level::Off},     {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const auto& [name, level] : names) {
    if (lower == name) {
      out = level;
      return true;
    }
  }
  return false;
}

}  // namespace vantrell::log
