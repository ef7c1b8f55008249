// WRITEQ TS followed by READQ TS ITEM of a 100-byte item through the entry
// points, against the same work on a plain hash map of byte strings: the
// cost of the command road (decoding, EIBRESP, the queue lock) over the bare
// container work. Both drop their queue every 1024 rounds so that memory
// stays bounded.
//
// One round of each is a function of its own that is never inlined, so that
// `valgrind --tool=callgrind` gives its exact instruction count per call
// (inclusive cost of ts_round / map_round / write_round divided by calls).
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "benchmarks/alloc_counter.hpp"
#include "runtime/cics_api/mod.hpp"
#include "benchmarks/bench_support.hpp"
#include "runtime/state.hpp"
#include "support/log.hpp"
#include "tests/common/arg_block.hpp"

extern "C" {
int32_t VANTRELL_WRITEQ_TS(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_READQ_TS(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_DELETEQ_TS(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
}

namespace {

constexpr int kRounds = 1024;

struct TsBlocks {
  vantrell_DFHEIBLK eib = vantrell::new_eib();
  vantrell::testing::ArgBlock write, read, del;
  int rounds = 0;
};

// WRITEQ TS then READQ TS ITEM of the item just written; false on a failure.
[[gnu::noinline]] bool ts_round(TsBlocks& b, uint8_t* from, int32_t& numitems, int32_t& item) {
  from[0] = static_cast<uint8_t>(b.rounds);
  if (VANTRELL_WRITEQ_TS(&b.eib, b.write.get()) != 0) return false;
  item = numitems;
  if (VANTRELL_READQ_TS(&b.eib, b.read.get()) != 0) return false;
  if (++b.rounds == kRounds) {
    b.rounds = 0;
    VANTRELL_DELETEQ_TS(&b.eib, b.del.get());
  }
  return true;
}

void BM_EntryPoints_WriteqReadqItem(benchmark::State& st) {
  vantrell::log::set_max_level(vantrell::log::Level::Warn);
  vantrell::bench::ensure_state();
  char queue[8] = {'B', 'E', 'N', 'C', 'H', 'Q', ' ', ' '};
  uint8_t from[100], into[100];
  std::memset(from, 'x', sizeof from);
  int32_t numitems = 0, item = 0;

  TsBlocks b;
  b.write.flag(4)  // TS
      .arg(4, queue, sizeof queue)
      .arg(0, from, sizeof from)
      .num(3, numitems);  // NUMITEMS
  b.read.arg(4, queue, sizeof queue).arg(0, into, sizeof into).num(1, item);  // ITEM
  b.del.flag(0).arg(0, queue, sizeof queue);

  const long before = vantrell::bench::news();
  for (auto _ : st) {
    if (!ts_round(b, from, numitems, item)) st.SkipWithError("WRITEQ TS or READQ TS failed");
    benchmark::DoNotOptimize(into);
  }
  const long allocs = vantrell::bench::news() - before;
  st.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
  VANTRELL_DELETEQ_TS(&b.eib, b.del.get());
}
BENCHMARK(BM_EntryPoints_WriteqReadqItem);

// WRITEQ TS alone (a 100-byte item appended), with its allocations; the
// queue is dropped every 1024 items outside the timing.
void BM_EntryPoints_Writeq(benchmark::State& st) {
  vantrell::log::set_max_level(vantrell::log::Level::Warn);
  vantrell::bench::ensure_state();
  vantrell_DFHEIBLK eib = vantrell::new_eib();
  char queue[8] = {'B', 'E', 'N', 'C', 'H', 'W', ' ', ' '};
  uint8_t from[100];
  std::memset(from, 'x', sizeof from);
  int32_t numitems = 0;
  vantrell::testing::ArgBlock write, del;
  write.flag(4).arg(4, queue, sizeof queue).arg(0, from, sizeof from).num(3, numitems);
  del.flag(0).arg(0, queue, sizeof queue);
  int rounds = 0;
  const long before = vantrell::bench::news();
  for (auto _ : st) {
    if (VANTRELL_WRITEQ_TS(&eib, write.get()) != 0) st.SkipWithError("WRITEQ TS failed");
    if (++rounds == kRounds) {
      st.PauseTiming();
      rounds = 0;
      VANTRELL_DELETEQ_TS(&eib, del.get());
      st.ResumeTiming();
    }
  }
  const long allocs = vantrell::bench::news() - before;
  st.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
  VANTRELL_DELETEQ_TS(&eib, del.get());
}
BENCHMARK(BM_EntryPoints_Writeq);

// The same work on a hash map: name bytes to a list of byte strings; the
// item is copied in and copied back out, looked up by name each time.
using PlainQueues = std::unordered_map<std::string, std::vector<std::vector<uint8_t>>>;

[[gnu::noinline]] void map_round(PlainQueues& queues, int& rounds, const char* queue, size_t queue_len,
                                 uint8_t* from, size_t from_len, uint8_t* into) {
  from[0] = static_cast<uint8_t>(rounds);
  auto& items = queues[std::string(queue, queue_len)];
  items.emplace_back(from, from + from_len);
  const size_t n = items.size();
  benchmark::DoNotOptimize(n);
  const auto found = queues.find(std::string(queue, queue_len));
  const auto& it = found->second[n - 1];
  std::memcpy(into, it.data(), it.size());
  if (++rounds == kRounds) {
    rounds = 0;
    queues.erase(std::string(queue, queue_len));
  }
}

void BM_HashMap_WriteqReadqItem(benchmark::State& st) {
  PlainQueues queues;
  char queue[8] = {'B', 'E', 'N', 'C', 'H', 'Q', ' ', ' '};
  uint8_t from[100], into[100];
  std::memset(from, 'x', sizeof from);
  int rounds = 0;
  const long before = vantrell::bench::news();
  for (auto _ : st) {
    map_round(queues, rounds, queue, sizeof queue, from, sizeof from, into);
    benchmark::DoNotOptimize(into);
  }
  const long allocs = vantrell::bench::news() - before;
  st.counters["allocs_per_call"] = static_cast<double>(allocs) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_HashMap_WriteqReadqItem);

}  // namespace

BENCHMARK_MAIN();
