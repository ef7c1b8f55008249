// Whole terminal sessions with real COBOL programs: the transaction loop,
// RETURN TRANSID, LINK, XCTL, HANDLE ABEND, ABEND, ABEND SECTION, malformed
// argument blocks, and the end of the session in its every form.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/state.hpp"
#include "terminal/terminal/data.hpp"
#include "tests/common/s3270.hpp"
#include "tests/common/session_harness.hpp"

namespace vantrell::testing {
namespace {

using log::Level;

SessionSpec spec_for(const std::string& good_morning_prog) {
  return SessionSpec::basic(SESSION_COBOL_DIR, "GOOD", good_morning_prog);
}

// The lines of the child's standard output.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

bool has_line(const SessionEnd& end, const std::string& line) {
  for (const auto& l : lines(end.stdout_text))
    if (l == line) return true;
  return false;
}

// A FIFO that RETTO (with VT_GATE) reads one line from before it returns, so
// that the test can act while the transaction is still running.
class Gate {
 public:
  Gate() {
    char dir[] = "/tmp/vantrell-gate-XXXXXX";
    if (::mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/gate";
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  ~Gate() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  // Lets the program go on; false when it never opened the gate.
  bool open_gate() {
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until the program opens it
      if (fd < 0) ::usleep(2000);
    }
    if (fd < 0) return false;
    const bool ok = ::write(fd, "go\n", 3) == 3;
    ::close(fd);
    return ok;
  }

 private:
  std::string dir_;
  std::string path_;
};

#define EXPECT_LINE(end, text) EXPECT_TRUE(has_line(end, text)) << "missing line: " << (text) << "\nstdout:\n" << (end).stdout_text
#define EXPECT_LOG(end, level, target, text) \
  EXPECT_TRUE((end).has_log(level, target, text)) << "missing log: " << (text) << "\nlog:\n" << (end).log_text()

TEST(Session, GoodMorningProgramRunsOnceAndEnds) {
  Session s = Session::start(spec_for("GOODMORN"));
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited) << end.log_text();
  EXPECT_EQ(end.exit_code, 0) << end.error;
  EXPECT_LINE(end, "GOODMORN trnid=GOOD trmid=TRM1 calen=00000 aid=039");
  EXPECT_LOG(end, Level::Debug, "vantrell", "Sending bytes: [3, 0, 0, 0, 0, 255, 239]");
  EXPECT_LOG(end, Level::Info, "vantrell", "TN3270E Negotiated, starting application");
  EXPECT_LOG(end, Level::Info, "libcob", "Initialized COBOL runtime.");
  EXPECT_LOG(end, Level::Info, "vantrell", "Vantrell initalized");
  EXPECT_LOG(end, Level::Info, "RUN", "Running module \"GOODMORN\"");
  EXPECT_LOG(end, Level::Info, "runner", "Finished running GOODMORN (res = 0)");
  EXPECT_LOG(end, Level::Trace, "CMD RETURN", "Return done with queue deletion, and ");
  EXPECT_LOG(end, Level::Info, "vantrell", "Transaction done");
  // Without a database table the session makes no database call at all.
  for (const auto& l : end.log) EXPECT_NE(l.target, "sql") << l.message;
  EXPECT_EQ(end.count_log("Running module \"GOODMORN\""), 1);
}

// RETURN TRANSID from the good-morning program (RETTO, which returns the
// TRANSID of VT_NEXT_TRANSID with a 20-byte COMMAREA) and what comes next.
struct ReturnCase {
  const char* name;
  const char* next_transid;
  std::vector<vantrell_config::pct::Entry> pct;
  bool with_commarea;
  int exit_code;
  std::vector<std::string> stdout_lines;
  std::string error;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class ReturnTransid : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnTransid, StartsTheNamedTransaction) {
  const ReturnCase& c = GetParam();
  SessionSpec spec = spec_for("RETTO");
  spec.pct = c.pct;
  const std::string next = c.next_transid;
  const bool ca = c.with_commarea;
  spec.before_handle = [next, ca] {
    ::setenv("VT_NEXT_TRANSID", next.c_str(), 1);
    if (!ca) ::setenv("VT_NO_COMMAREA", "Y", 1);
  };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited) << end.log_text();
  EXPECT_EQ(end.exit_code, c.exit_code) << end.error << "\n" << end.log_text();
  EXPECT_LINE(end, "RETTO return rc=0 resp=0 resp2=0 jump=0");
  for (const auto& l : c.stdout_lines) EXPECT_LINE(end, l);
  EXPECT_EQ(end.error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Session, ReturnTransid,
    ::testing::Values(
        ReturnCase{"WithCommarea", "NEXT", {pct_entry("NEXT", "SHOWCA")}, true, 0,
                   {"SHOWCA trnid=NEXT calen=00020 aid=039", "SHOWCA ca=ABCDEFGHIJKLMNOPQRST"}, ""},
        ReturnCase{"LeadingBlanksTrimmed", "  NEXT", {pct_entry("NEXT", "SHOWCA")}, true, 0,
                   {"SHOWCA trnid=NEXT calen=00020 aid=039"}, ""},
        ReturnCase{"WithoutCommarea", "NEXT", {pct_entry("NEXT", "SHOWCA")}, false, 0,
                   {"SHOWCA trnid=NEXT calen=00000 aid=039"}, ""},
        ReturnCase{"GoodMorningMissingRunsFirstEntry",
                   "GOOD",
                   {pct_entry("FRST", "SHOWCA"), pct_entry("NEXT", "RETFOUR")},
                   true,
                   0,
                   {"SHOWCA trnid=FRST calen=00000 aid=039"},
                   ""},
        ReturnCase{"GoodMorningInTableKeepsCommarea", "GOOD", {pct_entry("GOOD", "SHOWCA")}, true, 0,
                   {"SHOWCA trnid=GOOD calen=00020 aid=039", "SHOWCA ca=ABCDEFGHIJKLMNOPQRST"}, ""},
        ReturnCase{"GoodMorningMissingEmptyTable", "GOOD", {}, true, 1, {}, "No PCT table was found."},
        ReturnCase{"UnknownTransid", "ZZZZ", {pct_entry("NEXT", "SHOWCA")}, true, 1, {},
                   "Invalid transaction: ZZZZ"}),
    [](const ::testing::TestParamInfo<ReturnCase>& i) { return std::string(i.param.name); });

TEST(Session, ReturnInfoIsLoggedAndUnknownTransidReported) {
  SessionSpec spec = spec_for("RETTO");
  spec.pct = {pct_entry("NEXT", "SHOWCA")};
  spec.before_handle = [] { ::setenv("VT_NEXT_TRANSID", "ZZZZ", 1); };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_LOG(end, Level::Debug, "vantrell",
             "Got return info: ReturnInfo { tranid: [90, 90, 90, 90], commarea: Some([65, 66, 67, 68, 69, 70, 71, "
             "72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84]) }");
  EXPECT_LOG(end, Level::Error, "runner", "Could not find table for transaction: ZZZZ");
}

TEST(Session, GoodMorningMissingFromTableIsWarned) {
  SessionSpec spec = spec_for("RETTO");
  spec.pct = {pct_entry("FRST", "SHOWCA")};
  spec.before_handle = [] { ::setenv("VT_NEXT_TRANSID", "GOOD", 1); };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  EXPECT_EQ(end.exit_code, 0) << end.error;
  EXPECT_LOG(end, Level::Warn, "server", "Running default transaction (first one found in PCT)");
  EXPECT_LOG(end, Level::Info, "vantrell", "Program finished with code: 0");
}

TEST(Session, ProgramReturning12EndsTheSessionWithoutStartingNext) {
  SessionSpec spec = spec_for("RET12");
  spec.pct = {pct_entry("NEXT", "SHOWCA")};
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.error, "Program finished with code: 12");
  EXPECT_LINE(end, "RET12 ran");
  EXPECT_LOG(end, Level::Trace, "CMD RETURN", "Return done with queue deletion, and ");
  EXPECT_EQ(end.stdout_text.find("SHOWCA"), std::string::npos);
  EXPECT_TRUE(end.find_prefix("Got return info").empty());
}

// The value of the named semaphore after the session, which is then removed.
int semaphore_value_after(const std::string& name) {
  sem_t* sem = ::sem_open(name.c_str(), 0);
  if (sem == SEM_FAILED) return -1;
  int value = -1;
  ::sem_getvalue(sem, &value);
  ::sem_close(sem);
  ::sem_unlink(name.c_str());
  return value;
}

TEST(Session, SemaphoresHeldByAFailedTransactionAreReleased) {
  const std::string resource = fmt::format("VTS{:09d}", ::getpid() % 1000000000);
  SessionSpec spec = spec_for("ENQHOLD");
  spec.before_handle = [resource] { ::setenv("VT_RESOURCE", resource.c_str(), 1); };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  const int value = semaphore_value_after(resource);
  EXPECT_LINE(end, "enq rc=0 resp=0 resp2=0 jump=0");
  EXPECT_EQ(end.error, "Program finished with code: 12");
  // Posted at the end of the transaction, although it ended with 12.
  EXPECT_EQ(value, 1) << end.log_text();
}

// A failure that escapes the transaction loop after the program returned
// (here the log sink throws on the runner's record of the program's end)
// ends the session with an error, and its ENQ resources are free before
// the process ends, whatever the process does next.
TEST(Session, SemaphoresAreReleasedWhenAFailureEscapesTheTransactionLoop) {
  const std::string resource = fmt::format("VTF{:09d}", ::getpid() % 1000000000);
  SessionSpec spec = spec_for("ENQHOLD");
  spec.before_handle = [resource] {
    ::setenv("VT_RESOURCE", resource.c_str(), 1);
    log::set_sink([](Level, std::string_view, std::string_view message) {
      if (message.rfind("Finished running ENQHOLD", 0) == 0) throw std::runtime_error("log device failed");
    });
  };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  const int value = semaphore_value_after(resource);
  EXPECT_LINE(end, "enq rc=0 resp=0 resp2=0 jump=0");
  EXPECT_EQ(end.error, "Internal failure");
  EXPECT_EQ(value, 1) << end.error_full;
}

TEST(Session, AbendSectionReleasesHeldSemaphoresBeforeTheProcessEnds) {
  const std::string resource = fmt::format("VTA{:09d}", ::getpid() % 1000000000);
  SessionSpec spec = spec_for("ENQHOLD");
  spec.before_handle = [resource] {
    ::setenv("VT_RESOURCE", resource.c_str(), 1);
    ::setenv("VT_ENQ_END", "S", 1);
  };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  const int value = semaphore_value_after(resource);
  EXPECT_LINE(end, "enq rc=0 resp=0 resp2=0 jump=0");
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 5);
  // Without the release every other session's ENQ on it would wait forever.
  EXPECT_EQ(value, 1) << end.log_text();
}

// Every way a session process ends by itself gives back the ENQ resources it
// holds, so the next session's ENQ on the same resource returns at once. A
// signal ends the session by itself: a session started outside the host
// (here by the tests' harness) has no COBOL runtime handler on it either,
// which would close files and free memory inside the signal (hanging or
// crashing a process caught in a cache sync or in the allocator), and
// libcob says nothing.
struct ExitCase {
  const char* name;
  const char* end;  // VT_ENQ_END of ENQHOLD
  int signal;       // sent once the resource is held, 0 for none
  int status;       // exit status without a signal
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class EnqReleasedOnExit : public ::testing::TestWithParam<ExitCase> {};

// Polls until the named semaphore exists with the value `want`.
bool semaphore_reaches(const std::string& name, int want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (sem_t* sem = ::sem_open(name.c_str(), 0); sem != SEM_FAILED) {
      int value = -1;
      ::sem_getvalue(sem, &value);
      ::sem_close(sem);
      if (value == want) return true;
    }
    ::usleep(5000);
  }
  return false;
}

TEST_P(EnqReleasedOnExit, NextSessionGetsTheResourceAtOnce) {
  const ExitCase& c = GetParam();
  const std::string resource = fmt::format("VX{}{:09d}", c.end, ::getpid() % 1000000000);
  SessionSpec spec = spec_for("ENQHOLD");
  spec.before_handle = [resource, c] {
    ::setenv("VT_RESOURCE", resource.c_str(), 1);
    ::setenv("VT_ENQ_END", c.end, 1);
  };
  Session first = Session::start(spec);
  if (c.signal != 0) {
    ASSERT_TRUE(semaphore_reaches(resource, 0));
    ::kill(first.pid(), c.signal);
  }
  SessionEnd end = first.wait();
  ASSERT_TRUE(end.finished);
  if (c.signal == 0) {
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.exit_code, c.status) << end.log_text();
  } else {
    EXPECT_FALSE(end.exited) << end.stderr_text;
    EXPECT_EQ(end.signal, c.signal) << end.stderr_text;
    EXPECT_EQ(end.stderr_text.find("libcob"), std::string::npos) << end.stderr_text;
  }

  spec.before_handle = [resource] { ::setenv("VT_RESOURCE", resource.c_str(), 1); };
  Session second = Session::start(spec);
  SessionEnd next = second.wait(20000);
  const int value = semaphore_value_after(resource);
  ASSERT_TRUE(next.finished) << "the second session's ENQ waited for a resource nobody holds";
  EXPECT_LINE(next, "enq rc=0 resp=0 resp2=0 jump=0");
  EXPECT_EQ(value, 1);
}

INSTANTIATE_TEST_SUITE_P(
    ExitPaths, EnqReleasedOnExit,
    ::testing::Values(ExitCase{"StopRun", "R", 0, 3}, ExitCase{"LibcobRuntimeError", "E", 0, 1},
                      ExitCase{"Sigterm", "W", SIGTERM, 0}, ExitCase{"Sighup", "W", SIGHUP, 0}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST(Session, SigtermDuringAnEnqWaitEndsTheSessionWithoutPostingWhatItNeverGot) {
  const std::string resource = fmt::format("VXB{:09d}", ::getpid() % 1000000000);
  // Held by someone else for the whole test.
  sem_t* held = ::sem_open(resource.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(held, SEM_FAILED);
  SessionSpec spec = spec_for("ENQHOLD");
  spec.before_handle = [resource] { ::setenv("VT_RESOURCE", resource.c_str(), 1); };
  Session s = Session::start(spec);
  // However far the session got (starting, or blocked in the ENQ), SIGTERM
  // ends it, and the resource it never got is not posted.
  ::usleep(300000);
  ::kill(s.pid(), SIGTERM);
  SessionEnd end = s.wait(20000);
  ::sem_close(held);
  const int value = semaphore_value_after(resource);
  ASSERT_TRUE(end.finished) << "SIGTERM did not end a session waiting in ENQ";
  EXPECT_EQ(value, 0);
}

TEST(Session, EnqSemaphoresAreNotOpenToEveryLocalUser) {
  const std::string resource = fmt::format("VXM{:09d}", ::getpid() % 1000000000);
  SessionSpec spec = spec_for("ENQHOLD");
  spec.before_handle = [resource] {
    ::umask(0);
    ::setenv("VT_RESOURCE", resource.c_str(), 1);
  };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  struct stat st {};
  ASSERT_EQ(::stat(("/dev/shm/sem." + resource).c_str(), &st), 0);
  semaphore_value_after(resource);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(Session, MissingProgramLeavesNoCobolExceptionBehind) {
  Session s = Session::start(spec_for("PGMEXC"));
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();
  EXPECT_LINE(end, "xctl no exception");
  EXPECT_LINE(end, "XCTL missing rc=452984832 resp=27 resp2=1 jump=0");
  // LINK finds out before it runs anything: libcob would end the process.
  EXPECT_LINE(end, "link no exception");
  EXPECT_LINE(end, "LINK missing rc=452984832 resp=27 resp2=1 jump=0");
  EXPECT_LOG(end, Level::Error, "CMD LINK", "Failed to find program: \"NOSUCHPG\"");
  EXPECT_LINE(end, "PGMEXC done");
}

TEST(Session, LinkAcrossLogicalLevels) {
  Session s = Session::start(spec_for("LINKER"));
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();
  // The linked program sees LENGTH bytes of the COMMAREA and no handler.
  EXPECT_LINE(end, "LINKED calen=00010 ca=0123456789");
  EXPECT_LINE(end, "LINKED fail rc=369098752 resp=22 resp2=26 jump=0");
  EXPECT_LINE(end, "LINKED fail9 rc=369098752 resp=22 resp2=26 jump=9");
  // RETURN TRANSID is refused below level 0.
  EXPECT_LINE(end, "LINKED return rc=268435456 resp=16 resp2=2 jump=9");
  EXPECT_LOG(end, Level::Error, "CMD RETURN", "Got TRANSID at logical level 1");
  // LINK completes; EIBRESP2 of the linked program's last command is copied back.
  EXPECT_LINE(end, "LINK linked rc=0 resp=0 resp2=2 jump=0");
  // Changes to the 10 bytes handed over are in place, the rest untouched.
  EXPECT_LINE(end, "LINKER ca=ABCDEFGHIJyy rest=yyy");
  // Back at level 0, the level's own handler (LABEL 5) is in force again.
  EXPECT_LINE(end, "LINKER fail rc=369098752 resp=22 resp2=26 jump=5");
  EXPECT_LINE(end, "LINK too long rc=-1 resp=-1 resp2=0 jump=5");
  EXPECT_LOG(end, Level::Error, "CMD LINK", "LENGTH is longer than actual COMMAREA size");
  EXPECT_LINE(end, "LINK no commarea rc=-1 resp=-1 resp2=0 jump=5");
  EXPECT_LOG(end, Level::Error, "CMD LINK", "LENGTH is given without COMMAREA");
  EXPECT_LINE(end, "LINK no program rc=-1 resp=-1 resp2=0 jump=5");
  EXPECT_LOG(end, Level::Error, "CMD LINK", "No program specified");
  // The linked program's return code is LINK's response code.
  EXPECT_LINE(end, "RETFOUR ran");
  EXPECT_LINE(end, "LINK rc4 rc=67108864 resp=4 resp2=0 jump=5");
  EXPECT_LOG(end, Level::Info, "CMD LINK", "Linking to: LINKED");
  EXPECT_LOG(end, Level::Info, "CMD LINK", "Linking to: RETFOUR");
  EXPECT_LINE(end, "NUL0PROG ran");
  EXPECT_LINE(end, "LINK nul rc=0 resp=0 resp2=0 jump=5");
  EXPECT_LOG(end, Level::Info, "RUN", "Running module \"NUL0PROG\"");
  EXPECT_LOG(end, Level::Debug, "CMD LINK", "Commarea: Some([48, 49, 50, 51, 52, 53, 54, 55, 56, 57]) (len: Some(10))");
}

TEST(Session, LinkHandsBackOnlyTimeDateAidAndResponses) {
  Session s = Session::start(spec_for("EIBCALLR"));
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();
  // A 300-byte COMMAREA: its whole length in EIBCALEN.
  EXPECT_LINE(end, "EIBCALLD calen=00300 trnid=GOOD");
  EXPECT_LINE(end, "EIBCALLD xctl rc=0 resp=0 resp2=0 jump=0");
  // The XCTL target runs before the linked program's level is left: its
  // failure jumps to that level's label (9), not the linking level's (5).
  EXPECT_LINE(end, "EIBXTGT calen=00000 aid=B");
  EXPECT_LINE(end, "EIBXTGT fail rc=369098752 resp=22 resp2=26 jump=9");
  EXPECT_LINE(end, "LINK rc=0 resp=0 resp2=26 jump=0");
  // EIBAID, EIBTIME and EIBDATE come back; EIBCPOSN, EIBCALEN and EIBTRNID
  // stay the linking program's own.
  EXPECT_LINE(end, "EIBCALLR aid=B time=1234567 date=0126350 cposn=01234 calen=00000 trnid=GOOD");
}

TEST(Session, XctlRunsTheLastRequestAtTheSameLevel) {
  Session s = Session::start(spec_for("XCTLER"));
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited);
  EXPECT_LINE(end, "XCTL nocommarea rc=369098752 resp=22 resp2=26 jump=0");
  EXPECT_LINE(end, "XCTL toolong rc=369098752 resp=22 resp2=28 jump=0");
  EXPECT_LINE(end, "XCTL missing rc=452984832 resp=27 resp2=1 jump=0");
  EXPECT_LOG(end, Level::Error, "CMD XCTL", "Failed to find program: \"MISSING1\"");
  EXPECT_LINE(end, "XCTL first rc=0 resp=0 resp2=0 jump=0");
  EXPECT_LINE(end, "XCTL second rc=0 resp=0 resp2=0 jump=0");
  EXPECT_LOG(end, Level::Info, "CMD XCTL",
             "Program: [88, 67, 84, 76, 69, 68, 32, 32], Commarea: Some([72, 69, 76]), (length: Some(3))");
  // The issuing program runs to its end first; only the last XCTL is carried out.
  EXPECT_LINE(end, "XCTLER done");
  EXPECT_LINE(end, "XCTLED calen=00003 ca=HEL trnid=GOOD");
  EXPECT_EQ(end.stdout_text.find("XCTLA ran"), std::string::npos);
  EXPECT_LT(end.stdout_text.find("XCTLER done"), end.stdout_text.find("XCTLED"));
  // Its return code replaces that of the program that issued the XCTL.
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.error, "Program finished with code: 7");
}

TEST(Session, HandleAbendAbendAndFailuresInsideCommands) {
  Session s = Session::start(spec_for("HABEND"));
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();
  EXPECT_LINE(end, "label3 rc=369098752 resp=22 resp2=26 jump=3");
  EXPECT_LINE(end, "cancel2 rc=369098752 resp=22 resp2=26 jump=0");
  EXPECT_LINE(end, "reset1 rc=369098752 resp=22 resp2=26 jump=0");
  EXPECT_LINE(end, "reset2 rc=369098752 resp=22 resp2=26 jump=3");
  EXPECT_LINE(end, "begin rc=0 resp=0 resp2=0 jump=0");
  EXPECT_LOG(end, Level::Info, "CMD BEGIN SECTION", "All checks succeeded");
  EXPECT_LINE(end, "abend rc=-2 resp=-2 resp2=0 jump=-1");
  EXPECT_LOG(end, Level::Error, "ALL", "ABEND: ASRA");
  EXPECT_LINE(end, "abend nocode rc=-2 resp=-2 resp2=0 jump=-1");
  EXPECT_LOG(end, Level::Error, "ALL", "ABEND (no error code)");
  EXPECT_LINE(end, "abend cancel rc=-1 resp=-1 resp2=0 jump=3");
  EXPECT_LOG(end, Level::Error, "TODO", "Unimplemented flag CANCEL");
  EXPECT_LINE(end, "abend nodump rc=-1 resp=-1 resp2=0 jump=3");
  EXPECT_LOG(end, Level::Error, "TODO", "Unimplemented flag NODUMP");
  // A failure inside XCTL (PROGRAM not UTF-8): -1, also in EIBRESP, so the
  // program does not take it for success; jump left alone, and the next
  // command works.
  EXPECT_LINE(end, "panic rc=-1 resp=-1 resp2=0 jump=3");
  EXPECT_LOG(end, Level::Error, "vantrell::cics_api", "There was a panic: Any { .. }");
  EXPECT_LINE(end, "after panic rc=0 resp=0 resp2=0 jump=3");
  EXPECT_LINE(end, "return short rc=-1 resp=-1 resp2=0 jump=4");
  EXPECT_LOG(end, Level::Error, "CMD RETURN", "TRANSID should be 4 characters long, got: 2 (\"AB\")");
  EXPECT_LOG(end, Level::Info, "vantrell", "Transaction done");
}

TEST(Session, AbendSectionEndsTheProcessWithRet) {
  SessionSpec spec = spec_for("ABSECT");
  spec.before_handle = [] { ::setenv("VT_ABSECT_RET", "12", 1); };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.exit_code, 12);
  EXPECT_LINE(end, "ABSECT before");
  EXPECT_EQ(end.stdout_text.find("not reached"), std::string::npos);
  EXPECT_LOG(end, Level::Info, "CMD", "VANTRELL_ABEND_SECTION");
  EXPECT_EQ(end.count_log("Transaction done"), 0);
  EXPECT_TRUE(end.find_prefix("Finished running").empty());
}

TEST(Session, MalformedArgumentBlocksGiveMinusOne) {
  Session s = Session::start(spec_for("BADBLK"));
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();
  struct Case {
    const char* line;
    const char* log;  // "" when the case has no error record of its own
  };
  const Case cases[] = {
      {"check1 rc=-1 resp=-1 resp2=0 jump=0", "Error parsing params: CHECK1 failed"},
      {"check2 rc=-1 resp=-1 resp2=0 jump=0", "Error parsing params: CHECK2 failed"},
      {"argcode rc=-1 resp=-1 resp2=0 jump=0", "Error parsing params: Unexpected argcode: 9 for command 4242"},
      {"flagcode rc=-1 resp=-1 resp2=0 jump=0", "Error parsing params: Unexpected flagcode: 7 for command 4242"},
      {"nullref rc=-1 resp=-1 resp2=0 jump=0", "Error parsing params: LABEL pointer was null"},
      {"nflags40 rc=-1 resp=-1 resp2=0 jump=0", ""},
      {"nargsneg rc=-1 resp=-1 resp2=0 jump=0", ""},
      {"negarea rc=-1 resp=-1 resp2=0 jump=0", ""},
      {"nullblock rc=-1 resp=-1 resp2=0 jump=0", "Error parsing params: called with null pointer"},
      {"nulleib rc=-1 resp=-1 resp2=0 jump=77", ""},
      {"nullprog rc=-1 resp=-1 resp2=0 jump=0", ""},
  };
  for (const auto& c : cases) {
    EXPECT_LINE(end, c.line);
    if (*c.log) {
      EXPECT_LOG(end, Level::Error, "CMD READQ TS", c.log);
    }
  }
  // Walking past the 32-entry tables is an internal failure, caught.
  EXPECT_EQ(end.count_log("There was a panic: Any { .. }"), 2);
  EXPECT_LOG(end, Level::Error, "CMD LINK", "LENGTH is longer than actual COMMAREA size");
  EXPECT_LINE(end, "BADBLK done");
}

// The emulator goes away while a transaction runs: the session ends as for
// PF3, whether the program returns normally (the peer is found gone before
// the next transaction) or leaves on the -2 of a command that could not
// write to the terminal.
TEST(Session, PeerGoneEndsTheSessionCleanly) {
  for (const char* send_leave : {"N", "Y"}) {
    SCOPED_TRACE(std::string("VT_SEND_LEAVE ") + send_leave);
    SessionSpec spec = spec_for("RETTO");
    spec.pct = {pct_entry("NEXT", "SHOWCA")};
    Gate gate;
    const std::string path = gate.path();
    spec.before_handle = [path, send_leave] {
      ::setenv("VT_NEXT_TRANSID", "NEXT", 1);
      ::setenv("VT_GATE", path.c_str(), 1);
      ::setenv("VT_SEND_LEAVE", send_leave, 1);
    };
    Session s = Session::start(spec);
    // The program waits on the gate: the emulator goes away while it runs.
    s.emulator().close();
    ASSERT_TRUE(gate.open_gate());
    SessionEnd end = s.wait();
    ASSERT_TRUE(end.exited) << "signal " << end.signal;
    // A user closing the emulator is the session's end, not a failure.
    EXPECT_EQ(end.exit_code, 0) << end.error;
    EXPECT_LOG(end, Level::Info, "vantrell", "The terminal has left: the session ends");
    EXPECT_EQ(end.stdout_text.find("SHOWCA"), std::string::npos);
  }
}

TEST(Session, SecondStateInTheProcessIsRefused) {
  SessionSpec spec = spec_for("GOODMORN");
  // A state created before handle: handle negotiates, starts the COBOL
  // runtime, then refuses to create a second one.
  spec.before_handle = [] {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ::_exit(3);
    vantrell_config::Config config = SessionSpec::basic(SESSION_COBOL_DIR, "GOOD", "GOODMORN").config;
    if (!create_state(std::make_unique<TaskState>(dorvane::telnet::Connection::Unix(fds[0]),
                                                  std::vector<vantrell_config::pct::Entry>{},
                                                  std::vector<vantrell_config::fct::Entry>{}, config))
             .ok())
      ::_exit(3);
  };
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.error, "Already init");
  EXPECT_LOG(end, Level::Info, "libcob", "Initialized COBOL runtime.");
  EXPECT_EQ(end.stdout_text.find("GOODMORN"), std::string::npos);
}

TEST(Session, RefusedNegotiationEndsTheSession) {
  Session s = Session::start(spec_for("GOODMORN"), Transport::Unix, /*negotiate=*/false);
  Emulator& emu = s.emulator();
  Record r = emu.next();
  ASSERT_EQ(r.kind, Record::Kind::Command);
  emu.send_raw({0xFF, 0xFC, 0x28});  // WONT TN3270E
  SessionEnd end = s.wait();
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.error, "Could not negotiate TN3270E option");
  EXPECT_EQ(end.stdout_text.find("GOODMORN"), std::string::npos);
}

TEST(Session, RealS3270NegotiatesOverTcp) {
  SessionSpec spec = spec_for("RETTO");
  spec.pct = {pct_entry("NEXT", "SHOWCA")};
  Gate gate;
  const std::string path = gate.path();
  spec.before_handle = [path] {
    ::setenv("VT_NEXT_TRANSID", "NEXT", 1);
    ::setenv("VT_GATE", path.c_str(), 1);
  };
  Session s = Session::start(spec, Transport::Tcp);
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(emu.started());
  // s3270's Connect completes only once the host unlocks the keyboard, which
  // these programs never do: the session log shows the negotiation instead.
  (void)emu.action("Connect(127.0.0.1:" + std::to_string(s.port()) + ")", 2000);
  ASSERT_TRUE(gate.open_gate());
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.exit_code, 0) << end.error << "\n" << end.log_text();
  // The emulator stayed connected into the second transaction.
  EXPECT_LINE(end, "SHOWCA trnid=NEXT calen=00020 aid=039");
  EXPECT_LOG(end, Level::Trace, "vantrell",
             "Enabled functions: EnabledFunctions { bind_image: true, data_stream_ctl: false, responses: true, "
             "scs_ctl_codes: false, sysreq: true }");
}

// The harness's own screen model, which other tests rely on to read screens.
TEST(Harness, ScreenModelAppliesOrders) {
  auto ebcdic = [](std::string_view text) {
    std::vector<uint8_t> out;
    for (unsigned char c : text) out.push_back(dorvane::terminal::data::EBCDIC_OUT[c]);
    return out;
  };
  Record r{Record::Kind::Data, {0, 0, 0, 0, 0, 0xF5, 0xC3}};
  auto append = [&r](const std::vector<uint8_t>& b) { r.bytes.insert(r.bytes.end(), b.begin(), b.end()); };
  const auto at = address(1, 0);
  append({0x11, at[0], at[1], 0x1D, 0x60});  // SBA (2,1), SF protected
  append(ebcdic("HELLO"));
  append({0x13});  // IC after the text
  const auto to = address(2, 5);
  append({0x3C, to[0], to[1], dorvane::terminal::data::EBCDIC_OUT['*']});  // RA up to (3,6)
  ScreenModel screen;
  screen.apply(r);
  EXPECT_EQ(screen.row(1).substr(0, 8), " HELLO**");
  EXPECT_EQ(screen.row(2).substr(0, 6), "*****" " ");
  EXPECT_EQ(screen.cursor(), 80 + 6);
  EXPECT_EQ(decode_address(at[0], at[1]), 80);
}

}  // namespace
}  // namespace vantrell::testing
