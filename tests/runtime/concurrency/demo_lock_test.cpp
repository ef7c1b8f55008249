// The demo through a real emulator while a batch job holds the inventory
// file past the wait bound: the user is told, the record stays as it was,
// and nothing is reported as updated. Then, with the file free again, the
// same change goes through.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "runtime/file_control/file_locks.hpp"
#include "tests/common/s3270.hpp"
#include "tests/runtime/concurrency/conc_fixture.hpp"

namespace vantrell::conc_test {
namespace {

using vantrell::testing::S3270;
using vantrell::testing::Transport;

const std::string kDemoRoot = VANTRELL_DEMO_ROOT;

// Runs the dump program on the file and returns its whole output, so the test can compare the text
// before and after an update; a non-zero exit is a test failure.
std::string dump_inventory(const std::string& path) {
  int st = 0;
  const std::string out = files_test::run_program({DEMO_DUMP_PROGRAM, path}, &st);
  EXPECT_EQ(st, 0) << out;
  return out;
}

// A batch job that holds an exclusive flock on a file until released.
class OutsideHolder {
 public:
  // Forks a child that takes the flock and then blocks reading `hold_`. The constructor waits for
  // the child's one-byte report, so `locked()` is settled by the time it returns.
  explicit OutsideHolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(hold_) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(hold_[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      // 'E' when flock fails, which includes an open that failed and left fd at -1.
      char c = ::flock(fd, LOCK_EX) == 0 ? 'L' : 'E';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(hold_[0], &c, 1);
      _exit(0);
    }
    ::close(hold_[0]);
    ::close(ready[1]);
    char c = 0;
    // True only when exactly one byte, 'L', arrived; a child that died first gives end of file and
    // so false.
    locked_ = ::read(ready[0], &c, 1) == 1 && c == 'L';
    ::close(ready[0]);
  }
  ~OutsideHolder() { release(); }
  bool locked() const { return locked_; }
  // Closing the write end gives the child end of file, so it exits and the kernel drops its lock.
  // Setting `pid_` to -1 makes any later call, such as the destructor's, do nothing.
  void release() {
    if (pid_ <= 0) return;
    ::close(hold_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // The child reads from end 0; the parent keeps end 1 open for as long as the lock should last.
  int hold_[2]{-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(DemoWithABatchJob, AnUpdateThatCannotHaveTheFileIsRefusedAndChangesNothing) {
  const std::string dir = files_test::test_tmpdir();
  const std::string file = dir + "/INVENTORY.dat";
  int st = 0;
  files_test::run_program({VANTRELL_DEMO_LOADER, file}, &st);
  ASSERT_EQ(st, 0);

  SessionSpec spec = SessionSpec::basic(kDemoRoot + "/programs", "DEMO", "DEMOPGM");
  spec.config.map_folder = kDemoRoot + "/maps";
  spec.pct = {pct_entry("DEMO", "DEMOPGM")};
  vantrell_config::fct::Entry inv;
  inv.name = "INVFILE";
  inv.dsname = "INVENTORY";
  inv.extension = "dat";
  inv.tag = "Default";
  inv.keyposition = 1;
  inv.keylength = 6;
  inv.min_reclen = 80;
  inv.max_reclen = 80;
  spec.fct = {inv};
  spec.config.files = vantrell_config::FileConfig{dir + "/", vantrell_config::FileHandlerType::Bdb};
  spec.log_level = log::Level::Info;
  // Runs in the session process, so an update gives up after 300 ms instead of waiting out the
  // batch job.
  spec.before_handle = [] { file_locks::set_wait_limit(std::chrono::milliseconds(300)); };
  Session s = Session::start(spec, Transport::Tcp);

  S3270 emu({"-model", "2"});
  ASSERT_TRUE(emu.action("Connect(127.0.0.1:" + std::to_string(s.port()) + ")", 60000).ok);
  ASSERT_TRUE(emu.action("Wait(60,InputField)", 70000).ok);
  auto text = [&] {
    std::string out;
    for (const auto& r : emu.action("Ascii()").data) out += r + "\n";
    return out;
  };
  // Waits for the keyboard to unlock, so the next screen is in place before `text()` reads it.
  auto press = [&](const std::string& key) {
    ASSERT_TRUE(emu.action(key).ok) << key;
    ASSERT_TRUE(emu.action("Wait(30,Unlock)", 40000).ok) << key;
  };
  auto type_at = [&](int r, int c, const std::string& value) {
    ASSERT_TRUE(emu.action("MoveCursor(" + std::to_string(r) + "," + std::to_string(c + 1) + ")").ok);
    // Clears the rest of the field, so a shorter value leaves none of the old characters behind.
    ASSERT_TRUE(emu.action("EraseEOF()").ok);
    ASSERT_TRUE(emu.action("String(\"" + value + "\")").ok);
  };
  const std::string before = dump_inventory(file);
  ASSERT_NE(before.find("000050|"), std::string::npos) << before;

  type_at(14, 17, "50");
  press("Enter()");
  ASSERT_NE(text().find("EDIT ITEM"), std::string::npos) << text();
  type_at(8, 12, "4242");
  {
    // The lock lasts for this block only; leaving it releases the file before the retry.
    OutsideHolder batch(file);
    ASSERT_TRUE(batch.locked());
    press("Enter()");
    const std::string screen = text();
    EXPECT_NE(screen.find("THE ITEM WAS NOT SAVED: THE INVENTORY COULD NOT BE READ. TRY AGAIN"), std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("ITEM 000050 UPDATED"), std::string::npos) << screen;
    // While the file was held, the refused update left the inventory byte for byte as it was.
    EXPECT_EQ(dump_inventory(file), before);
  }
  // The file is free again: the same change goes through.
  type_at(8, 12, "4242");
  press("Enter()");
  EXPECT_NE(text().find("ITEM 000050 UPDATED"), std::string::npos) << text();
  ASSERT_TRUE(emu.action("PF(3)").ok);
  const SessionEnd end = s.wait(60000);
  EXPECT_TRUE(end.exited) << end_text(end);
  // Exactly one give-up record: only the attempt made while the batch job held the file waited
  // past the bound.
  EXPECT_EQ(end.find_prefix("Gave up waiting for file 'INVFILE'").size(), 1u) << end_text(end);
  EXPECT_EQ(end.find_prefix("There was a panic").size(), 0u) << end_text(end);
  const std::string after = dump_inventory(file);
  // The retried update stored the new quantity, 4242, which the dump shows as 04242.
  EXPECT_NE(after.find("|04242|"), std::string::npos) << after;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrell::conc_test
