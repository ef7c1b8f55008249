// Deterministic randomized inputs for the readers: mutated valid texts and
// random bytes must give a value or an error, never a crash or a sanitizer
// report. Seeds are fixed; iteration counts keep each case to about a second
// under the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "config/csd.hpp"
#include "config/lib.hpp"
#include "config/pct.hpp"

using namespace vantrell_config;

namespace {

// The seed text has a comment line, a definition continued on the next line with a trailing
// comment, and transaction, file and program definitions, so mutations land near each construct.
const std::string kCsd =
    "* sample\nDEFINE TRANSACTION(ABCD) GROUP(G1) PROGRAM(PROG1) TRANCLASS(DFHTCL00)\n"
    "DEFINE FILE(CUSTMAS) DSNAME(CUST.DAT) _MINRECLEN(10) _MAXRECLEN(200) _KEYLENGTH(8)\n"
    "  _KEYPOSITION(1) _COLLSEQ(EBCDIC) _EXCLUSIVE(NO) * note\n"
    "DEFINE FILE(CUSTALT) DSNAME(AIX.CUSTPATH) _BASEFILE(CUSTMAS)\n"
    "DEFINE PROGRAM(PROG1) GROUP(G1)\n";

const std::string kPct =
    R"({"PCT_Entries": [{"name": "ABCD", "group": "G1", "programName": "PROG1", "tranClass": "C"},)"
    R"( ["\u00e9\u00e9", "G", "P", "C"]], "other": [1, 2.5, null, true]})";

const std::string kFct =
    R"({"FCT_Entries": [{"name": "CUST", "dsname": "CUST.DAT", "min_reclen": 10, "keyposition": 1, "ebcdic": true}]})";

// Holds every optional table, so mutations can break each of them.
const std::string kToml = R"(program_folders = ["prog"]
map_folder = "maps"
job = "JOB1"
pct_files = ["p.json"]
fct_files = ["f.json"]
[good_morning]
tranid = "GOOD"
prog = "GOODMORN"
[files]
data_path = "data/"
handler = "bdb"
[database]
server = "h"
port = 5432
user = "u"
password = "p"
db_name = "d"
)";

// Bytes that steer mutations towards the grammar's interesting spots.
const std::string kAlphabet = "()*. \t\n\r\"{}[],:=+-0123456789DEFINEAIX\xc3\xa9\xe2\x80\x83\xff\x00";

// Applies 1 to 6 random edits. Each edit picks a position, then replaces a byte with an alphabet
// byte, inserts one, erases 1 to 4 bytes, truncates at that position, or replaces a byte with any
// value. Edits that need a byte are skipped on an empty string.
std::string mutate(std::string s, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 4), count(1, 6);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int n = count(rng); n > 0; --n) {
    // A distribution over [0, size-1] is invalid for an empty string, so an empty string uses
    // position 0.
    const std::size_t pos = s.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, s.size() - 1)(rng);
    switch (op(rng)) {
      case 0: if (!s.empty()) s[pos] = kAlphabet[pick(rng)]; break;
      case 1: s.insert(pos, 1, kAlphabet[pick(rng)]); break;
      // std::string::erase clamps a count that runs past the end.
      case 2: if (!s.empty()) s.erase(pos, 1 + rng() % 4); break;
      case 3: s.resize(pos); break;  // truncation
      case 4: if (!s.empty()) s[pos] = static_cast<char>(rng()); break;
    }
  }
  return s;
}

// Any byte values, length 0 to 199.
std::string random_bytes(std::mt19937& rng) {
  std::string s(rng() % 200, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Runs the parser to its end and checks that items are well formed.
void parse_csd_fully(const std::string& text) {
  auto parser = csd::Parser::create(text);
  if (!parser) {
    EXPECT_FALSE(parser.error().message().empty());
    return;
  }
  // Caps the number of items, so a parser that never reports its end fails the case instead of
  // hanging.
  for (int guard = 0; guard < 100000; ++guard) {
    auto item = parser->next();
    if (!item) {
      EXPECT_FALSE(item.error().message().empty());
      return;
    }
    // An empty optional marks the end of input.
    if (!*item) return;
  }
  FAIL() << "parser did not reach the end";
}

TEST(ConfigFuzz, CsdMutatedAndRandom) {
  // Fixed seeds make every run see the same inputs, so a failure can be reproduced.
  std::mt19937 rng(0xC5D);
  for (int i = 0; i < 4000; ++i) {
    // Every fourth input is random bytes; the others are mutated sample text.
    const std::string text = (i % 4 == 3) ? random_bytes(rng) : mutate(kCsd, rng);
    parse_csd_fully(text);
    auto files = fct::load_csd(text);
    auto transactions = pct::load_csd(text);
    // Both loaders read the same text, so they must agree on whether it is acceptable.
    EXPECT_EQ(files.ok(), transactions.ok()) << text;
  }
}

TEST(ConfigFuzz, JsonTablesMutatedAndRandom) {
  std::mt19937 rng(0x9C7);
  for (int i = 0; i < 4000; ++i) {
    const std::string pct_text = (i % 4 == 3) ? random_bytes(rng) : mutate(kPct, rng);
    const std::string fct_text = (i % 4 == 3) ? random_bytes(rng) : mutate(kFct, rng);
    auto p = pct::parse(pct_text);
    if (!p) {
      EXPECT_FALSE(p.error().message().empty());
    }
    auto f = fct::parse(fct_text);
    if (!f) {
      EXPECT_FALSE(f.error().message().empty());
    }
  }
}

TEST(ConfigFuzz, TomlMutatedAndRandom) {
  std::mt19937 rng(0x70E);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = (i % 4 == 3) ? random_bytes(rng) : mutate(kToml, rng);
    // Any text that reads as a Config must also accept relative_to with an absolute base.
    auto c = Config::from_toml(text);
    if (!c) {
      EXPECT_FALSE(c.error().message().empty());
      continue;
    }
    EXPECT_TRUE(c->relative_to("/base").ok());
  }
}

}  // namespace
