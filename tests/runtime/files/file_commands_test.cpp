// The file commands on real indexed files: reads by key, generic reads,
// browsing both ways, writes, rewrites and deletes, alternate indexes over a
// base file with duplicate keys, late creation of a data file, the data-path
// rules, file names with trailing blanks, and what an independent COBOL
// program finds in the file after the process that wrote it has ended.
#include <signal.h>

#include "runtime/file_control/fileio.hpp"
#include "tests/runtime/files/file_fixture.hpp"

namespace vantrell::files_test {
namespace {

using log::Level;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using vantrell::testing::LogCapture;

std::string dump_of(const std::string& record) { return record + "<end>\n"; }

TEST_F(FileTest, ReadByKeyFindsTheRecordOrReportsNotFound) {
  make_customers(data + "CUST.dat", 1, 5);
  start({cust_entry()});
  LogCapture logs(Level::Info);

  Buf rid(key(3)), into(80, '#');
  CaptureStdout();
  EXPECT_EQ(read("CUST", rid, into, 80), (Outcome{0, 0}));
  EXPECT_EQ(GetCapturedStdout(), dump_of(customer(3)));
  EXPECT_EQ(into.str(), customer(3));
  EXPECT_EQ(logs.count(Level::Info, "Reading file 'CUST' with record of size 80 and key 'K0000003':None"), 1);
  EXPECT_EQ(logs.count(Level::Info, "File 'CUST' opened."), 1);

  // NOTFND: INTO still receives the record area, which now holds the key
  // that was looked for over the rest of the last record read.
  Buf missing(key(99)), into2(80, '#');
  CaptureStdout();
  EXPECT_EQ(read("CUST", missing, into2, 80), (Outcome{13, 13}));
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(into2.str().substr(0, 8), key(99));
  EXPECT_EQ(last_jump, 0);

  // The file was opened once and serves every later command.
  EXPECT_EQ(logs.count(Level::Info, "Opening file 'CUST'..."), 1);
}

TEST_F(FileTest, ReadWithShortLengthCopiesLengthButDumpsTheWholeRecord) {
  make_customers(data + "CUST.dat", 1, 2);
  start({cust_entry()});
  Buf rid(key(2)), into(80, '#');
  CaptureStdout();
  EXPECT_EQ(read("CUST", rid, into, 10), (Outcome{0, 0}));
  EXPECT_EQ(GetCapturedStdout(), dump_of(customer(2)));
  EXPECT_EQ(into.str(), customer(2).substr(0, 10) + std::string(70, '#'));
}

TEST_F(FileTest, GenericReadPositionsReadsAndLeavesTheBrowseOpen) {
  make_customers(data + "CUST.dat", 1, 4);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf rid(key(2)), into(80);
  CaptureStdout();
  EXPECT_EQ(read("CUST", rid, into, 80, {code::FLAG_GENERIC}), (Outcome{0, 0}));
  // Dumped by the browse read and again by READ itself.
  EXPECT_EQ(GetCapturedStdout(), dump_of(customer(2)) + dump_of(customer(2)));
  EXPECT_EQ(into.str(), customer(2));
  EXPECT_EQ(logs.count(Level::Info, "READ IS GENERIC"), 1);
  // The browse started by the generic read goes on.
  Buf next(80);
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", next), (Outcome{0, 0}));
  EXPECT_EQ(next.str(), customer(3));
  // A generic read of a key that is not there: the equal start fails.
  Buf none(key(99)), into2(80);
  EXPECT_EQ(read("CUST", none, into2, 80, {code::FLAG_GENERIC}), (Outcome{-1, -1}));
}

TEST_F(FileTest, BrowsesForwardsAndBackwardsToEndOfFile) {
  make_customers(data + "CUST.dat", 1, 5);
  start({cust_entry()});
  LogCapture logs(Level::Info);

  Buf low(key(0));
  EXPECT_EQ(startbr("CUST", low), (Outcome{0, 0}));
  EXPECT_EQ(logs.count(Level::Info, "Using key 'K0000000':None with mode GE"), 1);
  for (int n = 1; n <= 5; ++n) {
    Buf into(80);
    EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", into), (Outcome{0, 0})) << n;
    EXPECT_EQ(into.str(), customer(n));
  }
  Buf end(80);
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", end), (Outcome{20, 20}));
  EXPECT_EQ(logs.count(Level::Info, "Reached end of file."), 1);
  EXPECT_EQ(endbr("CUST"), (Outcome{0, 0}));

  Buf high(key(5));
  EXPECT_EQ(startbr("CUST", high, /*equal=*/true), (Outcome{0, 0}));
  EXPECT_EQ(logs.count(Level::Info, "Using key 'K0000005':None with mode EQ"), 1);
  for (int n = 5; n >= 1; --n) {
    Buf into(80);
    EXPECT_EQ(browse("VANTRELL_READPREV", "CUST", into), (Outcome{0, 0})) << n;
    EXPECT_EQ(into.str(), customer(n));
  }
  EXPECT_EQ(browse("VANTRELL_READPREV", "CUST", end), (Outcome{20, 20}));
}

TEST_F(FileTest, BrowseReadsNeedAnOpenBrowse) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf into(80);
  // Before any STARTBR (the file is opened by this first command).
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", into), (Outcome{-1, -1}));
  Buf low(key(0));
  EXPECT_EQ(startbr("CUST", low), (Outcome{0, 0}));
  EXPECT_EQ(endbr("CUST"), (Outcome{0, 0}));
  // After ENDBR.
  EXPECT_EQ(browse("VANTRELL_READPREV", "CUST", into), (Outcome{-1, -1}));
  EXPECT_EQ(logs.count(Level::Error, "Uninitialized browsing mode."), 2);
}

TEST_F(FileTest, StartbrEqualOnAMissingKeyFailsButSetsBrowsing) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf missing(key(99));
  EXPECT_EQ(startbr("CUST", missing, /*equal=*/true), (Outcome{-1, -1}));
  EXPECT_EQ(logs.count(Level::Error, "File status 23 returned."), 1);
  // The browse flag is set anyway: READNEXT reaches libcob and reports its
  // status instead of the uninitialised browse.
  Buf into(80);
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", into).code, -1);
  EXPECT_EQ(logs.count(Level::Error, "Uninitialized browsing mode."), 0);
  EXPECT_EQ(logs.count_prefix(Level::Error, "File status "), 2);
}

TEST_F(FileTest, WriteAddsRecordsAndRefusesAnExistingKey) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  CaptureStdout();
  EXPECT_EQ(write("CUST", customer(7)), (Outcome{0, 0}));
  EXPECT_EQ(GetCapturedStdout(), dump_of(customer(7)));
  EXPECT_EQ(logs.count(Level::Info, "WROTE : "), 1);

  EXPECT_EQ(write("CUST", customer(2)), (Outcome{-1, -1}));
  EXPECT_EQ(logs.count(Level::Error, "File status 22 returned."), 1);

  Buf rid(key(7)), into(80);
  EXPECT_EQ(read("CUST", rid, into, 80), (Outcome{0, 0}));
  EXPECT_EQ(into.str(), customer(7));
}

TEST_F(FileTest, RewriteReplacesTheRecordLastRead) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf rid(key(2)), into(80);
  ASSERT_EQ(read("CUST", rid, into, 80), (Outcome{0, 0}));
  std::string changed = customer(2);
  changed.replace(12, 20, "CHANGED NAME        ");
  Buf f("CUST"), from(changed);
  CaptureStdout();
  EXPECT_EQ(call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}), (Outcome{0, 0}));
  EXPECT_EQ(GetCapturedStdout(), dump_of(changed));
  EXPECT_EQ(logs.count(Level::Info, "Rewriting record of key 'K0000002'..."), 1);
  Buf again(80);
  EXPECT_EQ(read("CUST", rid, again, 80), (Outcome{0, 0}));
  EXPECT_EQ(again.str(), changed);
}

TEST_F(FileTest, DeleteByKeyAndDeleteOfTheRecordLastRead) {
  make_customers(data + "CUST.dat", 1, 5);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf f("CUST");

  Buf rid2(key(2));
  EXPECT_EQ(call("VANTRELL_DELETE", {f.as(code::FILE), rid2.as(code::RIDFLD)}), (Outcome{0, 0}));
  EXPECT_EQ(logs.count(Level::Info, "Select record of key 'K0000002'..."), 1);
  EXPECT_EQ(logs.count(Level::Info, "Record deleted."), 1);
  Buf into(80);
  EXPECT_EQ(read("CUST", rid2, into, 80), (Outcome{13, 13}));

  Buf rid4(key(4));
  ASSERT_EQ(read("CUST", rid4, into, 80), (Outcome{0, 0}));
  EXPECT_EQ(call("VANTRELL_DELETE", {f.as(code::FILE)}), (Outcome{0, 0}));
  EXPECT_EQ(logs.count(Level::Info, "Deletion of last read record..."), 1);
  EXPECT_EQ(logs.count(Level::Info, "Record of key 'K0000004' deleted"), 1);
  EXPECT_EQ(read("CUST", rid4, into, 80), (Outcome{13, 13}));

  Buf rid99(key(99));
  EXPECT_EQ(call("VANTRELL_DELETE", {f.as(code::FILE), rid99.as(code::RIDFLD)}), (Outcome{-1, -1}));
  EXPECT_EQ(logs.count(Level::Error, "File status 23 returned."), 1);

  // What is left, in key order.
  Buf low(key(0));
  ASSERT_EQ(startbr("CUST", low), (Outcome{0, 0}));
  for (int n : {1, 3, 5}) {
    Buf rec(80);
    EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", rec), (Outcome{0, 0}));
    EXPECT_EQ(rec.str(), customer(n));
  }
}

TEST_F(FileTest, AlternateIndexOverABaseFileWithDuplicateKeys) {
  // Regions: 1 -> R001, 2 -> R002, 3 -> R000, 4 -> R001, 5 -> R002, 6 -> R000.
  make_customers(data + "CUST.dat", 1, 6);
  start({cust_entry(), region_entry()});
  LogCapture logs(Level::Info);

  Buf region(std::string("R001")), into(80);
  // libcob completes a read whose key has duplicates with status 02.
  EXPECT_EQ(read("CUSTREG", region, into, 80), (Outcome{0, 0}));
  EXPECT_EQ(into.str(), customer(1));
  EXPECT_EQ(logs.count(Level::Info, "Loading parent 'CUST'..."), 1);
  EXPECT_EQ(logs.count(Level::Info, "Assign to filename '" + data + "CUST.dat'"), 1);
  EXPECT_EQ(logs.count(Level::Info, "Using alternate key 8:4."), 1);
  EXPECT_EQ(logs.count(Level::Info, "Registrated key is 8:4 (ALTERNATE)"), 1);

  // The base file by its own name: the same open file, with its own key.
  Buf rid(key(5)), base(80);
  EXPECT_EQ(read("CUST", rid, base, 80), (Outcome{0, 0}));
  EXPECT_EQ(base.str(), customer(5));
  EXPECT_EQ(logs.count(Level::Info, "Registrated key is 0:8 (PRIMARY)"), 1);

  // Browsing the alternate index visits the duplicates in base-key order,
  // up to the end of the index (R002 is the last region).
  Buf r2(std::string("R002"));
  ASSERT_EQ(startbr("CUSTREG", r2, /*equal=*/true), (Outcome{0, 0}));
  for (int n : {2, 5}) {
    Buf rec(80);
    EXPECT_EQ(browse("VANTRELL_READNEXT", "CUSTREG", rec), (Outcome{0, 0}));
    EXPECT_EQ(rec.str(), customer(n));
  }
  Buf end(80);
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUSTREG", end), (Outcome{20, 20}));
  // The browse of the alternate index is not the base file's.
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", end), (Outcome{-1, -1}));

  // A WRITE and a REWRITE whose alternate key duplicates another record's
  // (libcob status 02) have been done: they complete normally.
  EXPECT_EQ(write("CUST", customer(7)), (Outcome{0, 0}));
  Buf rid7(key(7)), got(80);
  ASSERT_EQ(read("CUST", rid7, got, 80), (Outcome{0, 0}));
  EXPECT_EQ(got.str(), customer(7));
  Buf f("CUST"), from(customer(7));
  EXPECT_EQ(call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}), (Outcome{0, 0}));
  EXPECT_EQ(logs.count(Level::Error, "File status 2 returned."), 0);
}

TEST_F(FileTest, MissingDataFileIsOpenedByALaterCommandOnceItExists) {
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf rid(key(1)), into(80);
  // An ordinary failure of the command; the entry stays (libcob keeps the
  // file it tried to open in its own list), closed, for the next command.
  EXPECT_EQ(read("CUST", rid, into, 80), (Outcome{-1, -1}));
  EXPECT_EQ(logs.count(Level::Error, "File status 35 returned for 'CUST'."), 1);
  EXPECT_EQ(logs.count(Level::Info, "Memory of file 'CUST' is freed."), 0);

  make_customers(data + "CUST.dat", 1, 2);
  EXPECT_EQ(read("CUST", rid, into, 80), (Outcome{0, 0}));
  EXPECT_EQ(into.str(), customer(1));
  EXPECT_EQ(logs.count(Level::Info, "Opening file 'CUST'..."), 1);
}

TEST_F(FileTest, TrailingBlanksOfTheFileNameReachTheSameOpenFile) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf low(key(0));
  EXPECT_EQ(startbr("CUST    ", low), (Outcome{0, 0}));
  Buf into(80);
  // The browse belongs to the file name: the one without blanks sees it.
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST", into), (Outcome{0, 0}));
  EXPECT_EQ(into.str(), customer(1));
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST \t\n", into), (Outcome{0, 0}));
  EXPECT_EQ(into.str(), customer(2));
  // Other Unicode white space (a no-break space) is trailing white space too.
  EXPECT_EQ(browse("VANTRELL_READNEXT", "CUST\xC2\xA0", into), (Outcome{0, 0}));
  EXPECT_EQ(into.str(), customer(3));
  EXPECT_EQ(logs.count(Level::Info, "Opening file 'CUST'..."), 1);
  // Leading blanks are part of the name.
  EXPECT_EQ(browse("VANTRELL_READNEXT", " CUST", into), PANIC);
  EXPECT_EQ(logs.count(Level::Error, "Entry ' CUST' not found"), 1);
}

TEST_F(FileTest, SetFileIsAcceptedAndChangesNothing) {
  start({cust_entry()});
  Buf f("CUST");
  EXPECT_EQ(call("VANTRELL_SET_FILE", {f.as(code::FILE)}, {0}), (Outcome{0, 0}));
  EXPECT_EQ(call("VANTRELL_SET_FILE", {}), (Outcome{0, 0}));
}

// Data paths: the data path, then the dataset name with no separator, then
// "." and the extension for the bdb handler only.
struct PathCase {
  const char* name;
  vantrell_config::FileHandlerType handler;
  std::string prefix;  // appended to the test folder to form data_path
  std::string file;    // the data file, relative to the test folder
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DataPath : public FileTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DataPath, NamesTheDataFile) {
  const PathCase& c = GetParam();
  make_customers(dir + "/" + c.file, 1, 2);
  start({cust_entry()}, config_for(dir + c.prefix, c.handler));
  LogCapture logs(Level::Info);
  Buf rid(key(2)), into(80);
  EXPECT_EQ(read("CUST", rid, into, 80), (Outcome{0, 0}));
  EXPECT_EQ(into.str(), customer(2));
  EXPECT_EQ(logs.count(Level::Info, "Assign to filename '" + dir + "/" + c.file + "'"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DataPath,
    ::testing::Values(PathCase{"BdbFolder", vantrell_config::FileHandlerType::Bdb, "/", "CUST.dat"},
                      PathCase{"VsamFolder", vantrell_config::FileHandlerType::Vsam, "/", "CUST"},
                      PathCase{"BdbPrefixWithoutSeparator", vantrell_config::FileHandlerType::Bdb, "/pre_",
                               "pre_CUST.dat"},
                      PathCase{"VsamPrefixWithoutSeparator", vantrell_config::FileHandlerType::Vsam, "/pre_",
                               "pre_CUST"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- What reaches the data file once the process has ended -----------------

// The writer runs in a child process with its own runtime state and ends in
// one of these ways; the parent then reads the file with an independent
// COBOL batch program.
enum class Ending { Exit, TidyThenExit, Sigterm, Sigkill };

int run_writer(FileTest& t, Ending ending, bool ended) {
  const pid_t pid = fork();
  if (pid == 0) {
    int failures = 0;
    t.start({cust_entry()}, FileTest::config_for(t.data, vantrell_config::FileHandlerType::Bdb));
    for (int n = 10; n < 60; ++n) failures += t.write("CUST", customer(n)).code != 0;
    Buf rid(key(2)), into(80);
    failures += t.read("CUST", rid, into, 80).code != 0;
    std::string changed = customer(2);
    changed.replace(12, 20, "REWRITTEN           ");
    Buf f("CUST"), from(changed), rid3(key(3));
    failures += t.call("VANTRELL_REWRITE", {f.as(code::FILE), from.as(code::FROM)}).code != 0;
    failures += t.call("VANTRELL_DELETE", {f.as(code::FILE), rid3.as(code::RIDFLD)}).code != 0;
    if (ended) failures += !fileio::end_transaction();
    switch (ending) {
      case Ending::Exit: break;
      case Ending::TidyThenExit: cob_tidy(); break;
      case Ending::Sigterm: raise(SIGTERM); break;
      case Ending::Sigkill: raise(SIGKILL); break;
    }
    exit(failures == 0 ? 0 : 3);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
}

std::vector<std::string> expected_after_writer() {
  std::vector<std::string> want;
  std::string changed = customer(2);
  changed.replace(12, 20, "REWRITTEN           ");
  want.push_back(customer(1));
  want.push_back(changed);
  for (int n = 4; n <= 5; ++n) want.push_back(customer(n));
  for (int n = 10; n < 60; ++n) want.push_back(customer(n));
  return want;
}

// A transaction reaches the data file whole at its end, and not before:
// however the process ends afterwards, the ended transaction is all there;
// a transaction that never ended leaves nothing behind, even when the
// process ends through libcob closing its files (cob_tidy, libcob's SIGTERM
// handler).
struct EndingCase {
  const char* name;
  Ending ending;
  int status;  // exit status (libcob's handler exits with the signal number), or 128 + signal
  bool ended;  // the transaction ended before the process did
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class ProcessEnding : public FileTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(ProcessEnding, AnIndependentProgramReadsTheFileAfterwards) {
  const EndingCase& c = GetParam();
  make_customers(data + "CUST.dat", 1, 5);
  EXPECT_EQ(run_writer(*this, c.ending, c.ended), c.status);
  const auto recs = dump_customers(data + "CUST.dat");
  std::vector<std::string> before;
  for (int n = 1; n <= 5; ++n) before.push_back(customer(n));
  if (c.ended)
    EXPECT_EQ(recs, expected_after_writer());
  else
    EXPECT_EQ(recs, before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProcessEnding,
    ::testing::Values(EndingCase{"TidyThenExit", Ending::TidyThenExit, 0, false},
                      EndingCase{"Sigterm", Ending::Sigterm, SIGTERM, false},
                      EndingCase{"PlainExit", Ending::Exit, 0, false},
                      EndingCase{"Sigkill", Ending::Sigkill, 128 + SIGKILL, false},
                      EndingCase{"EndedThenTidyThenExit", Ending::TidyThenExit, 0, true},
                      EndingCase{"EndedThenSigterm", Ending::Sigterm, SIGTERM, true},
                      EndingCase{"EndedThenPlainExit", Ending::Exit, 0, true},
                      EndingCase{"EndedThenSigkill", Ending::Sigkill, 128 + SIGKILL, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::files_test

namespace vantrell::files_test {
namespace {

// A key between two records: an exact start (STARTBR EQUAL, GENERIC READ
// with the whole key) finds nothing, where a greater-or-equal start would
// land on the next record.
struct BetweenCase {
  const char* name;
  bool generic_read;  // READ GENERIC; otherwise STARTBR
  bool equal;
  Outcome want;
};
void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }

class StartBetweenRecords : public FileTest, public ::testing::WithParamInterface<BetweenCase> {};

TEST_P(StartBetweenRecords, OnlyAGreaterOrEqualStartFindsTheNextRecord) {
  const BetweenCase& c = GetParam();
  make_customers(data + "CUST.dat", 1, 2);
  make_customers(data + "CUST.dat", 4, 2);  // no record 3
  start({cust_entry()});
  Buf rid(key(3)), into(80, '#');
  const Outcome got = c.generic_read ? read("CUST", rid, into, 80, {code::FLAG_GENERIC}) : startbr("CUST", rid, c.equal);
  EXPECT_EQ(got, c.want);
  if (c.want.code == 0 && !c.generic_read) {
    ASSERT_EQ(browse("VANTRELL_READNEXT", "CUST", into), (Outcome{0, 0}));
    EXPECT_EQ(into.str(), customer(4));
  } else {
    EXPECT_EQ(into.str(), std::string(80, '#'));
  }
}

INSTANTIATE_TEST_SUITE_P(Starts, StartBetweenRecords,
                         ::testing::Values(BetweenCase{"StartbrGteq", false, false, Outcome{0, 0}},
                                           BetweenCase{"StartbrEqual", false, true, Outcome{-1, -1}},
                                           BetweenCase{"GenericRead", true, false, Outcome{-1, -1}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrell::files_test
