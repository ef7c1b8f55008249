// vantrell-translate and vantrell-cobc on small sources: every EXEC CICS
// error names its file (the copybook when the statement is in one), its
// line and the word at fault, ends with status 1 and writes nothing; cobc's
// own messages on a translation point at the user's file and line.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string err;
};

// Runs argv in `dir`; standard error is returned.
Ran run_in(const fs::path& dir, const std::vector<std::string>& argv) {
  const fs::path err_file = dir / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Ran r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream f(err_file);
  std::stringstream ss;
  ss << f.rdbuf();
  r.err = ss.str();
  return r;
}

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "vantrell-translate-test-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path_ / name) << text; }

 private:
  fs::path path_;
};

// A free-format program around `body` (its first line is line 9).
std::string program(const std::string& body) {
  return "identification division.\n"
         "program-id. p.\n"
         "data division.\n"
         "working-storage section.\n"
         "01 a pic x(10).\n"
         "01 k pic x(4).\n"
         "01 r pic s9(8) comp.\n"
         "procedure division.\n" +
         body + "\n    goback.\n";
}

struct ErrorCase {
  const char* name;
  std::string source;                          // P.cbl
  std::map<std::string, std::string> copybooks;
  std::vector<std::string> messages;           // the lines on standard error
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class TranslateError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TranslateError, NamesFileLineAndWordAndWritesNothing) {
  const ErrorCase& c = GetParam();
  TempDir dir;
  dir.write("P.cbl", c.source);
  for (const auto& [name, text] : c.copybooks) dir.write(name, text);
  Ran r = run_in(dir.path(), {VANTRELL_TRANSLATE, "-free", "-o", "OUT.cob", "P.cbl"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::string want;
  for (const auto& m : c.messages) want += m + "\n";
  EXPECT_EQ(r.err, want);
  EXPECT_FALSE(fs::exists(dir.path() / "OUT.cob"));

  // vantrell-cobc stops there too: cobc does not run.
  Ran w = run_in(dir.path(), {VANTRELL_COBC_WRAPPER, "-m", "-free", "P.cbl"});
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, want);
  EXPECT_FALSE(fs::exists(dir.path() / "P.so"));
}

const std::string kRead = "    exec cics read file('F') into(a) ridfld(k)";

INSTANTIATE_TEST_SUITE_P(
    Errors, TranslateError,
    ::testing::Values(
        ErrorCase{"UnknownCommand", program("    exec cics frobnicate file('F') end-exec"), {},
                  {"P.cbl:9: error: unknown EXEC CICS command 'frobnicate'"}},
        ErrorCase{"UnknownOption", program(kRead + "\n      bogus end-exec"), {},
                  {"P.cbl:10: error: unknown option 'bogus' of EXEC CICS READ"}},
        ErrorCase{"RepeatedOption", program(kRead + " file('G') end-exec"), {},
                  {"P.cbl:9: error: option 'file' given twice"}},
        ErrorCase{"DatasetRepeatsFile", program(kRead + " dataset('G') end-exec"), {},
                  {"P.cbl:9: error: option 'dataset' given twice"}},
        ErrorCase{"ConflictingOptions", program(kRead + "\n      equal gteq end-exec"), {},
                  {"P.cbl:10: error: options 'equal' and 'gteq' cannot be given together"}},
        ErrorCase{"ArgumentMissing", program("    exec cics read file into(a) ridfld(k) end-exec"), {},
                  {"P.cbl:9: error: option 'file' needs an argument"}},
        ErrorCase{"EmptyArgument", program("    exec cics read file() into(a) ridfld(k) end-exec"), {},
                  {"P.cbl:9: error: option 'file' needs an argument"}},
        ErrorCase{"ArgumentNotTaken", program(kRead + " update(a) end-exec"), {},
                  {"P.cbl:9: error: option 'update' takes no argument"}},
        ErrorCase{"RequiredMissing", program("    exec cics read into(a) ridfld(k) end-exec"), {},
                  {"P.cbl:9: error: EXEC CICS READ needs option 'FILE'"}},
        ErrorCase{"OneOfRequiredMissing", program("    exec cics read file('F') ridfld(k) end-exec"), {},
                  {"P.cbl:9: error: EXEC CICS READ needs option 'INTO' or 'SET'"}},
        ErrorCase{"NoEndExec", program("    exec cics return\n    display 'x'"), {},
                  {"P.cbl:9: error: EXEC CICS without END-EXEC"}},
        ErrorCase{"UnclosedParenthesis", program("    exec cics read file('F' into(a) ridfld(k) end-exec"), {},
                  {"P.cbl:9: error: unbalanced parentheses: '(' of 'file' not closed"}},
        ErrorCase{"StrayParenthesis", program(kRead + ") end-exec"), {},
                  {"P.cbl:9: error: unbalanced parentheses: ')' without '('"}},
        ErrorCase{"UnclosedQuote", program("    exec cics read file('F) into(a) ridfld(k) end-exec"), {},
                  {"P.cbl:9: error: literal without its closing quote"}},
        ErrorCase{"UnknownDfhresp", program("    if r = dfhresp(notfound) continue end-if"), {},
                  {"P.cbl:9: error: unknown condition 'notfound' in DFHRESP"}},
        ErrorCase{"UnknownCondition", program("    exec cics handle condition nosuch(p1) end-exec"), {},
                  {"P.cbl:9: error: unknown condition 'nosuch'"}},
        ErrorCase{"UnknownAidKey", program("    exec cics handle aid pf99(p1) end-exec"), {},
                  {"P.cbl:9: error: unknown key 'pf99' in HANDLE AID"}},
        ErrorCase{"RespNeedsADataName", program(kRead + " resp('x') end-exec"), {},
                  {"P.cbl:9: error: option 'resp' needs a data name, not ''x''"}},
        // In a copybook (nested): the copybook's name and its own line.
        ErrorCase{"InNestedCopybook",
                  program("    copy OUTER."),
                  {{"OUTER.cpy", "    display 'outer'\n    copy INNER.\n"},
                   {"INNER.cpy", "    display 'inner'\n\n    exec cics send map('M') bogus\n    end-exec\n"}},
                  {"INNER.cpy:3: error: unknown option 'bogus' of EXEC CICS SEND MAP"}},
        // Every error of a source is told, in order.
        ErrorCase{"SeveralErrors",
                  program("    exec cics xctl end-exec\n    exec cics link program('X') update end-exec"),
                  {},
                  {"P.cbl:9: error: EXEC CICS XCTL needs option 'PROGRAM'",
                   "P.cbl:10: error: unknown option 'update' of EXEC CICS LINK"}}));

// Fixed format: lines are counted with the sequence area and comments.
TEST(Translate, FixedFormatErrorsCountEveryLine) {
  TempDir dir;
  dir.write("F.cbl",
            "000100 IDENTIFICATION DIVISION.\n"
            "000200 PROGRAM-ID. F.\n"
            "000300* EXEC CICS BOGUS END-EXEC in a comment is no statement\n"
            "000400 PROCEDURE DIVISION.\n"
            "000500     DISPLAY 'EXEC CICS BOGUS END-EXEC'\n"
            "000600     EXEC CICS\n"
            "000700          RETURN TRANSID('ABCD') NOPE\n"
            "000800     END-EXEC.                                           IGNORED!\n");
  Ran r = run_in(dir.path(), {VANTRELL_TRANSLATE, "-o", "OUT.cob", "F.cbl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "F.cbl:7: error: unknown option 'NOPE' of EXEC CICS RETURN\n");
}

// cobc's messages on the translation name the user's file and line, in
// the program and in a copybook with statements, and its status is kept.
TEST(Translate, CobcMessagesPointAtTheUsersLines) {
  TempDir dir;
  dir.write("CB.cpy", "    exec cics return\n    end-exec\n    move 1 to no-such-item\n");
  dir.write("P.cbl", program("    exec cics send text from(a) erase\n    end-exec\n    copy CB.\n"
                             "    move 2 to other-missing"));
  Ran r = run_in(dir.path(), {VANTRELL_COBC_WRAPPER, "-m", "-free", "P.cbl"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("CB.cpy:3: error: 'no-such-item' is not defined"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("P.cbl:12: error: 'other-missing' is not defined"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.path() / "P.so"));

  // And the same program without the faults builds, output named as cobc
  // names it, in the current folder.
  dir.write("CB.cpy", "    exec cics return\n    end-exec\n");
  dir.write("P.cbl", program("    exec cics send text from(a) erase\n    end-exec\n    copy CB."));
  Ran ok = run_in(dir.path(), {VANTRELL_COBC_WRAPPER, "-m", "-free", "P.cbl"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_TRUE(fs::exists(dir.path() / "P.so"));
}

// A literal argument as long as a source line can hold: its item is
// declared over several lines, each within the 512 bytes cobc reads.
TEST(Translate, LongLiteralArgumentBuilds) {
  TempDir dir;
  const std::string lit = std::string(250, 'A') + "\"\"" + std::string(180, 'B');
  dir.write("P.cbl", program("    exec cics send text from(\"" + lit + "\") erase end-exec"));
  Ran r = run_in(dir.path(), {VANTRELL_COBC_WRAPPER, "-m", "-free", "P.cbl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir.path() / "P.so"));
}

// EXEC SQL is left for its own preprocessor; DFHRESP becomes a number
// wherever it stands.
TEST(Translate, ExecSqlStaysAndDfhrespIsANumber) {
  TempDir dir;
  dir.write("P.cbl", program("    exec sql select 1 into :a from t end-exec\n"
                             "    if r = dfhresp(notfnd) or dfhresp(mapfail) display 'x' end-if"));
  Ran r = run_in(dir.path(), {VANTRELL_TRANSLATE, "-free", "-o", "OUT.cob", "P.cbl"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream f(dir.path() / "OUT.cob");
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_NE(ss.str().find("exec sql select 1 into :a from t end-exec"), std::string::npos);
  EXPECT_NE(ss.str().find("if r = 13 or 36 display"), std::string::npos);
}

}  // namespace
