// SEND TEXT and SEND CONTROL as a COBOL program calls them: the test program
// CMDCALL builds the argument block from the COMMAREA and calls the entry
// point; the records are read from the terminal end of a socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libcob.h>

#include <gtest/gtest.h>

#include "runtime/cics_api/records.hpp"
#include "runtime/state.hpp"
#include "support/log.hpp"
#include "tests/common/log_capture.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using vantrell::log::Level;

#pragma pack(push, 1)
struct CommArea {
  char entry[32];
  int16_t nflags;
  int16_t flagcode[12];
  int16_t nargs;
  struct Arg {
    int16_t code;
    char kind;  // F: the text, L: the LENGTH item, D: a dummy item
    char pad;
  } arg[8];
  int32_t length;
  int32_t fromlen;
  int32_t result;
  int32_t jump;
  uint8_t text[256];
};
#pragma pack(pop)
static_assert(sizeof(CommArea) == 364);

// Option codes of the two commands.
namespace st {
enum Flag : int16_t { ACCUM = 0, ALARM, CURSOR, ERASE, FREEKB, NLEOM, PRINT, TERMINAL, TEXT, WAIT };
enum Arg : int16_t { A_CURSOR = 0, FROM, HEADER, JUSTIFY, LENGTH, TRAILER };
}  // namespace st
namespace sc {
enum Flag : int16_t {
  ACCUM = 0, ALARM, CONTROL, CURSOR, DEFAULT, ERASE, ERASEAUP, FREEKB, FRSET, PRINT, TERMINAL, WAIT
};
enum Arg : int16_t { A_CURSOR = 0 };
}  // namespace sc

struct Call {
  Call(std::string e, std::vector<int16_t> f, std::vector<std::pair<int16_t, char>> a, std::string t = "",
       int32_t len = 0, std::optional<int32_t> from_len = std::nullopt)
      : entry(std::move(e)), flags(std::move(f)), args(std::move(a)), text(std::move(t)), length(len),
        fromlen(from_len) {}

  std::string entry;
  std::vector<int16_t> flags;
  std::vector<std::pair<int16_t, char>> args;  // option code, kind of item
  std::string text;
  int32_t length;                 // the LENGTH item
  std::optional<int32_t> fromlen;  // the FROM length in the block; the text's size when absent
};

struct Outcome {
  int32_t result;
  int32_t jump;
  Bytes wire;
};

// A 3270-DATA record as the terminal receives it.
Bytes record(uint8_t command, uint8_t wcc, const Bytes& data) {
  Bytes out = {0, 0, 0, 0, 0, command, wcc};
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == 0xFF) out.push_back(0xFF);
  }
  out.push_back(0xFF);
  out.push_back(0xEF);
  return out;
}

class TextCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // One task state per process; each test gets a fresh terminal socket.
    if (!vantrell::has_been_init()) {
      setenv("COB_LIBRARY_PATH", TEXT_PROGRAMS, 1);
      cob_init(0, nullptr);
      int unused[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unused), 0);
      ::close(unused[1]);
      auto st = std::make_unique<vantrell::TaskState>(dorvane::telnet::Connection::Unix(unused[0]),
                                                       std::vector<vantrell_config::pct::Entry>{},
                                                       std::vector<vantrell_config::fct::Entry>{},
                                                       vantrell_config::Config{});
      ASSERT_TRUE(vantrell::create_state(std::move(st)).ok());
    }
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    vantrell::with_connection(
        [&](dorvane::telnet::Connection& c) { c = dorvane::telnet::Connection::Unix(sv[0]); });
    terminal_ = sv[1];
  }
  void TearDown() override {
    if (terminal_ >= 0) ::close(terminal_);
  }

  Outcome run(const Call& call) {
    CommArea ca;
    std::memset(&ca, 0, sizeof ca);
    std::memset(ca.entry, ' ', sizeof ca.entry);
    std::memcpy(ca.entry, call.entry.data(), call.entry.size());
    ca.nflags = static_cast<int16_t>(call.flags.size());
    for (size_t i = 0; i < call.flags.size(); ++i) ca.flagcode[i] = call.flags[i];
    ca.nargs = static_cast<int16_t>(call.args.size());
    for (size_t i = 0; i < call.args.size(); ++i) ca.arg[i] = {call.args[i].first, call.args[i].second, ' '};
    ca.length = call.length;
    ca.fromlen = call.fromlen.value_or(static_cast<int32_t>(call.text.size()));
    std::memcpy(ca.text, call.text.data(), call.text.size());

    vantrell_DFHEIBLK eib = vantrell::new_eib();
    void* argv[2] = {&eib, &ca};
    cob_call("CMDCALL", 2, argv);
    return Outcome{ca.result, ca.jump, drain()};
  }

  // Everything the commands wrote: the writes are done before the call returns.
  Bytes drain() {
    Bytes out;
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::recv(terminal_, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

  void hang_up() {
    ::close(terminal_);
    terminal_ = -1;
  }

  int terminal_ = -1;
};

const char* kSendText = "VANTRELL_SEND_TEXT";
const char* kSendControl = "VANTRELL_SEND_CONTROL";
const Bytes kHello = {0xC8, 0xC5, 0xD3, 0xD3, 0xD6};

struct WireCase {
  const char* name;
  Call call;
  Bytes expected;
};

TEST_F(TextCommands, SendTextWritesTheRecordsOfItsOptions) {
  const std::string long_text(100, 'A');  // longer than one 80-column line
  const WireCase cases[] = {
      {"erase, all settings off", {kSendText, {st::ERASE}, {{st::FROM, 'F'}}, "HELLO"}, record(0xF5, 0x00, kHello)},
      {"plain write", {kSendText, {}, {{st::FROM, 'F'}}, "HELLO"}, record(0xF1, 0x00, kHello)},
      {"alarm and freekb", {kSendText, {st::ALARM, st::FREEKB}, {{st::FROM, 'F'}}, "HELLO"},
       record(0xF1, 0x06, kHello)},
      {"freekb alone", {kSendText, {st::FREEKB}, {{st::FROM, 'F'}}, "HELLO"}, record(0xF1, 0x82, kHello)},
      {"print", {kSendText, {st::PRINT}, {{st::FROM, 'F'}}, "HELLO"}, record(0xF1, 0x88, kHello)},
      {"LENGTH 3 of 5", {kSendText, {}, {{st::FROM, 'F'}, {st::LENGTH, 'L'}}, "HELLO", 3},
       record(0xF1, 0x00, {0xC8, 0xC5, 0xD3})},
      {"LENGTH 0", {kSendText, {st::ERASE}, {{st::FROM, 'F'}, {st::LENGTH, 'L'}}, "HELLO", 0},
       record(0xF5, 0x00, {})},
      {"code page 037", {kSendText, {}, {{st::FROM, 'F'}}, "a! z"}, record(0xF1, 0x00, {0x81, 0x5A, 0x40, 0xA9})},
      // Latin-1 0x9F is EBCDIC 0xFF, which must be doubled on the wire.
      {"byte that becomes FF", {kSendText, {}, {{st::FROM, 'F'}}, "\x9F"}, record(0xF1, 0x00, {0xFF})},
      // No buffer address or other order is added: the terminal wraps the
      // text at the end of the line itself.
      {"text longer than a line", {kSendText, {st::ERASE}, {{st::FROM, 'F'}}, long_text},
       record(0xF5, 0x00, Bytes(100, 0xC1))},
      // A negative FROM length in the block reads nothing of the area.
      {"negative FROM length", {kSendText, {}, {{st::FROM, 'F'}}, "HELLO", 0, -5}, record(0xF1, 0x00, {})},
      {"control: nothing", {kSendControl, {}, {}}, record(0xF1, 0x00, {})},
      {"control: erase", {kSendControl, {sc::ERASE}, {}}, record(0xF5, 0x00, {})},
      {"control: eraseaup frset", {kSendControl, {sc::ERASEAUP, sc::FRSET}, {}}, record(0x6F, 0x81, {})},
      {"control: every setting", {kSendControl, {sc::ALARM, sc::FREEKB, sc::PRINT, sc::FRSET}, {}},
       record(0xF1, 0x0F, {})},
      {"control: CONTROL and DEFAULT ignored", {kSendControl, {sc::CONTROL, sc::DEFAULT}, {}},
       record(0xF1, 0x00, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = run(c.call);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.jump, 0);
    EXPECT_EQ(out.wire, c.expected);
  }
}

TEST_F(TextCommands, UnsupportedOptionsAreLoggedAndTheTextStillGoes) {
  vantrell::testing::LogCapture logs(Level::Info);
  const Outcome out = run({kSendText,
                           {st::TEXT, st::ACCUM, st::NLEOM, st::TERMINAL, st::WAIT, st::CURSOR},
                           {{st::FROM, 'F'}, {st::HEADER, 'D'}, {st::TRAILER, 'D'}, {st::JUSTIFY, 'D'},
                            {st::A_CURSOR, 'D'}},
                           "HELLO"});
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.wire, record(0xF1, 0x00, kHello));
  std::vector<std::string> todo;
  for (const auto& r : logs.records())
    if (r.target == "TODO") todo.push_back(r.message);
  // Each option once, in a fixed order; TEXT and WAIT (which sends at once
  // what the transaction holds) give no record.
  const std::vector<std::string> expected = {
      "SEND TEXT CURSOR not handled yet.", "SEND TEXT HEADER not handled yet.",
      "SEND TEXT TRAILER not handled yet.", "SEND TEXT JUSTIFY not handled yet.",
      "SEND TEXT CURSOR not handled yet.", "SEND TEXT ACCUM not handled yet.",
      "SEND TEXT NLEOM not handled yet.", "SEND TEXT TERMINAL not handled yet."};
  EXPECT_EQ(todo, expected);
}

TEST_F(TextCommands, SendControlLogsItsUnsupportedOptionsAndConflicts) {
  vantrell::testing::LogCapture logs(Level::Info);
  const Outcome out = run({kSendControl,
                           {sc::ERASE, sc::ERASEAUP, sc::ACCUM, sc::CURSOR, sc::TERMINAL, sc::WAIT},
                           {{sc::A_CURSOR, 'D'}}});
  EXPECT_EQ(out.result, 0);
  // ERASE wins over ERASEAUP.
  EXPECT_EQ(out.wire, record(0xF5, 0x00, {}));
  std::vector<std::string> todo;
  for (const auto& r : logs.records())
    if (r.target == "TODO") todo.push_back(r.message);
  const std::vector<std::string> expected = {
      "CURSOR parameter not handled yet in SEND CONTROL", "ACCUM flag not handled yet in SEND CONTROL",
      "CURSOR flag not handled yet in SEND CONTROL", "TERMINAL flag not handled yet in SEND CONTROL"};
  EXPECT_EQ(todo, expected);
  EXPECT_EQ(logs.count(Level::Error, "ERASE and ERASEAUP are mutually exclusive"), 1);
}

TEST_F(TextCommands, SendTextFailuresSendNothing) {
  struct FailCase {
    const char* name;
    Call call;
    const char* log;
  };
  const FailCase cases[] = {
      {"no FROM", {kSendText, {st::ERASE}, {}}, "FROM should have a default value"},
      {"LENGTH beyond FROM", {kSendText, {}, {{st::FROM, 'F'}, {st::LENGTH, 'L'}}, "HELLO", 6},
       "There was a panic: Any { .. }"},
      // LENGTH is unsigned: -1 is four thousand million bytes.
      {"negative LENGTH", {kSendText, {}, {{st::FROM, 'F'}, {st::LENGTH, 'L'}}, "HELLO", -1},
       "There was a panic: Any { .. }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantrell::testing::LogCapture logs(Level::Info);
    const Outcome out = run(c.call);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.jump, 0);  // no HANDLE ABEND label in force
    EXPECT_TRUE(out.wire.empty());
    EXPECT_EQ(logs.count(Level::Error, c.log), 1);
  }
}

TEST_F(TextCommands, AFailedTerminalWriteLeavesTheProgram) {
  const Call calls[] = {
      {kSendText, {st::ERASE}, {{st::FROM, 'F'}}, "HELLO"},
      {kSendControl, {sc::ERASE}, {}},
  };
  hang_up();
  for (const auto& call : calls) {
    SCOPED_TRACE(call.entry);
    vantrell::testing::LogCapture logs(Level::Info);
    const Outcome out = run(call);
    EXPECT_EQ(out.result, -2);
    EXPECT_EQ(out.jump, -1);
    const std::string target = call.entry == kSendText ? "CMD SEND TEXT" : "CMD SEND CONTROL";
    int failures = 0;
    for (const auto& r : logs.records())
      if (r.level == Level::Error && r.target == target && !r.message.empty()) ++failures;
    EXPECT_EQ(failures, 1);
  }
  // The connection lock was released: a later command can still take it.
  EXPECT_EQ(run({kSendControl, {}, {}}).result, -2);
}

}  // namespace
