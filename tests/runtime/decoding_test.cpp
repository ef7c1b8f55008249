// Argument-block decoding: the option codes of every command, checked against
// an independent copy of the translator's code table, and the decoding rules.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <variant>

#include "runtime/cics_api/generated.hpp"

namespace gen = vantrell::cics_api::generated;
using vantrell::InternalFailure;

namespace {

// The translator's code table, written out as text: "code NAME" for flags,
// "code NAME" or "code NAME ref" for arguments.
struct Row {
  // The command's name as the decoders map is keyed, for example "READ"; it must match the name
  // written in VANTRELL_SUPPORTED_COMMANDS exactly, or decoders().at() throws.
  const char* entry;
  // Comma-separated "code NAME" items with no space after a comma; an empty text means the command
  // takes no flag at all.
  const char* flags;
  // Same layout as the flags, with a trailing "ref" on an argument that is a reference and so may
  // not be given without an address.
  const char* args;
};
// Codes are per command and may leave holes, as WRITE_FILE's flags 4 and 5 only, or DELETE's
// arguments without 1 and 6; the table tests require every hole to be refused.
const Row kTable[] = {
    {"READ", "0 EQUAL,1 GENERIC,2 GTEQ,3 NOSUSPEND,4 RBA,5 RRN,6 UPDATE",
     "0 FILE,1 INTO,2 KEYLENGTH ref,3 LENGTH ref,4 REQID,5 RIDFLD,6 SET ref,7 SYSID,8 TOKEN"},
    {"WRITE_FILE", "4 RBA,5 RRN", "0 FILE,1 FROM,2 KEYLENGTH ref,3 LENGTH ref,5 RIDFLD,7 SYSID"},
    {"REWRITE", "", "0 FILE,1 FROM,2 LENGTH ref,3 SYSID,4 TOKEN"},
    {"DELETE", "0 GENERIC,1 RBA", "0 FILE,2 KEYLENGTH ref,3 NUMREC,4 REQID,5 RIDFLD,7 SYSID"},
    {"STARTBR", "0 EQUAL,1 GENERIC,2 GTEQ,3 NOSUSPEND,4 RBA,5 RRN",
     "0 FILE,2 KEYLENGTH ref,4 REQID,5 RIDFLD,7 SYSID"},
    {"READNEXT", "0 NOSUSPEND,1 RBA,2 RRN,3 UPDATE,4 UNCOMMITTED",
     "0 FILE,1 INTO,2 KEYLENGTH ref,3 LENGTH ref,4 REQID,5 RIDFLD,6 SET ref,7 SYSID,8 TOKEN"},
    {"READPREV", "0 NOSUSPEND,1 RBA,2 RRN,3 UPDATE,4 UNCOMMITTED",
     "0 FILE,1 INTO,2 KEYLENGTH ref,3 LENGTH ref,4 REQID,5 RIDFLD,6 SET ref,7 SYSID,8 TOKEN"},
    {"ENDBR", "", "0 FILE,1 REQID,2 SYSID"},
    {"SET_FILE", "0 OPEN,1 CLOSED", "0 FILE"},
    {"WRITEQ_TS", "0 AUXILIARY,1 MAIN,2 NOSUSPEND,3 REWRITE,4 TS",
     "0 FROM,1 ITEM ref,2 LENGTH ref,3 NUMITEMS ref,4 QUEUE,5 SYSID"},
    {"READQ_TS", "0 TS,1 NEXT", "0 INTO,1 ITEM ref,2 LENGTH ref,3 NUMITEMS ref,4 QUEUE,5 SET ref,6 SYSID"},
    {"DELETEQ_TS", "0 TS", "0 QUEUE,1 SYSID"},
    {"LINK", "0 SYNCONRETURN", "0 CHANNEL,1 COMMAREA,2 PROGRAM,3 LENGTH ref,4 SYSID"},
    {"XCTL", "", "0 CHANNEL,1 COMMAREA,2 PROGRAM,3 LENGTH ref"},
    {"RETURN", "0 IMMEDIATE", "0 CHANNEL,1 COMMAREA,2 INPUTMSG,3 INPUTMSGLEN ref,4 LENGTH ref,5 TRANSID"},
    {"ABEND", "0 CANCEL,1 NODUMP", "0 ABCODE"},
    {"HANDLE_ABEND", "0 ABEND,1 CANCEL,2 RESET", "0 LABEL ref"},
    {"ABEND_SECTION", "", ""},
    {"BEGIN_SECTION", "", "0 DFHCOMMAREA"},
    {"SEND_MAP",
     "0 ACCUM,1 ALARM,2 CURSOR,3 DATAONLY,4 DEFAULT,5 ERASE,6 ERASEAUP,7 FREEKB,8 FRSET,9 MAPONLY,10 PRINT,"
     "11 NOFLUSH,12 TERMINAL,13 WAIT",
     "0 CURSOR,1 FROM,2 LENGTH ref,3 MAP,4 MAPSET"},
    {"RECEIVE_MAP", "0 ASIS,1 TERMINAL", "0 FROM,1 INTO,2 LENGTH ref,3 MAP,4 MAPSET,5 SET ref"},
    {"SEND_TEXT", "0 ACCUM,1 ALARM,2 CURSOR,3 ERASE,4 FREEKB,5 NLEOM,6 PRINT,7 TERMINAL,8 TEXT,9 WAIT",
     "0 CURSOR,1 FROM,2 HEADER,3 JUSTIFY,4 LENGTH ref,5 TRAILER"},
    {"SEND_CONTROL",
     "0 ACCUM,1 ALARM,2 CONTROL,3 CURSOR,4 DEFAULT,5 ERASE,6 ERASEAUP,7 FREEKB,8 FRSET,9 PRINT,10 TERMINAL,11 WAIT",
     "0 CURSOR ref"},
    {"ENQ", "0 NOSUSPEND", "0 LENGTH ref,1 MAXLIFETIME,2 RESOURCE"},
    {"DEQ", "0 NOSUSPEND", "0 LENGTH ref,1 MAXLIFETIME,2 RESOURCE"},
    {"GETMAIN", "0 NOSUSPEND,1 SHARED", "0 FLENGTH ref,1 INITIMG,2 SET ref"},
    {"ASKTIME", "", "0 ABSTIME"},
    {"FORMATTIME", "0 DATESEP,1 TIMESEP",
     "0 ABSTIME,1 DATE,2 DATEFORM,3 DATESEP,4 DAYCOUNT,5 DAYOFMONTH,6 DAYOFWEEK,7 DDMMYY,8 DDMMYYYY,9 FULLDATE,"
     "10 MMDDYY,11 MMDDYYYY,12 MONTHOFYEAR,13 TIME,14 TIMESEP,15 YEAR,16 YYDDD,17 YYDDMM,18 YYMMDD,19 YYYYDDD,"
     "20 YYYYDDMM,21 YYYYMMDD"},
    {"ASSIGN", "",
     "0 ABCODE,1 ABDUMP,2 ABPROGRAM,3 APPLID,4 ASRAINTRPT,5 ASRAKEY,6 ASRAPSW,7 ASRAREGS,8 ASRASPC,9 ASRASTG,"
     "10 CHANNEL,11 CWALENG,12 INITPARM,13 INITPARMLEN,14 KATAKANA,15 NETNAME,16 OPID,17 PROGRAM,18 SOSI,"
     "19 STARTCODE,20 SYSID,21 TCTUALENG,22 TERMCODE,23 TWALENG,24 USERID,25 USERNAME"},
    {"INQUIRE_SYSTEM", "0 SYSTEM", "0 JOBNAME"},
    {"INQUIRE_TRANSACTION", "", "0 TRANSACTION"},
    {"WRITE_OPERATOR", "0 OPERATOR", "0 TEXT,1 TEXTLENGTH ref"},
    {"SIGNON", "",
     "0 ESMREASON,1 ESMRESP,2 LANGINUSE,3 LANGUAGECODE,4 NATLANG,5 NATLANGINUSE,6 NEWPASSWORD,7 OIDCARD,"
     "8 PASSWORD,9 USERID"},
    {"SIGNOFF", "", ""},
    {"RETRIEVE", "", "0 INTO,1 LENGTH ref,2 QUEUE,3 RTERMID,4 RTRANSID,5 SET ref"},
};

// One parsed item: the option's name and whether it is a reference.
struct Option {
  std::string name;
  bool ref = false;
};
// Splits the text on commas, then reads code, name and an optional kind from each item; "2
// KEYLENGTH ref" gives out[2] = {KEYLENGTH, true}, while "0 FILE" leaves kind empty so ref stays
// false. An empty text yields an empty map, and a repeated code keeps the last item.
std::map<int, Option> parse_options(const char* text) {
  std::map<int, Option> out;
  std::stringstream all(text);
  std::string item;
  while (std::getline(all, item, ',')) {
    std::stringstream one(item);
    int code;
    Option o;
    std::string kind;
    one >> code >> o.name >> kind;
    o.ref = kind == "ref";
    out[code] = o;
  }
  return out;
}

// Decoding outcome: an error text, or the names of the options present.
using Outcome = std::variant<std::string, std::vector<std::string>>;
using Decoder = std::function<Outcome(vantrell_ARGSBLK*)>;

// Built once, on first use, as a function-local static: one entry for each command listed by
// VANTRELL_SUPPORTED_COMMANDS, keyed by the command's name as written in that list.
const std::map<std::string, Decoder>& decoders() {
  static const std::map<std::string, Decoder> m = [] {
    std::map<std::string, Decoder> d;
// Each decoder runs the generated Params::try_from on the block and turns the result into an
// Outcome: the error's message on failure, otherwise the option names present_options reports for
// the decoded parameters.
#define VANTRELL_TEST_DECODER(CMD)                                           \
  d[#CMD] = [](vantrell_ARGSBLK* b) -> Outcome {                             \
    auto r = gen::VANTRELL_##CMD::Params::try_from(b);                       \
    if (!r.ok()) return r.error().message();                                 \
    return gen::VANTRELL_##CMD::present_options(r.value());                  \
  };
    VANTRELL_SUPPORTED_COMMANDS(VANTRELL_TEST_DECODER)
#undef VANTRELL_TEST_DECODER
    return d;
  }();
  return m;
}

// Zeroes the whole block, so both counts start at 0 and every address is null, then sets the
// command number and both eyecatchers; the tests pick cmd only to see it echoed in error texts, as
// in "for command 12".
vantrell_ARGSBLK valid_block(int32_t cmd = 7) {
  vantrell_ARGSBLK b;
  std::memset(&b, 0, sizeof b);
  b.cmd = cmd;
  std::memcpy(b.check1, "MERROVEL", 8);
  std::memcpy(b.check2, "MERROVEL", 8);
  return b;
}

// A file-scope byte whose address serves as a non-null area wherever a test needs one.
uint8_t area_byte;

}  // namespace

// Equal sizes plus every table entry being found mean the decoders and the table name exactly the
// same commands, since map keys and table entries are each distinct.
TEST(DecodingTable, EveryCommandOfTheTableHasADecoder) {
  ASSERT_EQ(decoders().size(), std::size(kTable));
  for (const auto& row : kTable) EXPECT_TRUE(decoders().count(row.entry)) << row.entry;
}

// Codes from -2 to 40 cover negatives, every hole and everything past the highest code (13, in
// SEND_MAP); with one flag per block, a known code must decode to exactly its own name and any
// other to the flag error naming command 12.
TEST(DecodingTable, FlagCodesMatchTheTableAndHolesAreRefused) {
  for (const auto& row : kTable) {
    const auto flags = parse_options(row.flags);
    const auto& decode = decoders().at(row.entry);
    for (int code = -2; code <= 40; ++code) {
      auto b = valid_block(12);
      b.nflags = 1;
      b.flagcodes[0] = static_cast<int16_t>(code);
      Outcome out = decode(&b);
      if (flags.count(code)) {
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(out)) << row.entry << " flag " << code;
        EXPECT_EQ(std::get<1>(out), std::vector<std::string>{flags.at(code).name}) << row.entry << " " << code;
      } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(out)) << row.entry << " flag " << code;
        EXPECT_EQ(std::get<0>(out), "Unexpected flagcode: " + std::to_string(code) + " for command 12");
      }
    }
  }
}

// Each argument code is tried with an address and without: an unknown code is refused whatever its
// address, so the code is checked before the address; a known code with an address decodes to its
// name; without one, a reference is an error and a plain area is dropped.
TEST(DecodingTable, ArgumentCodesMatchTheTableWithTheirKinds) {
  for (const auto& row : kTable) {
    const auto args = parse_options(row.args);
    const auto& decode = decoders().at(row.entry);
    for (int code = -2; code <= 40; ++code) {
      for (bool null_address : {false, true}) {
        auto b = valid_block(-3);
        b.nargs = 1;
        b.argcodes[0] = static_cast<int16_t>(code);
        b.argsptrs[0] = null_address ? nullptr : &area_byte;
        b.arglens[0] = 1;
        Outcome out = decode(&b);
        SCOPED_TRACE(std::string(row.entry) + " arg " + std::to_string(code) + (null_address ? " null" : ""));
        if (!args.count(code)) {
          ASSERT_TRUE(std::holds_alternative<std::string>(out));
          EXPECT_EQ(std::get<0>(out), "Unexpected argcode: " + std::to_string(code) + " for command -3");
        } else if (!null_address) {
          ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(out));
          EXPECT_EQ(std::get<1>(out), std::vector<std::string>{args.at(code).name});
        } else if (args.at(code).ref) {
          ASSERT_TRUE(std::holds_alternative<std::string>(out));
          EXPECT_EQ(std::get<0>(out), args.at(code).name + " pointer was null");
        } else {
          // An area given without an address is simply absent.
          ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(out));
          EXPECT_TRUE(std::get<1>(out).empty());
        }
      }
    }
  }
}

// With both counts 0 no entry is read, so every command decodes to no options.
TEST(DecodingRules, EmptyBlockGivesNothingForEveryCommand) {
  for (const auto& [name, decode] : decoders()) {
    auto b = valid_block();
    Outcome out = decode(&b);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(out)) << name;
    EXPECT_TRUE(std::get<1>(out).empty()) << name;
  }
}

// Each case spoils a valid READNEXT block and names the error that must be reported first: CHECK1
// before CHECK2, eyecatchers compared case-sensitively, an unknown flag before an unknown argument
// (9 lies past READNEXT's flags 0 to 4), a negative code printed with its sign, and a null address
// on LENGTH, code 3, a reference.
TEST(DecodingRules, BlockChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(vantrell_ARGSBLK&)> spoil;
    const char* error;
  };
  const Case cases[] = {
      {"both eyecatchers wrong", [](auto& b) { b.check1[0] = 'X'; b.check2[7] = 'X'; }, "CHECK1 failed"},
      {"only check2 wrong", [](auto& b) { b.check2[7] = 'l'; }, "CHECK2 failed"},
      {"lower case eyecatcher", [](auto& b) { std::memcpy(b.check1, "merrovel", 8); }, "CHECK1 failed"},
      {"bad flag and bad arg report the flag",
       [](auto& b) { b.nflags = 1; b.flagcodes[0] = 9; b.nargs = 1; b.argcodes[0] = 99; },
       "Unexpected flagcode: 9 for command 12"},
      {"negative flag code prints signed", [](auto& b) { b.nflags = 1; b.flagcodes[0] = -1; },
       "Unexpected flagcode: -1 for command 12"},
      {"null LENGTH reference", [](auto& b) { b.nargs = 1; b.argcodes[0] = 3; }, "LENGTH pointer was null"},
  };
  for (const auto& c : cases) {
    auto b = valid_block(12);
    c.spoil(b);
    auto r = gen::VANTRELL_READNEXT::Params::try_from(&b);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
  }
  // A null block is refused with its own text rather than being read.
  auto r = gen::VANTRELL_READNEXT::Params::try_from(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "called with null pointer");
}

// Entries are walked in order: a later entry with an address replaces an earlier one of the same
// code, an entry with a null address leaves it in place, and lengths are kept exactly as given,
// even 0 or negative.
TEST(DecodingRules, AreaReplacementAndLengths) {
  uint8_t first[4], second[4];
  auto b = valid_block();
  b.nargs = 4;
  b.argcodes[0] = 0; b.argsptrs[0] = first; b.arglens[0] = 4;    // FILE
  b.argcodes[1] = 0; b.argsptrs[1] = nullptr; b.arglens[1] = 9;  // a null entry keeps the first
  b.argcodes[2] = 1; b.argsptrs[2] = first; b.arglens[2] = 0;    // INTO present and empty
  b.argcodes[3] = 5; b.argsptrs[3] = second; b.arglens[3] = -5;  // RIDFLD keeps its negative length
  auto r = gen::VANTRELL_READ::Params::try_from(&b);
  ASSERT_TRUE(r.ok());
  auto& p = r.value();
  ASSERT_TRUE(p.FILE);
  EXPECT_EQ(p.FILE->ptr, first);
  EXPECT_EQ(p.FILE->len, 4);
  ASSERT_TRUE(p.INTO);
  EXPECT_EQ(p.INTO->len, 0);
  ASSERT_TRUE(p.RIDFLD);
  EXPECT_EQ(p.RIDFLD->len, -5);
  EXPECT_EQ(p.RIDFLD->size(), 0u);  // a negative length is never a large one
  // JUMP and RET point into the block itself, so what a command writes there lands in the caller's
  // block.
  EXPECT_EQ(p.JUMP, &b.jump);
  EXPECT_EQ(p.RET, &b.ret);

  b.argcodes[1] = 0; b.argsptrs[1] = second;  // a later non-null entry wins
  auto r2 = gen::VANTRELL_READ::Params::try_from(&b);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2.value().FILE->ptr, second);

  // A reference given again: the later address wins too.
  alignas(4) uint8_t len1[4], len2[4];
  // Only the first two entries count now; entries 2 and 3 still hold their earlier values but lie
  // past nargs.
  b.nargs = 2;
  b.argcodes[0] = 3; b.argsptrs[0] = len1; b.arglens[0] = 4;  // LENGTH
  b.argcodes[1] = 3; b.argsptrs[1] = len2; b.arglens[1] = 4;
  auto r3 = gen::VANTRELL_READ::Params::try_from(&b);
  ASSERT_TRUE(r3.ok());
  ASSERT_TRUE(r3.value().LENGTH);
  EXPECT_EQ(r3.value().LENGTH->ptr, len2);
}

// The dirty copy has the same flag but 128 bytes from string1, num1, num8 and filler overwritten;
// equal option lists show those fields play no part in decoding.
TEST(DecodingRules, SlotsAndFillerAreIgnored) {
  auto clean = valid_block();
  clean.nflags = 1;
  clean.flagcodes[0] = 1;
  auto dirty = clean;
  std::memset(dirty.string1, 0xA5, 16 * 8);
  dirty.num1 = dirty.num8 = -77;
  dirty.filler = 0xDEADBEEF;
  auto a = gen::VANTRELL_READ::Params::try_from(&clean);
  auto d = gen::VANTRELL_READ::Params::try_from(&dirty);
  ASSERT_TRUE(a.ok() && d.ok());
  EXPECT_EQ(gen::VANTRELL_READ::present_options(a.value()), gen::VANTRELL_READ::present_options(d.value()));
}

// A count of 32 reads flagcodes[0] to [31], all code 0 (NOSUSPEND, which READNEXT accepts); 33 or
// a negative count throws InternalFailure instead of returning an error text.
TEST(DecodingRules, WalkNeverReadsEntry32) {
  auto b = valid_block();
  b.nflags = 32;
  for (auto& c : b.flagcodes) c = 0;
  EXPECT_TRUE(gen::VANTRELL_READNEXT::Params::try_from(&b).ok());
  b.nflags = 33;
  EXPECT_THROW((void)gen::VANTRELL_READNEXT::Params::try_from(&b), InternalFailure);
  b.nflags = -1;
  EXPECT_THROW((void)gen::VANTRELL_READNEXT::Params::try_from(&b), InternalFailure);
  // A command without flags reports flagcodes[0] before any walk.
  b.nflags = 40;
  // XCTL has no flag codes, so flagcodes[0] is refused at once and the count of 40 is never
  // checked.
  auto x = gen::VANTRELL_XCTL::Params::try_from(&b);
  ASSERT_FALSE(x.ok());
  EXPECT_EQ(x.error().message(), "Unexpected flagcode: 0 for command 7");
  // An earlier decoding error wins over the walk past the table.
  b.nflags = 0;
  b.nargs = 100;
  for (auto& c : b.argcodes) c = 0;
  // Entries 0 to 30 are code 0 with null addresses, which READNEXT drops as an absent FILE area;
  // entry 31, the last read before the count passes the table, is unknown and its error is
  // returned instead of the throw.
  b.argcodes[31] = 77;
  auto y = gen::VANTRELL_READNEXT::Params::try_from(&b);
  ASSERT_FALSE(y.ok());
  EXPECT_EQ(y.error().message(), "Unexpected argcode: 77 for command 7");
}

// The Ref starts one byte past an 8-aligned buffer, so the 32-bit value sits at an odd address;
// what write_i32 stores, read_i32 must give back unchanged.
TEST(DecodingRules, ReferencesReadAndWriteUnalignedHostIntegers) {
  alignas(8) uint8_t raw[16] = {};
  vantrell::cics_api::Ref r{raw + 1};
  r.write_i32(-123456);
  EXPECT_EQ(r.read_i32(), -123456);
}

// Random blocks: every command decodes to parameters, an error text or an
// internal failure; never a crash or a read outside the block (ASan build).
TEST(DecodingFuzz, RandomBlocksNeverCrash) {
  // A fixed seed makes every run build the same 4000 blocks, so a failure repeats.
  std::mt19937 rng(20261216);
  for (int iter = 0; iter < 4000; ++iter) {
    auto* b = new vantrell_ARGSBLK;  // heap, so ASan sees any read past it
    auto* raw = reinterpret_cast<uint8_t*>(b);
    for (size_t i = 0; i < sizeof *b; ++i) raw[i] = static_cast<uint8_t>(rng());
    // Three blocks in four get valid eyecatchers so decoding reaches the counts and codes; the
    // rest exercise the checks on random bytes.
    if (rng() % 4 != 0) {
      std::memcpy(b->check1, "MERROVEL", 8);
      std::memcpy(b->check2, "MERROVEL", 8);
    }
    // Counts around the table's end (31, 32, 33), negative and very large; flag codes -2 to 13 and
    // argument codes -2 to 27 mix known codes, holes and unknown ones, one address in three is
    // null, and lengths stay random.
    const int32_t counts[] = {0, 1, 3, 31, 32, 33, -1, 1000, INT32_MIN};
    b->nflags = counts[rng() % std::size(counts)];
    b->nargs = counts[rng() % std::size(counts)];
    for (auto& c : b->flagcodes) c = static_cast<int16_t>(rng() % 16 - 2);
    for (auto& c : b->argcodes) c = static_cast<int16_t>(rng() % 30 - 2);
    for (auto& p : b->argsptrs) p = (rng() % 3 == 0) ? nullptr : &area_byte;
    // Only InternalFailure is caught, so any other exception fails the test; parameters and error
    // texts are discarded alike.
    for (const auto& [name, decode] : decoders()) {
      try {
        (void)decode(b);
      } catch (const InternalFailure&) {
      }
    }
    delete b;
  }
}
