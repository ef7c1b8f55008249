// The translator's option codes against the runtime's decoders: for every
// command the runtime decodes, the same flags and arguments with the same
// codes (holes included) and the same kind (an area, or a reference that
// the translator passes as a native integer or pointer).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "runtime/cics_api/generated.hpp"
#include "tools/translate/commands.hpp"

namespace {

using vantrell::translate::ArgKind;
using vantrell::translate::CommandDef;

struct Options {
  std::map<std::string, int> flags;
  std::map<std::string, std::pair<int, bool>> args;  // code, is a reference
};

#define VT_FLAG(code, name) o.flags[#name] = code;
#define VT_AREA(code, name) o.args[#name] = {code, false};
#define VT_REF(code, name) o.args[#name] = {code, true};
#define VT_RUNTIME(entry)                                    \
  {                                                          \
    Options o;                                               \
    VANTRELL_OPTS_##entry(VT_FLAG, VT_AREA, VT_REF) m["VANTRELL_" #entry] = o; \
  }

std::map<std::string, Options> runtime_options() {
  std::map<std::string, Options> m;
  VT_RUNTIME(READ) VT_RUNTIME(WRITE_FILE) VT_RUNTIME(REWRITE) VT_RUNTIME(DELETE) VT_RUNTIME(STARTBR)
  VT_RUNTIME(READNEXT) VT_RUNTIME(READPREV) VT_RUNTIME(ENDBR) VT_RUNTIME(SET_FILE) VT_RUNTIME(WRITEQ_TS)
  VT_RUNTIME(READQ_TS) VT_RUNTIME(DELETEQ_TS) VT_RUNTIME(LINK) VT_RUNTIME(XCTL) VT_RUNTIME(RETURN)
  VT_RUNTIME(ABEND) VT_RUNTIME(HANDLE_ABEND) VT_RUNTIME(SEND_MAP) VT_RUNTIME(RECEIVE_MAP) VT_RUNTIME(SEND_TEXT)
  VT_RUNTIME(SEND_CONTROL) VT_RUNTIME(ENQ) VT_RUNTIME(DEQ) VT_RUNTIME(GETMAIN) VT_RUNTIME(ASKTIME)
  VT_RUNTIME(FORMATTIME) VT_RUNTIME(ASSIGN) VT_RUNTIME(INQUIRE_SYSTEM) VT_RUNTIME(INQUIRE_TRANSACTION)
  VT_RUNTIME(WRITE_OPERATOR) VT_RUNTIME(SIGNON) VT_RUNTIME(SIGNOFF) VT_RUNTIME(RETRIEVE)
  return m;
}

TEST(OptionCodes, EveryCommandMatchesTheRuntimesDecoder) {
  const auto runtime = runtime_options();
  size_t checked = 0;
  for (const CommandDef& c : vantrell::translate::commands()) {
    if (c.unsupported) continue;
    SCOPED_TRACE(c.name);
    auto it = runtime.find(c.entry);
    ASSERT_NE(it, runtime.end()) << c.entry << " has no decoder";
    ++checked;
    const Options& want = it->second;
    std::map<std::string, int> flags;
    for (const auto& f : c.flags) flags[f.name] = f.code;
    EXPECT_EQ(flags, want.flags);
    std::map<std::string, std::pair<int, bool>> args;
    for (const auto& a : c.args) {
      if (a.code < 0) continue;  // HANDLE ABEND PROGRAM: the translator's own
      args[a.name] = {a.code, a.kind != ArgKind::Area};
    }
    EXPECT_EQ(args, want.args);
  }
  // Every decoder the runtime has is reached by some command.
  EXPECT_EQ(checked, runtime.size());
}

}  // namespace

// Broken sources never crash the translator nor make it read outside its
// input: every cut of a program with each kind of statement, and programs
// with bytes changed at random (fixed seed), end in a translation or in
// messages.
#include <random>

#include "tools/translate/translator.hpp"

namespace {

const char* kSample =
    "identification division.\n"
    "program-id. fz.\n"
    "data division.\n"
    "working-storage section.\n"
    "01 a pic x(10) value 'EXEC CICS'.\n"
    "01 n pic s9(4) comp.\n"
    "linkage section.\n"
    "01 lk pic x(5).\n"
    "procedure division using lk.\n"
    "s1 section.\n"
    "p1.\n"
    "    exec cics handle condition notfnd(p2) error(p3) end-exec\n"
    "    exec cics handle aid pf3(p2) anykey(p3) end-exec\n"
    "    exec cics handle abend label(p3) end-exec\n"
    "    exec cics read dataset('F') into(a(1:5)) ridfld(a) length(n) keylength(length of a) update\n"
    "         resp(n) end-exec.\n"
    "    exec cics send map('M1') erase end-exec\n"
    "    exec cics receive map('M1') end-exec\n"
    "    if n = dfhresp(notfnd) exec cics getmain set(address of lk) flength(10) end-exec end-if\n"
    "    exec cics push handle end-exec exec cics ignore condition mapfail end-exec\n"
    "    exec cics pop handle end-exec\n"
    "    exec sql select 1 end-exec\n"
    "    exec cics writeq ts queue(x\"C1C2\") from(a) item(n) end-exec\n"
    "    exec cics return transid('ABCD') commarea(a) length(10) end-exec.\n"
    "p2. exec cics xctl program(a) end-exec.\n"
    "p3. exec cics abend abcode('ASRA') end-exec.\n"
    "end program fz.\n";

TEST(TranslateRobustness, CutsAndRandomBytesEndInAResult) {
  const std::string sample = kSample;
  ASSERT_TRUE(vantrell::translate::translate(sample, "FZ.cbl").ok());
  for (size_t cut = 0; cut <= sample.size(); ++cut) {
    auto r = vantrell::translate::translate(std::string_view(sample).substr(0, cut), "FZ.cbl");
    EXPECT_TRUE(r.ok() || !r.errors.empty());
  }
  std::mt19937 rng(32);
  const std::string alphabet = "()'\".:- \nXEC#";
  for (int round = 0; round < 3000; ++round) {
    std::string s = sample;
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; ++c) {
      const size_t at = rng() % s.size();
      s[at] = (rng() % 2) ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() % 256);
    }
    auto r = vantrell::translate::translate(s, "FZ.cbl");
    EXPECT_TRUE(r.ok() || !r.errors.empty());
  }
}

}  // namespace
