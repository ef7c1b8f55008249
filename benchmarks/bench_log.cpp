// The cost of one log record through the host's sink, as a session writes
// them: formatted, escaped, stamped and buffered, the buffer written out to a
// pipe (drained by a thread, as the host's standard error is) when full. The
// records are those a demo transaction logs most at info: the entry-point
// name, a browse read with its key, and a received map field. A record above
// the maximum level is measured too: it must cost almost nothing.
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "host/log_sink.hpp"
#include "support/log.hpp"
#include "terminal/terminal/field.hpp"

namespace {

// Standard error becomes a pipe that a thread empties, for the life of the
// program.
void stderr_to_drained_pipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    std::thread([fd = fds[0]] {
      char sink[65536];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
    }).detach();
  });
}

void use_sink(vantrell::log::Level level) {
  stderr_to_drained_pipe();
  vantrell::host::install_stderr_sink(level);
}

void BM_InfoEntryPointName(benchmark::State& st) {
  use_sink(vantrell::log::Level::Info);
  const char* name = "VANTRELL_READNEXT";
  for (auto _ : st) VLOG_INFO("CMD", "{}", name);
  vantrell::host::flush_output();
}
BENCHMARK(BM_InfoEntryPointName);

void BM_InfoBrowseKey(benchmark::State& st) {
  use_sink(vantrell::log::Level::Info);
  const std::string key("\0\0\0\0\0\0", 6);
  const unsigned length = 6;
  for (auto _ : st) VLOG_INFO("READNEXT", "Using key '{}':{}", key, length);
  vantrell::host::flush_output();
}
BENCHMARK(BM_InfoBrowseKey);

void BM_InfoReceivedField(benchmark::State& st) {
  use_sink(vantrell::log::Level::Info);
  dorvane::terminal::field::Field f;
  f.position = {3, 1};
  f.skip = true;
  f.size = 70;
  f.symbolic_addr = 42;
  f.set_name("LN01");
  f.set_content("000010 ANCHOR BOLT M8                      7      1.74  26/01/01      ");
  for (auto _ : st) VLOG_INFO("vantrell::receive_map", "Modified field: {}", f.debug());
  vantrell::host::flush_output();
}
BENCHMARK(BM_InfoReceivedField);

void BM_FilteredInfoAtWarn(benchmark::State& st) {
  use_sink(vantrell::log::Level::Warn);
  const char* name = "VANTRELL_READNEXT";
  for (auto _ : st) VLOG_INFO("CMD", "{}", name);
}
BENCHMARK(BM_FilteredInfoAtWarn);

}  // namespace
BENCHMARK_MAIN();
