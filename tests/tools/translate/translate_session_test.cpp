// Programs written with EXEC CICS statements, built by vantrell-cobc (see
// CMakeLists.txt) and run in real sessions: what they print and how their
// sessions end is the test, not the text of the translation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/s3270.hpp"
#include "tests/common/session_harness.hpp"
#include "tests/runtime/files/file_fixture.hpp"

namespace vantrell::testing {
namespace {

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(start, nl - start);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out.push_back(l);
    start = nl + 1;
  }
  return out;
}

struct ProgramCase {
  const char* name;
  const char* program;  // the good-morning program
  bool files;           // with the customer file K0000001..K0000005
  int exit_code;        // of the session process
  std::vector<std::string> lines;   // printed, in this order (other lines may come between)
  std::vector<std::string> absent;  // never printed
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class TranslatedProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(TranslatedProgram, RunsAsWritten) {
  const ProgramCase& c = GetParam();
  SessionSpec spec = SessionSpec::basic(TX_PROGRAMS, "TXGM", c.program);
  spec.pct = {pct_entry("TXRT", "TXRETD")};
  std::string dir;
  if (c.files) {
    dir = files_test::test_tmpdir();
    files_test::make_customers(dir + "/CUST.dat", 1, 5);
    spec.fct = {files_test::cust_entry()};
    spec.config.files = vantrell_config::FileConfig{dir + "/", vantrell_config::FileHandlerType::Bdb};
  }
  Session s = Session::start(spec);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.finished);
  ASSERT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.log_text();
  EXPECT_EQ(end.exit_code, c.exit_code) << end.error_full << "\n" << end.stdout_text << "\n" << end.log_text();
  const auto got = output_lines(end.stdout_text);
  size_t at = 0;
  for (const auto& want : c.lines) {
    size_t i = at;
    while (i < got.size() && got[i] != want) ++i;
    EXPECT_LT(i, got.size()) << "missing, or out of order: \"" << want << "\"\n" << end.stdout_text;
    if (i < got.size()) at = i + 1;
  }
  for (const auto& no : c.absent)
    EXPECT_EQ(std::find(got.begin(), got.end(), no), got.end()) << "printed: " << no;
  if (!dir.empty()) std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TranslatedProgram,
    ::testing::Values(
        // Fixed format; READ (DATASET, KEYLENGTH(LENGTH OF), LENGTH left
        // out), NOTFND through RESP and DFHRESP, READ UPDATE with a COMP-3
        // LENGTH, REWRITE with a DISPLAY one, WRITE with S9(4) COMP,
        // DELETE, a browse inside an inline PERFORM.
        ProgramCase{"FileCommandsFixedFormat",
                    "TXFILE",
                    true,
                    0,
                    {"EXEC CICS RETURN END-EXEC in a lit" + std::string(26, ' ') + "eral is text", "READ 0 K0000002", "NOTFND 13",
                     "READ UPDATE LENGTH 80", "REWRITE 0", "WRITE 0", "DELETE 0", "NEXT K0000002 0080",
                     "NEXT K0000003 0080", "NEXT K0000004 0080", "NEXT K0000005 0080", "NEXT K0000007 0080",
                     "BROWSE END 20", "TXFILE DONE"},
                    {"DEBUGGING LINE RAN", "NOTFND FAILED"}},
        // Free format by directive, lower case, statements in nested
        // copybooks with REPLACING, numeric items of every usage, time,
        // GETMAIN SET(ADDRESS OF), ENQ/DEQ, an unsupported command.
        ProgramCase{"QueuesStorageAndTimeFreeFormat",
                    "TXTSQ",
                    false,
                    0,
                    {"COPYBOOK READQ FIRST ITEM", "WRITEQ NUMITEMS 0001", "WRITEQ NUMITEMS 2",
                     "READQ FIRST ITEM NUMITEMS 2", "READQ NEXT SECOND ITEM", "READQ ITEM 2 SECOND ITEM", "ITEMERR",
                     "QIDERR", "FORMATTIME 0", "GETMAIN ***", "FREEMAIN -1"},
                    {"NO QIDERR"}},
        // HANDLE CONDITION, RESP and NOHANDLE switching it off, EIBRESP kept
        // into a PERFORMed section, PUSH HANDLE with IGNORE CONDITION, POP
        // HANDLE, ERROR as the catch-all.
        ProgramCase{"HandleConditionIgnorePushPop",
                    "TXCOND",
                    false,
                    0,
                    {"HANDLED QIDERR +00000044", "RESP OFF 44", "NOHANDLE OFF +00000044", "SECTION SEES +00000044",
                     "IGNORED +00000044",
                     "POPPED BACK TO QIDERR", "ERROR CAUGHT 26"},
                    {"NOT HANDLED", "POP FAILED", "ITEMERR NOT CAUGHT"}},
        // HANDLE ABEND LABEL takes a failure without a handler; after
        // CANCEL the same failure ends the task with its response.
        ProgramCase{"HandleAbendLabelThenUnhandled",
                    "TXABEND",
                    false,
                    44,
                    {"ABEND LABEL +00000044"},
                    {"AFTER FAILURE", "STILL RUNNING"}},
        ProgramCase{"HandleAbendProgram", "TXABPG", false, 0, {"ABEND PROGRAM RAN"}, {"NOT REACHED"}},
        // LINK with COMMAREA and LENGTH OF, DFHCOMMAREA sized by EIBCALEN,
        // XCTL PGMIDERR through RESP, XCTL ending the program, RETURN
        // TRANSID with a COMMAREA.
        ProgramCase{"LinkXctlReturnTransid",
                    "TXLINK",
                    false,
                    0,
                    {"LINKED EIBCALEN +0014 FROM LINK", "BACK FROM LINK CHANGED    0002", "XCTL PGMIDERR 27",
                     "XCTL EIBCALEN +0014 CHANGED   0002", "NEXT TRANSACTION TXRT +0012 FOR NEXT TX"},
                    {"AFTER XCTL"}}),
    [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

// s3270 connected to the session, its first screen there.
bool connect(S3270& emu, Session& s) {
  return emu.action("Connect(127.0.0.1:" + std::to_string(s.port()) + ")", 60000).ok &&
         emu.action("Wait(60,InputField)", 70000).ok;
}

// One row of the screen, without its trailing blanks.
std::string screen_row(S3270& emu, size_t r) {
  auto a = emu.action("Ascii()");
  std::string l = r < a.data.size() ? a.data[r] : std::string();
  while (!l.empty() && l.back() == ' ') l.pop_back();
  return l;
}

// SEND MAP and RECEIVE MAP with their defaults, HANDLE AID and DFHAID,
// with s3270 as the terminal.
TEST(TranslatedMapProgram, DefaultsAndHandleAid) {
  SessionSpec spec = SessionSpec::basic(TX_PROGRAMS, "TXGM", "TXMAP");
  Session s = Session::start(spec, Transport::Tcp);
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(connect(emu, s));
  auto row = [&](size_t r) { return screen_row(emu, r); };
  auto press = [&](const std::string& key) {
    EXPECT_TRUE(emu.action(key).ok) << key;
    EXPECT_TRUE(emu.action("Wait(30,Unlock)").ok);
    return row(4);
  };
  EXPECT_EQ(row(0), "  TRANSLATED MAP");
  EXPECT_EQ(row(4), "  TYPE A NAME");
  auto typed = emu.action("String(\"ALICE\")");
  ASSERT_TRUE(typed.ok) << typed.status << "\n" << typed.text();
  EXPECT_EQ(press("Enter()"), "  ENTER ALICE");
  EXPECT_EQ(press("Clear()"), "  CLEAR HANDLED");
  EXPECT_EQ(press("PF(8)"), "  PF8 WITHOUT HANDLER");
  ASSERT_TRUE(emu.action("PF(3)").ok);
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.finished);
  EXPECT_EQ(end.exit_code, 0) << end.error_full << "\n" << end.log_text();
  EXPECT_TRUE(end.has_log(log::Level::Info, "CMD", "VANTRELL_SEND_TEXT")) << end.log_text();
}

// A sign-on program written for a mainframe, built unchanged: the first
// run sends the map and RETURNs TRANSID with a COMMAREA; later runs RECEIVE
// the map without INTO, READ the user by DATASET with LENGTH OF and
// KEYLENGTH, EVALUATE the response by DFHRESP and XCTL to the menu.
TEST(MainframeProgram, SignOnBuiltUnchanged) {
  const std::string dir = files_test::test_tmpdir();
  files_test::make_customers(dir + "/CUST.dat", 1, 5);
  SessionSpec spec = SessionSpec::basic(TX_PROGRAMS, "SGN0", "SGNON");
  spec.pct = {pct_entry("SGN0", "SGNON")};
  spec.fct = {files_test::cust_entry()};
  spec.config.files = vantrell_config::FileConfig{dir + "/", vantrell_config::FileHandlerType::Bdb};
  Session s = Session::start(spec, Transport::Tcp);
  S3270 emu({"-model", "2"});
  ASSERT_TRUE(connect(emu, s));
  auto row = [&](size_t r) { return screen_row(emu, r); };
  // Types a user and a password, presses ENTER; the message line after.
  auto sign_on = [&](const std::string& user, const std::string& password) {
    for (const auto& [action, text] : {std::pair{"MoveCursor(2,13)", user}, std::pair{"MoveCursor(3,13)", password}}) {
      EXPECT_TRUE(emu.action(action).ok);
      EXPECT_TRUE(emu.action("EraseEOF()").ok);
      EXPECT_TRUE(emu.action("String(\"" + text + "\")").ok);
    }
    EXPECT_TRUE(emu.action("Enter()").ok);
    EXPECT_TRUE(emu.action("Wait(30,Unlock)").ok);
  };
  EXPECT_EQ(row(5), "  TYPE YOUR USER ID AND PASSWORD");
  sign_on("K0000009", "X");
  EXPECT_EQ(row(5), "  UNKNOWN USER");
  sign_on("K0000002", "WRONG");
  EXPECT_EQ(row(5), "  WRONG PASSWORD");
  sign_on("K0000002", "NAME0000002");
  EXPECT_EQ(row(0).substr(0, 33), "WELCOME K0000002 AFTER 02 FAILED");
  SessionEnd end = s.wait();
  ASSERT_TRUE(end.finished);
  EXPECT_EQ(end.exit_code, 0) << end.error_full << "\n" << end.log_text();
  EXPECT_EQ(end.count_log("Running module \"SGNON\""), 4) << end.log_text();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrell::testing
