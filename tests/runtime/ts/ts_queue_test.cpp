// WRITEQ TS, READQ TS and DELETEQ TS through their entry points, with
// argument blocks as the translator builds them: queue semantics, refused
// options and bad input (nothing read or written outside an area).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/log_capture.hpp"
#include "tests/runtime/ts/ts_fixture.hpp"

using namespace vantrell;
using namespace vantrell::ts_test;


namespace {

// Option codes of the three commands.
enum : int16_t { W_AUXILIARY = 0, W_MAIN = 1, W_NOSUSPEND = 2, W_REWRITE = 3, W_TS = 4 };
// Argument positions of WRITEQ TS. They are numbered apart from the flags above: the helpers add
// flags with flag() and these with area() or num().
enum : int16_t { W_FROM = 0, W_ITEM = 1, W_LENGTH = 2, W_NUMITEMS = 3, W_QUEUE = 4, W_SYSID = 5 };
// READQ TS flags. read() sets only NEXT, never TS, and the commands still run.
enum : int16_t { R_TS = 0, R_NEXT = 1 };
enum : int16_t { R_INTO = 0, R_ITEM = 1, R_LENGTH = 2, R_NUMITEMS = 3, R_QUEUE = 4, R_SET = 5, R_SYSID = 6 };

// Given to read() as the item, it asks for READQ TS NEXT instead of ITEM n.
constexpr std::nullopt_t kNext = std::nullopt;

// Each test gets a new task state and a new EIB in SetUp. The helpers below share that EIB, so
// call() can compare EIBRESP with the code each command returns.
class TsQueues : public ::testing::Test {
 protected:
  void SetUp() override {
    make_state();
    eib = new_eib();
  }

  // Appends data to the queue. When numitems is given, the command stores the queue's new item
  // count in it: the first append to a new queue gives 1.
  int32_t write(std::string queue, std::string data, int32_t* numitems = nullptr) {
    Block b;
    b.flag(W_TS).area(W_QUEUE, queue).area(W_FROM, data);
    // num binds the caller's variable, so the NUMITEMS the command writes lands in *numitems.
    if (numitems) b.num(W_NUMITEMS, *numitems);
    return call(VANTRELL_WRITEQ_TS, eib, b);
  }
  // Replaces item `item` in place. REWRITE leaves NUMITEMS as it was, so *numitems is not updated.
  int32_t rewrite(std::string queue, std::string data, int32_t item, int32_t* numitems = nullptr) {
    Block b;
    b.flag(W_TS).flag(W_REWRITE).area(W_QUEUE, queue).area(W_FROM, data).num(W_ITEM, item);
    if (numitems) b.num(W_NUMITEMS, *numitems);
    return call(VANTRELL_WRITEQ_TS, eib, b);
  }
  // READQ TS NEXT (no item) or ITEM n into an area of `room` bytes; the text
  // read is the area's content (pre-filled with '.').
  struct Read {
    int32_t resp;
    std::string into;
    // Preset to -7 so a test can tell whether the command wrote it; on every failure shown below
    // it stays -7.
    int32_t numitems;
  };
  Read read(std::string queue, std::optional<int32_t> item, size_t room = 16) {
    Read r{0, std::string(room, '.'), -7};
    Block b;
    // The block points at r.into and r.numitems, so the command writes its results straight into
    // the returned struct.
    b.area(R_QUEUE, queue).area(R_INTO, r.into).num(R_NUMITEMS, r.numitems);
    // n has to live until the call, because num binds it. The 0 is used only when an item is
    // given.
    int32_t n = item.value_or(0);
    if (item)
      b.num(R_ITEM, n);
    else
      b.flag(R_NEXT);
    r.resp = call(VANTRELL_READQ_TS, eib, b);
    return r;
  }
  // DELETEQ TS with flag 0 and argument 0, its TS flag and QUEUE argument. Its option codes have
  // no names here.
  int32_t del(std::string queue) {
    Block b;
    b.flag(0).area(0, queue);
    return call(VANTRELL_DELETEQ_TS, eib, b);
  }

  vantrell_DFHEIBLK eib;
};

}  // namespace

// Three appends report NUMITEMS 1, 2 and 3. ITEM 2 then fills "B-item" into the 16-byte area,
// leaves the last ten dots alone and reports NUMITEMS 3.
TEST_F(TsQueues, AppendsCountAndReadsByNumber) {
  for (int32_t i = 1; i <= 3; ++i) {
    int32_t n = -1;
    // For i = 1..3 this builds "A-item", "B-item" and "C-item".
    ASSERT_EQ(write("Q1", std::string(1, char('A' + i - 1)) + "-item", &n), 0);
    EXPECT_EQ(n, i);
  }
  const Read r = read("Q1", 2);
  EXPECT_EQ(r.resp, 0);
  EXPECT_EQ(r.into, "B-item..........");
  EXPECT_EQ(r.numitems, 3);
}

TEST_F(TsQueues, NextWalksTheQueueAndStopsAtTheEnd) {
  for (const char* s : {"A", "B", "C"}) ASSERT_EQ(write("Q", s), 0);
  EXPECT_EQ(read("Q", kNext).into.substr(0, 1), "A");
  EXPECT_EQ(read("Q", kNext).into.substr(0, 1), "B");
  EXPECT_EQ(read("Q", kNext).into.substr(0, 1), "C");
  vantrell::testing::LogCapture logs;
  const Read end = read("Q", kNext);
  // 26 comes with the "Reached end of queue" record, and NUMITEMS is left at -7.
  EXPECT_EQ(end.resp, 26);
  EXPECT_EQ(end.numitems, -7);
  EXPECT_EQ(logs.count(log::Level::Error, "Reached end of queue"), 1);
  // ITEM sets the position NEXT continues from; appends do not move it.
  EXPECT_EQ(read("Q", 1).resp, 0);
  ASSERT_EQ(write("Q", "D"), 0);
  // ITEM 1 put the position on item 1, so NEXT gives item 2 ("B"). Appending D as item 4 did not
  // move it.
  EXPECT_EQ(read("Q", kNext).into.substr(0, 1), "B");
}

// Items 0 and 4 and -1 lie outside a three-item queue. READQ and REWRITE both answer 26, and each
// logs under its own command name. INTO and NUMITEMS stay untouched.
TEST_F(TsQueues, ItemOutsideTheQueue) {
  for (const char* s : {"A", "B", "C"}) ASSERT_EQ(write("Q", s), 0);
  struct Case {
    int32_t item;
    const char* log;
  } cases[] = {
      {0, "ITEM 0 does not exist (queue length: 3)"},
      {4, "ITEM 4 does not exist (queue length: 3)"},
      {-1, "ITEM 4294967295 does not exist (queue length: 3)"},  // read as unsigned
  };
  for (const auto& c : cases) {
    vantrell::testing::LogCapture logs;
    const Read r = read("Q", c.item);
    EXPECT_EQ(r.resp, 26) << c.item;
    EXPECT_EQ(r.into, std::string(16, '.'));
    EXPECT_EQ(logs.count(log::Level::Error, c.log), 1) << c.item;
    // The record's target names the command that refused the item.
    EXPECT_EQ(logs.find_prefix("ITEM ").target, "CMD READQ TS");

    vantrell::testing::LogCapture wlogs;
    int32_t n = -7;
    // The same bad item, given to REWRITE this time.
    EXPECT_EQ(rewrite("Q", "X", c.item, &n), 26);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(wlogs.count(log::Level::Error, c.log), 1);
    EXPECT_EQ(wlogs.find_prefix("ITEM ").target, "CMD WRITEQ TS");
  }
  // None of the refused rewrites changed the queue: item 3 is still "C".
  EXPECT_EQ(read("Q", 3).into.substr(0, 1), "C");
}

TEST_F(TsQueues, RewriteReplacesInPlace) {
  for (const char* s : {"A", "BB", "C"}) ASSERT_EQ(write("Q", s), 0);
  ASSERT_EQ(read("Q", kNext).resp, 0);  // position 1
  int32_t n = -7;
  // Item 2 grows from "BB" to the 11-byte "longer item".
  EXPECT_EQ(rewrite("Q", "longer item", 2, &n), 0);
  EXPECT_EQ(n, -7) << "NUMITEMS is not written by REWRITE";
  // One NEXT read item 1 earlier, and the rewrite did not move the position, so this reads item 2.
  EXPECT_EQ(read("Q", kNext).into, "longer item.....");  // NEXT still goes on from item 1
  // A shorter rewrite shrinks the item. Item 2 then reads as "b" and fifteen dots, with no tail of
  // the longer text.
  EXPECT_EQ(rewrite("Q", "b", 2), 0);
  EXPECT_EQ(read("Q", 2).into, "b...............");
  EXPECT_EQ(read("Q", kNext).into, "C...............");
}

// Without REWRITE, ITEM is ignored: the data is appended, the item variable keeps its 9, and
// NUMITEMS is 1 for the new queue.
TEST_F(TsQueues, ItemWithoutRewriteAppendsAndLeavesItemAlone) {
  std::string q = "Q", from = "X";
  int32_t item = 9, n = 0;
  Block b;
  b.flag(W_TS).area(W_QUEUE, q).area(W_FROM, from).num(W_ITEM, item).num(W_NUMITEMS, n);
  EXPECT_EQ(call(VANTRELL_WRITEQ_TS, eib, b), 0);
  EXPECT_EQ(item, 9);
  EXPECT_EQ(n, 1);
}

TEST_F(TsQueues, FailedRewriteStillCreatesTheQueue) {
  std::string q = "NEWQ", from = "X";
  Block b;
  b.flag(W_TS).flag(W_REWRITE).area(W_QUEUE, q).area(W_FROM, from);
  vantrell::testing::LogCapture logs;
  EXPECT_EQ(call(VANTRELL_WRITEQ_TS, eib, b), -1);
  EXPECT_EQ(logs.count(log::Level::Error, "REWRITE is true but ITEM is not specified"), 1);
  // 26 (end of queue), not 44 (queue not found): the failed REWRITE left an empty queue named
  // NEWQ.
  EXPECT_EQ(read("NEWQ", kNext).resp, 26) << "the queue exists, empty";
}

// Queue names are compared byte by byte. Trailing blanks and lower case make three distinct queues
// of one item each.
TEST_F(TsQueues, NamesAreExactBytes) {
  ASSERT_EQ(write("ABC", "plain"), 0);
  ASSERT_EQ(write("ABC  ", "blanks"), 0);
  ASSERT_EQ(write("abc", "lower"), 0);
  EXPECT_EQ(read("ABC", 1).into.substr(0, 5), "plain");
  EXPECT_EQ(read("ABC  ", 1).into.substr(0, 6), "blanks");
  EXPECT_EQ(read("abc", 1).into.substr(0, 5), "lower");
  EXPECT_EQ(read("ABC", 1).numitems, 1);
}

TEST_F(TsQueues, IntoSizes) {
  ASSERT_EQ(write("Q", "0123456789"), 0);
  ASSERT_EQ(write("Q", "abcd"), 0);
  // Too small: the head is copied, the command fails, the position stays.
  std::vector<uint8_t> area(12, '.');
  std::string q = "Q";
  int32_t n = -7;
  Block b;
  // arg passes a raw pointer and length: INTO is bytes 4..7 of a 12-byte buffer, and the dots on
  // both sides show any write outside it.
  b.flag(R_NEXT).area(R_QUEUE, q).arg(R_INTO, area.data() + 4, 4).num(R_NUMITEMS, n);
  vantrell::testing::LogCapture logs;
  EXPECT_EQ(call(VANTRELL_READQ_TS, eib, b), -1);
  // The 4-byte head of the 10-byte item is copied, and the guard dots on both sides keep their
  // values.
  EXPECT_EQ(std::string(area.begin(), area.end()), "....0123....");
  EXPECT_EQ(n, -7);
  EXPECT_EQ(logs.count(log::Level::Error, "Could not write to output buffer: failed to write whole buffer"), 1);
  // The failed read did not advance the position.
  EXPECT_EQ(read("Q", kNext).into, "0123456789......") << "NEXT still targets item 1";
  // Larger: the rest of INTO keeps its bytes.
  EXPECT_EQ(read("Q", kNext, 10).into, "abcd......");
}

TEST_F(TsQueues, EmptyItemsAndNegativeLengths) {
  // An empty item reads successfully and writes nothing into INTO.
  ASSERT_EQ(write("Q", ""), 0);
  EXPECT_EQ(read("Q", 1).into, std::string(16, '.'));
  EXPECT_EQ(read("Q", 1).resp, 0);

  // A negative length is taken as an empty area: QUEUE names the empty queue,
  // FROM stores an empty item, INTO has no room.
  std::string name = "NEG", data = "data";
  int32_t n = 0;
  Block w;
  // Lengths -3 and -4 make an empty queue name and an empty item, and NUMITEMS reports 1.
  w.flag(W_TS).arg(W_QUEUE, name.data(), -3).arg(W_FROM, data.data(), -4).num(W_NUMITEMS, n);
  EXPECT_EQ(call(VANTRELL_WRITEQ_TS, eib, w), 0);
  EXPECT_EQ(n, 1);
  // This names the same empty queue, so "xyz" becomes item 2 behind the empty item 1.
  ASSERT_EQ(write("", "xyz"), 0);
  EXPECT_EQ(read("", 1).resp, 0);  // the empty item
  EXPECT_EQ(read("", 1).into, std::string(16, '.'));

  // Eight guard bytes of 0xEE. INTO starts at offset 4 with length -1, so there is no room for
  // item 2's "xyz". The read fails and every guard byte must keep its value.
  std::array<uint8_t, 8> guard;
  guard.fill(0xEE);
  Block r;
  int32_t item = 2;
  // A length of 0 names the same empty queue that -3 named.
  r.arg(R_QUEUE, name.data(), 0).arg(R_INTO, guard.data() + 4, -1).num(R_ITEM, item);
  EXPECT_EQ(call(VANTRELL_READQ_TS, eib, r), -1);
  for (uint8_t g : guard) EXPECT_EQ(g, 0xEE);
}

TEST_F(TsQueues, DeleteQueue) {
  vantrell::testing::LogCapture logs;
  EXPECT_EQ(del("AB"), 44);
  // The missing name is logged as its byte values: "AB" is [65, 66].
  EXPECT_EQ(logs.count(log::Level::Error, "Queue not found: [65, 66]"), 1);
  EXPECT_EQ(logs.find_prefix("Queue not found").target, "CMD DELETEQ TS");

  ASSERT_EQ(write("AB", "old1"), 0);
  ASSERT_EQ(write("AB", "old2"), 0);
  ASSERT_EQ(read("AB", kNext).resp, 0);
  // Deleting a queue that holds items, with NEXT already past item 1, succeeds. Reads then answer
  // 44, as for a queue that never existed.
  EXPECT_EQ(del("AB"), 0);
  EXPECT_EQ(read("AB", kNext).resp, 44);
  int32_t n = 0;
  ASSERT_EQ(write("AB", "new", &n), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(read("AB", kNext).into.substr(0, 3), "new") << "a new queue starts at the first item";
}

// Each case builds a block, expects its response code, and looks for an error record with exactly
// this target and message. Refusals give -1, and the unknown queue gives 44.
TEST_F(TsQueues, RefusedAndMissingOptions) {
  std::string q = "Q", from = "X", into(8, '.'), sysid = "SYS1";
  // The lambdas bind item and set by num, so both must outlive the loop.
  int32_t item = 1, set = 0;
  ASSERT_EQ(write("Q", "X"), 0);
  struct Case {
    const char* name;
    int32_t (*ep)(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);
    std::function<void(Block&)> build;
    int32_t resp;
    const char* target;
    const char* log;  // nullptr: a failure record of the entry point
  } cases[] = {
      {"WRITEQ without TS", VANTRELL_WRITEQ_TS, [&](Block& b) { b.area(W_QUEUE, q).area(W_FROM, from); }, -1,
       "vantrell::cics_api", "There was a panic: Any { .. }"},
      {"AUXILIARY", VANTRELL_WRITEQ_TS, [&](Block& b) { b.flag(W_TS).flag(W_AUXILIARY).area(W_QUEUE, q).area(W_FROM, from); },
       -1, "TODO", "Unimplemented flag AUXILIARY"},
      {"MAIN", VANTRELL_WRITEQ_TS, [&](Block& b) { b.flag(W_TS).flag(W_MAIN).area(W_QUEUE, q).area(W_FROM, from); }, -1,
       "TODO", "Unimplemented flag MAIN"},
      {"NOSUSPEND", VANTRELL_WRITEQ_TS,
       [&](Block& b) { b.flag(W_TS).flag(W_NOSUSPEND).area(W_QUEUE, q).area(W_FROM, from); }, -1, "TODO",
       "Unimplemented flag NOSUSPEND"},
      {"WRITEQ SYSID", VANTRELL_WRITEQ_TS,
       [&](Block& b) { b.flag(W_TS).area(W_QUEUE, q).area(W_FROM, from).area(W_SYSID, sysid); }, -1, "TODO",
       "Unimplemented arg SYSID"},
      {"WRITEQ no QUEUE", VANTRELL_WRITEQ_TS, [&](Block& b) { b.flag(W_TS).area(W_FROM, from); }, -1, "CMD WRITEQ TS",
       "Missing queue name"},
      {"WRITEQ no FROM", VANTRELL_WRITEQ_TS, [&](Block& b) { b.flag(W_TS).area(W_QUEUE, q); }, -1, "CMD WRITEQ TS",
       "Missing FROM"},
      {"READQ SET", VANTRELL_READQ_TS, [&](Block& b) { b.area(R_QUEUE, q).area(R_INTO, into).flag(R_NEXT).num(R_SET, set); },
       -1, "TODO", "Unimplemented arg SET"},
      {"READQ SYSID", VANTRELL_READQ_TS,
       [&](Block& b) { b.area(R_QUEUE, q).area(R_INTO, into).flag(R_NEXT).area(R_SYSID, sysid); }, -1, "TODO",
       "Unimplemented arg SYSID"},
      {"READQ no QUEUE", VANTRELL_READQ_TS, [&](Block& b) { b.area(R_INTO, into).flag(R_NEXT); }, -1, "CMD READQ TS",
       "Missing queue name"},
      {"READQ ITEM and NEXT", VANTRELL_READQ_TS,
       [&](Block& b) { b.area(R_QUEUE, q).area(R_INTO, into).flag(R_NEXT).num(R_ITEM, item); }, -1, "CMD READQ TS",
       "Only one of ITEM or NEXT must be set"},
      {"READQ neither", VANTRELL_READQ_TS, [&](Block& b) { b.area(R_QUEUE, q).area(R_INTO, into); }, -1, "CMD READQ TS",
       "One of ITEM or NEXT must be set"},
      {"READQ unknown queue", VANTRELL_READQ_TS,
       [&](Block& b) { b.area(R_QUEUE, from).area(R_INTO, into).flag(R_NEXT); }, 44, "CMD READQ TS",
       "Queue does not exist yet"},
      {"DELETEQ without TS", VANTRELL_DELETEQ_TS, [&](Block& b) { b.area(0, q); }, -1, "vantrell::cics_api",
       "There was a panic: Any { .. }"},
      {"DELETEQ SYSID", VANTRELL_DELETEQ_TS, [&](Block& b) { b.flag(0).area(0, q).area(1, sysid); }, -1, "TODO",
       "Unimplemented arg SYSID"},
      {"DELETEQ no QUEUE", VANTRELL_DELETEQ_TS, [&](Block& b) { b.flag(0); }, -1, "CMD DELETEQ TS",
       "Missing queue name"},
  };
  // Each case gets a fresh block and its own log capture, so records of earlier cases cannot
  // match.
  for (const auto& c : cases) {
    Block b;
    c.build(b);
    vantrell::testing::LogCapture logs;
    EXPECT_EQ(call(c.ep, eib, b), c.resp) << c.name;
    bool seen = false;
    for (const auto& r : logs.records())
      if (r.level == log::Level::Error && r.target == c.target && r.message == c.log) seen = true;
    EXPECT_TRUE(seen) << c.name;
    // All cases share into, so a stray write would also show up in every later case.
    EXPECT_EQ(into, std::string(8, '.')) << c.name;
  }
  // READQ without INTO says that the receiving area is missing.
  Block b;
  // No INTO area, so the command has nowhere to put the item.
  b.area(R_QUEUE, q).flag(R_NEXT);
  vantrell::testing::LogCapture logs;
  EXPECT_EQ(call(VANTRELL_READQ_TS, eib, b), -1);
  // Only the start of the message is matched.
  EXPECT_EQ(logs.find_prefix("Missing INTO").target, "CMD READQ TS");
  // The refusals changed nothing: the queue still holds its one item.
  EXPECT_EQ(read("Q", 1).numitems, 1);
}
