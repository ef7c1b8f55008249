#include "host/log_sink.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ctime>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace vantrell::host {

namespace {

// A fixed buffer in front of one descriptor. Only whole chunks handed to
// put() are held (for the log: whole lines), and a buffer of PIPE_BUF bytes
// goes out in one atomic write.
struct OutBuffer {
  int fd;
  volatile size_t used = 0;
  char data[PIPE_BUF];
};

OutBuffer log_buffer{STDERR_FILENO, 0, {}};
OutBuffer out_buffer{STDOUT_FILENO, 0, {}};

// Async-signal-safe: write(2) only.
void write_fully(int fd, const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a broken output
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void drain(OutBuffer& b) {
  const size_t n = b.used;
  if (n == 0) return;
  const int saved = errno;
  write_fully(b.fd, b.data, n);
  b.used = 0;
  errno = saved;
}

void put(OutBuffer& b, std::string_view bytes) {
  if (b.used + bytes.size() > sizeof b.data) drain(b);
  if (bytes.size() > sizeof b.data) {
    const int saved = errno;
    write_fully(b.fd, bytes.data(), bytes.size());
    errno = saved;
    return;
  }
  std::memcpy(b.data + b.used, bytes.data(), bytes.size());
  b.used = b.used + bytes.size();
}

void flush_at_exit() { flush_output(); }

ssize_t stdout_write(void*, const char* buf, size_t size) {
  put(out_buffer, std::string_view(buf, size));
  return static_cast<ssize_t>(size);
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGQUIT, SIGTERM, SIGINT, SIGHUP};
// Async-signal-safe work owed before the process ends (set once, before the
// handlers are installed).
void (*before_end)(int) = nullptr;

void fatal_signal(int sig) {
  // Async-signal-safe: write(2) only.
  flush_output();
  if (before_end != nullptr) before_end(sig);
  // The default action, taken as soon as the handler returns (the signal is
  // blocked while it runs): the process ends by the signal itself, so that
  // whoever waits for it sees which. Set here, not left to SA_RESETHAND: a
  // handler installed later (the ENQ release) calls this one while its own
  // action stays in place, and would be called again.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

const char kHex[] = "0123456789abcdef";

}  // namespace

namespace {

void append_bytes(std::string& out, const char* p, size_t n) { out.append(p, n); }
void append_bytes(fmt::memory_buffer& out, const char* p, size_t n) { out.append(p, p + n); }

// The free end of the log buffer, written in place: a record that fits goes
// into the buffer without a copy of its own. Past `end` nothing is written
// and the line is marked as not fitting.
struct InPlace {
  char* at;
  char* end;
  bool overflow = false;
};
void append_bytes(InPlace& out, const char* p, size_t n) {
  if (out.overflow || static_cast<size_t>(out.end - out.at) < n) {
    out.overflow = true;
    return;
  }
  std::memcpy(out.at, p, n);
  out.at += n;
}

// The bytes that end a plain run: the C0 controls, DEL, and the lead bytes
// of the escaped Unicode controls (U+0080..U+009F, U+2028, U+2029). One
// table look-up a byte: every record's message passes through this loop.
constexpr auto kStopsRun = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t[0x7F] = t[0xC2] = t[0xE2] = true;
  return t;
}();

// Where the plain run from `i` ends: sixteen bytes a step where the
// processor has SSE2 (every x86-64 does), then the table for the rest.
size_t plain_run_end(std::string_view text, size_t i) {
  const size_t n = text.size();
#if defined(__SSE2__)
  const __m128i controls = _mm_set1_epi8(0x1F);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i c1_lead = _mm_set1_epi8(static_cast<char>(0xC2));
  const __m128i separator_lead = _mm_set1_epi8(static_cast<char>(0xE2));
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, controls), v), _mm_cmpeq_epi8(v, del)),
        _mm_or_si128(_mm_cmpeq_epi8(v, c1_lead), _mm_cmpeq_epi8(v, separator_lead)));
    if (const int mask = _mm_movemask_epi8(stops); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < n && !kStopsRun[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

template <typename Out>
void escape_into(Out& out, std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Copy the plain run in one piece.
    const size_t j = plain_run_end(text, i);
    append_bytes(out, text.data() + i, j - i);
    if (j >= n) break;
    const auto c = static_cast<unsigned char>(text[j]);
    if (c < 0x20 || c == 0x7F) {
      const char esc[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
      append_bytes(out, esc, sizeof esc);
      i = j + 1;
    } else if (c == 0xC2 && j + 1 < n && static_cast<unsigned char>(text[j + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[j + 1]) <= 0x9F) {
      // C1 control U+0080..U+009F (U+0085 is a line break to some readers).
      const auto d = static_cast<unsigned char>(text[j + 1]);
      const char esc[6] = {'\\', 'u', '0', '0', kHex[d >> 4], kHex[d & 0xF]};
      append_bytes(out, esc, sizeof esc);
      i = j + 2;
    } else if (c == 0xE2 && j + 2 < n && static_cast<unsigned char>(text[j + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[j + 2]) == 0xA8 || static_cast<unsigned char>(text[j + 2]) == 0xA9)) {
      append_bytes(out, static_cast<unsigned char>(text[j + 2]) == 0xA8 ? "\\u2028" : "\\u2029", 6);
      i = j + 3;
    } else {
      append_bytes(out, text.data() + j, 1);
      i = j + 1;
    }
  }
}

// "YYYY-MM-DDTHH:MM:SS." of the second last asked for: records come many a
// second, and only their milliseconds differ.
struct StampCache {
  long long second = 0;
  bool valid = false;
  char text[40];
  size_t size = 0;
};
thread_local StampCache stamp_cache;

template <typename Out>
void format_line(Out& out, std::chrono::system_clock::time_point when, log::Level level, std::string_view target,
                 std::string_view message) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  const auto secs = floor<seconds>(since_epoch);
  const auto millis = static_cast<int>(duration_cast<milliseconds>(since_epoch - secs).count());
  StampCache& cache = stamp_cache;
  if (!cache.valid || cache.second != secs.count()) {
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm tm{};
    gmtime_r(&t, &tm);
    const auto r = fmt::format_to_n(cache.text, sizeof cache.text, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.",
                                    tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                    tm.tm_sec);
    cache.size = std::min(r.size, sizeof cache.text);
    cache.second = secs.count();
    cache.valid = true;
  }
  append_bytes(out, cache.text, cache.size);
  const char ms[5] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                      static_cast<char>('0' + millis % 10), 'Z', ' '};
  append_bytes(out, ms, sizeof ms);
  const std::string_view name = log::level_name(level);
  append_bytes(out, name.data(), name.size());
  append_bytes(out, " ", 1);
  escape_into(out, target);
  append_bytes(out, ": ", 2);
  escape_into(out, message);
  append_bytes(out, "\n", 1);
}

// Writes the line into the free end of `b`; false (and nothing kept) when it
// does not fit there. The line counts only once it is whole: a signal that
// writes the buffer out meanwhile sees none of it.
bool format_in_place(OutBuffer& b, std::chrono::system_clock::time_point when, log::Level level,
                     std::string_view target, std::string_view message) {
  InPlace out{b.data + b.used, b.data + sizeof b.data};
  format_line(out, when, level, target, message);
  if (out.overflow) return false;
  b.used = static_cast<size_t>(out.at - b.data);
  return true;
}

// The level written out, and the error records counted (when counting).
log::Level written_level = log::Level::Warn;
bool counting = false;
size_t errors_seen = 0;

void write_record(log::Level level, std::string_view target, std::string_view message) {
  if (level == log::Level::Error && counting) ++errors_seen;
  if (static_cast<int>(level) > static_cast<int>(written_level)) return;
  const auto now = std::chrono::system_clock::now();
  if (format_in_place(log_buffer, now, level, target, message)) return;
  // Not in what is left: write out what the buffer holds and try the whole
  // buffer, which takes all but the longest records.
  drain(log_buffer);
  if (format_in_place(log_buffer, now, level, target, message)) return;
  // Reused from record to record: the sink does not log, so it is never in
  // use twice at once on a thread.
  thread_local fmt::memory_buffer line;
  line.clear();
  format_line(line, now, level, target, message);
  put(log_buffer, std::string_view(line.data(), line.size()));
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) { escape_into(out, text); }

std::string format_record(std::chrono::system_clock::time_point when, log::Level level,
                          std::string_view target, std::string_view message) {
  fmt::memory_buffer line;
  format_line(line, when, level, target, message);
  return fmt::to_string(line);
}

void install_stderr_sink(log::Level max_level) {
  written_level = max_level;
  log::set_sink(&write_record);
  log::set_max_level(max_level);
  log::set_flush(&flush_output);
  static bool registered = false;
  if (!registered) {
    std::atexit(&flush_at_exit);
    registered = true;
  }
}

void count_error_records() {
  counting = true;
  errors_seen = 0;
  if (!log::enabled(log::Level::Error)) log::set_max_level(log::Level::Error);
}

size_t error_records() { return errors_seen; }

void buffer_stdout() {
  if (::isatty(STDOUT_FILENO)) return;
  std::fflush(stdout);
  cookie_io_functions_t io{};
  io.write = &stdout_write;
  FILE* f = ::fopencookie(nullptr, "w", io);
  if (f == nullptr) return;
  // No stdio buffer in front of ours: every byte reaches the buffer that the
  // flush points and the crash handler write out.
  std::setvbuf(f, nullptr, _IONBF, 0);
  stdout = f;
}

void flush_output() {
  drain(log_buffer);
  drain(out_buffer);
}

void install_crash_flush(void (*hook)(int)) {
  before_end = hook;
  struct sigaction sa{};
  sa.sa_handler = &fatal_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) {
    // A signal the process was started with ignored (SIGHUP under nohup)
    // stays ignored.
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace vantrell::host
