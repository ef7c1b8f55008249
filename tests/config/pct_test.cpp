// PCT and FCT files in JSON.
#include "config/pct.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/config/test_util.hpp"

using namespace vantrell_config;
using vantrell_config::testing::LogCapture;
using vantrell_config::testing::TempDir;

namespace {

// One well-formed entry in object form. Other cases build on it, with a bad entry after it or with
// the document cut off after it.
const std::string kEntry = R"({"name": "ABCD", "group": "G1", "programName": "PROG1", "tranClass": "DFHTCL00"})";

// One malformed PCT document. `name` becomes the gtest instance name through the generator lambda
// at the end of the suite. `expected_start` is only a prefix of the error message, so any trailing
// detail after it is not checked.
struct PctBadCase {
  const char* name;
  std::string json;
  std::string expected_start;
};
// gtest prints a parameter through this when a case fails, so it shows the case name rather than
// the raw struct.
std::ostream& operator<<(std::ostream& os, const PctBadCase& c) { return os << c.name; }

class PctReadError : public ::testing::TestWithParam<PctBadCase> {};

// Each case is written to a real file and read with pct::load, so file reading and parsing are
// tested together. The ASSERT stops the test before error() is read from a result that parsed.
TEST_P(PctReadError, FailsWithExpectedMessage) {
  TempDir dir;
  const auto file = dir.write("pct.json", GetParam().json);
  auto r = pct::load(file);
  ASSERT_FALSE(r.ok()) << GetParam().json;
  EXPECT_TRUE(r.error().message().starts_with(GetParam().expected_start))
      << "got:      " << r.error().message() << "\nexpected: " << GetParam().expected_start;
}

// Shared prefix of the name-length errors. It is produced by "ABC", "ABCDE", "AB" in array form
// and "X" in a second entry.
const std::string kIdent = "`name` should be a string of 4 characters";

// The cases run from the outer shape inward: top-level object, then the `PCT_Entries` type, then
// field types and missing fields, then array-form length. JSON-level failures are last and are
// only checked for the "parse error" prefix. MissingNameReportedFirst lacks three fields but
// expects `name` to be reported. SecondDocument shows that text after a complete object is
// rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, PctReadError,
    ::testing::Values(
        PctBadCase{"EmptyObject", "{}", "Could not find the `PCT_Entries` array"},
        PctBadCase{"WrongCaseKey", R"({"pct_entries": []})", "Could not find the `PCT_Entries` array"},
        PctBadCase{"TopLevelArray", "[]", "Could not find the top level object"},
        PctBadCase{"TopLevelString", "\"x\"", "Could not find the top level object"},
        PctBadCase{"EntriesNull", R"({"PCT_Entries": null})", "invalid type: null, expected a sequence"},
        PctBadCase{"EntriesObject", R"({"PCT_Entries": {}})", "invalid type: map, expected a sequence"},
        PctBadCase{"NameThree", R"({"PCT_Entries": [{"name": "ABC", "group": "G", "programName": "P", "tranClass": "C"}]})",
                   kIdent + " for key `PCT_Entries[0].name`"},
        PctBadCase{"NameFive", R"({"PCT_Entries": [{"name": "ABCDE", "group": "G", "programName": "P", "tranClass": "C"}]})",
                   kIdent},
        PctBadCase{"NameNumber", R"({"PCT_Entries": [{"name": 1234, "group": "G", "programName": "P", "tranClass": "C"}]})",
                   "invalid type: integer `1234`, expected a string"},
        PctBadCase{"GroupNull", R"({"PCT_Entries": [{"name": "ABCD", "group": null, "programName": "P", "tranClass": "C"}]})",
                   "invalid type: null, expected a string for key `PCT_Entries[0].group`"},
        PctBadCase{"MissingTranClass", R"({"PCT_Entries": [{"name": "ABCD", "group": "G", "programName": "P"}]})",
                   "missing field `tranClass`"},
        PctBadCase{"MissingNameReportedFirst", R"({"PCT_Entries": [{"group": "G"}]})", "missing field `name`"},
        PctBadCase{"ArrayOfThree", R"({"PCT_Entries": [["ABCD", "G", "P"]]})",
                   "invalid length 3, expected struct Entry with 4 elements"},
        PctBadCase{"ArrayOfFive", R"({"PCT_Entries": [["ABCD", "G", "P", "C", "X"]]})",
                   "invalid length 5, expected fewer elements in array"},
        PctBadCase{"ArrayBadIdent", R"({"PCT_Entries": [["AB", "G", "P", "C"]]})", kIdent},
        PctBadCase{"EntryNumber", R"({"PCT_Entries": [5]})", "invalid type: integer `5`, expected struct Entry"},
        PctBadCase{"SecondEntryFails", "{\"PCT_Entries\": [" + kEntry + ", {\"name\": \"X\"}]}",
                   kIdent + " for key `PCT_Entries[1].name`"},
        PctBadCase{"SecondDocument", "{\"PCT_Entries\": []} {}", "parse error"},
        PctBadCase{"EmptyFile", "", "parse error"},
        PctBadCase{"Truncated", "{\"PCT_Entries\": [" + kEntry, "parse error"},
        PctBadCase{"NotUtf8", "{\"PCT_Entries\": [\"\xff\"]}", "parse error"}),
    [](const auto& info) { return info.param.name; });

TEST(PctLoad, SyntaxErrorGivesLineAndColumn) {
  auto r = pct::parse("{\n  \"PCT_Entries\": [,]\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("line 2, column"), std::string::npos) << r.error().message();
}

// Entries may be objects with keys in any order or 4-element arrays (name, group, programName,
// tranClass). Unknown keys are ignored at the top level and inside entries. The second name is two
// escaped characters whose UTF-8 form is four bytes, and it is accepted. "ABC" fails with kIdent,
// so the 4 is counted in bytes.
TEST(PctLoad, ObjectAndArrayFormsInFileOrder) {
  TempDir dir;
  const auto file = dir.write("pct.json", R"({
    "comment": "other top-level keys are ignored",
    "PCT_Entries": [
      {"tranClass": "DFHTCL00", "programName": "PROG1", "note": "extra", "group": "G1", "name": "ABCD"},
      ["\u00e9\u00e9", "G2", "PROG2", "C2"],
      {"name": "ABCD", "group": "G3", "programName": "PROG3", "tranClass": "C3"}
    ]
  }
  )");
  auto r = pct::load(file);
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_EQ(r->size(), 3u);
  // `name` is compared as four separate characters, not as a string.
  EXPECT_EQ((*r)[0], (pct::Entry{{'A', 'B', 'C', 'D'}, "G1", "PROG1", "DFHTCL00"}));
  EXPECT_EQ(ident_view((*r)[1].name), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ((*r)[1].programName, "PROG2");
  // Same TRANSID twice: both kept in order.
  EXPECT_EQ((*r)[2].programName, "PROG3");
}

// An empty array parses to an empty list, not an error. A repeated key inside an entry keeps its
// last value, so "NEW" replaces "OLD".
TEST(PctLoad, EmptyArrayAndDuplicateKey) {
  auto empty = pct::parse(R"({"PCT_Entries": []})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto dup = pct::parse(
      R"({"PCT_Entries": [{"name": "ABCD", "group": "G", "programName": "OLD", "programName": "NEW", "tranClass": "C"}]})");
  ASSERT_TRUE(dup.ok()) << dup.error().full();
  EXPECT_EQ(dup->at(0).programName, "NEW");
}

// The capture level is Info so that the "Trying to read" record is kept. The file name holds a
// double quote, so the logged path must be quoted with that quote escaped: no"such.json appears as
// no\"such.json.
TEST(PctLoad, MissingFileGivesOsErrorAndLogsPath) {
  LogCapture log(vantrell::log::Level::Info);
  TempDir dir;
  const auto path = dir.path() / "no\"such.json";
  auto r = pct::load(path);
  ASSERT_FALSE(r.ok());
  // The message is the OS error text with its code (2), not a parse error.
  EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
  std::string expected = "Trying to read PCT from \"" + dir.str() + "/no\\\"such.json\"";
  EXPECT_TRUE(log.has("vantrell_config::pct", expected)) << expected;
}

// Opening a directory fails at the OS level with code 21 and never reaches the parser.
TEST(PctLoad, DirectoryIsAnError) {
  TempDir dir;
  auto r = pct::load(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Is a directory (os error 21)");
}

// 100000 nested brackets must give an error result rather than crash. Only the failure is checked,
// not its message.
TEST(PctLoad, DeeplyNestedDocumentIsAnErrorNotACrash) {
  const std::string deep = "{\"PCT_Entries\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = pct::parse(deep);
  ASSERT_FALSE(r.ok());
}

// ---------------------------------------------------------------------------
// FCT JSON

TEST(FctLoad, FullEntryAndDefaults) {
  // The first entry sets every field plus an ignored "comment" key. The second entry sets only
  // name and basefile, so it shows the defaults.
  auto r = fct::parse(R"({"FCT_Entries": [
    {"name": "CUST", "dsname": "CUST.DAT", "extension": "idx", "tag": "T", "basefile": null,
     "filetype": "KSDS", "min_reclen": 10, "max_reclen": 200, "keylength": 8, "keyposition": 1,
     "ebcdic": true, "exclusive": true, "comment": "ignored"},
    {"name": "CUSTALT", "basefile": "CUST"}
  ]})");
  ASSERT_TRUE(r.ok()) << r.error().full();
  ASSERT_EQ(r->size(), 2u);
  const fct::Entry& full = (*r)[0];
  EXPECT_EQ(full.name, "CUST");
  EXPECT_EQ(full.dsname, std::optional<std::string>("CUST.DAT"));
  EXPECT_EQ(full.extension, "idx");
  EXPECT_EQ(full.tag, "T");
  // An explicit null for basefile gives an empty optional.
  EXPECT_FALSE(full.basefile.has_value());
  EXPECT_EQ(full.filetype, std::optional<std::string>("KSDS"));
  EXPECT_EQ(full.min_reclen, std::optional<std::uint64_t>(10));
  EXPECT_EQ(full.max_reclen, std::optional<std::uint64_t>(200));
  EXPECT_EQ(full.keylength, 8u);
  EXPECT_EQ(full.keyposition, 1u);
  EXPECT_TRUE(full.ebcdic);
  EXPECT_TRUE(full.exclusive);

  // A default-constructed Entry with the two given fields and the defaults "dat" and "Default".
  // The whole-entry comparison therefore requires every field not in the JSON to equal its
  // default-constructed value.
  fct::Entry defaults;
  defaults.name = "CUSTALT";
  defaults.basefile = "CUST";
  defaults.extension = "dat";
  defaults.tag = "Default";
  EXPECT_EQ((*r)[1], defaults);
}

// Same shape as PctBadCase, but the cases are parsed from strings with fct::parse and no file is
// written.
struct FctBadCase {
  const char* name;
  std::string json;
  std::string expected_start;
};
std::ostream& operator<<(std::ostream& os, const FctBadCase& c) { return os << c.name; }

class FctReadError : public ::testing::TestWithParam<FctBadCase> {};

TEST_P(FctReadError, FailsWithExpectedMessage) {
  auto r = fct::parse(GetParam().json);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with(GetParam().expected_start))
      << "got:      " << r.error().message() << "\nexpected: " << GetParam().expected_start;
}

// A PCT key does not satisfy the FCT reader. Array-form entries are rejected for FCT, unlike PCT.
// keyposition 4294967296 is 2^32, one past the u32 range. A length must be a non-negative integer:
// -1 and 1.5 both fail. Flags must be JSON booleans.
INSTANTIATE_TEST_SUITE_P(
    Cases, FctReadError,
    ::testing::Values(
        FctBadCase{"EmptyObject", "{}", "Could not find the `FCT_Entries` array"},
        FctBadCase{"PctArrayInFctFile", R"({"PCT_Entries": []})", "Could not find the `FCT_Entries` array"},
        FctBadCase{"TopLevelArray", "[1]", "Could not find the top level object"},
        FctBadCase{"EntriesString", R"({"FCT_Entries": "x"})", "invalid type: string \"x\", expected a sequence"},
        FctBadCase{"MissingName", R"({"FCT_Entries": [{"dsname": "X"}]})", "missing field `name`"},
        FctBadCase{"EntryArray", R"({"FCT_Entries": [["CUST"]]})", "invalid type: sequence, expected struct Entry"},
        FctBadCase{"KeyPositionTooLarge", R"({"FCT_Entries": [{"name": "C", "keyposition": 4294967296}]})",
                   "invalid value: integer `4294967296`, expected u32 for key `FCT_Entries[0].keyposition`"},
        FctBadCase{"NegativeLength", R"({"FCT_Entries": [{"name": "C", "max_reclen": -1}]})",
                   "invalid value: integer `-1`, expected u64"},
        FctBadCase{"FloatLength", R"({"FCT_Entries": [{"name": "C", "keylength": 1.5}]})",
                   "invalid type: floating point `1.5`, expected u64"},
        FctBadCase{"StringFlag", R"({"FCT_Entries": [{"name": "C", "ebcdic": "yes"}]})",
                   "invalid type: string \"yes\", expected a boolean"},
        FctBadCase{"NullName", R"({"FCT_Entries": [{"name": null}]})", "invalid type: null, expected a string"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
