/*
 * Builds, on first use, the table of EXEC CICS commands the translator recognises, each with its
 * entry point, cmd number, option codes and its required and exclusive option groups. Lookups by
 * command name and by option name scan these vectors in order and return pointers into them. Three
 * more static tables map DFHRESP condition names, DFHVALUE names and HANDLE AID key names to
 * integers, and each lookup answers -1000 for a name it lacks. The tables are never modified after
 * they are built, so the pointers handed out stay valid for the rest of the program.
 */
#include "tools/translate/commands.hpp"

#include <algorithm>
#include <unordered_map>

namespace vantrell::translate {
namespace {

// One-letter aliases keep the long argument lists below readable; they are only used inside this
// file.
constexpr ArgKind A = ArgKind::Area;
constexpr ArgKind N = ArgKind::Number;
constexpr ArgKind P = ArgKind::Pointer;

// The positional initialiser fills name, entry and number, leaves flags, args, required and
// exclusive empty, and sets the unsupported mark last, so no option of such a command has a code.
CommandDef unsupported(const char* name, const char* entry, int32_t number) {
  CommandDef c{name, entry, number, {}, {}, {}, {}, true};
  return c;
}

// Command numbers run 1 to 33 for commands with options, then 40 and 41, then 42 onward for the
// plain list; 34 to 39 are unused. Flag codes and argument codes are counted separately within
// each command.
std::vector<CommandDef> make_commands() {
  std::vector<CommandDef> v;
  // File control.
  v.push_back({"READ", "VANTRELL_READ", 1,
               {{"EQUAL", 0}, {"GENERIC", 1}, {"GTEQ", 2}, {"NOSUSPEND", 3}, {"RBA", 4}, {"RRN", 5}, {"UPDATE", 6}},
               {{"FILE", 0, A}, {"INTO", 1, A}, {"KEYLENGTH", 2, N}, {"LENGTH", 3, N}, {"REQID", 4, A},
                {"RIDFLD", 5, A}, {"SET", 6, P}, {"SYSID", 7, A}, {"TOKEN", 8, A}},
               {{"FILE"}, {"RIDFLD"}, {"INTO", "SET"}},
               {{"INTO", "SET"}, {"EQUAL", "GTEQ"}, {"RBA", "RRN"}}});
  // WRITE reuses READ's codes for the same options (RBA 4, RRN 5, RIDFLD 5, SYSID 7), so its
  // argument codes skip 4 and 6.
  v.push_back({"WRITE", "VANTRELL_WRITE_FILE", 2,
               {{"RBA", 4}, {"RRN", 5}},
               {{"FILE", 0, A}, {"FROM", 1, A}, {"KEYLENGTH", 2, N}, {"LENGTH", 3, N}, {"RIDFLD", 5, A},
                {"SYSID", 7, A}},
               {{"FILE"}, {"FROM"}, {"RIDFLD"}},
               {{"RBA", "RRN"}}});
  // REWRITE numbers its arguments densely, so LENGTH is 2 here but 3 in READ and WRITE.
  v.push_back({"REWRITE", "VANTRELL_REWRITE", 3, {},
               {{"FILE", 0, A}, {"FROM", 1, A}, {"LENGTH", 2, N}, {"SYSID", 3, A}, {"TOKEN", 4, A}},
               {{"FILE"}, {"FROM"}},
               {}});
  // DELETE's flags are renumbered from 0 (GENERIC 0, RBA 1, unlike READ's 1 and 4), while its
  // arguments keep READ's layout with NUMREC in LENGTH's slot 3. Only FILE is required here, so
  // RIDFLD may be left out.
  v.push_back({"DELETE", "VANTRELL_DELETE", 4,
               {{"GENERIC", 0}, {"RBA", 1}},
               {{"FILE", 0, A}, {"KEYLENGTH", 2, N}, {"NUMREC", 3, A}, {"REQID", 4, A}, {"RIDFLD", 5, A},
                {"SYSID", 7, A}},
               {{"FILE"}},
               {}});
  // STARTBR has READ's flags without UPDATE and READ's argument codes without INTO, LENGTH, SET
  // and TOKEN.
  v.push_back({"STARTBR", "VANTRELL_STARTBR", 5,
               {{"EQUAL", 0}, {"GENERIC", 1}, {"GTEQ", 2}, {"NOSUSPEND", 3}, {"RBA", 4}, {"RRN", 5}},
               {{"FILE", 0, A}, {"KEYLENGTH", 2, N}, {"REQID", 4, A}, {"RIDFLD", 5, A}, {"SYSID", 7, A}},
               {{"FILE"}, {"RIDFLD"}},
               {{"EQUAL", "GTEQ"}, {"RBA", "RRN"}}});
  // READNEXT and READPREV share one definition and differ only in entry and number (6 and 7).
  // Their flags are numbered afresh (RBA 1, RRN 2, UPDATE 3, not READ's 4, 5, 6), and EQUAL/GTEQ
  // is not among the exclusive groups.
  for (auto [name, entry, number] : {std::tuple{"READNEXT", "VANTRELL_READNEXT", 6},
                                     std::tuple{"READPREV", "VANTRELL_READPREV", 7}}) {
    v.push_back({name, entry, number,
                 {{"NOSUSPEND", 0}, {"RBA", 1}, {"RRN", 2}, {"UPDATE", 3}, {"UNCOMMITTED", 4}},
                 {{"FILE", 0, A}, {"INTO", 1, A}, {"KEYLENGTH", 2, N}, {"LENGTH", 3, N}, {"REQID", 4, A},
                  {"RIDFLD", 5, A}, {"SET", 6, P}, {"SYSID", 7, A}, {"TOKEN", 8, A}},
                 {{"FILE"}, {"RIDFLD"}, {"INTO", "SET"}},
                 {{"INTO", "SET"}, {"RBA", "RRN"}}});
  }
  // ENDBR numbers its arguments densely from 0.
  v.push_back({"ENDBR", "VANTRELL_ENDBR", 8, {}, {{"FILE", 0, A}, {"REQID", 1, A}, {"SYSID", 2, A}}, {{"FILE"}}, {}});
  // OPEN and CLOSED exclude each other, but neither is required, so SET FILE with only FILE passes
  // the checks.
  v.push_back({"SET FILE", "VANTRELL_SET_FILE", 9, {{"OPEN", 0}, {"CLOSED", 1}}, {{"FILE", 0, A}}, {{"FILE"}},
               {{"OPEN", "CLOSED"}}});
  // Temporary storage.
  v.push_back({"WRITEQ TS", "VANTRELL_WRITEQ_TS", 10,
               {{"AUXILIARY", 0}, {"MAIN", 1}, {"NOSUSPEND", 2}, {"REWRITE", 3}, {"TS", 4}},
               {{"FROM", 0, A}, {"ITEM", 1, N}, {"LENGTH", 2, N}, {"NUMITEMS", 3, N}, {"QUEUE", 4, A},
                {"SYSID", 5, A}},
               {{"QUEUE"}, {"FROM"}},
               {{"AUXILIARY", "MAIN"}}});
  // ITEM is a Number and NEXT a flag, and one group makes them exclusive; INTO or SET is both
  // required and exclusive, so exactly one of them must be given.
  v.push_back({"READQ TS", "VANTRELL_READQ_TS", 11,
               {{"TS", 0}, {"NEXT", 1}},
               {{"INTO", 0, A}, {"ITEM", 1, N}, {"LENGTH", 2, N}, {"NUMITEMS", 3, N}, {"QUEUE", 4, A},
                {"SET", 5, P}, {"SYSID", 6, A}},
               {{"QUEUE"}, {"INTO", "SET"}},
               {{"INTO", "SET"}, {"ITEM", "NEXT"}}});
  // TS is a flag with no effect on any argument, so DELETEQ TS QUEUE(...) and DELETEQ QUEUE(...)
  // carry the same options.
  v.push_back({"DELETEQ TS", "VANTRELL_DELETEQ_TS", 12, {{"TS", 0}}, {{"QUEUE", 0, A}, {"SYSID", 1, A}},
               {{"QUEUE"}}, {}});
  // Program control.
  v.push_back({"LINK", "VANTRELL_LINK", 13, {{"SYNCONRETURN", 0}},
               {{"CHANNEL", 0, A}, {"COMMAREA", 1, A}, {"PROGRAM", 2, A}, {"LENGTH", 3, N}, {"SYSID", 4, A}},
               {{"PROGRAM"}},
               {{"COMMAREA", "CHANNEL"}}});
  // XCTL has no flags and no SYSID, unlike LINK; COMMAREA and CHANNEL still exclude each other.
  v.push_back({"XCTL", "VANTRELL_XCTL", 14, {},
               {{"CHANNEL", 0, A}, {"COMMAREA", 1, A}, {"PROGRAM", 2, A}, {"LENGTH", 3, N}},
               {{"PROGRAM"}},
               {{"COMMAREA", "CHANNEL"}}});
  // No required group, so a bare RETURN is accepted.
  v.push_back({"RETURN", "VANTRELL_RETURN", 15, {{"IMMEDIATE", 0}},
               {{"CHANNEL", 0, A}, {"COMMAREA", 1, A}, {"INPUTMSG", 2, A}, {"INPUTMSGLEN", 3, N},
                {"LENGTH", 4, N}, {"TRANSID", 5, A}},
               {},
               {{"COMMAREA", "CHANNEL"}}});
  // ABCODE is optional here, so ABEND with no options passes the checks.
  v.push_back({"ABEND", "VANTRELL_ABEND", 16, {{"CANCEL", 0}, {"NODUMP", 1}}, {{"ABCODE", 0, A}}, {}, {}});
  // LABEL and PROGRAM are the translator's: see the statement's generation.
  v.push_back({"HANDLE ABEND", "VANTRELL_HANDLE_ABEND", 17, {{"ABEND", 0}, {"CANCEL", 1}, {"RESET", 2}},
               {{"LABEL", 0, N}, {"PROGRAM", -1, A}},
               {},
               {{"LABEL", "PROGRAM", "CANCEL", "RESET"}}});
  // Maps and terminal.
  v.push_back({"SEND MAP", "VANTRELL_SEND_MAP", 18,
               {{"ACCUM", 0}, {"ALARM", 1}, {"CURSOR", 2}, {"DATAONLY", 3}, {"DEFAULT", 4}, {"ERASE", 5},
                {"ERASEAUP", 6}, {"FREEKB", 7}, {"FRSET", 8}, {"MAPONLY", 9}, {"PRINT", 10}, {"NOFLUSH", 11},
                {"TERMINAL", 12}, {"WAIT", 13}},
               {{"CURSOR", 0, A}, {"FROM", 1, A}, {"LENGTH", 2, N}, {"MAP", 3, A}, {"MAPSET", 4, A}},
               {{"MAP"}},
               {{"MAPONLY", "DATAONLY"}, {"MAPONLY", "FROM"}, {"ERASE", "ERASEAUP"}}});
  // INTO and SET exclude each other, but neither is required, so RECEIVE MAP with only MAP is
  // accepted.
  v.push_back({"RECEIVE MAP", "VANTRELL_RECEIVE_MAP", 19, {{"ASIS", 0}, {"TERMINAL", 1}},
               {{"FROM", 0, A}, {"INTO", 1, A}, {"LENGTH", 2, N}, {"MAP", 3, A}, {"MAPSET", 4, A}, {"SET", 5, P}},
               {{"MAP"}},
               {{"INTO", "SET"}}});
  // FROM is the one required option, and SEND TEXT has no exclusive groups, so ERASE with ACCUM
  // and similar combinations are not rejected here.
  v.push_back({"SEND TEXT", "VANTRELL_SEND_TEXT", 20,
               {{"ACCUM", 0}, {"ALARM", 1}, {"CURSOR", 2}, {"ERASE", 3}, {"FREEKB", 4}, {"NLEOM", 5}, {"PRINT", 6},
                {"TERMINAL", 7}, {"TEXT", 8}, {"WAIT", 9}},
               {{"CURSOR", 0, A}, {"FROM", 1, A}, {"HEADER", 2, A}, {"JUSTIFY", 3, A}, {"LENGTH", 4, N},
                {"TRAILER", 5, A}},
               {{"FROM"}},
               {}});
  // CURSOR is both flag 3 and argument 0 (a Number here, an Area in SEND MAP); flag() and arg()
  // search their lists apart, so either lookup can find it.
  v.push_back({"SEND CONTROL", "VANTRELL_SEND_CONTROL", 21,
               {{"ACCUM", 0}, {"ALARM", 1}, {"CONTROL", 2}, {"CURSOR", 3}, {"DEFAULT", 4}, {"ERASE", 5},
                {"ERASEAUP", 6}, {"FREEKB", 7}, {"FRSET", 8}, {"PRINT", 9}, {"TERMINAL", 10}, {"WAIT", 11}},
               {{"CURSOR", 0, N}},
               {},
               {{"ERASE", "ERASEAUP"}}});
  // Resources, storage, time, system.
  v.push_back({"ENQ", "VANTRELL_ENQ", 22, {{"NOSUSPEND", 0}},
               {{"LENGTH", 0, N}, {"MAXLIFETIME", 1, A}, {"RESOURCE", 2, A}}, {{"RESOURCE"}}, {}});
  // DEQ has exactly ENQ's options and codes, and only the entry and number differ.
  v.push_back({"DEQ", "VANTRELL_DEQ", 23, {{"NOSUSPEND", 0}},
               {{"LENGTH", 0, N}, {"MAXLIFETIME", 1, A}, {"RESOURCE", 2, A}}, {{"RESOURCE"}}, {}});
  // SET and FLENGTH sit in separate required groups, so both must be given.
  v.push_back({"GETMAIN", "VANTRELL_GETMAIN", 24, {{"NOSUSPEND", 0}, {"SHARED", 1}},
               {{"FLENGTH", 0, N}, {"INITIMG", 1, A}, {"SET", 2, P}}, {{"SET"}, {"FLENGTH"}}, {}});
  // ASKTIME takes only an optional ABSTIME area.
  v.push_back({"ASKTIME", "VANTRELL_ASKTIME", 25, {}, {{"ABSTIME", 0, A}}, {}, {}});
  // DATESEP and TIMESEP appear both as flags (0, 1) and as arguments (3, 14), so each can be
  // written bare or with a value.
  v.push_back({"FORMATTIME", "VANTRELL_FORMATTIME", 26, {{"DATESEP", 0}, {"TIMESEP", 1}},
               {{"ABSTIME", 0, A},    {"DATE", 1, A},        {"DATEFORM", 2, A},    {"DATESEP", 3, A},
                {"DAYCOUNT", 4, A},   {"DAYOFMONTH", 5, A},  {"DAYOFWEEK", 6, A},   {"DDMMYY", 7, A},
                {"DDMMYYYY", 8, A},   {"FULLDATE", 9, A},    {"MMDDYY", 10, A},     {"MMDDYYYY", 11, A},
                {"MONTHOFYEAR", 12, A}, {"TIME", 13, A},     {"TIMESEP", 14, A},    {"YEAR", 15, A},
                {"YYDDD", 16, A},     {"YYDDMM", 17, A},     {"YYMMDD", 18, A},     {"YYYYDDD", 19, A},
                {"YYYYDDMM", 20, A},  {"YYYYMMDD", 21, A}},
               {{"ABSTIME"}},
               {}});
  // The 26 arguments are numbered 0 to 25 with no holes, and none is required.
  v.push_back({"ASSIGN", "VANTRELL_ASSIGN", 27, {},
               {{"ABCODE", 0, A},     {"ABDUMP", 1, A},      {"ABPROGRAM", 2, A},  {"APPLID", 3, A},
                {"ASRAINTRPT", 4, A}, {"ASRAKEY", 5, A},     {"ASRAPSW", 6, A},    {"ASRAREGS", 7, A},
                {"ASRASPC", 8, A},    {"ASRASTG", 9, A},     {"CHANNEL", 10, A},   {"CWALENG", 11, A},
                {"INITPARM", 12, A},  {"INITPARMLEN", 13, A}, {"KATAKANA", 14, A}, {"NETNAME", 15, A},
                {"OPID", 16, A},      {"PROGRAM", 17, A},    {"SOSI", 18, A},      {"STARTCODE", 19, A},
                {"SYSID", 20, A},     {"TCTUALENG", 21, A},  {"TERMCODE", 22, A},  {"TWALENG", 23, A},
                {"USERID", 24, A},    {"USERNAME", 25, A}},
               {},
               {}});
  // SYSTEM is a flag, so INQUIRE SYSTEM JOBNAME(...) is matched as this command with the flag
  // given.
  v.push_back({"INQUIRE SYSTEM", "VANTRELL_INQUIRE_SYSTEM", 28, {{"SYSTEM", 0}}, {{"JOBNAME", 0, A}}, {}, {}});
  // TRANSACTION is the one required option.
  v.push_back({"INQUIRE TRANSACTION", "VANTRELL_INQUIRE_TRANSACTION", 29, {}, {{"TRANSACTION", 0, A}},
               {{"TRANSACTION"}}, {}});
  // OPERATOR is a flag; TEXT is required and TEXTLENGTH is a Number.
  v.push_back({"WRITE OPERATOR", "VANTRELL_WRITE_OPERATOR", 30, {{"OPERATOR", 0}},
               {{"TEXT", 0, A}, {"TEXTLENGTH", 1, N}}, {{"TEXT"}}, {}});
  // Only USERID is required; every other argument is an Area.
  v.push_back({"SIGNON", "VANTRELL_SIGNON", 31, {},
               {{"ESMREASON", 0, A}, {"ESMRESP", 1, A}, {"LANGINUSE", 2, A}, {"LANGUAGECODE", 3, A},
                {"NATLANG", 4, A}, {"NATLANGINUSE", 5, A}, {"NEWPASSWORD", 6, A}, {"OIDCARD", 7, A},
                {"PASSWORD", 8, A}, {"USERID", 9, A}},
               {{"USERID"}},
               {}});
  // SIGNOFF has no options at all, yet it is not marked unsupported, so it still reaches its entry
  // with its command number.
  v.push_back({"SIGNOFF", "VANTRELL_SIGNOFF", 32, {}, {}, {}, {}});
  // Listing INTO and SET in both a required and an exclusive group means exactly one of them must
  // appear.
  v.push_back({"RETRIEVE", "VANTRELL_RETRIEVE", 33, {},
               {{"INTO", 0, A}, {"LENGTH", 1, N}, {"QUEUE", 2, A}, {"RTERMID", 3, A}, {"RTRANSID", 4, A},
                {"SET", 5, P}},
               {{"INTO", "SET"}},
               {{"INTO", "SET"}}});
  // No command behind these: the runtime logs them.
  v.push_back(unsupported("SYNCPOINT", "VANTRELL_SYNCPOINT", 40));
  // WRITEQ TD takes the last fixed number, 41, just before the counted list starts.
  v.push_back(unsupported("WRITEQ TD", "VANTRELL_WRITEQ_TD", 41));
  // Thirty-eight name and entry pairs, numbered from 42 in this order, so INQUIRE TERMINAL gets
  // 79.
  const char* plain[][2] = {
      {"UNKNOWN COMMAND", "VANTRELL_UNKNOWN_COMMAND"}, {"READQ TD", "VANTRELL_READQ_TD"},
      {"DELETEQ TD", "VANTRELL_DELETEQ_TD"},           {"RECEIVE", "VANTRELL_RECEIVE"},
      {"ADDRESS", "VANTRELL_ADDRESS"},                 {"ADDRESS SET", "VANTRELL_ADDRESS_SET"},
      {"ALLOCATE", "VANTRELL_ALLOCATE"},               {"BUILD", "VANTRELL_BUILD"},
      {"BIF", "VANTRELL_BIF"},                         {"CANCEL", "VANTRELL_CANCEL"},
      {"ENTER", "VANTRELL_ENTER"},                     {"CHANGE", "VANTRELL_CHANGE"},
      {"CONNECT", "VANTRELL_CONNECT"},                 {"DUMP", "VANTRELL_DUMP"},
      {"DELAY", "VANTRELL_DELAY"},                     {"CONVERSE", "VANTRELL_CONVERSE"},
      {"FREEMAIN", "VANTRELL_FREEMAIN"},               {"EXTRACT", "VANTRELL_EXTRACT"},
      {"FREE", "VANTRELL_FREE"},                       {"IGNORE", "VANTRELL_IGNORE"},
      {"LOAD", "VANTRELL_LOAD"},                       {"NOCODE", "VANTRELL_NOCODE"},
      {"POP", "VANTRELL_POP"},                         {"POST", "VANTRELL_POST"},
      {"PURGE", "VANTRELL_PURGE"},                     {"PUSH", "VANTRELL_PUSH"},
      {"RELEASE", "VANTRELL_RELEASE"},                 {"RESETBR", "VANTRELL_RESETBR"},
      {"ROUTE", "VANTRELL_ROUTE"},                     {"SPOOLCLOSE", "VANTRELL_SPOOLCLOSE"},
      {"SPOOLREAD", "VANTRELL_SPOOLREAD"},             {"SPOOLWRITE", "VANTRELL_SPOOLWRITE"},
      {"SPOOLOPEN", "VANTRELL_SPOOLOPEN"},             {"START", "VANTRELL_START"},
      {"SUSPEND", "VANTRELL_SUSPEND"},                 {"UNLOCK", "VANTRELL_UNLOCK"},
      {"WAIT", "VANTRELL_WAIT"},                       {"INQUIRE TERMINAL", "VANTRELL_INQUIRE_TERMINAL"},
  };
  // The number comes from the position in the array: inserting a row in the middle renumbers every
  // later entry, which changes what the runtime reads for each of them.
  int32_t n = 42;
  for (const auto& p : plain) v.push_back(unsupported(p[0], p[1], n++));
  return v;
}

}  // namespace

// Finds the flag by exact, case-sensitive name, returning the first match or nullptr.
const FlagDef* CommandDef::flag(std::string_view n) const {
  for (const auto& f : flags)
    if (n == f.name) return &f;
  return nullptr;
}
// Finds the argument by exact, case-sensitive name, returning the first match or nullptr.
const ArgDef* CommandDef::arg(std::string_view n) const {
  for (const auto& a : args)
    if (n == a.name) return &a;
  return nullptr;
}

// A function-local static is built once on the first call, even with concurrent callers, and is
// never changed afterwards.
const std::vector<CommandDef>& commands() {
  static const std::vector<CommandDef> all = make_commands();
  return all;
}

// Names hold their words joined by one space, so "SEND MAP" matches but "SEND  MAP" or "send map"
// returns nullptr.
const CommandDef* command_by_name(std::string_view name) {
  for (const auto& c : commands())
    if (name == c.name) return &c;
  return nullptr;
}

namespace {
// Keys are string_views over string literals, which live for the whole program. DSIDERR and
// FILENOTFOUND both map to 12, and some codes (52, 67, 68, 73, 74, 76 to 79) have no name.
const std::unordered_map<std::string_view, int>& resp_table() {
  static const std::unordered_map<std::string_view, int> t = {
      {"NORMAL", 0},       {"ERROR", 1},       {"RDATT", 2},        {"WRBRK", 3},        {"EOF", 4},
      {"EODS", 5},         {"EOC", 6},         {"INBFMH", 7},       {"ENDINPT", 8},      {"NONVAL", 9},
      {"NOSTART", 10},     {"TERMIDERR", 11},  {"DSIDERR", 12},     {"FILENOTFOUND", 12}, {"NOTFND", 13},
      {"DUPREC", 14},      {"DUPKEY", 15},     {"INVREQ", 16},      {"IOERR", 17},       {"NOSPACE", 18},
      {"NOTOPEN", 19},     {"ENDFILE", 20},    {"ILLOGIC", 21},     {"LENGERR", 22},     {"QZERO", 23},
      {"SIGNAL", 24},      {"QBUSY", 25},      {"ITEMERR", 26},     {"PGMIDERR", 27},    {"TRANSIDERR", 28},
      {"ENDDATA", 29},     {"INVTSREQ", 30},   {"EXPIRED", 31},     {"RETPAGE", 32},     {"RTEFAIL", 33},
      {"RTESOME", 34},     {"TSIOERR", 35},    {"MAPFAIL", 36},     {"INVERRTERM", 37},  {"INVMPSZ", 38},
      {"IGREQID", 39},     {"OVERFLOW", 40},   {"INVLDC", 41},      {"NOSTG", 42},       {"JIDERR", 43},
      {"QIDERR", 44},      {"NOJBUFSP", 45},   {"DSSTAT", 46},      {"SELNERR", 47},     {"FUNCERR", 48},
      {"UNEXPIN", 49},     {"NOPASSBKRD", 50}, {"NOPASSBKWR", 51},  {"SYSIDERR", 53},    {"ISCINVREQ", 54},
      {"ENQBUSY", 55},     {"ENVDEFERR", 56},  {"IGREQCD", 57},     {"SESSIONERR", 58},  {"SYSBUSY", 59},
      {"SESSBUSY", 60},    {"NOTALLOC", 61},   {"CBIDERR", 62},     {"INVEXITREQ", 63},  {"INVPARTNSET", 64},
      {"INVPARTN", 65},    {"PARTNFAIL", 66},  {"USERIDERR", 69},   {"NOTAUTH", 70},     {"VOLIDERR", 71},
      {"SUPPRESSED", 72},  {"RESIDERR", 75},   {"NOSPOOL", 80},     {"TERMERR", 81},     {"ROLLEDBACK", 82},
      {"END", 83},         {"DISABLED", 84},   {"ALLOCERR", 85},    {"STRELERR", 86},    {"OPENERR", 87},
      {"SPOLBUSY", 88},    {"SPOLERR", 89},    {"NODEIDERR", 90},   {"TASKIDERR", 91},   {"TCIDERR", 92},
      {"DSNNOTFOUND", 93}, {"LOADING", 94},    {"MODELIDERR", 95},  {"OUTDESCRERR", 96}, {"PARTNERIDERR", 97},
      {"PROFILEIDERR", 98}, {"NETNAMEIDERR", 99}, {"LOCKED", 100},  {"RECORDBUSY", 101},
  };
  return t;
}
}  // namespace

// Exact, case-sensitive lookup: "NOTFND" gives 13, while "notfnd" gives -1000, a value outside the
// table's range.
int dfhresp(std::string_view name) {
  auto it = resp_table().find(name);
  return it == resp_table().end() ? -1000 : it->second;
}

// NORMAL has a code (0) but is not a condition, so "ERROR" is true, "NORMAL" false, and an unknown
// name false.
bool is_condition(std::string_view name) { return name != "NORMAL" && dfhresp(name) != -1000; }

// Separate from the response table: DISABLED is 24 here but 84 for dfhresp, so the caller's choice
// of function decides the meaning.
int dfhvalue(std::string_view name) {
  static const std::unordered_map<std::string_view, int> t = {
      {"OPEN", 18},       {"CLOSED", 19},        {"ENABLED", 23},     {"DISABLED", 24},
      {"READABLE", 35},   {"NOTREADABLE", 36},   {"UPDATABLE", 37},   {"NOTUPDATABLE", 38},
      {"BROWSABLE", 39},  {"NOTBROWSABLE", 40},  {"ADDABLE", 41},     {"NOTADDABLE", 42},
      {"DELETABLE", 43},  {"NOTDELETABLE", 44},
  };
  auto it = t.find(name);
  return it == t.end() ? -1000 : it->second;
}

// ANYKEY's -1 lies outside the byte range 0 to 255 and differs from the -1000 returned for an
// unknown key, so a caller can tell the two apart.
int aid_byte(std::string_view key) {
  // The bytes of runtime/copybooks/DFHAID.cpy.
  static const std::unordered_map<std::string_view, int> t = {
      {"ENTER", 0x27}, {"CLEAR", 0x5F},    {"CLRPARTN", 0x7C}, {"LIGHTPEN", 0x3D}, {"OPERID", 0x57},
      {"TRIGGER", 0x22}, {"PA1", 0x25},    {"PA2", 0x3E},      {"PA3", 0x2C},      {"PF1", 0x31},
      {"PF2", 0x32},   {"PF3", 0x33},      {"PF4", 0x34},      {"PF5", 0x35},      {"PF6", 0x36},
      {"PF7", 0x37},   {"PF8", 0x38},      {"PF9", 0x39},      {"PF10", 0x3A},     {"PF11", 0x23},
      {"PF12", 0x40},  {"PF13", 0x41},     {"PF14", 0x42},     {"PF15", 0x43},     {"PF16", 0x44},
      {"PF17", 0x45},  {"PF18", 0x46},     {"PF19", 0x47},     {"PF20", 0x48},     {"PF21", 0x49},
      {"PF22", 0x5B},  {"PF23", 0x2E},     {"PF24", 0x3C},     {"ANYKEY", -1},
  };
  auto it = t.find(key);
  return it == t.end() ? -1000 : it->second;
}

}  // namespace vantrell::translate
