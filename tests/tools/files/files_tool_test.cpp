// vantrell-files on real configuration roots: IDCAMS statements that define
// clusters, alternate indexes and paths and load them; the files read by
// independent COBOL programs, by a COBOL transaction program in a session
// whose file definitions carry only data set names, and by db5.3_verify;
// unload and load again byte for byte; a load beside sessions that update
// the same file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/csd.hpp"
#include "config/pct.hpp"
#include "tests/runtime/concurrency/conc_fixture.hpp"

namespace vantrell::files_tool_test {
namespace {

using conc_test::alt_customers;
using conc_test::conc_spec;
using conc_test::end_text;
using conc_test::read_both_ways;
using files_test::customer;
using files_test::dump_customers;
using files_test::run_program;
using testing::Session;
using testing::SessionEnd;
using testing::SessionSpec;

const std::string kTool = VANTRELL_FILES;

// A configuration root of its own with an empty data folder.
struct Root {
  std::string dir = files_test::test_tmpdir();
  std::string data = dir + "/data/";
  Root() {
    std::filesystem::create_directories(data);
    std::ofstream(dir + "/config.toml") << "program_folders = []\nmap_folder = \"" << dir << "\"\njob = \"T\"\n"
                                        << "csd_files = []\n[good_morning]\ntranid = \"ABCD\"\nprog = \"X\"\n"
                                        << "[files]\ndata_path = \"data/\"\nhandler = \"bdb\"\n";
  }
  ~Root() { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // vantrell-files with `args` after --root; its standard output and error.
  std::string tool(std::vector<std::string> args, int* status) const {
    args.insert(args.begin(), {kTool, "--root", dir});
    return run_program(args, status, true);
  }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool verified(const std::string& file) {
  int st = 0;
  const std::string out = run_program({"/usr/bin/db5.3_verify", "-q", file}, &st, true);
  EXPECT_EQ(st, 0) << file << ": " << out;
  return st == 0;
}

// The records of `dataset` in key order, unloaded as lines.
std::vector<std::string> unloaded(const Root& root, const std::string& dataset) {
  int st = -1;
  const std::string out = root.tool({"unload", dataset, root.dir + "/unloaded"}, &st);
  EXPECT_EQ(st, 0) << out;
  std::vector<std::string> recs;
  std::istringstream in(read_file(root.dir + "/unloaded"));
  for (std::string line; std::getline(in, line);) recs.push_back(line);
  return recs;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines of `records` in a shuffled order, every third one ending in CR LF.
std::string flat_lines(std::vector<std::string> records, unsigned seed) {
  std::shuffle(records.begin(), records.end(), std::mt19937(seed));
  std::string out;
  for (size_t i = 0; i < records.size(); ++i) out += records[i] + (i % 3 == 0 ? "\r\n" : "\n");
  return out;
}

std::vector<std::string> customers(int first, int last) {
  std::vector<std::string> out;
  for (int n = first; n <= last; ++n) out.push_back(customer(n));
  return out;
}

constexpr const char* kDefineCust =
    " /* the customer cluster: 80-byte records, key at offset 0 */\n"
    " DEFINE CLUSTER (NAME(PROD.CUST) INDEXED -\n"
    "        KEYS(8 0) RECORDSIZE(80 80) CYLINDERS(1 1)) -\n"
    "   DATA (NAME(PROD.CUST.DATA)) INDEX (NAME(PROD.CUST.INDEX))\n"
    " REPRO INFILE(CUSTIN) OUTDATASET(PROD.CUST)\n";

constexpr const char* kDefineAix =
    " DEFINE ALTERNATEINDEX (NAME(PROD.CUST.AIX) RELATE(PROD.CUST) -\n"
    "        KEYS(4 8) NONUNIQUEKEY UPGRADE)\n"
    " DEFINE PATH (NAME(PROD.CUST.PATH) PATHENTRY(PROD.CUST.AIX))\n"
    " DEFINE PATH (NAME(AIX.CUSTPATH) PATHENTRY(PROD.CUST.AIX))\n"
    " BLDINDEX INDATASET(PROD.CUST) OUTDATASET(PROD.CUST.AIX)\n"
    " LISTCAT ALL\n";

// A CSD extract: the files carry their data set names only.
constexpr const char* kCsd =
    "DEFINE FILE(CUSTF) GROUP(CUSTGRP) DSNAME(PROD.CUST) DESCRIPTION(customers)\n"
    "DEFINE FILE(CUSTP) GROUP(CUSTGRP) DSNAME(PROD.CUST.PATH)\n"
    "DEFINE FILE(CUSTA) GROUP(CUSTGRP) DSNAME(AIX.CUSTPATH)\n"
    "DEFINE FILE(NOSUCH) GROUP(CUSTGRP) DSNAME(PROD.NOSUCH)\n"
    "DEFINE TRANSACTION(CATR) GROUP(CUSTGRP) PROGRAM(CATREAD) TRANCLASS(DFHTCL00)\n";

SessionEnd run_catread(const Root& root) {
  SessionSpec spec = SessionSpec::basic(CATREAD_DIR, "CATR", "CATREAD");
  spec.pct = {testing::pct_entry("CATR", "CATREAD")};
  auto fct = vantrell_config::fct::load_csd(kCsd);
  EXPECT_TRUE(fct.ok());
  spec.fct = fct.ok() ? fct.value() : std::vector<vantrell_config::fct::Entry>{};
  spec.config.files = vantrell_config::FileConfig{root.data, vantrell_config::FileHandlerType::Bdb};
  spec.log_level = log::Level::Info;
  Session s = Session::start(spec);
  return s.wait(120000);
}

TEST(DataSets, AClusterWithAnAlternateIndexAndAPathIsLoadedAndReadThroughBothKeysInASession) {
  Root root;
  // Before the clusters are defined, the files say that their data sets
  // are defined nowhere.
  {
    const SessionEnd end = run_catread(root);
    ASSERT_TRUE(end.exited && end.exit_code == 0) << end_text(end);
    EXPECT_TRUE(has(end.stdout_text, "CATREAD CUSTF -1")) << end.stdout_text;
    EXPECT_FALSE(end.find_prefix("Error: file 'CUSTF': data set 'PROD.CUST' is neither").empty()) << end_text(end);
  }

  const auto recs = customers(1, 60);
  const std::string flat = root.write("cust.txt", flat_lines(recs, 7));
  int st = -1;
  std::string out = root.tool({"--dd", "CUSTIN=" + flat, "idcams", root.write("define.sysin", kDefineCust)}, &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_TRUE(has(out, "60 record(s) read, 60 written, 0 replaced, 0 refused")) << out;
  // The alternate index over the loaded records.
  out = root.tool({"idcams", root.write("aix.sysin", kDefineAix)}, &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_TRUE(has(out, "PATH ---------- PROD.CUST.PATH")) << out;

  const std::string file = root.data + "PROD.CUST.dat";
  EXPECT_EQ(dump_customers(file), recs);
  std::vector<std::string> by_region = alt_customers(file);
  std::sort(by_region.begin(), by_region.end());
  EXPECT_EQ(by_region, recs);
  verified(file);
  verified(file + ".1");

  const SessionEnd end = run_catread(root);
  ASSERT_TRUE(end.exited && end.exit_code == 0) << end_text(end);
  EXPECT_TRUE(has(end.stdout_text, "CATREAD CUSTF  0 " + customer(7))) << end.stdout_text;
  // By the path's key, the first record of region R002.
  EXPECT_TRUE(has(end.stdout_text, "CATREAD CUSTP  0 " + customer(2))) << end.stdout_text;
  // A DSNAME that the CSD reader takes for an alternate path (AIX.xxx).
  EXPECT_TRUE(has(end.stdout_text, "CATREAD CUSTA  0 " + customer(2))) << end.stdout_text;
  EXPECT_TRUE(has(end.stdout_text, "CATREAD NOSUCH -1")) << end.stdout_text;
  EXPECT_FALSE(end.find_prefix("Error: file 'NOSUCH': data set 'PROD.NOSUCH' is neither").empty()) << end_text(end);
}

TEST(DataSets, UnloadGivesBackTheFlatFileByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string end;  // of each record in the flat file
    int records;
  };
  // A load reads the whole flat file and writes its records in key order,
  // or, when they take more memory than --sort-memory allows, as they come
  // (0: at once; 1 MiB: after reading that much, from the start again).
  const Case cases[] = {{"lines", {}, "\n", 500},
                        {"CR LF lines", {"--crlf"}, "\r\n", 500},
                        {"fixed length", {"--fixed"}, "", 500},
                        {"lines, as they come", {"--sort-memory", "0"}, "\n", 500},
                        {"lines, past the memory for sorting", {"--sort-memory", "1"}, "\n", 15000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Root root;
    int st = -1;
    std::string out = root.tool({"idcams", root.write("sysin", " DEFINE CLUSTER (NAME(FLAT) KEYS(8 0) RECSZ(80 80))")},
                                &st);
    ASSERT_EQ(st, 0) << out;
    std::string flat;
    for (const auto& r : customers(1, c.records)) flat += r + c.end;
    const std::string in = root.write("in", flat);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"load", "FLAT", in});
    out = root.tool(args, &st);
    ASSERT_EQ(st, 0) << out;
    args = c.options;
    args.insert(args.end(), {"unload", "FLAT", root.dir + "/out"});
    out = root.tool(args, &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_TRUE(read_file(root.dir + "/out") == flat) << "the unloaded file differs";
  }
  // Short lines are padded with blanks; a record that holds a line feed
  // cannot be unloaded as lines.
  Root root;
  int st = -1;
  root.tool({"idcams", root.write("sysin", " DEFINE CLUSTER (NAME(FLAT) KEYS(4 0) RECSZ(8 8))")}, &st);
  ASSERT_EQ(st, 0);
  ASSERT_EQ((root.tool({"--fixed", "load", "FLAT", root.write("in", "K002abcdK001\n\n\n\n")}, &st), st), 0);
  std::string out = root.tool({"unload", "FLAT", root.dir + "/out"}, &st);
  EXPECT_EQ(st, 12);
  EXPECT_TRUE(has(out, "record 1 holds a line feed")) << out;
  ASSERT_EQ((root.tool({"load", "FLAT", root.write("in2", "K003\nK004xy\r\n")}, &st), st), 0);
  ASSERT_EQ((root.tool({"--fixed", "unload", "FLAT", root.dir + "/out"}, &st), st), 0);
  EXPECT_EQ(read_file(root.dir + "/out"), "K001\n\n\n\nK002abcdK003    K004xy  ");
}

TEST(DataSets, ALoadReportsEachRecordItRefusesAndHowManyItWrote) {
  Root root;
  int st = -1;
  root.tool({"idcams", root.write("sysin", " DEFINE CLUSTER (NAME(CUST) KEYS(8 0) RECSZ(80 80))")}, &st);
  ASSERT_EQ(st, 0);
  const std::string too_long = customer(3) + "X";
  const std::string flat = customer(1) + "\n" + customer(1) + "\n" + too_long + "\r\n" + customer(2) + "\r\n" +
                           customer(4).substr(0, 40);
  std::string out = root.tool({"load", "CUST", root.write("in", flat)}, &st);
  EXPECT_EQ(st, 8) << out;
  EXPECT_TRUE(has(out, "record 2: duplicate key 'K0000001': refused")) << out;
  EXPECT_TRUE(has(out, "record 3: longer than the record size of 80 bytes: refused")) << out;
  EXPECT_TRUE(has(out, "load CUST: 5 record(s) read, 3 written, 0 replaced, 2 refused")) << out;
  std::string padded = customer(4).substr(0, 40);
  padded.resize(80, ' ');
  EXPECT_EQ(unloaded(root, "CUST"), (std::vector<std::string>{customer(1), customer(2), padded}));
  verified(root.data + "CUST.dat");

  // Fixed-length records: a short last one is refused by its number.
  out = root.tool({"--fixed", "load", "CUST", root.write("fixed", customer(5) + customer(6) + "K0000007")}, &st);
  EXPECT_EQ(st, 8) << out;
  EXPECT_TRUE(has(out, "record 3: short of the record size of 80 bytes: refused")) << out;
  EXPECT_TRUE(has(out, "3 record(s) read, 2 written")) << out;

  // A data set that is not defined, and a flat file that is not there.
  out = root.tool({"load", "NOT.DEFINED", root.dir + "/in"}, &st);
  EXPECT_EQ(st, 12) << out;
  EXPECT_TRUE(has(out, "'NOT.DEFINED' is neither defined with its key and record size nor in the catalog")) << out;
  out = root.tool({"load", "CUST", root.dir + "/missing"}, &st);
  EXPECT_EQ(st, 12) << out;
  EXPECT_TRUE(has(out, "load CUST: cannot open '" + root.dir + "/missing'")) << out;
}

// REPRO with REPLACE rewrites the records whose keys are there; SKIP and
// COUNT choose the records; a cluster is copied into another one.
TEST(DataSets, ReproReplacesSkipsCountsAndCopiesBetweenClusters) {
  Root root;
  std::string changed = customer(2);
  changed.replace(12, 20, "CHANGED BY REPRO    ");
  std::string first;
  for (const auto& r : customers(1, 5)) first += r + "\n";
  const std::string in1 = root.write("in1", first);
  const std::string in2 = root.write("in2", changed + "\n" + customer(6) + "\n");
  int st = -1;
  const std::string out = root.tool(
      {"--dd", "IN1=" + in1, "--dd", "IN2=" + in2, "idcams",
       root.write("sysin",
                  " DEFINE CLUSTER (NAME(A.CUST) KEYS(8 0) RECSZ(80 80))\n"
                  " DEFINE CLUSTER (NAME(B.CUST) KEYS(8 0) RECSZ(80 80))\n"
                  " REPRO INDATASET(A.CUST) OUTDATASET(B.CUST)\n"  // empty: nothing to copy
                  " REPRO INFILE(IN1) OUTDATASET(A.CUST) SKIP(1) COUNT(3)\n"
                  " REPRO INFILE(IN2) OUTDATASET(A.CUST) REPLACE\n"
                  " REPRO IDS(A.CUST) ODS(B.CUST) SKIP(1) COUNT(2)\n")},
      &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_TRUE(has(out, "load A.CUST: 3 record(s) read, 3 written, 0 replaced, 0 refused")) << out;
  EXPECT_TRUE(has(out, "load A.CUST: 2 record(s) read, 1 written, 1 replaced, 0 refused")) << out;
  EXPECT_EQ(unloaded(root, "A.CUST"), (std::vector<std::string>{changed, customer(3), customer(4), customer(6)}));
  EXPECT_EQ(unloaded(root, "B.CUST"), (std::vector<std::string>{customer(3), customer(4)}));
}

// While a host serves the root (it holds the root folder's lock shared),
// records go in, but the keys of a data set do not change: its sessions
// would go on with the keys they opened it with.
TEST(DataSets, KeysOfADataSetDoNotChangeWhileAHostServesTheRoot) {
  Root root;
  const std::string flat = root.write("cust.txt", flat_lines(customers(1, 10), 5));
  const std::string define_aix = root.write("aix", kDefineAix);
  int st = -1;
  {
    const int fd = ::open(root.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);  // as a host does
    std::string out = root.tool({"--dd", "CUSTIN=" + flat, "idcams", root.write("cust", kDefineCust)}, &st);
    EXPECT_EQ(st, 0) << out;
    out = root.tool({"idcams", define_aix}, &st);
    EXPECT_EQ(st, 12) << out;
    EXPECT_TRUE(has(out, "DEFINE ALTERNATEINDEX: data set 'PROD.CUST': a host serves the root")) << out;
    EXPECT_FALSE(std::filesystem::exists(root.data + "PROD.CUST.dat.1"));
    ::close(fd);
  }
  const std::string out = root.tool({"idcams", define_aix}, &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(alt_customers(root.data + "PROD.CUST.dat").size(), 10u);
}

// A file another process holds: the load waits for it, and past its wait
// gives up, writing nothing and saying which data set it could not have.
TEST(DataSets, ALoadThatCannotHaveItsFileInTimeWritesNothingAndSaysSo) {
  Root root;
  int st = -1;
  root.tool({"idcams", root.write("sysin", " DEFINE CLUSTER (NAME(CUST) KEYS(8 0) RECSZ(80 80))")}, &st);
  ASSERT_EQ(st, 0);
  const std::string in = root.write("in", customer(1) + "\n");
  {
    const int fd = ::open((root.data + "CUST.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::string out = root.tool({"--lock-wait", "1", "load", "CUST", in}, &st);
    ::close(fd);
    EXPECT_EQ(st, 12) << out;
    EXPECT_TRUE(has(out, "Gave up waiting for file 'CUST'")) << out;
    EXPECT_TRUE(has(out, "load CUST: the data set cannot be had")) << out;
  }
  EXPECT_TRUE(unloaded(root, "CUST").empty());
  const std::string out = root.tool({"load", "CUST", in}, &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(unloaded(root, "CUST"), std::vector<std::string>{customer(1)});
}

TEST(DataSets, IdcamsErrorsNameTheStatementTheLineAndTheDataSetAndTheRestStillRuns) {
  Root root;
  const std::string sysin = root.write("jobs.sysin",
                                       " DEFINE CLUSTER (NAME(PROD.CUST) KEYS(8 0) RECSZ(80 80))\n"    // 1
                                       " DEFINE CLUSTER (NAME(PROD.CUST) KEYS(8 0) RECSZ(80 80))\n"    // 2
                                       " DEFINE AIX (NAME(PROD.CUST.AIX) RELATE(PROD.NONE) -\n"        // 3
                                       "        KEYS(4 8))\n"                                          // 4
                                       " DEFINE AIX (NAME(PROD.CUST.AIX) RELATE(PROD.CUST) -\n"        // 5
                                       "        KEYS(4 78))\n"                                         // 6
                                       " REPRO INFILE(NODD) OUTDATASET(PROD.CUST)\n"                   // 7
                                       " DELETE PROD.GONE CLUSTER\n"                                   // 8
                                       " DEFINE CLUSTER (NAME(PROD.X) KEYS(8 0) KEY(1 2))\n"           // 9
                                       " LISTCAT ENTRIES(PROD.CUST)\n");                               // 10
  int st = -1;
  const std::string out = root.tool({"idcams", sysin}, &st);
  EXPECT_EQ(st, 12) << out;
  const std::vector<std::string> want = {
      "jobs.sysin line 1: DEFINE CLUSTER: condition code 0",
      "jobs.sysin line 2: DEFINE CLUSTER: 'PROD.CUST' is already in the catalog",
      "jobs.sysin line 3: DEFINE ALTERNATEINDEX: alternate index 'PROD.CUST.AIX': RELATE names 'PROD.NONE'",
      "jobs.sysin line 5: DEFINE ALTERNATEINDEX: alternate index 'PROD.CUST.AIX': KEYS(4 78) does not lie inside",
      "jobs.sysin line 7: REPRO: DD 'NODD' names no flat file",
      "DELETE PROD.GONE: entry not found",
      "jobs.sysin line 8: DELETE: condition code 8",
      "jobs.sysin line 9: DEFINE CLUSTER: line 9: unknown operand 'KEY'",
      "CLUSTER ------- PROD.CUST",
      "jobs.sysin: highest condition code 12",
  };
  for (const auto& w : want) EXPECT_TRUE(has(out, w)) << "missing: " << w << "\n" << out;

  // SET MAXCC resets what a DELETE of nothing left.
  const std::string reset = root.write("reset.sysin", " DELETE PROD.GONE\n SET MAXCC = 0\n");
  EXPECT_EQ((root.tool({"idcams", reset}, &st), st), 0);
}

TEST(DataSets, DeletingAnAlternateIndexTakesItsPathAndKeyFileAndKeepsTheRecords) {
  Root root;
  const std::string flat = root.write("cust.txt", flat_lines(customers(1, 30), 3));
  int st = -1;
  std::string out =
      root.tool({"--dd", "CUSTIN=" + flat, "idcams", root.write("a", std::string(kDefineCust) + kDefineAix)}, &st);
  ASSERT_EQ(st, 0) << out;
  const std::string file = root.data + "PROD.CUST.dat";
  ASSERT_TRUE(std::filesystem::exists(file + ".1"));
  out = root.tool({"idcams", root.write("d", " DELETE PROD.CUST.AIX ALTERNATEINDEX\n LISTCAT\n")}, &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_FALSE(has(out, "PROD.CUST.PATH")) << out;
  EXPECT_FALSE(std::filesystem::exists(file + ".1"));
  EXPECT_EQ(unloaded(root, "PROD.CUST"), customers(1, 30));
  verified(file);
  // The cluster goes with its data file.
  out = root.tool({"idcams", root.write("c", " DELETE PROD.CUST CLUSTER PURGE\n")}, &st);
  ASSERT_EQ(st, 0) << out;
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Sessions update the file (each transaction writes a record of its own,
// raises a shared counter and deletes a shared record) while the tool loads
// records of other keys in small transactions: nothing of either is lost,
// both indexes agree and Berkeley DB finds both files sound.
TEST(DataSets, ALoadWhileSessionsUpdateTheSameFileLosesNothing) {
  constexpr int SESSIONS = 4, ITERS = 20, LOADED = 3000;
  Root root;
  int st = -1;
  const std::string base = root.write("base.txt", flat_lines(customers(1, 200), 11));
  std::string out = root.tool({"--dd", "IN=" + base, "idcams",
                               root.write("sysin",
                                          " DEFINE CLUSTER (NAME(CUST) KEYS(8 0) RECSZ(80 80))\n"
                                          " DEFINE AIX (NAME(CUST.REGION) RELATE(CUST) KEYS(4 8) NUKEY)\n"
                                          " REPRO INFILE(IN) OUTDATASET(CUST)\n")},
                              &st);
  ASSERT_EQ(st, 0) << out;
  const auto loaded = customers(900001, 900000 + LOADED);
  const std::string more = root.write("more.txt", flat_lines(loaded, 5));

  std::vector<Session> sessions;
  for (int s = 1; s <= SESSIONS; ++s) sessions.push_back(Session::start(conc_spec(root.data, s, ITERS)));
  out = root.tool({"--batch", "50", "load", "CUST", more}, &st);
  EXPECT_EQ(st, 0) << out;
  for (auto& s : sessions) {
    const SessionEnd end = s.wait(300000);
    ASSERT_TRUE(end.finished);
    ASSERT_TRUE(end.exited && end.exit_code == 0) << end_text(end);
  }

  std::vector<std::string> want = conc_test::after_updates(SESSIONS, ITERS);
  want.insert(want.end(), loaded.begin(), loaded.end());
  std::sort(want.begin(), want.end());
  const std::string file = root.data + "CUST.dat";
  EXPECT_EQ(read_both_ways(file), want);
  verified(file);
  verified(file + ".1");
}

}  // namespace
}  // namespace vantrell::files_tool_test
