// Memory of one large transaction: a session WRITEs N records in one
// transaction, then ends it. The writes Berkeley DB makes are held in memory
// until the end, and the journal takes them from there without copying
// them. Reported per size: the pages changed (held bytes), the peak resident
// memory above the session's base during the transaction and its end, and
// the ratio of the two. Each size runs in a process of its own (peaks are
// per process). Not a timing: run with --benchmark_filter as usual; the
// figures are in the counters.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "benchmarks/bench_support.hpp"
#include "runtime/file_control/file_journal.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/file_control/fileio_writes.hpp"

extern "C" int32_t VANTRELL_WRITE_FILE(vantrell_DFHEIBLK* eib, vantrell_ARGSBLK* blk);

namespace {

using vantrell::bench::block;

// A field of /proc/self/status, in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  return -1;
}

struct Figures {
  long held_kib = 0;
  long base_kib = 0;
  long peak_kib = 0;
  int failed = 0;
};

Figures one_transaction(int records) {
  Figures f;
  // Resets the peak: this process's peak must be this transaction's.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  f.base_kib = status_kib("VmRSS");
  vantrell_DFHEIBLK eib = vantrell::new_eib();
  char file[8] = {'C', 'U', 'S', 'T', ' ', ' ', ' ', ' '};
  char rec[80];
  char ridfld[8];
  vantrell_ARGSBLK write = block({{0, file, 8}, {1, rec, 80}, {5, ridfld, 8}});
  for (int n = 0; n < records; ++n) {
    std::memset(rec, '.', sizeof rec);
    char key[16];
    // Keys of their own for each size: the sizes run one after the other on
    // the same file.
    std::snprintf(key, sizeof key, "%c%07d", records < 50000 ? 'A' : records < 200000 ? 'B' : 'C', n);
    std::memcpy(rec, key, 8);
    std::memcpy(ridfld, key, 8);
    if (VANTRELL_WRITE_FILE(&eib, &write) != 0) ++f.failed;
  }
  // No checkpoint: the journal then holds just this transaction's record,
  // whose size is that of the pages it changed.
  vantrell::file_journal::set_checkpoint_limits(UINT32_MAX, UINT64_MAX);
  vantrell::fileio::end_transaction();
  f.peak_kib = status_kib("VmHWM") - f.base_kib;
  struct stat st {};
  if (::stat((vantrell::bench::data_dir() + "/vantrell.journal").c_str(), &st) == 0) f.held_kib = st.st_size / 1024;
  return f;
}

void BM_OneLargeTransaction(benchmark::State& st) {
  const int records = static_cast<int>(st.range(0));
  Figures f;
  for (auto _ : st) {
    int out[2];
    if (::pipe(out) != 0) st.SkipWithError("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(out[0]);
      Figures mine = one_transaction(records);
      (void)!::write(out[1], &mine, sizeof mine);
      ::_exit(0);
    }
    ::close(out[1]);
    if (::read(out[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) st.SkipWithError("child");
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
  }
  st.counters["held_MiB"] = static_cast<double>(f.held_kib) / 1024.0;
  st.counters["peak_above_base_MiB"] = static_cast<double>(f.peak_kib) / 1024.0;
  st.counters["peak_per_held"] = f.held_kib > 0 ? static_cast<double>(f.peak_kib) / f.held_kib : 0.0;
  st.counters["failed_writes"] = f.failed;
}

}  // namespace

BENCHMARK(BM_OneLargeTransaction)->Arg(10000)->Arg(100000)->Arg(500000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return vantrell::bench::run_file_benchmarks(argc, argv, BENCH_FILE_COBOL_DIR, {vantrell::bench::customer_entry()});
}
