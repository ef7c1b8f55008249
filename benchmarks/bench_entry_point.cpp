// One command call through the whole entry-point path (entry log line
// filtered, decoding, EIBRESP, jump rule, failure boundary) with HANDLE
// ABEND LABEL, which needs no allocation; the "allocs_per_call" counter shows
// that none happens.
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "benchmarks/alloc_counter.hpp"
#include "runtime/cics_api/mod.hpp"
#include "benchmarks/bench_support.hpp"
#include "runtime/state.hpp"
#include "support/log.hpp"

extern "C" int32_t VANTRELL_HANDLE_ABEND(vantrell_DFHEIBLK* eib, vantrell_ARGSBLK* blk);
extern "C" int32_t VANTRELL_ASKTIME(vantrell_DFHEIBLK* eib, vantrell_ARGSBLK* blk);

namespace {

void BM_HandleAbendLabel(benchmark::State& st) {
  vantrell::log::set_max_level(vantrell::log::Level::Warn);
  vantrell::bench::ensure_state();
  vantrell_DFHEIBLK eib = vantrell::new_eib();
  int32_t label = 3;
  vantrell_ARGSBLK blk = vantrell::bench::block({{0, &label, 4}});  // LABEL

  const long before = vantrell::bench::news();
  for (auto _ : st) {
    int32_t r = VANTRELL_HANDLE_ABEND(&eib, &blk);
    benchmark::DoNotOptimize(r);
  }
  const long allocs = vantrell::bench::news() - before;
  st.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
  st.counters["allocs_total"] = static_cast<double>(allocs);
}
BENCHMARK(BM_HandleAbendLabel);

// ASKTIME ABSTIME(area): the clock into EIBDATE and EIBTIME and an 8-byte
// packed time stamp, the way the demo calls it on every screen.
void BM_AsktimeAbstime(benchmark::State& st) {
  vantrell::log::set_max_level(vantrell::log::Level::Warn);
  vantrell::bench::ensure_state();
  vantrell_DFHEIBLK eib = vantrell::new_eib();
  uint8_t abstime[8] = {};
  vantrell_ARGSBLK blk = vantrell::bench::block({{0, abstime, sizeof abstime}});  // ABSTIME

  const long before = vantrell::bench::news();
  for (auto _ : st) {
    int32_t r = VANTRELL_ASKTIME(&eib, &blk);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(abstime);
  }
  const long allocs = vantrell::bench::news() - before;
  st.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_AsktimeAbstime);

}  // namespace

BENCHMARK_MAIN();
