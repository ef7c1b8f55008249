// File commands in real sessions: two transactions of one session share the
// open data file, and an independent COBOL batch program reads the file
// after the session process has ended.
#include <gtest/gtest.h>

#include "tests/common/session_harness.hpp"
#include "tests/runtime/files/file_fixture.hpp"

namespace vantrell::files_test {
namespace {

using vantrell::testing::pct_entry;
using vantrell::testing::Session;
using vantrell::testing::SessionSpec;

TEST(FileSession, SecondTransactionSeesAndChangesWhatTheFirstWrote) {
  const std::string dir = test_tmpdir();
  const std::string data = dir + "/";
  make_customers(data + "CUST.dat", 1, 3);

  SessionSpec spec = SessionSpec::basic(cobol_dir(), "FIL1", "FILEW1");
  spec.pct = {pct_entry("FIL2", "FILER2")};
  spec.fct = {cust_entry()};
  spec.config.files = vantrell_config::FileConfig{data, vantrell_config::FileHandlerType::Bdb};
  spec.log_level = log::Level::Info;
  Session s = Session::start(spec);
  const auto end = s.wait();
  ASSERT_TRUE(end.finished);
  ASSERT_TRUE(end.exited) << end.log_text();
  EXPECT_EQ(end.exit_code, 0) << end.error_full << "\n" << end.log_text();

  std::string changed = customer(102);
  changed.replace(12, 20, "REWRITTEN IN FIL2   ");
  // Record dumps and the programs' own lines, in the order they happened.
  std::string want;
  for (int n = 100; n <= 104; ++n) want += customer(n) + "<end>\nFILEW1 WRITE " + key(n) + " +0000000000\n";
  want += customer(102) + "<end>\nFILER2 READ K0000102 +0000000000 NAME0000102         \n";
  want += changed + "<end>\nFILER2 REWRITE +0000000000\n";
  want += "FILER2 DELETE +0000000000\n";
  // NOTFND comes back big-endian: 13 shows as 218103808.
  want += "FILER2 READ K0000001 +0218103808\n";
  EXPECT_EQ(end.stdout_text, want);
  // One open for both transactions: the second reopens the same entry.
  EXPECT_EQ(end.count_log("Opening file 'CUST'..."), 1);

  // After the session process has ended, an independent program reads the
  // file: every transaction wrote its changes back when it ended.
  const auto recs = dump_customers(data + "CUST.dat");
  std::vector<std::string> all_changes{changed, customer(2), customer(3)};
  for (int n : {100, 101, 103, 104}) all_changes.push_back(customer(n));
  std::sort(all_changes.begin(), all_changes.end());
  EXPECT_EQ(recs, all_changes);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrell::files_test
