// Bad input to the file commands: unknown file names, broken file control
// table entries and configurations, keys outside the record, lengths beyond
// the program's areas, refused and missing options. Every case ends in the
// specified result without a crash and, under AddressSanitizer, without an
// access outside a buffer (the test's areas are heap blocks of exact size).
#include <random>

#include "runtime/file_control/fileio.hpp"
#include "tests/runtime/files/file_fixture.hpp"

extern "C" int32_t VANTRELL_READ(vantrell_DFHEIBLK*, vantrell_ARGSBLK*);

namespace vantrell::files_test {
namespace {

using log::Level;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using vantrell::testing::LogCapture;

// Entries that the open refuses, each with the reason it logs. They share
// one table with a good entry, which must keep working after every refusal.
struct BrokenCase {
  Entry entry;
  std::string message;
};

std::vector<BrokenCase> broken_cases() {
  std::vector<BrokenCase> cases;
  auto add = [&](std::string name, auto change, std::string message) {
    Entry e = cust_entry(name);
    change(e);
    cases.push_back({std::move(e), std::move(message)});
  };
  add("ORPHAN", [](Entry& e) { e.dsname.reset(); }, "Error: parent not found.");
  add("NOBASE", [](Entry& e) { e.dsname.reset(); e.basefile = "MISSING"; }, "Error: parent not found.");
  add("NOMAX", [](Entry& e) { e.max_reclen.reset(); }, "Error: undefined record max.");
  add("NOMIN", [](Entry& e) { e.min_reclen.reset(); }, "Error: undefined record min.");
  add("KEYPOS0", [](Entry& e) { e.keyposition = 0; },
      "Error: record key -1:8 of 'KEYPOS0' does not lie inside the record of size 80.");
  add("KEYPAST", [](Entry& e) { e.keyposition = 75; },
      "Error: record key 74:8 of 'KEYPAST' does not lie inside the record of size 80.");
  add("KEYLONG", [](Entry& e) { e.keylength = 1ull << 32; },
      "Error: record key 0:4294967296 of 'KEYLONG' does not lie inside the record of size 80.");
  add("KEYNONE", [](Entry& e) { e.keylength = 0; },
      "Error: record key 0:0 of 'KEYNONE' does not lie inside the record of size 80.");
  add("HUGE", [](Entry& e) { e.max_reclen = 1ull << 40; },
      "Error: record lengths 80..1099511627776 are not usable.");
  add("BADPATH", [](Entry& e) { e.dsname = std::string("CU\0ST", 5); }, "Failed to create CString");
  return cases;
}

TEST_F(FileTest, BrokenEntriesAreRefusedAndOtherFilesKeepWorking) {
  make_customers(data + "CUST.dat", 1, 2);
  std::vector<Entry> fct{cust_entry()};
  for (const auto& c : broken_cases()) fct.push_back(c.entry);
  start(fct);
  LogCapture logs(Level::Info);
  int opens_of_cust = 0;
  for (const auto& c : broken_cases()) {
    logs.clear();
    Buf rid(key(1)), into(80);
    EXPECT_EQ(read(c.entry.name, rid, into, 80), PANIC) << c.entry.name;
    EXPECT_EQ(logs.count(Level::Error, c.message), 1) << c.entry.name;
    // A refused open leaves no entry: the next command tries again.
    EXPECT_EQ(endbr(c.entry.name), PANIC) << c.entry.name;
    EXPECT_EQ(logs.count(Level::Error, c.message), 2) << c.entry.name;
    Buf good(key(2)), rec(80);
    EXPECT_EQ(read("CUST", good, rec, 80), (Outcome{0, 0})) << c.entry.name;
    EXPECT_EQ(rec.str(), customer(2));
    opens_of_cust += logs.count(Level::Info, "Opening file 'CUST'...");
  }
  EXPECT_EQ(opens_of_cust, 1);
}

TEST_F(FileTest, AnAlternateKeyOutsideTheRecordRefusesTheBaseFile) {
  make_customers(data + "CUST.dat", 1, 2);
  Entry bad = region_entry("BADREG");
  bad.keyposition = 78;  // 77 + 4 > 80
  start({cust_entry(), region_entry(), bad});
  LogCapture logs(Level::Info);
  Buf rid(key(1)), into(80);
  EXPECT_EQ(read("CUST", rid, into, 80), PANIC);
  EXPECT_EQ(read("CUSTREG", rid, into, 80), PANIC);
  EXPECT_EQ(logs.count(Level::Error, "Error: alternate key 77:4 of 'BADREG' does not lie inside the record of size 80."),
            2);
}

TEST_F(FileTest, UnknownFileNameGivesMinusOneWithoutOpening) {
  make_customers(data + "CUST.dat", 1, 2);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf rid(key(1)), into(80);
  EXPECT_EQ(read("NOPE", rid, into, 80), PANIC);
  EXPECT_EQ(logs.count(Level::Error, "Entry 'NOPE' not found"), 1);
  EXPECT_EQ(logs.count(Level::Error, "There was a panic: Any { .. }"), 1);
  // Names are compared exactly.
  EXPECT_EQ(read("cust", rid, into, 80), PANIC);
  EXPECT_EQ(read("CUST", rid, into, 80), (Outcome{0, 0}));
}

// Configurations without usable file settings.
struct ConfigCase {
  const char* name;
  bool has_files;
  bool has_path;
  bool has_handler;
  std::string message;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class BadConfig : public FileTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(BadConfig, RefusesEveryOpen) {
  const ConfigCase& c = GetParam();
  make_customers(data + "CUST.dat", 1, 1);
  vantrell_config::Config cfg;
  if (c.has_files)
    cfg.files = vantrell_config::FileConfig{c.has_path ? std::optional<std::string>(data) : std::nullopt,
                                            c.has_handler ? std::optional(vantrell_config::FileHandlerType::Bdb)
                                                          : std::nullopt};
  start({cust_entry()}, cfg);
  LogCapture logs(Level::Info);
  Buf rid(key(1)), into(80);
  EXPECT_EQ(read("CUST", rid, into, 80), PANIC);
  EXPECT_EQ(logs.count(Level::Error, c.message), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadConfig,
    ::testing::Values(
        ConfigCase{"NoFilesTable", false, false, false,
                   "Error: no data-file settings (`files`) in the configuration."},
        ConfigCase{"NoHandler", true, true, false, "Error: undefined file handler."},
        ConfigCase{"NoDataPath", true, false, true, "Error: undefined file handler."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTest, LengthsBeyondTheAreasNeverCopyPastThem) {
  make_customers(data + "CUST.dat", 1, 3);
  start({cust_entry()});
  LogCapture logs(Level::Info);

  // LENGTH larger than INTO and than the record: INTO gets what fits.
  Buf rid(key(2)), small(10, '#');
  CaptureStdout();
  EXPECT_EQ(read("CUST", rid, small, 100000), (Outcome{0, 0}));
  EXPECT_EQ(GetCapturedStdout(), customer(2) + "<end>\n");
  EXPECT_EQ(small.str(), customer(2).substr(0, 10));

  // A larger INTO with a huge LENGTH: the whole record, nothing past it.
  Buf big(200, '#');
  EXPECT_EQ(read("CUST", rid, big, -1), (Outcome{0, 0}));
  EXPECT_EQ(big.str(), customer(2) + std::string(120, '#'));

  // KEYLENGTH longer than the key: the key's own length is used.
  {
    Buf f("CUST"), into(80);
    Num len(80), kl(5000);
    EXPECT_EQ(call("VANTRELL_READ", {f.as(code::FILE), into.as(code::INTO), len.as(code::LENGTH),
                                     rid.as(code::RIDFLD), kl.as(code::KEYLENGTH)}),
              (Outcome{0, 0}));
    EXPECT_EQ(into.str(), customer(2));
  }
  // A RIDFLD shorter than the key is refused for commands whose key selects
  // the record.
  {
    Buf f("CUST"), into(80), shortrid(std::string("K00")), browse_into(80);
    Num len(80);
    EXPECT_EQ(call("VANTRELL_READ",
                   {f.as(code::FILE), into.as(code::INTO), len.as(code::LENGTH), shortrid.as(code::RIDFLD)}),
              (Outcome{-1, -1}));
    EXPECT_EQ(call("VANTRELL_STARTBR", {f.as(code::FILE), shortrid.as(code::RIDFLD)}), (Outcome{-1, -1}));
    EXPECT_EQ(call("VANTRELL_DELETE", {f.as(code::FILE), shortrid.as(code::RIDFLD)}), (Outcome{-1, -1}));
    EXPECT_EQ(logs.count(Level::Error, "RIDFLD of 3 bytes is shorter than the key length 8."), 3);
    // A GENERIC read with a KEYLENGTH that fits the short RIDFLD: the key
    // is those 3 bytes followed by the rest of the key area as the last
    // read left it (K0000002), and the equal start finds that record.
    Num kl(3);
    EXPECT_EQ(call("VANTRELL_READ", {f.as(code::FILE), into.as(code::INTO), len.as(code::LENGTH),
                                     shortrid.as(code::RIDFLD), kl.as(code::KEYLENGTH)},
                   {code::FLAG_GENERIC}),
              (Outcome{0, 0}));
    EXPECT_EQ(into.str(), customer(2));
    // The browse reads copy only what fits of a short RIDFLD.
    Buf low(key(0));
    ASSERT_EQ(startbr("CUST", low), (Outcome{0, 0}));
    Num kl2(100);
    EXPECT_EQ(call("VANTRELL_READNEXT", {f.as(code::FILE), browse_into.as(code::INTO), len.as(code::LENGTH),
                                         shortrid.as(code::RIDFLD), kl2.as(code::KEYLENGTH)}),
              (Outcome{0, 0}));
  }
  // WRITE and REWRITE refuse a record longer than FROM or than the record.
  {
    Buf f("CUST"), from40(customer(8).substr(0, 40)), rid8(key(8)), from80(customer(8));
    EXPECT_EQ(call("VANTRELL_WRITE_FILE", {f.as(code::FILE), from40.as(code::FROM), rid8.as(code::RIDFLD)}),
              (Outcome{-1, -1}));
    Num len120(120);
    EXPECT_EQ(call("VANTRELL_WRITE_FILE",
                   {f.as(code::FILE), from80.as(code::FROM), rid8.as(code::RIDFLD), len120.as(code::LENGTH)}),
              (Outcome{-1, -1}));
    Num len100(100);
    EXPECT_EQ(call("VANTRELL_REWRITE", {f.as(code::FILE), from80.as(code::FROM), len100.as(code::REWRITE_LENGTH)}),
              (Outcome{-1, -1}));
    EXPECT_EQ(logs.count_prefix(Level::Error, "Record length "), 3);
    // Nothing was written.
    Buf into(80);
    EXPECT_EQ(read("CUST", rid8, into, 80), (Outcome{13, 13}));
  }
}

TEST_F(FileTest, RefusedAndMissingOptions) {
  make_customers(data + "CUST.dat", 1, 1);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf f("CUST"), rid(key(1)), into(80), tok(4), sys(4), req(8), numrec(4);
  Num len(80);
  Num setp(0);

  struct Case {
    const char* entry;
    std::vector<Opt> args;
    Level level;
    std::string target;
    std::string message;
  };
  const std::vector<Case> cases = {
      // A refused option wins over a missing FILE.
      {"VANTRELL_READ", {rid.as(code::RIDFLD), setp.as(code::SET)}, Level::Error, "TODO", "Unimplemented arg SET"},
      {"VANTRELL_READ", {f.as(code::FILE), req.as(code::REQID)}, Level::Error, "TODO", "Unimplemented arg REQID"},
      {"VANTRELL_READ", {f.as(code::FILE), sys.as(code::SYSID)}, Level::Error, "TODO", "Unimplemented arg SYSID"},
      {"VANTRELL_READ", {f.as(code::FILE), tok.as(code::TOKEN)}, Level::Error, "TODO", "Unimplemented arg TOKEN"},
      {"VANTRELL_READ", {rid.as(code::RIDFLD)}, Level::Error, "CMD READ", "Filename undefined"},
      {"VANTRELL_READ", {f.as(code::FILE), rid.as(code::RIDFLD)}, Level::Error, "CMD READ", "Record length undefined"},
      {"VANTRELL_READ", {f.as(code::FILE), len.as(code::LENGTH)}, Level::Error, "CMD READ", "Undefined INTO argument"},
      {"VANTRELL_READ",
       {f.as(code::FILE), len.as(code::LENGTH), into.as(code::INTO)},
       Level::Error,
       "CMD READ",
       "Undefined RIDFLD argument"},
      {"VANTRELL_READNEXT", {f.as(code::FILE), len.as(code::LENGTH)}, Level::Error, "CMD READNEXT",
       "Undefined INTO argument"},
      {"VANTRELL_READPREV", {f.as(code::FILE), tok.as(code::TOKEN)}, Level::Error, "TODO", "Unimplemented arg TOKEN"},
      {"VANTRELL_STARTBR", {f.as(code::FILE)}, Level::Error, "CMD STARTBR", "Undefined RIDFLD argument"},
      {"VANTRELL_STARTBR", {f.as(code::FILE), req.as(code::REQID)}, Level::Error, "TODO", "Unimplemented arg REQID"},
      {"VANTRELL_ENDBR", {}, Level::Error, "CMD ENDBR", "Filename undefined"},
      {"VANTRELL_ENDBR", {f.as(code::FILE), sys.as(2)}, Level::Error, "TODO", "Unimplemented arg SYSID"},
      {"VANTRELL_WRITE_FILE", {f.as(code::FILE), into.as(code::FROM)}, Level::Error, "CMD WRITE",
       "Undefined RIDFLD argument"},
      {"VANTRELL_WRITE_FILE", {f.as(code::FILE), rid.as(code::RIDFLD)}, Level::Error, "CMD WRITE",
       "Undefined FROM argument"},
      {"VANTRELL_REWRITE", {f.as(code::FILE)}, Level::Error, "CMD REWRITE", "Undefined FROM argument"},
      {"VANTRELL_REWRITE", {f.as(code::FILE), tok.as(code::REWRITE_TOKEN)}, Level::Error, "TODO",
       "Unimplemented arg TOKEN"},
      {"VANTRELL_DELETE", {rid.as(code::RIDFLD)}, Level::Error, "CMD DELETE", "Filename undefined"},
      {"VANTRELL_DELETE", {f.as(code::FILE), numrec.as(code::DELETE_NUMREC)}, Level::Error, "TODO",
       "Unimplemented arg NUMREC"},
  };
  for (const auto& c : cases) {
    logs.clear();
    EXPECT_EQ(call(c.entry, c.args), (Outcome{-1, -1})) << c.entry << " " << c.message;
    int found = 0;
    for (const auto& r : logs.records())
      if (r.level == c.level && r.target == c.target && r.message == c.message) ++found;
    EXPECT_EQ(found, 1) << c.entry << " " << c.message;
    // The checks come before the file is touched.
    EXPECT_EQ(logs.count(Level::Info, "Opening file 'CUST'..."), 0) << c.entry << " " << c.message;
  }
}

TEST_F(FileTest, InvalidUtf8InFileOrKeyIsAnInternalFailure) {
  make_customers(data + "CUST.dat", 1, 2);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf badname(std::string("CU\xff")), rid(key(1)), into(80), badrid(std::string("K\xc3(00001"));
  EXPECT_EQ(read("CU\xff", rid, into, 80), PANIC);
  EXPECT_EQ(read("CUST", badrid, into, 80), PANIC);
  EXPECT_EQ(startbr("CUST", badrid), PANIC);
  Buf f("CUST");
  EXPECT_EQ(call("VANTRELL_DELETE", {f.as(code::FILE), badrid.as(code::RIDFLD)}), PANIC);
  EXPECT_EQ(logs.count(Level::Error, "There was a panic: Any { .. }"), 4);
  // The open-files lock was released: the file still serves commands.
  Buf good(key(2));
  EXPECT_EQ(read("CUST", good, into, 80), (Outcome{0, 0}));
}

// libcob's indexed open needs a running COBOL program; an entry point called
// straight from C must not crash the process.
TEST_F(FileTest, OpeningOutsideACobolProgramIsRefusedNotACrash) {
  make_customers(data + "CUST.dat", 1, 1);
  start({cust_entry()});
  LogCapture logs(Level::Info);
  Buf f("CUST"), rid(key(1)), into(80);
  Num len(80);
  vantrell_ARGSBLK blk;
  std::memset(&blk, 0, sizeof blk);
  std::memcpy(blk.check1, "MERROVEL", 8);
  std::memcpy(blk.check2, "MERROVEL", 8);
  const Opt opts[] = {f.as(code::FILE), into.as(code::INTO), len.as(code::LENGTH), rid.as(code::RIDFLD)};
  blk.nargs = 4;
  for (int i = 0; i < 4; ++i) {
    blk.argcodes[i] = opts[i].code;
    blk.argsptrs[i] = opts[i].ptr;
    blk.arglens[i] = opts[i].len;
  }
  const char* refusal = "Error: data files can only be opened while a COBOL program runs.";
  EXPECT_EQ(VANTRELL_READ(&eib, &blk), -1);
  EXPECT_EQ(logs.count(Level::Error, refusal), 1);
  // From a COBOL program the same read works.
  EXPECT_EQ(read("CUST", rid, into, 80), (Outcome{0, 0}));
  // A transaction that changed the file closes it at its end; the reopen
  // makes the same check as the first open.
  EXPECT_EQ(write("CUST", customer(2)), (Outcome{0, 0}));
  ASSERT_TRUE(fileio::end_transaction());
  EXPECT_EQ(VANTRELL_READ(&eib, &blk), -1);
  EXPECT_EQ(logs.count(Level::Error, refusal), 2);
  EXPECT_EQ(read("CUST", rid, into, 80), (Outcome{0, 0}));
  fileio::end_transaction();
}

// Random commands with random area lengths, LENGTH and KEYLENGTH values over
// real files (fixed seed, bounded): every result is one of the codes the
// file commands give, and AddressSanitizer sees no access outside the
// test's exact-size areas.
TEST_F(FileTest, RandomLengthsAndKeysStayInsideEveryArea) {
  make_customers(data + "CUST.dat", 1, 30);
  start({cust_entry(), region_entry()});
  log::set_max_level(Level::Off);
  std::mt19937 rng(20261216);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* entries[] = {"VANTRELL_READ",    "VANTRELL_READNEXT",   "VANTRELL_READPREV", "VANTRELL_STARTBR",
                           "VANTRELL_ENDBR",   "VANTRELL_WRITE_FILE", "VANTRELL_REWRITE",  "VANTRELL_DELETE"};
  const char* names[] = {"CUST", "CUSTREG", "CUST   ", "NOPE"};
  const int32_t lengths[] = {-1, 0, 1, 8, 79, 80, 81, 4096, 100000};
  int counts[4] = {0, 0, 0, 0};
  CaptureStdout();
  for (int i = 0; i < 400; ++i) {
    const char* entry = entries[pick(8)];
    Buf f{std::string(names[pick(4)])};
    Buf area(static_cast<size_t>(1 + pick(120)), 'Z');
    std::string rid = key(pick(40));
    if (pick(3) == 0) rid = rid.substr(0, static_cast<size_t>(1 + pick(8)));
    if (pick(4) == 0) rid = std::string("R00") + std::to_string(pick(3));
    Buf ridfld(rid);
    Num len(lengths[pick(9)]);
    Num kl(pick(2) ? lengths[pick(9)] : 1 + pick(10));
    std::vector<Opt> args{f.as(code::FILE)};
    const bool rewrite = std::string(entry) == "VANTRELL_REWRITE";
    if (std::string(entry) != "VANTRELL_ENDBR") {
      args.push_back(area.as(code::INTO));
      if (pick(4) != 0) args.push_back(len.as(rewrite ? code::REWRITE_LENGTH : code::LENGTH));
      if (!rewrite && pick(5) != 0) args.push_back(ridfld.as(code::RIDFLD));
      if (!rewrite && pick(3) == 0) args.push_back(kl.as(code::KEYLENGTH));
    }
    std::vector<int16_t> flags;
    if (std::string(entry) == "VANTRELL_READ" && pick(3) == 0) flags.push_back(code::FLAG_GENERIC);
    if (std::string(entry) == "VANTRELL_STARTBR" && pick(2) == 0) flags.push_back(code::FLAG_EQUAL);
    const Outcome o = call(entry, args, flags);
    EXPECT_TRUE(o.code == 0 || o.code == -1 || o.code == 13 || o.code == 20) << entry << " gave " << o.code;
    ++counts[o.code == 0 ? 0 : o.code == -1 ? 1 : o.code == 13 ? 2 : 3];
  }
  GetCapturedStdout();
  // The mix reached the file, not only the option checks.
  EXPECT_GT(counts[0], 20);
  EXPECT_GT(counts[1], 20);
}

// A definition whose maximum record length is shorter than the records that
// another program stored in the data file.
TEST_F(FileTest, RecordsLongerThanTheDefinitionStayInsideTheRecordArea) {
  make_customers(data + "CUST.dat", 1, 3);
  Entry short_def = cust_entry("CUST40");
  short_def.min_reclen = 40;
  short_def.max_reclen = 40;
  start({short_def});
  Buf rid(key(2)), into(80, '#');
  CaptureStdout();
  const Outcome o = read("CUST40", rid, into, 80);
  GetCapturedStdout();
  EXPECT_TRUE(o.code == 0 || o.code == -1) << o.code;
  EXPECT_EQ(into.str().substr(40), std::string(40, '#'));
}

}  // namespace
}  // namespace vantrell::files_test
