// READ by key through VANTRELL_READ (decoding, open-file lookup, key copy,
// libcob read, copy into INTO, record dump on standard output) against
// cob_read called directly on the same data file, in the same run. Standard
// output goes to /dev/null. libcob's indexed open needs an active COBOL
// module, so the whole benchmark runs inside a call of the COBOL program
// BHOOK, which calls back vantrell_bench_files_body.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "runtime/file_control/fileio_adapter.h"
#include "runtime/state.hpp"
#include "benchmarks/bench_support.hpp"
#include "support/log.hpp"

extern "C" int32_t VANTRELL_READ(vantrell_DFHEIBLK* eib, vantrell_ARGSBLK* blk);

namespace {

constexpr int RECORDS = vantrell::bench::kCustomerRecords;

void key_of(int n, char* out) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%07d", n);
  std::memcpy(out, buf, 8);
}

void BM_VantrellRead(benchmark::State& st) {
  vantrell_DFHEIBLK eib = vantrell::new_eib();
  vantrell_ARGSBLK blk;
  std::memset(&blk, 0, sizeof blk);
  std::memcpy(blk.check1, "MERROVEL", 8);
  std::memcpy(blk.check2, "MERROVEL", 8);
  char file[8] = {'C', 'U', 'S', 'T', ' ', ' ', ' ', ' '};
  char into[80];
  char ridfld[8];
  int32_t length = 80;
  void* ptrs[] = {file, into, &length, ridfld};
  const int16_t codes[] = {0, 1, 3, 5};
  const int32_t lens[] = {8, 80, 4, 8};
  blk.nargs = 4;
  for (int i = 0; i < 4; ++i) {
    blk.argcodes[i] = codes[i];
    blk.argsptrs[i] = ptrs[i];
    blk.arglens[i] = lens[i];
  }
  int n = 0;
  for (auto _ : st) {
    key_of(1 + n++ % RECORDS, ridfld);
    const int32_t r = VANTRELL_READ(&eib, &blk);
    if (r != 0) st.SkipWithError("READ failed");
    benchmark::DoNotOptimize(into);
  }
}

// cob_read on its own file record, then optionally the same record dump as
// READ makes: the second form isolates what the runtime adds around libcob.
void cob_read_loop(benchmark::State& st, bool dump) {
  cob_field* status = create_fstatus();
  cob_field* record = gen_new_alnum_field(80);
  const unsigned alt_offset = 8;
  const int alt_length = 4;
  const std::string path = vantrell::bench::data_dir() + "/CUST.dat";
  cob_file* file =
      cob_file_prepare(path.c_str(), 3, 2, 0, record, status, 0, 80, 80, 0, 8, 1, &alt_offset, &alt_length);
  libcob_open(file, 3, status);
  if (std::memcmp(status->data, "00", 2) != 0) {
    st.SkipWithError("open failed");
    return;
  }
  char into[80];
  int n = 0;
  for (auto _ : st) {
    key_of(1 + n++ % RECORDS, reinterpret_cast<char*>(record->data));
    cob_read(file, file->keys[0].field, status, 1);
    if (std::memcmp(status->data, "00", 2) != 0) st.SkipWithError("read failed");
    std::memcpy(into, record->data, 80);
    if (dump) print_area(record->data, 80);
    benchmark::DoNotOptimize(into);
  }
}

void BM_CobReadDirect(benchmark::State& st) { cob_read_loop(st, false); }
void BM_CobReadDirectWithDump(benchmark::State& st) { cob_read_loop(st, true); }

// The record dump alone (80 bytes and "<end>", one write and one flush): the
// part of VANTRELL_READ that is a system call.
void BM_RecordDump(benchmark::State& st) {
  unsigned char rec[80];
  std::memset(rec, 'x', sizeof rec);
  for (auto _ : st) print_area(rec, 80);
}

BENCHMARK(BM_VantrellRead);
BENCHMARK(BM_CobReadDirect);
BENCHMARK(BM_CobReadDirectWithDump);
BENCHMARK(BM_RecordDump);

}  // namespace

int main(int argc, char** argv) {
  return vantrell::bench::run_file_benchmarks(argc, argv, BENCH_FILE_COBOL_DIR, {vantrell::bench::customer_entry()});
}
