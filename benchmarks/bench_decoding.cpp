// Decoding of a READ argument block with four arguments (FILE, INTO, RIDFLD,
// LENGTH): nanoseconds per decode, and the allocations per decode (none on
// success).
#include <cstring>

#include <benchmark/benchmark.h>

#include "benchmarks/alloc_counter.hpp"
#include "runtime/cics_api/generated.hpp"

namespace {

void BM_DecodeRead4(benchmark::State& st) {
  char file[8] = "CUSTFIL";
  char into[200];
  char ridfld[10] = "000000042";
  int32_t length = sizeof into;
  vantrell_ARGSBLK blk;
  std::memset(&blk, 0, sizeof blk);
  std::memcpy(blk.check1, "MERROVEL", 8);
  std::memcpy(blk.check2, "MERROVEL", 8);
  blk.nargs = 4;
  blk.argcodes[0] = 0;  // FILE
  blk.argsptrs[0] = file;
  blk.arglens[0] = sizeof file;
  blk.argcodes[1] = 1;  // INTO
  blk.argsptrs[1] = into;
  blk.arglens[1] = sizeof into;
  blk.argcodes[2] = 5;  // RIDFLD
  blk.argsptrs[2] = ridfld;
  blk.arglens[2] = sizeof ridfld;
  blk.argcodes[3] = 3;  // LENGTH
  blk.argsptrs[3] = &length;
  blk.arglens[3] = 4;

  using Params = vantrell::cics_api::generated::VANTRELL_READ::Params;
  const long before = vantrell::bench::news();
  if (st.range(0) == 0) {
    // What the entry points do: decode into a record on the stack.
    for (auto _ : st) {
      Params p;
      if (Params::decode(&blk, p)) st.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(p);
    }
  } else {
    // The same through try_from, which wraps the record in a Result.
    for (auto _ : st) {
      auto p = Params::try_from(&blk);
      if (!p.ok()) st.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(p);
    }
  }
  const long allocs = vantrell::bench::news() - before;
  st.counters["allocs_per_decode"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_DecodeRead4)->ArgName("try_from")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
