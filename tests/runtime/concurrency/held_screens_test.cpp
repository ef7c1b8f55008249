// A transaction's screens reach the terminal only once its changes are
// committed. SAVEMSG writes a record and confirms it with SEND TEXT; the
// session's first append to the folder's journal (the commit) is paused,
// made to fail, or the session is killed there, and the test looks at what
// the terminal got and at what the data file holds.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/runtime/concurrency/conc_fixture.hpp"
#include "tests/runtime/concurrency/journal_calls.hpp"

namespace vantrell::conc_test {
namespace {

using vantrell::testing::Record;
using vantrell::testing::ScreenModel;

const std::string kSaved = "K0000500R002NAME0000500";

// Whether the data file holds SAVEMSG's record.
bool saved(const std::string& data) {
  const auto recs = files_test::dump_customers(data + "CUST.dat");
  return std::any_of(recs.begin(), recs.end(), [](const std::string& r) { return r.rfind(kSaved, 0) == 0; });
}

// Waits (bounded) until the session stands at the paused commit.
bool paused(std::atomic<int>* gate) {
  for (int i = 0; i < 60000; ++i) {
    if (gate->load() == 1) return true;
    ::usleep(1000);  // polling another process's state, not a synchronisation sleep
  }
  return false;
}

struct Fixture {
  std::string dir = files_test::test_tmpdir();
  std::string data = dir + "/";
  std::atomic<int>* gate = calls::shared_counter();

  Fixture() {
    files_test::make_customers(data + "CUST.dat", 1, 3);
    gate->store(0);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  // A session of SAVEMSG whose first journal append does `act`.
  SessionSpec spec(calls::Act act) const {
    SessionSpec s = SessionSpec::basic(CONC_COBOL_DIR, "SAVE", "SAVEMSG");
    s.fct = {files_test::cust_entry()};
    s.config.files = vantrell_config::FileConfig{data, vantrell_config::FileHandlerType::Bdb};
    s.log_level = log::Level::Info;
    calls::Arm arm(act, 1, {"pwritev"}, "vantrell.journal");
    arm.gate = gate;
    s.before_handle = [arm] { calls::arm(arm); };
    return s;
  }
};

// Text of the data records the terminal gets until the session ends.
std::string screens_until_closed(vantrell::testing::Emulator& emu) {
  ScreenModel screen;
  std::string all;
  for (;;) {
    const Record r = emu.next();
    if (r.kind == Record::Kind::Data) {
      screen.apply(r);
      all += screen.row(0);
      continue;
    }
    if (r.kind != Record::Kind::Sub && r.kind != Record::Kind::Command) return all;
  }
}

TEST(HeldScreens, TheConfirmationWaitsForTheCommitAndComesAfterIt) {
  Fixture f;
  Session s = Session::start(f.spec(calls::Act::Pause));
  ASSERT_TRUE(paused(f.gate));
  // The program has sent its confirmation and ended; the terminal has none
  // (a write to the socket pair would be there to read by now).
  pollfd p{s.emulator().fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  f.gate->store(2);
  EXPECT_NE(screens_until_closed(s.emulator()).find("SAVED K0000500"), std::string::npos);
  const SessionEnd end = s.wait();
  EXPECT_TRUE(end.exited && end.exit_code == 0) << end_text(end);
  EXPECT_TRUE(saved(f.data));
}

TEST(HeldScreens, ASessionKilledBeforeTheCommitShowedNoConfirmation) {
  Fixture f;
  Session s = Session::start(f.spec(calls::Act::Pause));
  ASSERT_TRUE(paused(f.gate));
  ASSERT_EQ(::kill(s.pid(), SIGKILL), 0);
  EXPECT_EQ(screens_until_closed(s.emulator()), "");
  const SessionEnd end = s.wait();
  EXPECT_EQ(end.signal, SIGKILL) << end_text(end);
  EXPECT_FALSE(saved(f.data));
}

TEST(HeldScreens, AFailedCommitShowsNoConfirmation) {
  Fixture f;
  Session s = Session::start(f.spec(calls::Act::Fail));
  EXPECT_EQ(screens_until_closed(s.emulator()), "");
  const SessionEnd end = s.wait();
  EXPECT_TRUE(end.exited && end.exit_code == 1) << end_text(end);
  EXPECT_FALSE(end.find_prefix("Transaction's changes not kept").empty()) << end_text(end);
  EXPECT_FALSE(saved(f.data));
}

}  // namespace
}  // namespace vantrell::conc_test
