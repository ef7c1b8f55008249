// CSD resource-definition text: tokenizer, parser and the two collectors.
#include "config/csd.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/config/test_util.hpp"

using namespace vantrell_config;
using csd::Token;
using vantrell_config::testing::LogCapture;

namespace {

const char* kCsdTarget = "vantrell_config::csd";

// Drains a Tokenizer into a vector. Each next() result is either an error, which fails the test;
// an empty optional, which marks the end of the text; or a Token. On error it returns the tokens
// gathered so far, so the caller's size or equality check also reports the mismatch.
std::vector<Token> tokens_of(std::string_view text) {
  csd::Tokenizer t(text);
  std::vector<Token> out;
  for (;;) {
    auto tok = t.next();
    if (!tok) {
      ADD_FAILURE() << "tokenizer error: " << tok.error().full();
      return out;
    }
    // An empty inner optional means the end of the text: it is the only normal way out of the
    // loop.
    if (!*tok) return out;
    out.push_back(**tok);
  }
}

// ---------------------------------------------------------------------------
// Tokenizer

TEST(CsdTokenizer, KeywordPairsAndComments) {
  // The capture must exist before tokenizing, so that it records the "Ignoring comment" lines
  // logged while tokens_of runs.
  LogCapture log;
  const auto toks = tokens_of(
      "  * leading comment\r\n"
      "DEFINE  TRANSACTION(ABCD)\tGROUP(G1) * trailing comment\n"
      "\xe2\x80\x83PROGRAM(a b\n(c)DESCRIPTION(x*y)\n*last");
  // Three comments give no token, so only five remain. Two blanks after DEFINE still make it a
  // keyword.
  ASSERT_EQ(toks.size(), 5u);
  EXPECT_EQ(toks[0], Token::define());
  EXPECT_EQ(toks[1], Token::key_val("TRANSACTION", "ABCD"));
  EXPECT_EQ(toks[2], Token::key_val("GROUP", "G1"));
  // Unicode space (EM SPACE) is skipped; a value may hold blanks, line
  // breaks and "(" but ends at the first ")".
  EXPECT_EQ(toks[3], Token::key_val("PROGRAM", "a b\n(c"));
  // A "*" inside a value does not start a comment.
  EXPECT_EQ(toks[4], Token::key_val("DESCRIPTION", "x*y"));
  // The first comment ends at "\n", so its logged text keeps the "\r". The last comment ends at
  // the end of the text without any line break.
  EXPECT_TRUE(log.has(kCsdTarget, "Ignoring comment * leading comment\r"));
  EXPECT_TRUE(log.has(kCsdTarget, "Ignoring comment * trailing comment"));
  EXPECT_TRUE(log.has(kCsdTarget, "Ignoring comment *last"));
}

// Names the case for the generated test name and for failure output.
struct KeywordCase {
  const char* name;
  std::string text;
  std::vector<Token> expected;
};
// Lets gtest print a failing parameter by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const KeywordCase& c) { return os << c.name; }

class CsdKeyword : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(CsdKeyword, Tokens) { EXPECT_EQ(tokens_of(GetParam().text), GetParam().expected); }

// DEFINE is a keyword only in upper case and only when a space follows it. After a tab or a line
// feed it becomes part of the next key, which takes everything before "(", trailing blank
// included. "DEFINE " at the end gives a Define token, while a bare "DEFINE" fails (see the error
// cases). A value stops at the first ")", so "c) GROUP" becomes a key. White space alone,
// including multi-byte space characters, gives no tokens.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsdKeyword,
    ::testing::Values(
        KeywordCase{"TwoBlanks", "DEFINE  FILE(F)", {Token::define(), Token::key_val("FILE", "F")}},
        KeywordCase{"TabIsNoKeyword", "DEFINE\tFILE(F)", {Token::key_val("DEFINE\tFILE", "F")}},
        KeywordCase{"LineFeedIsNoKeyword", "DEFINE\nFILE(F)", {Token::key_val("DEFINE\nFILE", "F")}},
        KeywordCase{"LowerCase", "define file(F)", {Token::key_val("define file", "F")}},
        KeywordCase{"BlankBeforeParenthesis", "GROUP (G)", {Token::key_val("GROUP ", "G")}},
        KeywordCase{"LastWordDefineWithBlank", "DEFINE ", {Token::define()}},
        KeywordCase{"CloseParenEndsValueEarly", "DESCRIPTION(a (b) c) GROUP(G)",
                    {Token::key_val("DESCRIPTION", "a (b"), Token::key_val("c) GROUP", "G")}},
        KeywordCase{"EmptyValue", "FILE()", {Token::key_val("FILE", "")}},
        KeywordCase{"OnlyWhiteSpace", " \t\r\n\v\f\xc2\xa0\xe3\x80\x80", {}}),
    [](const auto& info) { return info.param.name; });

struct TokErrCase {
  const char* name;
  std::string text;
  std::string message;
};
std::ostream& operator<<(std::ostream& os, const TokErrCase& c) { return os << c.name; }

class CsdTokenizerError : public ::testing::TestWithParam<TokErrCase> {};

// Reads at most 100 tokens. The first error must carry the expected message. Reaching the end (an
// empty optional) fails through the ASSERT, and using up all 100 reads fails through FAIL().
TEST_P(CsdTokenizerError, Fails) {
  csd::Tokenizer t(GetParam().text);
  for (int i = 0; i < 100; ++i) {
    auto tok = t.next();
    if (!tok) {
      EXPECT_EQ(tok.error().message(), GetParam().message);
      return;
    }
    ASSERT_TRUE(tok->has_value()) << "reached the end without an error";
  }
  FAIL();
}

// A trailing word with no "(" gives the opening-parenthesis error. That includes a bare final
// "DEFINE", unlike "DEFINE " with a blank. An unclosed value gives the closing-parenthesis error.
INSTANTIATE_TEST_SUITE_P(Cases, CsdTokenizerError,
                         ::testing::Values(TokErrCase{"NoOpening", "DEFINE FILE(F) GROUP", "Opening parenthesis in KEY(VALUE)"},
                                           TokErrCase{"LastWordDefine", "DEFINE FILE(F)\nDEFINE",
                                                      "Opening parenthesis in KEY(VALUE)"},
                                           TokErrCase{"NoClosing", "DEFINE FILE(F", "Closing parenthesis in KEY(VALUE)"}),
                         [](const auto& info) { return info.param.name; });

// debug() prints Define bare and shows KeyVal strings with quote, newline and backslash escaped.
// The same form appears in the parser's log and error messages below.
TEST(CsdToken, DebugForm) {
  EXPECT_EQ(Token::define().debug(), "Define");
  EXPECT_EQ(Token::key_val("K\"", "a\nb\\").debug(), "KeyVal { key: \"K\\\"\", value: \"a\\nb\\\\\" }");
}

// ---------------------------------------------------------------------------
// Parser: transactions

const pct::Entry kAbcd{{'A', 'B', 'C', 'D'}, "G1", "PROG1", "DFHTCL00"};

// All three texts must give the same entry. Attribute order and comment lines do not matter,
// DESCRIPTION is dropped, and when GROUP appears twice the later G1 replaces OLD.
TEST(CsdParser, TransactionOnOneLineAndSpreadOut) {
  for (const std::string& text : {
           std::string("DEFINE TRANSACTION(ABCD) GROUP(G1) PROGRAM(PROG1) TRANCLASS(DFHTCL00)"),
           std::string("* header\nDEFINE TRANSACTION(ABCD)\n  TRANCLASS(DFHTCL00)\n* note\n  PROGRAM(PROG1)\n"
                       "  DESCRIPTION(ignored)\n  GROUP(G1)\n"),
           std::string("DEFINE TRANSACTION(ABCD) GROUP(OLD) PROGRAM(PROG1) TRANCLASS(DFHTCL00) GROUP(G1)\n"),
       }) {
    auto r = pct::load_csd(text);
    ASSERT_TRUE(r.ok()) << r.error().full();
    ASSERT_EQ(r->size(), 1u) << text;
    EXPECT_EQ((*r)[0], kAbcd) << text;
  }
}

// The id is stored exactly as written: " ABC" is four bytes, so it passes the length check with
// its blank kept.
TEST(CsdParser, LeadingBlankInTransactionIdIsKept) {
  auto r = pct::load_csd("DEFINE TRANSACTION( ABC) GROUP(G) PROGRAM(P) TRANCLASS(C)");
  ASSERT_TRUE(r.ok()) << r.error().full();
  EXPECT_EQ(ident_view(r->at(0).name), " ABC");
}

// Drives the Parser directly. The PROGRAM and MAPSET blocks are logged and skipped, so the first
// item is the transaction, and the next call returns ok with an empty optional. The unknown key
// NOTE is only logged; it is not an error.
TEST(CsdParser, SkippedBlocksAreLoggedAndNotYielded) {
  LogCapture log;
  auto parser = csd::Parser::create(
      "DEFINE PROGRAM(PROG1) GROUP(G1)\nDEFINE MAPSET(M) GROUP(G1)\n"
      "DEFINE TRANSACTION(ABCD) GROUP(G1) PROGRAM(PROG1) TRANCLASS(DFHTCL00) NOTE(n)\n");
  ASSERT_TRUE(parser.ok());
  auto item = parser->next();
  ASSERT_TRUE(item.ok()) << item.error().full();
  ASSERT_TRUE(item->has_value());
  // transaction() gives a pointer, and a non-null one marks the item as a transaction.
  ASSERT_NE((*item)->transaction(), nullptr);
  EXPECT_EQ(*(*item)->transaction(), kAbcd);
  auto end = parser->next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
  EXPECT_TRUE(log.has(kCsdTarget, "Ignoring CSD entry PROGRAM"));
  EXPECT_TRUE(log.has(kCsdTarget, "Ignoring CSD entry MAPSET"));
  EXPECT_TRUE(log.has(kCsdTarget, "parsing fct_entry: KeyVal { key: \"GROUP\", value: \"G1\" }"));
  EXPECT_TRUE(log.has(kCsdTarget, "Ignored CSD key NOTE with value n"));
}

// A text made only of skipped blocks is not an error: the first next() already reports the end.
// Compare EmptyText, which does fail.
TEST(CsdParser, OnlySkippedBlocksYieldTheEnd) {
  auto parser = csd::Parser::create("DEFINE PROGRAM(P) GROUP(G)");
  ASSERT_TRUE(parser.ok());
  auto end = parser->next();
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

struct ParseErrCase {
  const char* name;
  std::string text;
  std::string message;
};
std::ostream& operator<<(std::ostream& os, const ParseErrCase& c) { return os << c.name; }

class CsdParseError : public ::testing::TestWithParam<ParseErrCase> {};

// The same text goes to both collectors, and both must fail with the same message. So a bad block
// of either kind, or a tokenizer error, stops each collector.
TEST_P(CsdParseError, FailsBothCollectors) {
  auto transactions = pct::load_csd(GetParam().text);
  auto files = fct::load_csd(GetParam().text);
  ASSERT_FALSE(transactions.ok());
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(transactions.error().message(), GetParam().message);
  EXPECT_EQ(files.error().message(), GetParam().message);
}

// The offending value is appended to this prefix exactly as written.
const std::string kTx = "TRANSACTION value should be four ASCII bytes, found ";

// The length check counts bytes and also requires ASCII, so the four non-ASCII bytes fail. The id
// fails before the unclosed GROUP( is reached. GROUP is checked before PROGRAM and TRANCLASS.
// Integers reject empty text, leading blanks, signs other than "+", and overflow: one past the
// 64-bit unsigned maximum for keylength, one past the 32-bit maximum for keyposition. The
// keyposition error reads "_KEYPOS". _COLLSEQ and _EXCLUSIVE are case-sensitive. Text must start
// with a DEFINE token, and tokenizer errors win, even inside skipped blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsdParseError,
    ::testing::Values(
        ParseErrCase{"ThreeLetters", "DEFINE TRANSACTION(ABC) GROUP(G) PROGRAM(P) TRANCLASS(C)", kTx + "ABC"},
        ParseErrCase{"FiveLetters", "DEFINE TRANSACTION(ABCDE) GROUP(G) PROGRAM(P) TRANCLASS(C)", kTx + "ABCDE"},
        ParseErrCase{"NonAscii", "DEFINE TRANSACTION(\xc3\xa9\xc3\xa9) GROUP(G) PROGRAM(P) TRANCLASS(C)",
                     kTx + "\xc3\xa9\xc3\xa9"},
        // The id is checked before the rest of the block is read.
        ParseErrCase{"IdCheckedBeforeBlock", "DEFINE TRANSACTION(AB) GROUP(", kTx + "AB"},
        ParseErrCase{"MissingGroup", "DEFINE TRANSACTION(ABCD) PROGRAM(P) TRANCLASS(C)", "Missing GROUP value"},
        ParseErrCase{"GroupWithBlankIsIgnored", "DEFINE TRANSACTION(ABCD) GROUP (G) PROGRAM(P) TRANCLASS(C)",
                     "Missing GROUP value"},
        ParseErrCase{"MissingProgram", "DEFINE TRANSACTION(ABCD) GROUP(G) TRANCLASS(C)", "Missing program name PROGRAM"},
        ParseErrCase{"MissingTranclass", "DEFINE TRANSACTION(ABCD) GROUP(G) PROGRAM(P)", "Missing TRANCLASS"},
        ParseErrCase{"MissingAllGroupFirst", "DEFINE TRANSACTION(ABCD)", "Missing GROUP value"},
        ParseErrCase{"UnexpectedDefine", "DEFINE DEFINE FILE(F)", "Unexpected Define"},
        ParseErrCase{"MinReclen", "DEFINE FILE(F) _MINRECLEN(x)", "Integer _MINRECLEN"},
        ParseErrCase{"MaxReclen", "DEFINE FILE(F) _MAXRECLEN()", "Integer _MAXRECLEN"},
        ParseErrCase{"KeylengthLeadingBlank", "DEFINE FILE(F) _KEYLENGTH( 8)", "Integer _KEYLENGTH"},
        ParseErrCase{"KeylengthNegative", "DEFINE FILE(F) _KEYLENGTH(-1)", "Integer _KEYLENGTH"},
        ParseErrCase{"KeylengthTooLarge", "DEFINE FILE(F) _KEYLENGTH(18446744073709551616)", "Integer _KEYLENGTH"},
        ParseErrCase{"KeypositionTooLarge", "DEFINE FILE(F) _KEYPOSITION(4294967296)", "Integer _KEYPOS"},
        ParseErrCase{"PlusAlone", "DEFINE FILE(F) _KEYPOSITION(+)", "Integer _KEYPOS"},
        ParseErrCase{"CollseqLowerCase", "DEFINE FILE(F) _COLLSEQ(ebcdic)", "Unexpected _COLLSEQ value: ebcdic"},
        ParseErrCase{"ExclusiveMaybe", "DEFINE FILE(F) _EXCLUSIVE(MAYBE)", "Unexpected _EXCLUSIVE value: MAYBE"},
        ParseErrCase{"EmptyText", "", "Expected DEFINE at the start of the CSD text, found the end of the text"},
        ParseErrCase{"CommentsOnly", "* a\n* b\n", "Expected DEFINE at the start of the CSD text, found the end of the text"},
        ParseErrCase{"StartsWithAttribute", "FILE(F)",
                     "Expected DEFINE at the start of the CSD text, found KeyVal { key: \"FILE\", value: \"F\" }"},
        ParseErrCase{"StartsWithDefineTab", "DEFINE\tFILE(F)",
                     "Expected DEFINE at the start of the CSD text, found KeyVal { key: \"DEFINE\\tFILE\", value: \"F\" }"},
        ParseErrCase{"TokenizerErrorFirst", "DEFINE", "Opening parenthesis in KEY(VALUE)"},
        ParseErrCase{"ErrorInSkippedBlock", "DEFINE PROGRAM(P) GROUP(G", "Closing parenthesis in KEY(VALUE)"},
        ParseErrCase{"LastWordDefine", "DEFINE FILE(F)\nDEFINE", "Opening parenthesis in KEY(VALUE)"}),
    [](const auto& info) { return info.param.name; });

// Besides the fixed message, each rejected value carries exactly one cause, the text of the
// integer conversion failure. "-1" counts as an invalid digit, not as a range error.
TEST(CsdParser, IntegerErrorsCarryConversionCause) {
  struct C {
    std::string value, cause;
  } cases[] = {{"", "cannot parse integer from empty string"},
               {" 8", "invalid digit found in string"},
               {"-1", "invalid digit found in string"},
               {"18446744073709551616", "number too large to fit in target type"}};
  for (const auto& c : cases) {
    auto r = fct::load_csd("DEFINE FILE(F) _KEYLENGTH(" + c.value + ")");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Integer _KEYLENGTH");
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.cause}) << c.value;
  }
}

// Inside a block, "DEFINE\tFILE" is one ignored key, not the start of a block. The _KEYLENGTH(4)
// after it is therefore applied to file A, and only one file comes out.
TEST(CsdParser, TabAfterDefineInsideBlockIsAnIgnoredKey) {
  auto r = fct::load_csd("DEFINE FILE(A) DSNAME(A.DAT)\nDEFINE\tFILE(B) _KEYLENGTH(4)");
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->at(0).name, "A");
  EXPECT_EQ(r->at(0).keylength, 4u);
}

// ---------------------------------------------------------------------------
// File definitions

TEST(CsdFile, AllAttributesAndDefaults) {
  // The file collector skips the transaction between the two files. The second file has an empty
  // name and only ASCII/NO. It must equal a default Entry, so those two values map to false.
  auto r = fct::load_csd(
      "DEFINE FILE(CUSTMAS) GROUP(G) DSNAME(CUST.DAT) _FILETYPE(KSDS) _MINRECLEN(+10) _MAXRECLEN(200)\n"
      "  _KEYLENGTH(+8) _KEYPOSITION(4294967295) _COLLSEQ(EBCDIC) _EXCLUSIVE(YES)\n"
      "DEFINE TRANSACTION(ABCD) GROUP(G1) PROGRAM(PROG1) TRANCLASS(DFHTCL00)\n"
      "DEFINE FILE() _COLLSEQ(ASCII) _EXCLUSIVE(NO)\n");
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_EQ(r->size(), 2u);
  const fct::Entry& f = r->at(0);
  EXPECT_EQ(f.name, "CUSTMAS");
  EXPECT_EQ(f.dsname, std::optional<std::string>("CUST.DAT"));
  // extension and tag take these same values even on a file with no DSNAME (see the default entry
  // built below).
  EXPECT_EQ(f.extension, "dat");
  EXPECT_EQ(f.tag, "Default");
  EXPECT_FALSE(f.basefile.has_value());
  EXPECT_EQ(f.filetype, std::optional<std::string>("KSDS"));
  EXPECT_EQ(f.min_reclen, std::optional<std::uint64_t>(10));
  EXPECT_EQ(f.max_reclen, std::optional<std::uint64_t>(200));
  EXPECT_EQ(f.keylength, 8u);
  // 4294967295 is accepted, while 4294967296 is rejected in the error cases: keyposition holds
  // 32-bit values.
  EXPECT_EQ(f.keyposition, 4294967295u);
  EXPECT_TRUE(f.ebcdic);
  EXPECT_TRUE(f.exclusive);

  // The expected state of a file with no attributes: default members, apart from the extension and
  // tag that the collector always fills in.
  fct::Entry empty;
  empty.extension = "dat";
  empty.tag = "Default";
  EXPECT_EQ(r->at(1), empty);
}

struct DsnameCase {
  const char* name;
  std::string attributes;
  std::optional<std::string> dsname;
  std::optional<std::string> basefile;
};
std::ostream& operator<<(std::ostream& os, const DsnameCase& c) { return os << c.name; }

class CsdDsname : public ::testing::TestWithParam<DsnameCase> {};

// Checks only the dsname/basefile split for a single file.
TEST_P(CsdDsname, AlternateIndexRule) {
  auto r = fct::load_csd("DEFINE FILE(F) " + GetParam().attributes);
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->at(0).dsname, GetParam().dsname);
  EXPECT_EQ(r->at(0).basefile, GetParam().basefile);
}

// In these cases, a DSNAME that starts with "AIX" and contains a dot moves into basefile and
// leaves dsname empty. "AIX" with no dot, "AI.X" and a later "AIX" segment stay as dsname. An
// explicit _BASEFILE takes basefile in either order, while a plain DSNAME stays alongside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsdDsname,
    ::testing::Values(DsnameCase{"Plain", "DSNAME(CUST.DAT)", "CUST.DAT", std::nullopt},
                      DsnameCase{"AixPath", "DSNAME(AIX.CUSTPATH)", std::nullopt, "AIX.CUSTPATH"},
                      DsnameCase{"AixPathThenBasefile", "DSNAME(AIX.CUSTPATH) _BASEFILE(CUSTMAS)", std::nullopt, "CUSTMAS"},
                      DsnameCase{"BasefileThenAixPath", "_BASEFILE(CUSTMAS) DSNAME(AIX.CUSTPATH)", std::nullopt, "CUSTMAS"},
                      DsnameCase{"AixWithoutDot", "DSNAME(AIXFILE)", "AIXFILE", std::nullopt},
                      DsnameCase{"AiDotX", "DSNAME(AI.X)", "AI.X", std::nullopt},
                      DsnameCase{"AixLastDotCounts", "DSNAME(AIXA.B.C)", std::nullopt, "AIXA.B.C"},
                      DsnameCase{"AixAfterQualifier", "DSNAME(X.AIX.C)", "X.AIX.C", std::nullopt},
                      DsnameCase{"BasefileWithPlainDsname", "DSNAME(A.B) _BASEFILE(BASE)", "A.B", "BASE"}),
    [](const auto& info) { return info.param.name; });

// Each collector reads the whole text, returns only its own kind, and keeps the order the blocks
// appear in.
TEST(CsdCollectors, EachKeepsItsKindInTextOrder) {
  const std::string text =
      "DEFINE FILE(F1) DSNAME(F1.DAT)\n"
      "DEFINE TRANSACTION(AAAA) GROUP(G) PROGRAM(PA) TRANCLASS(C)\n"
      "DEFINE FILE(F2) DSNAME(F2.DAT)\n"
      "DEFINE TRANSACTION(BBBB) GROUP(G) PROGRAM(PB) TRANCLASS(C)\n";
  auto files = fct::load_csd(text);
  auto transactions = pct::load_csd(text);
  ASSERT_TRUE(files.ok());
  ASSERT_TRUE(transactions.ok());
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ(files->at(0).name, "F1");
  EXPECT_EQ(files->at(1).name, "F2");
  ASSERT_EQ(transactions->size(), 2u);
  EXPECT_EQ(transactions->at(0).programName, "PA");
  EXPECT_EQ(transactions->at(1).programName, "PB");
}

// The collector returns only files, yet it still fails on the incomplete transaction after a valid
// file. Nothing collected before the failure is returned.
TEST(CsdCollectors, TransactionFaultFailsFileCollector) {
  auto r = fct::load_csd("DEFINE FILE(F1) DSNAME(F1.DAT)\nDEFINE TRANSACTION(ABCD) GROUP(G) PROGRAM(P)\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Missing TRANCLASS");
}

}  // namespace
