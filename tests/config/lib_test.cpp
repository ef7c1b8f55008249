// config.toml onto Config, relative_to and set_env.
#include "config/lib.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/config/test_util.hpp"

using namespace vantrell_config;
using vantrell_config::testing::TempDir;

namespace {

// The required keys with an empty CSD list; cases add or replace lines.
const std::string kRequired = R"(program_folders = ["prog"]
map_folder = "maps"
job = "JOB1"
)";
// It opens a table, so any key appended after it would belong to good_morning unless a new header
// follows; the cases therefore append it last.
const std::string kGoodMorning = R"(
[good_morning]
tranid = "GOOD"
prog = "GOODMORN"
)";

// Records a failure but keeps the case running with a default Config, so the following
// expectations report too.
Config read_ok(const std::string& toml) {
  auto r = Config::from_toml(toml);
  if (!r) ADD_FAILURE() << "unexpected error: " << r.error().full() << "\n" << toml;
  return r ? *r : Config{};
}

// ---------------------------------------------------------------------------
// Reading failures: the message starts with the expected sentence (the reader
// adds the key and the position behind it).

struct BadCase {
  const char* name;
  std::string toml;
  // Only the start of the message is checked; an empty string accepts any message.
  std::string expected_start;
};
// gtest prints a parameter with this operator when a case fails.
std::ostream& operator<<(std::ostream& os, const BadCase& c) { return os << c.name; }

class ConfigReadError : public ::testing::TestWithParam<BadCase> {};

TEST_P(ConfigReadError, FailsWithExpectedMessage) {
  const auto& c = GetParam();
  auto r = Config::from_toml(c.toml);
  ASSERT_FALSE(r.ok()) << c.toml;
  EXPECT_TRUE(r.error().message().starts_with(c.expected_start))
      << "got:      " << r.error().message() << "\nexpected: " << c.expected_start;
}

// Message expected when neither table-source form fits: no table keys, pct_files as a string with
// no csd_files, or a CSD list of numbers.
const std::string kTablesMessage = "data did not match any variant of untagged enum Tables";
const std::string kIdentMessage = "`name` should be a string of 4 characters";
const std::string kHandlerMessage = "`handler` should be either \"bdb\" or \"vsam\"";

// Each name becomes the test name. Missing fields are reported in declaration order, before any
// problem with the tables, while a bad value is reported over a missing field. When two values are
// bad, the one earlier in the file wins. Positional forms with too few elements fail with a length
// message. An empty expected start, used for truncated, garbage and non-UTF-8 input, requires only
// a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigReadError,
    ::testing::Values(
        BadCase{"NoTableKeys", kRequired + kGoodMorning, kTablesMessage},
        BadCase{"PctFilesAsStringNoCsd", kRequired + "pct_files = \"a.json\"\nfct_files = []\n" + kGoodMorning,
                kTablesMessage},
        BadCase{"CsdFilesOfNumbers", kRequired + "csd_files = [1]\n" + kGoodMorning, kTablesMessage},
        BadCase{"MissingMapFolderBeforeTables",
                "program_folders = []\njob = \"J\"\n" + kGoodMorning, "missing field `map_folder`"},
        BadCase{"MissingJob", "program_folders = []\nmap_folder = \"m\"\ncsd_files = []\n" + kGoodMorning,
                "missing field `job`"},
        BadCase{"MissingGoodMorning", kRequired + "csd_files = []\n", "missing field `good_morning`"},
        BadCase{"FirstMissingInDeclarationOrder", "csd_files = []\n", "missing field `program_folders`"},
        BadCase{"JobNumberMetBeforeMissingMapFolder",
                "program_folders = []\njob = 5\n" + kGoodMorning,
                "invalid type: integer `5`, expected a string for key `job` at line 2"},
        // Two bad values: the one standing first in the file is reported.
        BadCase{"FirstBadKeyInFileOrderJob", "job = 5\nmap_folder = 7\n", "invalid type: integer `5`"},
        BadCase{"FirstBadKeyInFileOrderMap", "map_folder = 7\njob = 5\n", "invalid type: integer `7`"},
        BadCase{"TableKeysInFileOrder", kRequired + "csd_files = []\n[database]\nport = \"x\"\nserver = 1\n",
                "invalid type: string \"x\", expected u16 for key `database.port`"},
        BadCase{"TranidThreeLetters", kRequired + "csd_files = []\ngood_morning = { tranid = \"ABC\", prog = \"P\" }\n",
                kIdentMessage + " for key `good_morning.tranid`"},
        BadCase{"TranidFiveLetters", kRequired + "csd_files = []\ngood_morning = { tranid = \"ABCDE\", prog = \"P\" }\n",
                kIdentMessage},
        BadCase{"TranidNotText", kRequired + "csd_files = []\ngood_morning = { tranid = 1234, prog = \"P\" }\n",
                "invalid type: integer `1234`, expected a string"},
        BadCase{"TranidInPositionalForm", kRequired + "csd_files = []\ngood_morning = [\"AB\", \"P\"]\n",
                kIdentMessage + " for key `good_morning[0]`"},
        BadCase{"HandlerCapitals", kRequired + "csd_files = []\nfiles = { handler = \"BDB\" }\n" + kGoodMorning,
                kHandlerMessage},
        BadCase{"HandlerOtherWord", kRequired + "csd_files = []\nfiles = { handler = \"isam\" }\n" + kGoodMorning,
                kHandlerMessage + " for key `files.handler`"},
        BadCase{"HandlerNotText", kRequired + "csd_files = []\nfiles = { handler = true }\n" + kGoodMorning,
                "invalid type: boolean `true`, expected a string"},
        BadCase{"FilesWithoutHandler", kRequired + "csd_files = []\nfiles = { data_path = \"d\" }\n" + kGoodMorning,
                "missing field `handler` for key `files`"},
        BadCase{"GoodMorningWithoutProg", kRequired + "csd_files = []\ngood_morning = { tranid = \"GOOD\" }\n",
                "missing field `prog`"},
        BadCase{"PortTooLarge",
                kRequired + "csd_files = []\ndatabase = { server = \"h\", port = 65536, user = \"u\", password = \"p\", db_name = \"d\" }\n" + kGoodMorning,
                "invalid value: integer `65536`, expected u16"},
        BadCase{"PortNegative",
                kRequired + "csd_files = []\ndatabase = { server = \"h\", port = -1, user = \"u\", password = \"p\", db_name = \"d\" }\n" + kGoodMorning,
                "invalid value: integer `-1`, expected u16"},
        BadCase{"PortFloat",
                kRequired + "csd_files = []\ndatabase = { server = \"h\", port = 1.5, user = \"u\", password = \"p\", db_name = \"d\" }\n" + kGoodMorning,
                "invalid type: floating point `1.5`, expected u16"},
        BadCase{"DatabaseMissingPassword",
                kRequired + "csd_files = []\ndatabase = { server = \"h\", port = 5432, user = \"u\", db_name = \"d\" }\n" + kGoodMorning,
                "missing field `password` for key `database`"},
        BadCase{"GoodMorningArrayOfOne", kRequired + "csd_files = []\ngood_morning = [\"GOOD\"]\n",
                "invalid length 1, expected struct GoodMorning with 2 elements"},
        BadCase{"GoodMorningEmptyArray", kRequired + "csd_files = []\ngood_morning = []\n",
                "invalid length 0, expected struct GoodMorning with 2 elements"},
        BadCase{"FilesArrayOfOne", kRequired + "csd_files = []\nfiles = [\"d\"]\n" + kGoodMorning,
                "invalid length 1, expected struct FileConfig with 2 elements"},
        BadCase{"DatabaseArrayOfFour", kRequired + "csd_files = []\ndatabase = [\"h\", 1, \"u\", \"p\"]\n" + kGoodMorning,
                "invalid length 4, expected struct DatabaseConfig with 5 elements"},
        BadCase{"GoodMorningString", kRequired + "csd_files = []\ngood_morning = \"GOOD\"\n",
                "invalid type: string \"GOOD\", expected struct GoodMorning"},
        BadCase{"FilesNumber", kRequired + "csd_files = []\nfiles = 5\n" + kGoodMorning,
                "invalid type: integer `5`, expected struct FileConfig"},
        BadCase{"DatabaseBoolean", kRequired + "csd_files = []\ndatabase = true\n" + kGoodMorning,
                "invalid type: boolean `true`, expected struct DatabaseConfig"},
        BadCase{"ProgramFoldersString", "program_folders = \"p\"\n", "invalid type: string \"p\", expected a sequence"},
        BadCase{"ProgramFoldersOfNumbers", "program_folders = [\"a\", 2]\n",
                "invalid type: integer `2`, expected a string for key `program_folders[1]`"},
        BadCase{"ApplidTable", kRequired + "csd_files = []\n[applid]\nx = 1\n" + kGoodMorning,
                "invalid type: map, expected a string for key `applid`"},
        BadCase{"DuplicateKey", kRequired + "job = \"again\"\ncsd_files = []\n" + kGoodMorning, "Error while parsing key-value pair: cannot redefine existing string 'job'"},
        BadCase{"Truncated", kRequired + "csd_files = [\"a\",\n", ""},
        BadCase{"Garbage", "\x01\x02 = = ]]", ""},
        BadCase{"NotUtf8", kRequired + "applid = \"\xff\xfe\"\n", ""}),
    [](const auto& info) { return info.param.name; });

// Syntax errors carry a position.
TEST(ConfigRead, SyntaxErrorGivesLineAndColumn) {
  // Only a syntax error is checked here, for the position text that the reader appends.
  auto r = Config::from_toml(kRequired + "csd_files = [\"a\",\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find(" at line "), std::string::npos) << r.error().message();
}

// ---------------------------------------------------------------------------
// Successful readings.

TEST(ConfigRead, RequiredKeysAndEmptyCsdList) {
  // The smallest accepted file: the CSD form with an empty list, and files, database and applid
  // left absent.
  const Config c = read_ok(kRequired + "csd_files = []\n" + kGoodMorning);
  ASSERT_NE(c.table_sources.csd(), nullptr);
  EXPECT_TRUE(c.table_sources.csd()->csd_files.empty());
  EXPECT_EQ(c.program_folders, std::vector<std::string>{"prog"});
  EXPECT_EQ(c.map_folder, "maps");
  EXPECT_EQ(c.job, "JOB1");
  EXPECT_EQ(ident_view(c.good_morning.tranid), "GOOD");
  EXPECT_EQ(c.good_morning.prog, "GOODMORN");
  EXPECT_FALSE(c.files.has_value());
  EXPECT_FALSE(c.database.has_value());
  EXPECT_FALSE(c.applid.has_value());
}

// With both pct_files and fct_files present, the JSON form is chosen even though csd_files is also
// given.
TEST(ConfigRead, JsonFormWinsOverCsd) {
  const Config c =
      read_ok(kRequired + "csd_files = [\"x.csd\"]\npct_files = [\"p1.json\", \"p2.json\"]\nfct_files = [\"f.json\"]\n" +
              kGoodMorning);
  ASSERT_NE(c.table_sources.json(), nullptr);
  EXPECT_EQ(c.table_sources.json()->pct_files,
            (std::vector<std::filesystem::path>{"p1.json", "p2.json"}));
  EXPECT_EQ(c.table_sources.json()->fct_files, (std::vector<std::filesystem::path>{"f.json"}));
}

TEST(ConfigRead, IncompleteJsonFormFallsBackToCsd) {
  // pct_files without fct_files does not complete the JSON form, so csd_files is used and
  // pct_files is dropped.
  const Config c = read_ok(kRequired + "pct_files = [\"p.json\"]\ncsd_files = [\"a.csd\", \"b.csd\"]\n" + kGoodMorning);
  ASSERT_NE(c.table_sources.csd(), nullptr);
  EXPECT_EQ(c.table_sources.csd()->csd_files, (std::vector<std::filesystem::path>{"a.csd", "b.csd"}));
}

TEST(ConfigRead, FullConfiguration) {
  // Unknown keys are ignored both at top level and inside tables, and port 65535, the largest u16,
  // is accepted.
  const Config c = read_ok(R"(
program_folders = ["a", "b"]
map_folder = "maps"
job = "NIGHTLY"
applid = "APPL1"
pct_files = ["pct.json"]
fct_files = []
unknown_top = { whatever = 1 }

[good_morning]
tranid = "MENU"
prog = "MENUPROG"
comment = "ignored"

[files]
data_path = "data/"
handler = "vsam"
extra = 1

[database]
server = "db.example"
port = 65535
user = "app"
password = "secret"
db_name = "bank"
)");
  ASSERT_TRUE(c.files.has_value());
  EXPECT_EQ(c.files->data_path, std::optional<std::string>("data/"));
  EXPECT_EQ(c.files->handler, std::optional<FileHandlerType>(FileHandlerType::Vsam));
  ASSERT_TRUE(c.database.has_value());
  EXPECT_EQ(c.database->server, "db.example");
  EXPECT_EQ(c.database->port, 65535);
  EXPECT_EQ(c.database->user, "app");
  EXPECT_EQ(c.database->password, "secret");
  EXPECT_EQ(c.database->db_name, "bank");
  EXPECT_EQ(c.applid, std::optional<std::string>("APPL1"));
  EXPECT_EQ(ident_view(c.good_morning.tranid), "MENU");
}

struct HandlerCase {
  const char* value;
  std::optional<FileHandlerType> expected;
};
std::ostream& operator<<(std::ostream& os, const HandlerCase& c) { return os << '"' << c.value << '"'; }

class HandlerValues : public ::testing::TestWithParam<HandlerCase> {};

// data_path is left out on purpose, so it must stay absent.
TEST_P(HandlerValues, MapToHandlerType) {
  const Config c = read_ok(kRequired + "csd_files = []\nfiles = { handler = \"" + GetParam().value + "\" }\n" +
                           kGoodMorning);
  ASSERT_TRUE(c.files.has_value());
  EXPECT_EQ(c.files->handler, GetParam().expected);
  EXPECT_FALSE(c.files->data_path.has_value());
}

// An empty handler string reads as no handler rather than an error, while "BDB" or "isam" fail.
INSTANTIATE_TEST_SUITE_P(Cases, HandlerValues,
                         ::testing::Values(HandlerCase{"bdb", FileHandlerType::Bdb},
                                           HandlerCase{"vsam", FileHandlerType::Vsam},
                                           HandlerCase{"", std::nullopt}));

// Transaction ids are counted in UTF-8 bytes, not characters.
TEST(ConfigRead, TranidCountsBytes) {
  // Each id is four bytes: "\xc3\xa9" is two bytes, so two of them, or 'A', one of them and 'B',
  // make four. The literal is split because "\xa9B" would be read as one longer hex escape.
  for (const std::string id : {"ABCD", "\xc3\xa9\xc3\xa9", "A\xc3\xa9" "B"}) {
    const Config c = read_ok(kRequired + "csd_files = []\ngood_morning = { tranid = \"" + id + "\", prog = \"P\" }\n");
    EXPECT_EQ(ident_view(c.good_morning.tranid), id);
  }
}

TEST(ConfigRead, PositionalForms) {
  // Positional forms ignore elements beyond the ones they need, here the third of good_morning and
  // the sixth of database; fewer elements fail with a length message.
  const Config c = read_ok(kRequired +
                           "csd_files = []\n"
                           "good_morning = [\"GOOD\", \"PROG\", { not = \"read\" }]\n"
                           "files = [\"data\", \"bdb\"]\n"
                           "database = [\"h\", 5432, \"u\", \"p\", \"d\", \"extra\"]\n");
  EXPECT_EQ(ident_view(c.good_morning.tranid), "GOOD");
  EXPECT_EQ(c.good_morning.prog, "PROG");
  ASSERT_TRUE(c.files.has_value());
  EXPECT_EQ(c.files->data_path, std::optional<std::string>("data"));
  EXPECT_EQ(c.files->handler, std::optional<FileHandlerType>(FileHandlerType::Bdb));
  ASSERT_TRUE(c.database.has_value());
  EXPECT_EQ(c.database->port, 5432);
  EXPECT_EQ(c.database->db_name, "d");
}

// A misspelt table name is just an unknown key and is ignored, so database stays absent.
TEST(ConfigRead, MisspeltTableCountsAsAbsent) {
  const Config c = read_ok(kRequired + "csd_files = []\n" + kGoodMorning +
                           "[databse]\nserver = \"h\"\n");
  EXPECT_FALSE(c.database.has_value());
}

// ---------------------------------------------------------------------------
// Joining and relative_to.

struct JoinCase {
  const char* base;
  const char* entry;
  const char* expected;
};
std::ostream& operator<<(std::ostream& os, const JoinCase& c) {
  return os << '"' << c.base << "\" + \"" << c.entry << '"';
}

class JoinPath : public ::testing::TestWithParam<JoinCase> {};

// An absolute entry replaces the base, and a trailing slash in either part is kept but not
// doubled. An empty entry yields the base with a slash, an empty base yields the entry unchanged,
// and "." and ".." are not resolved.
TEST_P(JoinPath, FollowsJoiningRule) {
  EXPECT_EQ(join_path(GetParam().base, GetParam().entry), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, JoinPath,
                         ::testing::Values(JoinCase{"/cfg", "prog", "/cfg/prog"},
                                           JoinCase{"/cfg", "/abs/prog", "/abs/prog"},
                                           JoinCase{"/cfg", "data/", "/cfg/data/"},
                                           JoinCase{"/cfg/", "prog", "/cfg/prog"},
                                           JoinCase{"/cfg", "", "/cfg/"},
                                           JoinCase{"/cfg/", "", "/cfg/"},
                                           JoinCase{"", "prog", "prog"},
                                           JoinCase{"", "", ""},
                                           JoinCase{"/cfg", "../x/./y", "/cfg/../x/./y"},
                                           JoinCase{"rel", "prog", "rel/prog"}));

// Holds an empty program folder, absolute entries, and fields that relative_to must leave alone.
Config sample_for_paths() {
  return read_ok(R"(
program_folders = ["prog", "/abs/prog", ""]
map_folder = "maps"
job = "J"
pct_files = ["pct.json", "/etc/pct.json"]
fct_files = ["fct.json"]
good_morning = ["GOOD", "P"]
files = { data_path = "data/", handler = "bdb" }
database = ["h", 1, "u", "p", "d"]
applid = "A"
)");
}

// Both bases give the same result. The empty folder becomes "/cfg/", absolute entries stay as they
// are, and non-path fields keep their values.
TEST(RelativeTo, DirectoryBase) {
  for (const char* base : {"/cfg", "/cfg/"}) {
    Config c = sample_for_paths();
    const Config before = c;
    ASSERT_TRUE(c.relative_to(base).ok());
    EXPECT_EQ(c.program_folders, (std::vector<std::string>{"/cfg/prog", "/abs/prog", "/cfg/"}));
    EXPECT_EQ(c.map_folder, "/cfg/maps");
    EXPECT_EQ(c.files->data_path, std::optional<std::string>("/cfg/data/"));
    EXPECT_EQ(c.files->handler, before.files->handler);
    EXPECT_EQ(c.table_sources.json()->pct_files,
              (std::vector<std::filesystem::path>{"/cfg/pct.json", "/etc/pct.json"}));
    EXPECT_EQ(c.table_sources.json()->fct_files, (std::vector<std::filesystem::path>{"/cfg/fct.json"}));
    EXPECT_EQ(c.good_morning, before.good_morning);
    EXPECT_EQ(c.job, before.job);
    EXPECT_EQ(c.database, before.database);
    EXPECT_EQ(c.applid, before.applid);
  }
}

TEST(RelativeTo, CsdFormAndFilesWithoutDataPath) {
  // An empty handler gives a files table without data_path, which must stay absent after joining.
  Config c = read_ok(kRequired + "csd_files = [\"a.csd\"]\nfiles = { handler = \"\" }\n" + kGoodMorning);
  ASSERT_TRUE(c.relative_to("/r").ok());
  EXPECT_EQ(c.table_sources.csd()->csd_files, std::vector<std::filesystem::path>{"/r/a.csd"});
  EXPECT_FALSE(c.files->data_path.has_value());
}

// A base naming an existing file is replaced by its directory, so entries join to dir rather than
// to dir/config.toml.
TEST(RelativeTo, ExistingFileBaseUsesItsDirectory) {
  TempDir dir;
  const auto file = dir.write("config.toml", "x");
  Config c = sample_for_paths();
  ASSERT_TRUE(c.relative_to(file).ok());
  EXPECT_EQ(c.map_folder, dir.str() + "/maps");
  EXPECT_EQ(c.files->data_path, std::optional<std::string>(dir.str() + "/data/"));
}

// A bare file name has an empty directory, and joining to an empty base returns each entry
// unchanged, so the whole Config must compare equal.
TEST(RelativeTo, BareFileNameInWorkingDirectoryLeavesEntries) {
  TempDir dir;
  dir.write("config.toml", "x");
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  Config c = sample_for_paths();
  const Config before = c;
  const bool ok = c.relative_to("config.toml").ok();
  // The working directory is restored before the assertion, so a failure cannot leave later tests
  // in the temporary directory.
  std::filesystem::current_path(old_cwd);
  ASSERT_TRUE(ok);
  EXPECT_EQ(c, before);
}

// A base that is not UTF-8 fails before any field changes, so no entry is left half-joined.
TEST(RelativeTo, NonUtf8BaseFailsAndLeavesConfig) {
  Config c = sample_for_paths();
  const Config before = c;
  auto r = c.relative_to("/cfg\xff");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_EQ(c, before);
}

// ---------------------------------------------------------------------------
// set_env

struct EnvCase {
  const char* name;
  std::vector<std::string> folders;
  // An empty optional means the variable is unset before set_env runs.
  std::optional<std::string> old_value;
  std::string expected;
};
std::ostream& operator<<(std::ostream& os, const EnvCase& c) { return os << c.name; }

class SetEnv : public ::testing::TestWithParam<EnvCase> {};

// set_env joins the folders with ':' and puts them before the old value. With no folders and an
// old value, ":/x" remains. An empty old value leaves a trailing ':'. An unset or non-UTF-8 old
// value adds nothing.
TEST_P(SetEnv, PrependsProgramFolders) {
  const auto& p = GetParam();
  if (p.old_value)
    ::setenv("COB_LIBRARY_PATH", p.old_value->c_str(), 1);
  else
    ::unsetenv("COB_LIBRARY_PATH");
  Config c;
  c.program_folders = p.folders;
  c.set_env();
  const char* now = std::getenv("COB_LIBRARY_PATH");
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(std::string(now), p.expected);
  ::unsetenv("COB_LIBRARY_PATH");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetEnv,
    ::testing::Values(EnvCase{"Unset", {"/a", "/b"}, std::nullopt, "/a:/b"},
                      EnvCase{"SetToX", {"/a", "/b"}, "/x", "/a:/b:/x"},
                      EnvCase{"SetToEmpty", {"/a", "/b"}, "", "/a:/b:"},
                      EnvCase{"NoFolders", {}, "/x", ":/x"},
                      EnvCase{"NoFoldersUnset", {}, std::nullopt, ""},
                      EnvCase{"OldNotUtf8Dropped", {"/a"}, "/x\xff", "/a"}),
    [](const auto& info) { return info.param.name; });

// set_env does not check what is already there: a second call prepends "/a" again, giving
// "/a:/a:/x".
TEST(SetEnvTwice, PrependsAgain) {
  ::setenv("COB_LIBRARY_PATH", "/x", 1);
  Config c;
  c.program_folders = {"/a"};
  c.set_env();
  c.set_env();
  EXPECT_STREQ(std::getenv("COB_LIBRARY_PATH"), "/a:/a:/x");
  ::unsetenv("COB_LIBRARY_PATH");
}

// ---------------------------------------------------------------------------
// load_tables reads the files the configuration names.

TEST(LoadTables, JsonFormConcatenatesFilesInOrder) {
  TempDir dir;
  dir.write("p1.json", R"({"PCT_Entries": [{"name": "AAAA", "group": "G", "programName": "PA", "tranClass": "C"}]})");
  dir.write("p2.json", R"({"PCT_Entries": [["BBBB", "G", "PB", "C"]]})");
  dir.write("f.json", R"({"FCT_Entries": [{"name": "CUST", "dsname": "CUST.DAT"}]})");
  Config c = read_ok(kRequired + "pct_files = [\"p1.json\", \"p2.json\"]\nfct_files = [\"f.json\"]\n" + kGoodMorning);
  // Joining to the temporary directory lets load_tables find the files regardless of the working
  // directory.
  ASSERT_TRUE(c.relative_to(dir.path()).ok());
  auto t = c.load_tables();
  ASSERT_TRUE(t.ok()) << t.error().full();
  // Entries from both JSON files are concatenated in file order, and object and positional entries
  // read alike.
  ASSERT_EQ(t->pct.size(), 2u);
  EXPECT_EQ(ident_view(t->pct[0].name), "AAAA");
  EXPECT_EQ(ident_view(t->pct[1].name), "BBBB");
  ASSERT_EQ(t->fct.size(), 1u);
  EXPECT_EQ(t->fct[0].dsname, std::optional<std::string>("CUST.DAT"));
}

// Transactions are gathered across CSD files in order, while FILE definitions go to the file
// table.
TEST(LoadTables, CsdFormReadsTransactionsAndFiles) {
  TempDir dir;
  dir.write("a.csd", "DEFINE TRANSACTION(AAAA) GROUP(G) PROGRAM(PA) TRANCLASS(C)\n");
  dir.write("b.csd", "DEFINE FILE(CUST) DSNAME(CUST.DAT)\nDEFINE TRANSACTION(BBBB) GROUP(G) PROGRAM(PB) TRANCLASS(C)\n");
  Config c = read_ok(kRequired + "csd_files = [\"a.csd\", \"b.csd\"]\n" + kGoodMorning);
  ASSERT_TRUE(c.relative_to(dir.path()).ok());
  auto t = c.load_tables();
  ASSERT_TRUE(t.ok()) << t.error().full();
  ASSERT_EQ(t->pct.size(), 2u);
  EXPECT_EQ(t->pct[1].programName, "PB");
  ASSERT_EQ(t->fct.size(), 1u);
  EXPECT_EQ(t->fct[0].name, "CUST");
}

TEST(LoadTables, FailingFileIsNamedWithItsCause) {
  TempDir dir;
  // "AAA" is three bytes, so a.csd fails to load.
  dir.write("a.csd", "DEFINE TRANSACTION(AAA) GROUP(G) PROGRAM(PA) TRANCLASS(C)\n");
  Config c = read_ok(kRequired + "csd_files = [\"a.csd\", \"missing.csd\"]\n" + kGoodMorning);
  ASSERT_TRUE(c.relative_to(dir.path()).ok());
  // The error message names the failing file and carries the loader's own message as its single
  // cause.
  auto t = c.load_tables();
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().message().find("a.csd"), std::string::npos);
  ASSERT_EQ(t.error().causes().size(), 1u);
  EXPECT_EQ(t.error().causes()[0], "TRANSACTION value should be four ASCII bytes, found AAA");

  // A JSON file that does not exist gives the OS message as the cause.
  Config m = read_ok(kRequired + "pct_files = [\"nope.json\"]\nfct_files = []\n" + kGoodMorning);
  ASSERT_TRUE(m.relative_to(dir.path()).ok());
  auto t2 = m.load_tables();
  ASSERT_FALSE(t2.ok());
  EXPECT_EQ(t2.error().causes().at(0), "No such file or directory (os error 2)");
}

}  // namespace
