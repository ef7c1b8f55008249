// The generic entry-point path: result convention, EIBRESP/EIBRESP2, the
// jump rule, the failure boundary, and the entry points without a command.
// Each test case runs in its own process (ctest), so the process-wide
// runtime state is created at most once per case.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/cics_api/mod.hpp"
#include "runtime/state.hpp"
#include "support/log.hpp"

using namespace vantrell;
using namespace vantrell::cics_api;
using RetrieveParams = generated::VANTRELL_RETRIEVE::Params;

extern "C" {
// C-linkage entry points the tests call directly, each taking the EIB and the argument block and
// returning the result code.
int32_t VANTRELL_SYNCPOINT(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_WRITEQ_TD(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_ADDRESS_SET(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_UNKNOWN_COMMAND(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_READQ_TS(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
int32_t VANTRELL_LINK(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
}

namespace {

// One captured log line; the defaulted equality lets whole vectors of lines be compared.
struct Record {
  log::Level level;
  std::string target, message;
  bool operator==(const Record&) const = default;
};

// Every case starts with a fresh EIB and a block that decodes cleanly as an empty command, with
// jump set to 555 so a test can see whether the entry path wrote it.
class EntryPoint : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captures every log line into records; TearDown removes the sink again, since it holds this
    // fixture's address.
    log::set_sink([this](log::Level l, std::string_view t, std::string_view m) {
      records.push_back({l, std::string(t), std::string(m)});
    });
    // Info keeps the CMD entry lines that several tests compare.
    log::set_max_level(log::Level::Info);
    eib = new_eib();
    std::memset(&blk, 0, sizeof blk);
    std::memcpy(blk.check1, "MERROVEL", 8);
    std::memcpy(blk.check2, "MERROVEL", 8);
    blk.jump = 555;
  }
  void TearDown() override { log::set_sink(nullptr); }

  // Creates the process-wide state around one end of a Unix socket pair, with empty PCT and FCT
  // tables and a default config; a second creation in the same process is refused, as
  // SecondStateIsRefused shows.
  static void make_state() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto st = std::make_unique<TaskState>(dorvane::telnet::Connection::Unix(fds[0]),
                                          std::vector<vantrell_config::pct::Entry>{},
                                          std::vector<vantrell_config::fct::Entry>{}, vantrell_config::Config{});
    ASSERT_TRUE(create_state(std::move(st)).ok());
  }
  // Sets the HANDLE ABEND state of the current level, which decides what a failing command writes
  // to jump.
  static void set_abend(std::optional<Abend> a) {
    with_level([&](Level& l) { l.abend = std::move(a); });
  }
  // Runs the generic entry path on this fixture's EIB and block, decoding them as RETRIEVE
  // parameters; process stands for the command, and its return is the command's code.
  int32_t call(std::function<int32_t(vantrell_DFHEIBLK&, const RetrieveParams&)> process) {
    return c_api<RetrieveParams>(&eib, &blk, process);
  }

  std::vector<Record> records;
  vantrell_DFHEIBLK eib;
  vantrell_ARGSBLK blk;
};

// The EIB as bytes, for checking EIBRESP at offset 76 in its stored byte order.
const uint8_t* raw(const vantrell_DFHEIBLK& e) { return reinterpret_cast<const uint8_t*>(&e); }

}  // namespace

TEST_F(EntryPoint, ResultConventionTable) {
  make_state();
  struct Case {
    int32_t code;
    int32_t label;  // HANDLE ABEND LABEL in force, 0 for none
    std::array<uint8_t, 4> resp;
    int32_t jump;
    int32_t result;
  };
  // Traced: code 13 is stored at offset 76 as 00 00 00 0D and returned as 0x0D000000, its bytes
  // reversed; -1 and -2 come back unchanged; a failing code sets jump to the label in force or 0
  // without one, -2 sets it to -1, and success leaves 555.
  const Case cases[] = {
      {0, 7, {0, 0, 0, 0}, 555, 0},
      {-2, 7, {0xFF, 0xFF, 0xFF, 0xFE}, -1, -2},
      {-1, 0, {0xFF, 0xFF, 0xFF, 0xFF}, 0, -1},
      {-1, 7, {0xFF, 0xFF, 0xFF, 0xFF}, 7, -1},
      {13, 0, {0, 0, 0, 0x0D}, 0, 0x0D000000},
      {44, 9, {0, 0, 0, 0x2C}, 9, 0x2C000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    set_abend(c.label ? std::optional<Abend>(Abend::label(c.label)) : std::nullopt);
    blk.jump = 555;
    // EIBRESP2 is set first so the command can show it was cleared as well.
    set_eibresp2(eib, 77);
    const int32_t r = call([&](vantrell_DFHEIBLK& e, const RetrieveParams&) {
      EXPECT_EQ(eibresp(e), 0);  // cleared before the command runs
      EXPECT_EQ(eibresp2(e), 0);
      return c.code;
    });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(std::memcmp(raw(eib) + 76, c.resp.data(), 4), 0);
    EXPECT_EQ(blk.jump, c.jump);
  }
}

TEST_F(EntryPoint, JumpRuleFollowsTheCurrentLevelsHandleAbendState) {
  make_state();
  // A cancelled HANDLE ABEND gives jump 0 even though it wraps label 7.
  set_abend(Abend::cancelled(Abend::label(7)));
  call([](auto&, const auto&) { return 16; });
  EXPECT_EQ(blk.jump, 0);
  set_abend(Abend::label(7));
  call([](auto&, const auto&) { return 16; });
  EXPECT_EQ(blk.jump, 7);
  // A later successful command leaves jump as it was.
  call([](auto&, const auto&) { return 0; });
  EXPECT_EQ(blk.jump, 7);
}

TEST_F(EntryPoint, DecodingFailureIsLoggedAndKeepsEibresp2) {
  make_state();
  set_abend(Abend::label(3));
  set_eibresp2(eib, 26);
  // The block fails its first check, so the command never runs: EIBRESP becomes -1, EIBRESP2 keeps
  // 26 from before, jump takes label 3 and exactly one error line is logged.
  blk.check1[0] = 'X';
  bool ran = false;
  EXPECT_EQ(call([&](auto&, const auto&) { ran = true; return 0; }), -1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(eibresp(eib), -1);
  EXPECT_EQ(eibresp2(eib), 26);
  EXPECT_EQ(blk.jump, 3);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Record{log::Level::Error, "CMD READQ TS", "Error parsing params: CHECK1 failed"}));
}

TEST_F(EntryPoint, NullEibAndNullBlock) {
  make_state();
  // A null EIB returns -1 without logging or writing jump; a null block is a decoding failure,
  // logged and stored in EIBRESP.
  EXPECT_EQ(c_api<RetrieveParams>(nullptr, &blk, [](auto&, const auto&) { return 0; }), -1);
  EXPECT_EQ(blk.jump, 555);
  EXPECT_TRUE(records.empty());

  EXPECT_EQ(c_api<RetrieveParams>(&eib, nullptr, [](auto&, const auto&) { return 0; }), -1);
  EXPECT_EQ(eibresp(eib), -1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Error parsing params: called with null pointer");
}

TEST_F(EntryPoint, FailureInsideACommandIsCaughtAndTheStateStaysUsable) {
  make_state();
  // The command throws while it holds the TS queues: the entry point catches the failure, logs it
  // once and reports -1 in both the result and EIBRESP, leaving jump untouched.
  const int32_t r = call([](auto&, const auto&) -> int32_t {
    with_ts_queues([](auto& queues) {
      const uint8_t item[] = {1, 2, 3};
      queues["Q1"].append(item);
      throw InternalFailure("boom");
    });
    return 0;
  });
  EXPECT_EQ(r, -1);
  // A failure inside never reads as success to a program that checks its RESP.
  EXPECT_EQ(eibresp(eib), -1);
  EXPECT_EQ(blk.jump, 555);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Record{log::Level::Error, "vantrell::cics_api", "There was a panic: Any { .. }"}));
  // The lock was released and the queue keeps what the failed command did.
  const size_t items = with_ts_queues([](auto& queues) { return queues["Q1"].size(); });
  EXPECT_EQ(items, 1u);
  // A following command on the same state runs normally.
  EXPECT_EQ(call([](auto&, const auto&) { return 0; }), 0);
}

TEST_F(EntryPoint, WithoutStateAFailedCodeEndsInTheFailureRecord) {
  // No make_state here: the decoding failure is followed by a second, failure line, jump stays
  // 555, and the entry path creates no state.
  blk.check2[0] = 'x';
  EXPECT_EQ(call([](auto&, const auto&) { return 0; }), -1);
  EXPECT_EQ(eibresp(eib), -1);
  EXPECT_EQ(blk.jump, 555);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Error parsing params: CHECK2 failed");
  EXPECT_EQ(records[1].message, "There was a panic: Any { .. }");
  EXPECT_FALSE(has_been_init());
}

TEST_F(EntryPoint, SecondStateIsRefused) {
  make_state();
  EXPECT_TRUE(has_been_init());
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto again = std::make_unique<TaskState>(dorvane::telnet::Connection::Unix(fds[0]),
                                           std::vector<vantrell_config::pct::Entry>{},
                                           std::vector<vantrell_config::fct::Entry>{}, vantrell_config::Config{});
  // create_state refuses while a state exists, and the refused TaskState is destroyed together
  // with its end of the socket pair.
  auto r = create_state(std::move(again));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Already init");
  // The offered state was released with its connection: the peer sees EOF.
  char c;
  EXPECT_EQ(recv(fds[1], &c, 1, 0), 0);
}

TEST_F(EntryPoint, InternalFailureInsideDecodingStoresMinusOne) {
  make_state();
  set_eibresp(eib, 13);  // left by an earlier command
  // 40 well-formed arguments: the count walks past the 32 table entries.
  static uint8_t area[8];
  // 32 entries with code 0 and a real area decode cleanly; only the count of 40 is wrong, so the
  // walk past the table throws InternalFailure, which the entry point stores as -1 over EIBRESP's
  // 13 without touching jump.
  for (int i = 0; i < 32; ++i) {
    blk.argcodes[i] = 0;
    blk.argsptrs[i] = area;
    blk.arglens[i] = sizeof area;
  }
  blk.nargs = 40;
  EXPECT_EQ(call([](auto&, const auto&) { return 0; }), -1);
  EXPECT_EQ(eibresp(eib), -1);
  EXPECT_EQ(blk.jump, 555);
}

TEST_F(EntryPoint, CommandlessEntryPointsLeaveTheBlockAndReportFailureInEibresp) {
  set_eibresp(eib, 13);
  vantrell_DFHEIBLK expected_eib = eib;
  // Runs without a state: SYNCPOINT returns 0 and leaves the EIB byte for byte as it was, EIBRESP
  // 13 included.
  EXPECT_EQ(VANTRELL_SYNCPOINT(&eib, &blk), 0);
  EXPECT_EQ(std::memcmp(&expected_eib, &eib, sizeof eib), 0);
  EXPECT_EQ(VANTRELL_WRITEQ_TD(&eib, &blk), -1);
  EXPECT_EQ(VANTRELL_ADDRESS_SET(nullptr, nullptr), -1);
  set_eibresp(eib, 0);
  EXPECT_EQ(VANTRELL_UNKNOWN_COMMAND(&eib, &blk), -1);
  set_eibresp(expected_eib, -1);
  EXPECT_EQ(std::memcmp(&expected_eib, &eib, sizeof eib), 0);
  EXPECT_EQ(blk.jump, 555);
  // These commandless entry lines use spaces, unlike the underscored lines in
  // EntryLineComesBeforeAnyCheck.
  const std::vector<Record> expected = {
      {log::Level::Info, "CMD", "VANTRELL SYNCPOINT"},
      {log::Level::Info, "CMD", "VANTRELL WRITEQ TD"},
      {log::Level::Error, "TODO", "VANTRELL_WRITEQ_TD"},
      {log::Level::Info, "CMD", "VANTRELL ADDRESS SET"},
      {log::Level::Error, "TODO", "VANTRELL_ADDRESS_SET"},
      {log::Level::Info, "CMD", "VANTRELL UNKNOWN COMMAND"},
      {log::Level::Error, "TODO", "VANTRELL_UNKNOWN_COMMAND"},
  };
  EXPECT_EQ(records, expected);
}

TEST_F(EntryPoint, EntryLineComesBeforeAnyCheck) {
  // The entry line is logged even with a null EIB or block, and nothing else is logged after it.
  EXPECT_EQ(VANTRELL_READQ_TS(nullptr, &blk), -1);
  EXPECT_EQ(VANTRELL_LINK(nullptr, nullptr), -1);
  EXPECT_EQ(blk.jump, 555);
  const std::vector<Record> expected = {
      {log::Level::Info, "CMD", "VANTRELL_READQ_TS"},
      {log::Level::Info, "CMD", "VANTRELL_LINK"},
  };
  EXPECT_EQ(records, expected);
}

// Translated programs call the entry points by name through libcob, which
// looks them up in the process's global scope: each must stay exported under
// exactly this name.
TEST(EntryPoints, AllSeventyFiveAreExportedByName) {
  // Each name is looked up with the VANTRELL_ prefix; the static_assert keeps the list at 75
  // entries.
  static const char* const names[] = {
      "READ", "WRITE_FILE", "REWRITE", "DELETE", "STARTBR", "READNEXT", "READPREV", "ENDBR", "SET_FILE",
      "WRITEQ_TS", "READQ_TS", "DELETEQ_TS", "LINK", "XCTL", "RETURN", "ABEND", "HANDLE_ABEND", "BEGIN_SECTION",
      "ABEND_SECTION", "SEND_MAP", "RECEIVE_MAP", "SEND_TEXT", "SEND_CONTROL", "ENQ", "DEQ", "ASKTIME",
      "FORMATTIME", "GETMAIN", "ASSIGN", "INQUIRE_SYSTEM", "INQUIRE_TRANSACTION", "WRITE_OPERATOR", "SIGNON",
      "SIGNOFF", "RETRIEVE", "SYNCPOINT", "WRITEQ_TD", "UNKNOWN_COMMAND", "READQ_TD", "DELETEQ_TD", "RECEIVE",
      "ADDRESS", "ADDRESS_SET", "ALLOCATE", "BUILD", "BIF", "CANCEL", "ENTER", "CHANGE", "CONNECT", "DUMP",
      "DELAY", "CONVERSE", "FREEMAIN", "EXTRACT", "FREE", "IGNORE", "LOAD", "NOCODE", "POP", "POST", "PURGE",
      "PUSH", "RELEASE", "RESETBR", "ROUTE", "SPOOLCLOSE", "SPOOLREAD", "SPOOLWRITE", "SPOOLOPEN", "START",
      "SUSPEND", "UNLOCK", "WAIT", "INQUIRE_TERMINAL"};
  static_assert(std::size(names) == 75);
  // The library is linked into this test (it calls entry points directly).
  Dl_info info{};
  // dladdr gives the file that holds VANTRELL_LINK; with RTLD_NOLOAD, dlopen returns a handle only
  // to that already loaded file, without loading it again.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&VANTRELL_LINK), &info), 0);
  void* lib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr) << info.dli_fname;
  for (const char* n : names) {
    const std::string name = std::string("VANTRELL_") + n;
    // Each name must be found both in the process's global scope and in the library's own symbols.
    EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name << " is not exported";
    EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name << " is not in " << info.dli_fname;
  }
  // Drops the reference that dlopen added.
  dlclose(lib);
}

TEST(Levels, HandleAbendStatesNestAndTheInitialLevelIsAllOnes) {
  Level initial;
  // The initial level is all ones, so the first increment wraps to 0.
  EXPECT_EQ(initial.level, 0xFFFFFFFFu);
  EXPECT_EQ(initial.level + 1u, 0u);
  // Cancelling nests: any cancelled state gives jump label 0, while each wrapped state keeps its
  // own label.
  Abend twice = Abend::cancelled(Abend::cancelled(Abend::label(3)));
  EXPECT_EQ(twice.jump_label(), 0);
  auto& once = *std::get<Abend::Cancelled>(twice.v).inner;
  EXPECT_EQ(once.jump_label(), 0);
  EXPECT_EQ(std::get<Abend::Cancelled>(once.v).inner->jump_label(), 3);
}

TEST(SessionErrors, Texts) {
  EXPECT_EQ(VantrellError::no_table_found().display(), "No PCT table was found.");
  EXPECT_EQ(VantrellError::invalid_transaction("AB12").display(), "Invalid transaction: AB12");
  EXPECT_EQ(VantrellError::program_finished_abnormally(-1).display(), "Program finished with code: -1");
  EXPECT_EQ(VantrellError::program_finished_abnormally(12).debug(), "ProgramFinishedAbnormally(12)");
  // tranid prints as its byte values, 'T' as 84, and commarea as Some with its bytes or None.
  ReturnInfo ri{{'T', 'R', 'N', '2'}, std::vector<uint8_t>{1, 2}};
  EXPECT_EQ(ri.debug_text(), "ReturnInfo { tranid: [84, 82, 78, 50], commarea: Some([1, 2]) }");
  ri.commarea.reset();
  EXPECT_EQ(ri.debug_text(), "ReturnInfo { tranid: [84, 82, 78, 50], commarea: None }");
}
