// Helpers of the shared-file tests: sessions that run the transaction
// program CONCTX over one customer file, and independent COBOL readers of
// that file by its primary and by its alternate key.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/common/session_harness.hpp"
#include "tests/runtime/files/file_fixture.hpp"

namespace vantrell::conc_test {

using files_test::customer;
using files_test::run_program;
using vantrell::testing::pct_entry;
using vantrell::testing::Session;
using vantrell::testing::SessionEnd;
using vantrell::testing::SessionSpec;

// A session of CONCTX on the customer file in `data`: `iters` transactions
// (RETURN TRANSID CONC), session number `number`, mode "UPD" or "KILL".
inline SessionSpec conc_spec(const std::string& data, int number, int iters, const std::string& mode = "UPD") {
  SessionSpec spec = SessionSpec::basic(CONC_COBOL_DIR, "CONC", "CONCTX");
  spec.pct = {pct_entry("CONC", "CONCTX")};
  // With the alternate index in the table, every update maintains both keys.
  spec.fct = {files_test::cust_entry(), files_test::region_entry()};
  spec.config.files = vantrell_config::FileConfig{data, vantrell_config::FileHandlerType::Bdb};
  spec.log_level = log::Level::Info;
  spec.before_handle = [number, iters, mode] {
    ::setenv("CONC_SESSION", std::to_string(number).c_str(), 1);
    ::setenv("CONC_ITERS", std::to_string(iters).c_str(), 1);
    ::setenv("CONC_MODE", mode.c_str(), 1);
  };
  return spec;
}

// The records of the file in alternate-key order, read by ALTCUST (its exit
// status in `status`, or a test failure when it fails).
inline std::vector<std::string> alt_customers(const std::string& path, int* status = nullptr) {
  int st = 0;
  const std::string out = run_program({std::string(CONC_COBOL_DIR) + "/altcust", path}, &st);
  std::vector<std::string> recs;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(pos, nl - pos);
    if (line.rfind("ALT:", 0) == 0) recs.push_back(line.substr(4));
    pos = nl + 1;
  }
  if (status != nullptr) {
    *status = st;
    return recs;
  }
  EXPECT_EQ(st, 0) << out;
  return recs;
}

// Reads the file through both indexes with independent programs; both must
// hold the same records. Returns them in primary-key order. A reader that
// fails, or indexes that disagree, are a test failure, or, with `why`, said
// there.
inline std::vector<std::string> read_both_ways(const std::string& path, std::string* why = nullptr) {
  int primary_st = 0, alternate_st = 0;
  std::vector<std::string> primary = files_test::dump_customers(path, why != nullptr ? &primary_st : nullptr);
  std::vector<std::string> alternate = alt_customers(path, why != nullptr ? &alternate_st : nullptr);
  std::sort(alternate.begin(), alternate.end());
  if (why == nullptr) {
    EXPECT_EQ(primary, alternate) << "the alternate index does not match the records";
  } else if (primary_st != 0 || alternate_st != 0) {
    *why = "a reader failed (by the primary key: " + std::to_string(primary_st) +
           ", by the alternate key: " + std::to_string(alternate_st) + ")";
  } else if (primary != alternate) {
    *why = std::to_string(primary.size()) + " records by the primary key, " + std::to_string(alternate.size()) +
           " by the alternate key, not the same";
  }
  return primary;
}

// A record CONCTX writes: session `number`, transaction `tx`.
inline std::string session_record(int number, int tx) {
  const int n = number * 100000 + 1000 + tx;
  char id[9];
  std::snprintf(id, sizeof id, "K%07d", n);
  char name[21];
  std::snprintf(name, sizeof name, "SESS%d TX %04d", number, tx);
  char region[5];
  std::snprintf(region, sizeof region, "S%u%02u", static_cast<unsigned>(number) % 10u, static_cast<unsigned>(n) % 100u);
  std::string rec = std::string(id) + region + name;
  rec.resize(32, ' ');
  return rec + std::string(48, '.');
}

// The records of a customer file made with customers 1 to 200 after
// `sessions` sessions of CONCTX in mode UPD ran `iters` transactions each
// (the counter of K0000001 raised by every one, K0000100 onwards deleted
// one a transaction, a record of its own written by each), unsorted.
inline std::vector<std::string> after_updates(int sessions, int iters) {
  std::vector<std::string> want;
  std::string counter = customer(1);
  char count[8];
  std::snprintf(count, sizeof count, "%07d", sessions * iters);
  counter.replace(32, 7, count);
  want.push_back(counter);
  for (int n = 2; n <= 200; ++n)
    if (n < 100 || n >= 100 + iters) want.push_back(customer(n));
  for (int s = 1; s <= sessions; ++s)
    for (int i = 0; i < iters; ++i) want.push_back(session_record(s, i));
  return want;
}

// Waits until the session's standard output holds `text`; false when it
// did not within the timeout (or the session ended first).
inline bool wait_for_output(const Session& s, const std::string& text, int timeout_ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Session::read_file(s.dir() + "/stdout.txt").find(text) != std::string::npos) return true;
    if (::kill(s.pid(), 0) != 0) return false;
    ::usleep(10000);  // polling the child's output file, not a synchronisation sleep
  }
  return false;
}

inline std::string end_text(const SessionEnd& end) {
  return "exit " + std::to_string(end.exit_code) + " signal " + std::to_string(end.signal) + " error " +
         end.error_full + "\nstdout:\n" + end.stdout_text + "\nlog:\n" + end.log_text();
}

}  // namespace vantrell::conc_test
