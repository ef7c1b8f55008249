// SEND CONTROL and SEND TEXT in a whole session: the good-morning program
// TXTGM writes two records, and the terminal sees them in order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/session_harness.hpp"

namespace {

using namespace vantrell::testing;

TEST(TextSession, ControlThenTextReachTheTerminalAsTheyWereSent) {
  Session s = Session::start(SessionSpec::basic(TEXT_PROGRAMS, "TXTG", "TXTGM"));
  Emulator& emu = s.emulator();

  // SEND CONTROL ERASE ALARM: Erase/Write without data, sound-alarm WCC.
  const Record control = emu.read_record();
  EXPECT_EQ(control.data(), (std::vector<uint8_t>{0xF5, 0x84}));

  // SEND TEXT FREEKB of 100 characters: a Write whose data is the text alone;
  // the terminal wraps it onto the second line.
  const Record text = emu.read_record();
  const std::vector<uint8_t> data = text.data();
  ASSERT_EQ(data.size(), 2u + 100u);
  EXPECT_EQ(data[0], 0xF1);
  EXPECT_EQ(data[1], 0x82);
  ScreenModel screen;
  screen.apply(control);
  screen.apply(text);
  EXPECT_EQ(screen.row(0), std::string(80, 'A'));
  EXPECT_EQ(screen.row(1).substr(0, 20), "SECOND LINE         ");

  const SessionEnd end = s.wait();
  EXPECT_EQ(end.exit_code, 0) << end.error_full << end.log_text();
  EXPECT_TRUE(end.has_log(vantrell::log::Level::Info, "CMD", "VANTRELL_SEND_CONTROL"));
  EXPECT_TRUE(end.has_log(vantrell::log::Level::Info, "CMD", "VANTRELL_SEND_TEXT"));
}

}  // namespace
