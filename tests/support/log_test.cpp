/*
 * Checks the logging front end. The sink from set_sink receives the level, target and formatted
 * message of each record at or below the max level. Records above the level are dropped before
 * their arguments are evaluated. Level names parse without regard to case. TearDown removes the
 * sink and sets the level back to Off, because both are process-wide and would otherwise carry
 * over into later tests.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrell::log;

namespace {
struct Captured {
  Level level;
  std::string target, message;
};

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records.clear();
    // Target and message are copied into strings, so the records can be checked after the log call
    // has returned.
    set_sink([this](Level l, std::string_view t, std::string_view m) {
      records.push_back({l, std::string(t), std::string(m)});
    });
  }
  void TearDown() override {
    set_sink(nullptr);
    set_max_level(Level::Off);
  }
  std::vector<Captured> records;
};

// Counts calls of costly(), showing whether a record's arguments were evaluated.
int evaluations = 0;
std::string costly() {
  ++evaluations;
  return "dump";
}
}  // namespace

TEST_F(LogTest, RecordsAtOrBelowMaxLevelReachSinkWithTarget) {
  set_max_level(Level::Info);
  VLOG_INFO("CMD", "VANTRELL_{}", "READ");
  VLOG_ERROR("vantrell::cics_api", "There was a panic: {}", "Any { .. }");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].target, "CMD");
  EXPECT_EQ(records[0].message, "VANTRELL_READ");
  EXPECT_EQ(records[1].target, "vantrell::cics_api");
}

TEST_F(LogTest, FilteredRecordDoesNotEvaluateOrFormatArguments) {
  set_max_level(Level::Warn);
  evaluations = 0;
  // Debug and Trace both lie above Warn, so neither call reaches costly().
  VLOG_DEBUG("vantrell::fileio", "{}", costly());
  VLOG_TRACE("vantrell::fileio", "{}", costly());
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(records.empty());
  VLOG_WARN("x", "{}", costly());
  EXPECT_EQ(evaluations, 1);
}

TEST_F(LogTest, NoSinkInstalledIsHarmless) {
  set_sink(nullptr);
  set_max_level(Level::Trace);
  VLOG_TRACE("t", "nobody listens");
  SUCCEED();
}

// Messages are formatted into a buffer on the stack; one longer than it,
// and a record logged from within the sink while another is being
// delivered, still arrive whole.
TEST_F(LogTest, LongAndNestedRecordsArriveWhole) {
  set_max_level(Level::Info);
  const std::string long_text(5000, 'x');
  VLOG_INFO("t", "<{}>", long_text);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "<" + long_text + ">");

  records.clear();
  int depth = 0;
  set_sink([&](Level l, std::string_view t, std::string_view m) {
    // depth lets only the first delivery log a nested record. The inner record reaches the list
    // first, because the outer sink pushes its own record only after the nested call returns.
    if (depth++ == 0) VLOG_INFO("inner", "nested {}", 2);
    records.push_back({l, std::string(t), std::string(m)});
  });
  VLOG_INFO("outer", "first {} {}", 1, long_text);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "nested 2");
  EXPECT_EQ(records[1].target, "outer");
  EXPECT_EQ(records[1].message, "first 1 " + long_text);
}

TEST(LogLevel, ParseNames) {
  const std::pair<const char*, Level> cases[] = {{"error", Level::Error}, {"WARN", Level::Warn},
                                                 {"Info", Level::Info},   {"debug", Level::Debug},
                                                 {"trace", Level::Trace}, {"off", Level::Off}};
  for (const auto& [text, level] : cases) {
    Level out{};
    ASSERT_TRUE(parse_level(text, out)) << text;
    EXPECT_EQ(out, level) << text;
  }
  Level out{};
  // A name outside the six known ones is refused with false.
  EXPECT_FALSE(parse_level("verbose", out));
}
