// Set-up shared by the benchmarks: the process's task state, and the run of
// the file benchmarks inside a COBOL program.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>

#include <cstddef>
#include <libcob.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/cics_api/records.hpp"
#include "runtime/state.hpp"
#include "support/log.hpp"

namespace vantrell::bench {

// An argument block as the translator builds it, without flags: one
// (option code, area, length) per argument.
inline vantrell_ARGSBLK block(std::initializer_list<std::tuple<int16_t, void*, int32_t>> args) {
  vantrell_ARGSBLK blk;
  std::memset(&blk, 0, sizeof blk);
  std::memcpy(blk.check1, "MERROVEL", 8);
  std::memcpy(blk.check2, "MERROVEL", 8);
  int i = 0;
  for (const auto& [code, ptr, len] : args) {
    blk.argcodes[i] = code;
    blk.argsptrs[i] = ptr;
    blk.arglens[i] = len;
    ++i;
  }
  blk.nargs = i;
  return blk;
}


inline vantrell_config::Config bare_config() {
  vantrell_config::Config config;
  config.table_sources.form = vantrell_config::Tables::Csd{};
  return config;
}

// Creates the process's task state once, over a socket pair standing for
// the terminal.
inline void ensure_state(std::vector<vantrell_config::fct::Entry> fct = {},
                         vantrell_config::Config config = bare_config()) {
  if (has_been_init()) return;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  auto state = std::make_unique<TaskState>(dorvane::telnet::Connection::Unix(fds[0]),
                                           std::vector<vantrell_config::pct::Entry>{}, std::move(fct),
                                           std::move(config));
  if (!create_state(std::move(state)).ok()) std::abort();
}

// The customer file of the file benchmarks, made by the batch program
// MKCUST: 80-byte records, key "K" + 7 digits at position 1.
inline constexpr int kCustomerRecords = 1000;
inline vantrell_config::fct::Entry customer_entry() {
  vantrell_config::fct::Entry cust;
  cust.name = "CUST";
  cust.dsname = "CUST";
  cust.extension = "dat";
  cust.min_reclen = 80;
  cust.max_reclen = 80;
  cust.keyposition = 1;
  cust.keylength = 8;
  return cust;
}

namespace detail {
inline int g_argc = 0;
inline char** g_argv = nullptr;
}  // namespace detail

// The folder of the temporary customer file of this run.
inline std::string& data_dir() {
  static std::string dir;
  return dir;
}

// Runs the registered benchmarks on a fresh customer file: libcob's indexed
// open needs an active COBOL module, so they run inside a call of the COBOL
// program BHOOK (in `cobol_dir`), which calls back vantrell_bench_files_body.
// Standard output, which carries the record dumps, goes to /dev/null; the
// results go to standard error.
inline int run_file_benchmarks(int argc, char** argv, const char* cobol_dir,
                               std::vector<vantrell_config::fct::Entry> fct) {
  detail::g_argc = argc;
  detail::g_argv = argv;
  char tmpl[] = "/tmp/vtbench-files-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  data_dir() = tmpl;
  const std::string mk = std::string(cobol_dir) + "/mkcust " + data_dir() + "/CUST.dat 1 " +
                         std::to_string(kCustomerRecords) + " > /dev/null";
  if (std::system(mk.c_str()) != 0) return 1;

  setenv("COB_LIBRARY_PATH", cobol_dir, 1);
  cob_init(0, nullptr);
  vantrell_config::Config config = bare_config();
  config.files = vantrell_config::FileConfig{data_dir() + "/", vantrell_config::FileHandlerType::Bdb};
  ensure_state(std::move(fct), std::move(config));
  log::set_max_level(log::Level::Warn);

  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  cob_call("BHOOK", 0, nullptr);
  std::filesystem::remove_all(data_dir());
  return 0;
}

}  // namespace vantrell::bench

// Called by BHOOK; looked up by name by libcob, hence exported and kept.
extern "C" __attribute__((visibility("default"), used)) inline void vantrell_bench_files_body() {
  benchmark::Initialize(&vantrell::bench::detail::g_argc, vantrell::bench::detail::g_argv);
  benchmark::ConsoleReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
