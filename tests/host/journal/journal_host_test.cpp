// The journals of the data folders, as the host looks after them: a session
// that dies in the middle of its write-back (after its commit) leaves its
// transaction in the journal. The host writes it into the files as soon as
// it reaps that session, so a batch job that then changes the file is not
// undone by the next session; with no host running, `vantrell-host --settle`
// does the same.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "tests/common/demo_root.hpp"
#include "tests/common/s3270.hpp"
#include "tests/host/host_process.hpp"

namespace {

using vantrell::testing::HostProcess;
using vantrell::testing::S3270;

const std::string kDemoRoot = DEMO_ROOT;

using vantrell::testing::run;

// A root of its own: the demo's programs and tables, a fresh inventory.
struct Root : vantrell::testing::DemoRoot {
  Root() : vantrell::testing::DemoRoot(kDemoRoot) {
    loaded = !dir.empty() && run(std::string(DEMO_LOADER) + " " + data_file()).has_value();
  }
  std::string dump() const { return run(std::string(DEMO_DUMP) + " " + data_file()).value_or("(unreadable)"); }
  bool loaded = false;
};

HostProcess::Env killing_env(const std::string& mode) {
  std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  // The preloaded library comes before the sanitizer's runtime.
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  return {{"LD_PRELOAD", KILL_AFTER_COMMIT_LIB}, {"VT_TEST_KILL_AFTER_COMMIT", mode}, {"ASAN_OPTIONS", asan}};
}

// Changes the quantity of item 000050 to 4242 through the demo; the session
// dies in the write-back of that change.
void change_quantity(int port) {
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(emu.action("Connect(127.0.0.1:" + std::to_string(port) + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(60,InputField)", 70000).ok);
  auto type_at = [&](int r, int c, const std::string& value) {
    ASSERT_TRUE(emu.action("MoveCursor(" + std::to_string(r) + "," + std::to_string(c + 1) + ")").ok);
    ASSERT_TRUE(emu.action("EraseEOF()").ok);
    ASSERT_TRUE(emu.action("String(\"" + value + "\")").ok);
  };
  type_at(14, 17, "50");
  ASSERT_TRUE(emu.action("Enter()").ok);
  ASSERT_TRUE(emu.action("Wait(30,Unlock)", 40000).ok);
  type_at(8, 12, "4242");
  ASSERT_TRUE(emu.action("Enter()").ok);
  // The session is gone: the emulator is disconnected.
  emu.action("Wait(30,Disconnect)", 40000);
}

// A session that reads the whole list (and so takes the file).
void list_inventory(int port) {
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(emu.action("Connect(127.0.0.1:" + std::to_string(port) + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(60,InputField)", 70000).ok);
  std::string screen;
  for (const auto& r : emu.action("Ascii()").data) screen += r + "\n";
  EXPECT_NE(screen.find("000010"), std::string::npos) << screen;
  ASSERT_TRUE(emu.action("PF(3)").ok);
  emu.action("Wait(30,Disconnect)", 40000);
}

TEST(HostJournal, ASessionKilledInItsWriteBackIsFinishedByTheHostBeforeABatchJob) {
  Root root;
  ASSERT_TRUE(root.loaded);
  HostProcess host({"--root", root.dir.string(), "--port", "0"}, killing_env("session"));
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  change_quantity(port);
  // The host finishes it on its own, with no other session.
  ASSERT_TRUE(host.wait_for("Finished the write-back of a session that ended in it", 20000)) << host.log();
  std::string dump = root.dump();
  EXPECT_NE(dump.find("000050|"), std::string::npos) << dump;
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;

  // A batch job changes the file; the next session must not undo it.
  ASSERT_TRUE(run(std::string(INVBATCH) + " " + root.data_file()).has_value());
  list_inventory(port);
  dump = root.dump();
  EXPECT_NE(dump.find("RENAMED BY THE BATCH JOB"), std::string::npos) << dump;
  EXPECT_NE(dump.find("999999|ADDED BY THE BATCH JOB"), std::string::npos) << dump;
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;
  EXPECT_EQ(host.count("crashed"), 1) << host.log();
}

TEST(HostJournal, SettleFinishesWhatAHostThatWentDownLeft) {
  Root root;
  ASSERT_TRUE(root.loaded);
  {
    // The session takes the host down with it, so nobody finishes the work.
    HostProcess host({"--root", root.dir.string(), "--port", "0"}, killing_env("host"));
    const int port = host.port();
    ASSERT_GT(port, 0) << host.log();
    change_quantity(port);
    const auto status = host.wait_exit_status(30000);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status));
  }
  EXPECT_EQ(root.dump().find("|04242|"), std::string::npos) << "the change is not in the file yet";
  HostProcess settle({"--root", root.dir.string(), "--settle"});
  const auto status = settle.wait_exit_status(60000);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << settle.log();
  EXPECT_NE(settle.log().find("Finished the write-back"), std::string::npos) << settle.log();
  std::string dump = root.dump();
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;
  // The journal started over: a batch job now, and then a host, keep it.
  ASSERT_TRUE(run(std::string(INVBATCH) + " " + root.data_file()).has_value());
  HostProcess host({"--root", root.dir.string(), "--port", "0"});
  const int port = host.port();
  ASSERT_GT(port, 0) << host.log();
  list_inventory(port);
  dump = root.dump();
  EXPECT_NE(dump.find("RENAMED BY THE BATCH JOB"), std::string::npos) << dump;
  EXPECT_NE(dump.find("|04242|"), std::string::npos) << dump;
  EXPECT_EQ(host.count("Finished the write-back"), 0) << host.log();
}

}  // namespace
