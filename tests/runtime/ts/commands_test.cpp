// ENQ/DEQ, GETMAIN, ASSIGN, INQUIRE SYSTEM, INQUIRE TRANSACTION, WRITE
// OPERATOR, SIGNON, SIGNOFF and RETRIEVE through their entry points, with
// argument blocks as the translator builds them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "runtime/enq_deq.hpp"
#include "runtime/session.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/common/semaphores.hpp"
#include "tests/runtime/ts/ts_fixture.hpp"

using namespace vantrell;
using namespace vantrell::ts_test;
using vantrell::testing::LogCapture;


// Under AddressSanitizer an allocation that cannot be had aborts the process
// unless the allocator may return null, as the C library's does; GETMAIN's
// answer to such a request is what is under test here.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

// True when any captured record matches level, target and message exactly; a plain scan, so a
// message that only contains the expected text does not count.
bool logged(const LogCapture& logs, log::Level level, const std::string& target, const std::string& message) {
  for (const auto& r : logs.records())
    if (r.level == level && r.target == target && r.message == message) return true;
  return false;
}

// ---------------------------------------------------------------------------
// ENQ and DEQ

enum : int16_t { E_NOSUSPEND = 0 };
// The NOSUSPEND case sets flag 0 and LENGTH 0 in one block, so flags and value arguments are
// indexed separately and E_NOSUSPEND and E_LENGTH do not clash.
enum : int16_t { E_LENGTH = 0, E_MAXLIFETIME = 1, E_RESOURCE = 2 };

// Each test starts from fresh runtime state and a new EIB. Every name handed out through names_ is
// unlinked at teardown, so system-wide semaphores do not outlive the run even when an assertion
// ends a test early.
class EnqDeq : public ::testing::Test {
 protected:
  void SetUp() override {
    make_state();
    eib = new_eib();
  }
  void TearDown() override {
    // Unlinking a name that was never created just fails, and the result is ignored, so names that
    // ENQ refused or never reached are harmless here.
    for (const auto& n : names_) sem_unlink(n.c_str());
  }
  // A resource name of this test run alone (the semaphores are system-wide).
  std::string unique(const std::string& tag) {
    // The counter is shared by every test in the process, so names stay distinct across tests. The
    // pid keeps concurrently running test processes apart.
    static std::atomic<int> counter{0};
    // For example, pid 4242 on its third call with tag R gives vtts_4242_2_R.
    std::string n = "vtts_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_" + tag;
    names_.insert(n);
    return n;
  }
  // Builds the block the translator would, with a RESOURCE area and a LENGTH value. DEQ reuses
  // this through the other entry point because it takes the same block.
  int32_t enq(std::string resource, int32_t length, int32_t (*ep)(vantrell_DFHEIBLK*, vantrell_ARGSBLK*) = VANTRELL_ENQ) {
    Block b;
    b.area(E_RESOURCE, resource).num(E_LENGTH, length);
    return call(ep, eib, b);
  }
  // LENGTH covers the whole name, which is the usual case.
  int32_t enq(const std::string& resource) { return enq(resource, static_cast<int32_t>(resource.size())); }
  int32_t deq(const std::string& resource) {
    return enq(resource, static_cast<int32_t>(resource.size()), VANTRELL_DEQ);
  }
  // The system-wide value of a resource's semaphore, or -1 when it does not exist.
  static int value_of(const std::string& name) {
    // Opening with oflag 0 never creates anything, so a missing name reads as -1 and the probe
    // itself does not make it exist.
    sem_t* s = sem_open(name.c_str(), 0);
    if (s == SEM_FAILED) return -1;
    // -2 stays only if sem_getvalue fails to write. That keeps it apart from free (1), held (0)
    // and absent (-1).
    int v = -2;
    sem_getvalue(s, &v);
    // Closing here keeps the probe from changing the open-semaphore count that
    // GivenBackResourcesAreClosed measures.
    sem_close(s);
    return v;
  }

  vantrell_DFHEIBLK eib;
  // Every name this test may have created, including prefixes added by hand, for TearDown to
  // unlink. As a set, repeated names collapse.
  std::set<std::string> names_;
};

// ENQ takes the semaphore from 1 to 0 and records one held lock. DEQ posts it back to 1 without
// unlinking, so the same name can be taken again.
TEST_F(EnqDeq, LockUnlockAndLockAgain) {
  const std::string r = unique("R");
  EXPECT_EQ(enq(r), 0);
  EXPECT_EQ(value_of(r), 0);
  EXPECT_EQ(with_locks_held([](auto& held) { return held.size(); }), 1u);
  EXPECT_EQ(deq(r), 0);
  EXPECT_EQ(value_of(r), 1);
  EXPECT_EQ(enq(r), 0);
  EXPECT_EQ(value_of(r), 0);
  EXPECT_EQ(deq(r), 0);
  EXPECT_EQ(value_of(r), 1) << "the name stays in the system, free";
}

using vantrell::testing::open_semaphores;

TEST_F(EnqDeq, GivenBackResourcesAreClosed) {
  // A baseline count, since the process may already have semaphores open before this test.
  const int before = open_semaphores();
  const std::string a = unique("CA"), b = unique("CB");
  ASSERT_EQ(enq(a), 0);
  ASSERT_EQ(enq(b), 0);
  EXPECT_EQ(open_semaphores(), before + 2);
  EXPECT_EQ(deq(a), 0);
  EXPECT_EQ(open_semaphores(), before + 1);
  // Only b is still held at this point. Its value of 1 afterwards shows the release posts it as
  // well as closing it.
  release_held_semaphores();  // the end of the transaction
  EXPECT_EQ(open_semaphores(), before);
  EXPECT_EQ(value_of(a), 1);
  EXPECT_EQ(value_of(b), 1);
}

// A DEQ of a name this session never took succeeds and does nothing.
TEST_F(EnqDeq, DeqOfAResourceNotHeld) {
  const std::string r = unique("NEVER");
  EXPECT_EQ(deq(r), 0);
  EXPECT_EQ(value_of(r), -1) << "nothing was created";
}

// A second ENQ by the same holder is refused at once rather than waiting on its own semaphore. The
// value stays 0, so there was neither a wait nor a post.
TEST_F(EnqDeq, SecondEnqInTheSameSessionFailsAtOnce) {
  const std::string r = unique("TWICE");
  ASSERT_EQ(enq(r), 0);
  // Capture starts after the first ENQ, so only the second call's records are checked.
  LogCapture logs;
  EXPECT_EQ(enq(r), -1);
  EXPECT_TRUE(logged(logs, log::Level::Error, "vantrell::cics_api", "There was a panic: Any { .. }"));
  EXPECT_EQ(value_of(r), 0) << "still held, not waited on, not posted";
  EXPECT_EQ(deq(r), 0);
  EXPECT_EQ(value_of(r), 1);
}

// LENGTH takes the leading bytes of the RESOURCE area as the name. Cutting the last 3 bytes of a
// name ending ABCDEF gives one ending ABC, and only that shorter semaphore is created.
TEST_F(EnqDeq, LengthSelectsThePrefix) {
  const std::string base = unique("ABCDEF");
  const std::string prefix = base.substr(0, base.size() - 3);
  // The prefix is created by the ENQ below, so it is registered for TearDown.
  names_.insert(prefix);
  ASSERT_EQ(enq(base, static_cast<int32_t>(prefix.size())), 0);
  EXPECT_EQ(value_of(prefix), 0);
  EXPECT_EQ(value_of(base), -1);
  EXPECT_EQ(enq(base, static_cast<int32_t>(base.size()) + 1), -1) << "LENGTH beyond the area";
  // LENGTH -1 is refused rather than read as a short or empty name.
  EXPECT_EQ(enq(base, -1), -1) << "LENGTH is unsigned";
  EXPECT_EQ(deq(prefix), 0);
  EXPECT_EQ(value_of(prefix), 1);
}

// Each case builds one block, expects -1 and one Error record with the given target and message.
// After all cases, no lock is held and no semaphore was left for res or for the part before the
// slash.
TEST_F(EnqDeq, RefusedResources) {
  // The nul string is built with an explicit length of 7 so the embedded NUL byte is kept.
  std::string slash = "vtts/slash", bad_utf8 = "vtts_\xff\xfe", nul = std::string("vtts_\0x", 7), empty;
  std::string res = unique("OK");
  int32_t len = static_cast<int32_t>(res.size());
  struct Case {
    const char* name;
    bool deq;
    std::function<void(Block&)> build;
    const char* target;
    const char* log;
  } cases[] = {
      {"slash", false, [&](Block& b) { b.area(E_RESOURCE, slash).num(E_LENGTH, len = 10); }, "CMD ENQ",
       "Error creating the Semaphore"},
      {"NUL byte", false, [&](Block& b) { b.area(E_RESOURCE, nul).num(E_LENGTH, len = 7); }, "CMD ENQ",
       "Error creating the Semaphore"},
      {"not UTF-8", false, [&](Block& b) { b.area(E_RESOURCE, bad_utf8).num(E_LENGTH, len = 7); }, "CMD ENQ",
       "Invalid non utf8 resource"},
      {"DEQ not UTF-8", true, [&](Block& b) { b.area(E_RESOURCE, bad_utf8).num(E_LENGTH, len = 7); }, "CMD DEQ",
       "Invalid non utf8 resource"},
      {"NOSUSPEND", false, [&](Block& b) { b.flag(E_NOSUSPEND).area(E_RESOURCE, res).num(E_LENGTH, len = 4); }, "TODO",
       "Unimplemented flag NOSUSPEND"},
      {"no LENGTH", false, [&](Block& b) { b.area(E_RESOURCE, res); }, "TODO", "Unimplemented arg abscence: LENGTH"},
      {"DEQ no LENGTH", true, [&](Block& b) { b.area(E_RESOURCE, res); }, "TODO", "Unimplemented arg abscence: LENGTH"},
      {"no RESOURCE", false, [&](Block& b) { b.num(E_LENGTH, len = 4); }, "CMD ENQ", "Missing RESOURCE"},
      {"DEQ no RESOURCE", true, [&](Block& b) { b.num(E_LENGTH, len = 4); }, "CMD DEQ", "Missing RESOURCE"},
      {"negative area length", false, [&](Block& b) { b.arg(E_RESOURCE, res.data(), -4).num(E_LENGTH, len = 2); },
       "vantrell::cics_api", "There was a panic: Any { .. }"},
  };
  // A fresh LogCapture per case means a message logged by an earlier case cannot satisfy a later
  // one.
  for (const auto& c : cases) {
    Block b;
    c.build(b);
    LogCapture logs;
    EXPECT_EQ(call(c.deq ? VANTRELL_DEQ : VANTRELL_ENQ, eib, b), -1) << c.name;
    EXPECT_TRUE(logged(logs, log::Level::Error, c.target, c.log)) << c.name;
  }
  // No refused call left a lock recorded as held.
  EXPECT_EQ(with_locks_held([](auto& held) { return held.size(); }), 0u);
  EXPECT_EQ(value_of(res), -1);
  EXPECT_EQ(value_of("vtts"), -1);
}

// create_semaphore yields a variant holding either the semaphore or an error. A new semaphore
// starts at 1, and its permissions follow the process umask.
TEST_F(EnqDeq, CreateSemaphoreOpensAsEnqDoes) {
  const std::string r = unique("CREATE");
  auto opened = enq_deq::create_semaphore(r);
  ASSERT_TRUE(std::holds_alternative<named_posix_semaphores::Semaphore>(opened));
  EXPECT_EQ(std::get<named_posix_semaphores::Semaphore>(opened).get_value(), 1);
  struct stat st {};
  // On Linux with glibc, named semaphores live under /dev/shm with a sem. prefix, so stat finds
  // the file directly.
  ASSERT_EQ(stat(("/dev/shm/sem." + r).c_str(), &st), 0);
  // umask has no read-only form, so the lambda sets 0 to learn the old mask and then restores it.
  // With umask 022, 0660 becomes 0640.
  EXPECT_EQ(st.st_mode & 0777, 0660 & ~[] { mode_t m = umask(0); umask(m); return m; }());
  // ENQ then takes the same semaphore.
  ASSERT_EQ(enq(r), 0);
  // The separately opened handle sees 0, showing ENQ took the same system-wide semaphore.
  EXPECT_EQ(std::get<named_posix_semaphores::Semaphore>(opened).get_value(), 0);
  EXPECT_EQ(deq(r), 0);
}

// ---------------------------------------------------------------------------
// GETMAIN

enum : int16_t { G_NOSUSPEND = 0, G_SHARED = 1 };
enum : int16_t { G_FLENGTH = 0, G_INITIMG = 1, G_SET = 2 };

// Each test starts from fresh state. held() counts the areas the runtime records, whoever asked
// for them.
class Getmain : public ::testing::Test {
 protected:
  void SetUp() override {
    make_state();
    eib = new_eib();
  }
  struct Got {
    int32_t resp;
    uint8_t* area;
  };
  // SET is pre-filled with a non-null address. A call that fails before writing SET leaves it
  // visible as is, and an intended null answer can still be told apart. SET is passed as an 8-byte
  // pointer slot.
  Got getmain(int32_t flength, std::vector<uint8_t>* initimg = nullptr) {
    void* set = reinterpret_cast<void*>(uintptr_t{0xDEADBEEF});
    Block b;
    b.num(G_FLENGTH, flength).arg(G_SET, &set, 8);
    if (initimg) b.area(G_INITIMG, *initimg);
    const int32_t r = call(VANTRELL_GETMAIN, eib, b);
    // The area is read back from the SET slot the call may have overwritten.
    return {r, static_cast<uint8_t*>(set)};
  }
  static size_t held() { return with_allocs_done([](auto& areas) { return areas.size(); }); }
  vantrell_DFHEIBLK eib;
};

// Areas are rounded up to a multiple of 16 and filled with the first INITIMG byte, or 0 without
// INITIMG. For example, FLENGTH 100 gives 7 × 16 = 112 bytes, and for the zero image only its
// first byte, 0, is used, not 'Z'.
TEST_F(Getmain, SizesFillAndAlignment) {
  std::vector<uint8_t> a{'A', 'Z'}, zero{0x00, 'Z'};
  struct Case {
    int32_t flength;
    std::vector<uint8_t>* initimg;
    size_t bytes;  // the whole area, every byte of which is readable
    uint8_t fill;
  } cases[] = {
      {1, &a, 16, 'A'}, {16, &a, 16, 'A'}, {17, &a, 32, 'A'}, {17, nullptr, 32, 0}, {100, &zero, 112, 0},
  };
  std::set<uint8_t*> seen;
  for (const auto& c : cases) {
    const Got g = getmain(c.flength, c.initimg);
    ASSERT_EQ(g.resp, 0) << c.flength;
    ASSERT_NE(g.area, nullptr);
    // Every returned area starts on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g.area) % 16, 0u);
    for (size_t i = 0; i != c.bytes; ++i) ASSERT_EQ(g.area[i], c.fill) << c.flength << " at " << i;
    // Writing all the rounded bytes checks that the program owns the padding too, not only FLENGTH
    // bytes.
    std::memset(g.area, 0x5A, c.bytes);  // the program owns all of it
    EXPECT_TRUE(seen.insert(g.area).second) << "each GETMAIN has its own area";
  }
  // The runtime keeps a record of every area, one per successful call.
  EXPECT_EQ(held(), std::size(cases));
}

TEST_F(Getmain, ZeroLengthAndBadOptions) {
  // FLENGTH 0 gives response 22 and writes null into SET, overwriting the pre-filled address.
  const Got zero = getmain(0);
  EXPECT_EQ(zero.resp, 22);
  EXPECT_EQ(zero.area, nullptr);

  // Present (a real address) but of length 0.
  std::vector<uint8_t> empty{'A'};
  empty.resize(0);
  // Capture starts here, so later checks cover the Missing SET and Missing FLENGTH records.
  LogCapture logs;
  const Got e = getmain(16, &empty);
  EXPECT_EQ(e.resp, -1) << "an INITIMG of length 0";
  EXPECT_EQ(e.area, reinterpret_cast<uint8_t*>(uintptr_t{0xDEADBEEF})) << "SET untouched";

  std::vector<uint8_t> a{'A'};
  void* set = nullptr;
  int32_t flength = 16;
  Block neg;
  neg.num(G_FLENGTH, flength).arg(G_SET, &set, 8).arg(G_INITIMG, a.data(), -1);
  EXPECT_EQ(call(VANTRELL_GETMAIN, eib, neg), -1) << "an INITIMG of negative length";

  Block no_set;
  no_set.num(G_FLENGTH, flength);
  EXPECT_EQ(call(VANTRELL_GETMAIN, eib, no_set), -1);
  EXPECT_TRUE(logged(logs, log::Level::Error, "CMD GETMAIN", "Missing SET"));
  Block no_len;
  no_len.arg(G_SET, &set, 8);
  EXPECT_EQ(call(VANTRELL_GETMAIN, eib, no_len), -1);
  EXPECT_TRUE(logged(logs, log::Level::Error, "CMD GETMAIN", "Missing FLENGTH"));
  // None of the failed calls left an area recorded.
  EXPECT_EQ(held(), 0u);
}

// The largest FLENGTH, with the process's address space limited so that the
// storage cannot be had: a clean failure, and the next GETMAIN still works.
// Run in a child so that the limit stays there.
TEST_F(Getmain, StorageThatCannotBeHad) {
  // Flushing before fork keeps output still in stdio buffers from being printed twice, once by
  // each process.
  fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // VmSize in /proc/self/status is the current virtual size in kB. The limit is set relative to
    // it, so it works whatever the process has already mapped.
    long vm_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stol(line.substr(7));
    // Room for ordinary work, not for 4 GiB.
    const rlim_t limit = static_cast<rlim_t>(vm_kb) * 1024 + (rlim_t{512} << 20);
    rlimit rl{limit, limit};
    // Each failed check exits with its own code, so the parent's WEXITSTATUS shows which one
    // failed.
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(10);
    const Got huge = getmain(-1);  // FLENGTH 4294967295
    if (huge.resp != -1) _exit(11);
    if (huge.area != nullptr) _exit(12);
    if (held() != 0) _exit(13);
    const Got small = getmain(32);
    // After the refusal, a small request succeeds and is the only area held.
    if (small.resp != 0 || small.area == nullptr || held() != 1) _exit(14);
    // _exit skips atexit handlers and test-framework teardown in the child, leaving the parent
    // alone to report.
    _exit(0);
  }
  int status = 0;
  // The parent reaps the child and requires a normal exit with status 0. A signal death, for
  // example an abort from a failed allocation, is reported separately.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------
// ASSIGN, INQUIRE SYSTEM, INQUIRE TRANSACTION

enum : int16_t { A_APPLID = 3, A_SYSID = 20, A_USERID = 24, A_USERNAME = 25, A_ABCODE = 0 };

// Asks ASSIGN for APPLID alone into the given area and returns the call's result.
int32_t assign_applid(vantrell_DFHEIBLK& eib, std::string& applid) {
  Block b;
  b.area(A_APPLID, applid);
  return call(VANTRELL_ASSIGN, eib, b);
}

// With default state, APPLID and SYSID are written, SYSID padded with blanks to 8. USERID and
// ABCODE are left as they were, and each produces its own log record.
TEST(Assign, DefaultApplidSysidAndUnsupportedOptions) {
  make_state();
  auto eib = new_eib();
  std::string applid(8, '.'), sysid(8, '.'), userid(8, '.'), abcode(4, '.');
  Block b;
  b.area(A_ABCODE, abcode).area(A_APPLID, applid).area(A_SYSID, sysid).area(A_USERID, userid);
  LogCapture logs;
  EXPECT_EQ(call(VANTRELL_ASSIGN, eib, b), 0);
  EXPECT_EQ(applid, "DBDCCICS");
  EXPECT_EQ(sysid, "SYS1    ");
  EXPECT_EQ(userid, "........");
  EXPECT_EQ(abcode, "....");
  EXPECT_TRUE(logged(logs, log::Level::Warn, "TODO", "Better handling of SYSID"));
  EXPECT_TRUE(logged(logs, log::Level::Error, "TODO", "USERID arg not handled yet in CMD ASSIGN"));
  EXPECT_TRUE(logged(logs, log::Level::Error, "TODO", "ABCODE arg not handled yet in CMD ASSIGN"));

  // Areas of the wrong size: nothing written; APPLID stays written when SYSID fails.
  std::string short_applid(4, '.');
  // A 4-byte area is refused before anything is written.
  EXPECT_EQ(assign_applid(eib, short_applid), -1);
  EXPECT_EQ(short_applid, "....");
  std::string applid2(8, '.'), sysid2(9, '.');
  Block both;
  both.area(A_APPLID, applid2).area(A_SYSID, sysid2);
  // Arguments are handled in turn. APPLID is already written when the 9-byte SYSID area is
  // refused, and that write is not undone.
  EXPECT_EQ(call(VANTRELL_ASSIGN, eib, both), -1);
  EXPECT_EQ(applid2, "DBDCCICS");
  EXPECT_EQ(sysid2, ".........");
  // A negative length is not an 8-byte area.
  Block neg;
  neg.arg(A_APPLID, applid.data(), -8);
  EXPECT_EQ(call(VANTRELL_ASSIGN, eib, neg), -1);
}

TEST(Assign, ConfiguredApplid) {
  // The second argument of make_state sets the APPLID that ASSIGN reports.
  make_state("TSJOB", "PRODAPP1");
  auto eib = new_eib();
  std::string applid(8, '.');
  EXPECT_EQ(assign_applid(eib, applid), 0);
  EXPECT_EQ(applid, "PRODAPP1");
}

TEST(Assign, ConfiguredApplidOfSevenBytes) {
  // A 7-byte configured APPLID is refused rather than padded, and the area is left untouched.
  make_state("TSJOB", "PRODAPP");
  auto eib = new_eib();
  std::string applid(8, '.');
  LogCapture logs;
  EXPECT_EQ(assign_applid(eib, applid), -1);
  EXPECT_EQ(applid, "........");
  EXPECT_TRUE(logged(logs, log::Level::Error, "CMD ASSIGN", "APPLID must be 8 characters long"));
}

// JOBNAME is padded with blanks to fill the area: an 8-byte area gets three blanks, a 5-byte one
// fits exactly, and a 4-byte one is refused with both lengths in the message. A block with no
// arguments succeeds and writes nothing.
TEST(InquireSystem, JobName) {
  make_state("MYJOB");
  auto eib = new_eib();
  std::string eight(8, '.'), five(5, '.'), four(4, '.');
  for (auto* area : {&eight, &five}) {
    Block b;
    b.flag(0).area(0, *area);
    EXPECT_EQ(call(VANTRELL_INQUIRE_SYSTEM, eib, b), 0);
  }
  EXPECT_EQ(eight, "MYJOB   ");
  EXPECT_EQ(five, "MYJOB");
  Block small;
  small.area(0, four);
  LogCapture logs;
  EXPECT_EQ(call(VANTRELL_INQUIRE_SYSTEM, eib, small), -1);
  EXPECT_EQ(four, "....");
  EXPECT_TRUE(logged(logs, log::Level::Error, "CMD INQUIRE SYSTEM",
                     "JOBNAME data area should be able to fit the job name length: 5 > 4"));
  Block none;
  EXPECT_EQ(call(VANTRELL_INQUIRE_SYSTEM, eib, none), 0);
}

// Unknown IDs give response 28 with RESP2 1. An ID of the wrong length is logged and then still
// looked up, so it also fails as not found. Known IDs answer 0 with RESP2 0.
TEST(InquireTransaction, LookUp) {
  make_state();
  auto eib = new_eib();
  struct Case {
    std::string id;
    int32_t resp;
    int32_t resp2;
    std::vector<std::string> logs;
  } cases[] = {
      {"TSQ1", 0, 0, {}},
      {"ABCD", 0, 0, {}},
      {"ZZZZ", 28, 1, {"Could not find transaction: ZZZZ"}},
      {"TSQ", 28, 1, {"TRANSACTION should be 4 bytes long, got 3 ([84, 83, 81])", "Could not find transaction: TSQ"}},
      {"TSQ1 ", 28, 1,
       {"TRANSACTION should be 4 bytes long, got 5 ([84, 83, 81, 49, 32])", "Could not find transaction: TSQ1 "}},
  };
  for (auto& c : cases) {
    // RESP2 is preset to 77 so every case proves the call wrote RESP2, including the zero.
    set_eibresp2(eib, 77);
    Block b;
    b.area(0, c.id);
    LogCapture logs;
    EXPECT_EQ(call(VANTRELL_INQUIRE_TRANSACTION, eib, b), c.resp) << c.id;
    EXPECT_EQ(eibresp2(eib), c.resp2) << c.id;
    std::vector<std::string> seen;
    for (const auto& r : logs.records())
      if (r.target == "CMD INQUIRE TRANSACTION") seen.push_back(r.message);
    EXPECT_EQ(seen, c.logs);
  }
  // EIBRESP2 holds the last case's 1 as a 4-byte big-endian value.
  EXPECT_EQ(std::memcmp(eib.EIBRESP2, "\0\0\0\x01", 4), 0);
  Block none;
  LogCapture logs;
  EXPECT_EQ(call(VANTRELL_INQUIRE_TRANSACTION, eib, none), -1);
  EXPECT_TRUE(logged(logs, log::Level::Error, "CMD INQUIRE TRANSACTION", "TRANSACTION is required."));
}

// ---------------------------------------------------------------------------
// WRITE OPERATOR, SIGNON, SIGNOFF, RETRIEVE

TEST(WriteOperator, MessageAndItsLength) {
  make_state();
  auto eib = new_eib();
  std::string text = "Hello operator 12345", bad = "caf\xe9 au lait";
  struct Case {
    std::string* area;
    std::optional<int32_t> textlength;
    int32_t resp;
    const char* log;
    log::Level level;
  } cases[] = {
      {&text, 5, 0, "CICS Message: Hello", log::Level::Info},
      {&text, std::nullopt, 0, "CICS Message: Hello operator 12345", log::Level::Info},
      {&text, 0, 0, "CICS Message: ", log::Level::Info},
      {&text, 20, 0, "CICS Message: Hello operator 12345", log::Level::Info},
      {&text, 21, -1, "TEXTLENGTH is longer than actual TEXT size", log::Level::Error},
      {&text, -1, -1, "TEXTLENGTH is longer than actual TEXT size", log::Level::Error},
      {&bad, std::nullopt, -1, "TEXT is not valid UTF-8", log::Level::Error},
      {&bad, 3, 0, "CICS Message: caf", log::Level::Info},
      {nullptr, 3, -1, "No TEXT given", log::Level::Error},
  };
  for (auto& c : cases) {
    // An unset TEXTLENGTH is simply not added to the block, so its 0 is never passed.
    int32_t len = c.textlength.value_or(0);
    Block b;
    b.flag(0);
    if (c.area) b.area(0, *c.area);
    if (c.textlength) b.num(1, len);
    LogCapture logs;
    EXPECT_EQ(call(VANTRELL_WRITE_OPERATOR, eib, b), c.resp) << c.log;
    EXPECT_TRUE(logged(logs, c.level, "CMD WRITE OPERATOR", c.log)) << c.log;
  }
}

// SIGNON and SIGNOFF are always refused, with or without NATLANG. RETRIEVE with abend label 7 set
// on the level returns 29 and sets the block's jump to 7, leaving INTO untouched.
TEST(SignonSignoffRetrieve, AlwaysTheSameOutcome) {
  make_state();
  auto eib = new_eib();
  std::string userid = "USER0001", natlang = "E", into(8, '.');
  LogCapture logs;
  Block userid_only;
  userid_only.area(9, userid);
  EXPECT_EQ(call(VANTRELL_SIGNON, eib, userid_only), -1);
  EXPECT_TRUE(logged(logs, log::Level::Error, "TODO", "not implemented: CMD SIGNON"));
  Block with_natlang;
  with_natlang.area(9, userid).area(4, natlang);
  EXPECT_EQ(call(VANTRELL_SIGNON, eib, with_natlang), -1);
  EXPECT_TRUE(logged(logs, log::Level::Error, "TODO", "Unimplemented arg NATLANG"));
  Block signoff;
  EXPECT_EQ(call(VANTRELL_SIGNOFF, eib, signoff), -1);

  with_level([](vantrell::Level& l) { l.abend = Abend::label(7); });
  Block retrieve;
  retrieve.area(0, into);
  // Called directly on the entry point, so the raw return value and the block's jump field can
  // both be checked.
  const int32_t r = VANTRELL_RETRIEVE(&eib, retrieve.get());
  // The raw return is 29 in big-endian form, not the plain number.
  EXPECT_EQ(r, to_big_endian_value(29));
  EXPECT_EQ(retrieve.get()->jump, 7);
  EXPECT_EQ(into, "........");
  EXPECT_TRUE(logged(logs, log::Level::Error, "TODO", "Handle retrieve when start was issued"));
}

}  // namespace
