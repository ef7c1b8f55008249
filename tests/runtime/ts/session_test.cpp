// Temporary storage, GETMAIN, ENQ/DEQ and the time and system commands
// called by real COBOL programs in real sessions (one child process per
// session, driven through the session harness).
#include <date/date.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "runtime/state.hpp"
#include "tests/common/session_harness.hpp"

using namespace vantrell::testing;
namespace vlog = vantrell::log;

// Called by the test programs (CALL "TSALLOCS" USING count): the number of
// GETMAIN areas the session holds right now.
extern "C" __attribute__((visibility("default"))) int TSALLOCS(int32_t* held) {
  *held = static_cast<int32_t>(vantrell::with_allocs_done([](auto& areas) { return areas.size(); }));
  return 0;
}

namespace {

std::string said(const std::string& text) { return "CICS Message: " + text; }

#define EXPECT_SAID(end, text) \
  EXPECT_TRUE((end).has_log(vlog::Level::Info, "CMD WRITE OPERATOR", said(text))) << (end).log_text()

// The operator line that starts with `prefix`, without "CICS Message: ".
std::string said_line(const SessionEnd& end, const std::string& prefix) {
  auto lines = end.find_prefix(said(prefix));
  return lines.empty() ? std::string() : lines.front().message.substr(said("").size());
}

SessionSpec spec_for(const char* tranid, const char* program) {
  SessionSpec spec = SessionSpec::basic(TS_COBOL_DIR, tranid, program);
  spec.pct = {pct_entry(tranid, program)};
  return spec;
}

}  // namespace

TEST(TsSession, QueueAndStorageAcrossTransactions) {
  SessionSpec spec = spec_for("TSW1", "TSWRITE");
  spec.pct.push_back(pct_entry("TSR1", "TSREAD"));
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited) << end.log_text();
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();
  // First transaction.
  EXPECT_SAID(end, "TSW write1 resp=0 numitems=1");
  EXPECT_SAID(end, "TSW write2 resp=0 numitems=2");
  EXPECT_SAID(end, "TSW getmain resp=0,0 filled=Y distinct=Y held=2");
  // Next transaction: the areas are gone, the queue is still there.
  EXPECT_SAID(end, "TSR held=0");
  EXPECT_EQ(end.count_log(said("TSR read resp=0 into=ALPHA............... numitems=2")), 2);
  EXPECT_SAID(end, "TSR read resp=0 into=BRAVO-LONGER........ numitems=2");
  EXPECT_SAID(end, "TSR read resp=26 into=.................... numitems=-1");
  EXPECT_SAID(end, "TSR delete resp=0");
  EXPECT_SAID(end, "TSR read resp=44 into=.................... numitems=-1");
}

TEST(TsSession, TimeAndSystemCommands) {
  SessionSpec spec = spec_for("TSS1", "TSSYS");
  spec.before_handle = [] { ::setenv("TZ", "UTC", 1); };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited) << end.log_text();
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();

  // FORMATTIME of ASKTIME's stamp, in UTC, agrees with ASKTIME's EIB fields.
  std::smatch ask, fmt;
  const std::string ask_line = said_line(end, "SYS asktime"), fmt_line = said_line(end, "SYS formattime");
  ASSERT_TRUE(std::regex_match(ask_line, ask, std::regex(R"(SYS asktime resp=0 eibtime=0(\d\d)(\d\d)(\d\d) eibdate=0([01])(\d\d)(\d\d\d))")))
      << ask_line;
  ASSERT_TRUE(std::regex_match(fmt_line, fmt, std::regex(R"(SYS formattime resp=0 time=(\d\d):(\d\d):(\d\d) date=(\d\d)-(\d\d)-(\d\d) days=(\d+))")))
      << fmt_line;
  EXPECT_EQ(ask[1], fmt[1]);
  EXPECT_EQ(ask[2], fmt[2]);
  EXPECT_EQ(ask[3], fmt[3]);
  EXPECT_EQ(ask[5], fmt[4]);
  const int year = 1900 + 100 * std::stoi(ask[4]) + std::stoi(ask[5]);
  const auto day = date::sys_days{date::year{year} / date::month(std::stoi(fmt[5])) / date::day(std::stoi(fmt[6]))};
  EXPECT_EQ((day - date::sys_days{date::year{year} / date::January / 1}).count() + 1, std::stoi(ask[6]));
  EXPECT_EQ((day - date::sys_days{date::year{1900} / date::January / 1}).count(), std::stoll(fmt[7]));

  EXPECT_SAID(end, "SYS assign resp=0 applid=DBDCCICS sysid=SYS1    |");
  EXPECT_SAID(end, "SYS jobname resp=0 job=TESTJOB   |");
  EXPECT_SAID(end, "SYS inquire TSS1 resp=0 resp2=0");
  EXPECT_SAID(end, "SYS inquire NONE resp=28 resp2=1");
  EXPECT_SAID(end, "SYS retrieve resp=29 jump=0 into=..........");
  EXPECT_SAID(end, "SYS signoff resp=-1");
}

namespace {

// A FIFO that both sessions write their steps to, one line each, in the
// order they happen.
class Events {
 public:
  explicit Events(const std::string& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // Read-write: opening does not wait for a writer, and the FIFO never
    // reports end of file between the programs' writes.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("open of the events FIFO failed");
  }
  ~Events() { ::close(fd_); }

  // The next line, or "" when none comes within the timeout.
  std::string next(int timeout_ms = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  bool pending() {
    pollfd p{fd_, POLLIN, 0};
    return !buf_.empty() || ::poll(&p, 1, 0) > 0;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::string buf_;
};

// Whether the process sleeps in a futex wait (sem_wait), as far as /proc
// shows it; nullopt when /proc does not tell.
std::optional<bool> waits_on_futex(pid_t pid) {
  const std::string syscall = Session::read_file("/proc/" + std::to_string(pid) + "/syscall");
  const std::string wchan = Session::read_file("/proc/" + std::to_string(pid) + "/wchan");
  if (syscall.empty() && wchan.empty()) return std::nullopt;
  return syscall.rfind("202 ", 0) == 0 /* SYS_futex on x86-64 */ || wchan.find("futex") != std::string::npos;
}

int semaphore_value(const std::string& name) {
  sem_t* s = ::sem_open(name.c_str(), 0);
  if (s == SEM_FAILED) return -1;
  int v = -2;
  ::sem_getvalue(s, &v);
  ::sem_close(s);
  return v;
}

class EnqSessions : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vtts-enq-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    resource_ = "vtts_enq_" + std::to_string(::getpid()) + "_" + GetParam();
  }
  void TearDown() override {
    ::sem_unlink(resource_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SessionSpec spec(const std::string& role, const std::string& gate, const std::string& events) {
    SessionSpec sp = spec_for("TSE1", "TSENQ");
    sp.log_level = vlog::Level::Info;
    const std::string res = resource_, mode = GetParam();
    sp.before_handle = [=] {
      ::setenv("VT_TS_RESOURCE", res.c_str(), 1);
      ::setenv("VT_TS_ROLE", role.c_str(), 1);
      ::setenv("VT_TS_MODE", mode.c_str(), 1);
      ::setenv("VT_TS_GATE", gate.c_str(), 1);
      ::setenv("VT_TS_EVENTS", events.c_str(), 1);
    };
    return sp;
  }
  std::string dir_, resource_;
};

}  // namespace

// Session A holds the resource; session B's ENQ blocks until A gives it back
// by DEQ ("DEQ") or by ending its transaction ("END").
TEST_P(EnqSessions, SecondSessionWaitsForTheFirst) {
  const std::string gate = dir_ + "/gate", events_path = dir_ + "/events";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  Events events(events_path);

  Session a = Session::start(spec("A", gate, events_path));
  ASSERT_EQ(events.next(), "A enq resp=0");
  EXPECT_EQ(semaphore_value(resource_), 0);

  Session b = Session::start(spec("B", "", events_path));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Seeing B asleep in its wait proves that it really got to ENQ; the order
  // of the events below proves the exclusion either way.
  std::optional<bool> blocked = false;
  while (blocked == false && std::chrono::steady_clock::now() < deadline && !events.pending()) {
    blocked = waits_on_futex(b.pid());
    if (blocked == false) ::usleep(2000);  // polling /proc for B's state, bounded by the deadline
  }
  EXPECT_NE(blocked, false) << "session B never waited on the resource";
  EXPECT_FALSE(events.pending()) << "session B went on while A held the resource: " << events.next(0);

  // Let A go on: it opens its gate for reading, we write one line.
  {
    const int g = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(g, 0);
    ASSERT_EQ(::write(g, "go\n", 3), 3);
    ::close(g);
  }
  std::vector<std::string> seen;
  const bool deq = std::string(GetParam()) == "DEQ";
  const size_t expected = deq ? 4 : 3;
  while (seen.size() < expected) {
    std::string line = events.next();
    if (line.empty()) break;
    seen.push_back(line);
  }
  auto at = [&](const std::string& line) { return std::find(seen.begin(), seen.end(), line) - seen.begin(); };
  if (seen.size() != expected) {
    // Show what both sessions did before giving up.
    SessionEnd end_a = a.wait(1000), end_b = b.wait(1000);
    FAIL() << ::testing::PrintToString(seen) << "\n--- session A:\n"
           << end_a.log_text() << "\n--- session B:\n" << end_b.log_text() << end_b.stderr_text;
  }
  EXPECT_EQ(seen.front(), "A release");
  EXPECT_LT(at("A release"), at("B enq resp=0"));
  EXPECT_LT(at("B enq resp=0"), at("B deq resp=0"));
  if (deq) {
    EXPECT_LT(at("A deq resp=0"), static_cast<long>(seen.size()));
  }

  SessionEnd end_a = a.wait(), end_b = b.wait();
  EXPECT_EQ(end_a.exit_code, 0) << end_a.error << "\n" << end_a.log_text();
  EXPECT_EQ(end_b.exit_code, 0) << end_b.error << "\n" << end_b.log_text();
  EXPECT_EQ(semaphore_value(resource_), 1) << "free again once both sessions are done";
}

INSTANTIATE_TEST_SUITE_P(ReleasedBy, EnqSessions, ::testing::Values("DEQ", "END"));
