// A transaction that reads one record and rewrites it (VANTRELL_READ and
// VANTRELL_REWRITE through their entry points), with and without the end of
// transaction that lets session processes share the data file: writing the
// file back, closing it and releasing its lock, then reopening it under the
// lock at the next READ. Without it the file stays open, as a single session
// kept it. Both in the same run, on the same data file. Standard output (the
// record dumps) goes to /dev/null. libcob's indexed open needs an active
// COBOL module, so the whole benchmark runs inside a call of the COBOL
// program BHOOK, which calls back vantrell_bench_files_body.
#include <stdlib.h>
#include <sys/socket.h>

#include <cstddef>
#include <libcob.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "runtime/cics_api/records.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/state.hpp"
#include "benchmarks/bench_support.hpp"
#include "support/log.hpp"

extern "C" int32_t VANTRELL_READ(vantrell_DFHEIBLK* eib, vantrell_ARGSBLK* blk);
extern "C" int32_t VANTRELL_REWRITE(vantrell_DFHEIBLK* eib, vantrell_ARGSBLK* blk);

namespace {

using vantrell::bench::block;

constexpr int RECORDS = vantrell::bench::kCustomerRecords;

void transactions(benchmark::State& st, bool end_of_transaction) {
  vantrell_DFHEIBLK eib = vantrell::new_eib();
  char file[8] = {'C', 'U', 'S', 'T', ' ', ' ', ' ', ' '};
  char rec[80];
  char ridfld[8];
  int32_t length = 80;
  // READ: FILE 0, INTO 1, LENGTH 3, RIDFLD 5. REWRITE: FILE 0, FROM 1.
  vantrell_ARGSBLK read = block({{0, file, 8}, {1, rec, 80}, {3, &length, 4}, {5, ridfld, 8}});
  vantrell_ARGSBLK rewrite = block({{0, file, 8}, {1, rec, 80}});
  int n = 0;
  for (auto _ : st) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "K%07d", 1 + n++ % RECORDS);
    std::memcpy(ridfld, buf, 8);
    if (VANTRELL_READ(&eib, &read) != 0) st.SkipWithError("READ failed");
    rec[40] = static_cast<char>('A' + n % 26);
    if (VANTRELL_REWRITE(&eib, &rewrite) != 0) st.SkipWithError("REWRITE failed");
    if (end_of_transaction) vantrell::fileio::end_transaction();
  }
  vantrell::fileio::end_transaction();
}

void BM_ReadRewriteFileKeptOpen(benchmark::State& st) { transactions(st, false); }
void BM_ReadRewriteWithEndOfTransaction(benchmark::State& st) { transactions(st, true); }

// A transaction that only reads: its end and the next transaction's first
// READ (the lock released and taken again; the file stays open while no
// other process changes it).
void BM_EndOfTransactionAndReopen(benchmark::State& st) {
  vantrell_DFHEIBLK eib = vantrell::new_eib();
  char file[8] = {'C', 'U', 'S', 'T', ' ', ' ', ' ', ' '};
  char rec[80];
  char ridfld[8] = {'K', '0', '0', '0', '0', '0', '0', '1'};
  int32_t length = 80;
  vantrell_ARGSBLK read = block({{0, file, 8}, {1, rec, 80}, {3, &length, 4}, {5, ridfld, 8}});
  if (VANTRELL_READ(&eib, &read) != 0) st.SkipWithError("READ failed");
  for (auto _ : st) {
    vantrell::fileio::end_transaction();
    if (VANTRELL_READ(&eib, &read) != 0) st.SkipWithError("READ failed");
  }
  vantrell::fileio::end_transaction();
}

BENCHMARK(BM_ReadRewriteFileKeptOpen);
BENCHMARK(BM_ReadRewriteWithEndOfTransaction);
BENCHMARK(BM_EndOfTransactionAndReopen);

}  // namespace

int main(int argc, char** argv) {
  // The base file and an alternate index over it by region, as sessions
  // sharing a file usually have.
  vantrell_config::fct::Entry region;
  region.name = "CUSTREG";
  region.basefile = "CUST";
  region.extension = "dat";
  region.keyposition = 9;
  region.keylength = 4;
  return vantrell::bench::run_file_benchmarks(argc, argv, BENCH_FILE_COBOL_DIR,
                                              {vantrell::bench::customer_entry(), region});
}
