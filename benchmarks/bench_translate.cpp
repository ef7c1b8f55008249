// Translation of a 20,000-line program in the process (the step between
// cobc -E and cobc): time per program, lines a second, the allocations it makes
// and the size of what it writes. The whole tools against cobc on the same program
// are timed as processes (README: Benchmarks).
#include <sys/resource.h>

#include <string>

#include <benchmark/benchmark.h>

#include "benchmarks/alloc_counter.hpp"
#include "benchmarks/translate/big_program.hpp"
#include "tools/translate/translator.hpp"

namespace {

void BM_Translate20000Lines(benchmark::State& state) {
  const std::string program = vantrell::bench::big_program(20000);
  size_t lines = 0;
  for (char c : program) lines += c == '\n';
  size_t out = 0;
  const auto allocs_before = vantrell::bench::news();
  for (auto _ : state) {
    auto r = vantrell::translate::translate(program, "BIGPROG.cbl");
    if (!r.ok()) state.SkipWithError("translation failed");
    out = r.cobol.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["out_KiB"] = static_cast<double>(out) / 1024;
  state.counters["allocs_per_run"] =
      static_cast<double>(vantrell::bench::news() - allocs_before) / static_cast<double>(state.iterations());
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024;
}
BENCHMARK(BM_Translate20000Lines)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
