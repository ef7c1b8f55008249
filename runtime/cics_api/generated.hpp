// Decoded parameters of every supported command, one namespace per entry
// point, generated from one declarative option table per command.
//
// The option codes are the translator's fixed numbers: flags and arguments
// are numbered separately from 0, with holes. Each table below lists them in
// code order so that it can be read against the translator's list at a
// glance. An argument is either an area (address and length of a data area
// of the program) or a reference (address of one data item that the command
// reads or writes; the length is ignored and a null address is refused).
//
// Everything a Params holds points into the COBOL program's storage and is
// valid only during one command call.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cics_api/records.h"
#include "support/error.hpp"

namespace vantrell::cics_api {

// A data area of the program: its address and its length as the argument
// block gives it (possibly negative; a negative length is never used as a
// large one).
struct Area {
  // Points into the program's storage. decode never stores a null address, so an Area that is
  // present always has a non-null ptr.
  uint8_t* ptr = nullptr;
  // The block's 32-bit length, widened with its sign, so -1 stays -1 rather than becoming a huge
  // value.
  int64_t len = 0;

  // Clamps to zero: a length of 0 or -4 gives 0 and a length of 12 gives 12, so bytes() and text()
  // never cover more than a positive length.
  size_t size() const { return len > 0 ? static_cast<size_t>(len) : 0; }
  // Both views alias the program's storage. They are valid only while the command runs, and writes
  // through bytes() land in the program's data.
  std::span<uint8_t> bytes() const { return {ptr, size()}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(ptr), size()}; }
};

// The address of one data item. Numeric items are 32-bit integers in host
// byte order; they need not be aligned.
struct Ref {
  // Set by decode only from a non-null address; a default Ref is null and reads as absent.
  void* ptr = nullptr;

  // Copies the four bytes out with memcpy, because a cast to int32_t* would need the item to be
  // aligned. ptr must be non-null, which decode guarantees for present references.
  int32_t read_i32() const {
    int32_t v;
    std::memcpy(&v, ptr, sizeof v);
    return v;
  }
  void write_i32(int32_t v) const { std::memcpy(ptr, &v, sizeof v); }
  // Stores the pointer value itself, sizeof(void*) bytes, so the item must be at least that large.
  void write_ptr(const void* p) const { std::memcpy(ptr, &p, sizeof p); }
};

// An option slot: absent, or the option as given. Both kinds of option are
// absent exactly when their address is null, so the slot is the bare record:
// a decoded Params is cheap to clear, which matters on every command call.
// It offers the std::optional operations the commands use.
template <typename T>
class Opt {
 public:
  Opt() = default;
  // Not explicit, so decode can assign an Area or Ref record straight to a slot.
  Opt(T value) : value_(value) {}
  Opt& operator=(T value) {
    value_ = value;
    return *this;
  }

  // Presence is the record's ptr, so assigning a record with a null ptr makes the slot absent
  // again.
  bool has_value() const { return value_.ptr != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Dereferencing never checks presence: an absent slot yields a record with a null ptr and zero
  // length. value() is the checked way.
  const T& operator*() const { return value_; }
  T& operator*() { return value_; }
  const T* operator->() const { return &value_; }
  T* operator->() { return &value_; }
  const T& value() const {
    if (!has_value()) throw InternalFailure("option is absent");
    return value_;
  }
  // Restores the default record, which has a null ptr, so the slot reads as absent.
  void reset() { value_ = T{}; }
  // Lets a slot be passed where std::optional<T> is expected, copying the record only when it is
  // present.
  operator std::optional<T>() const { return has_value() ? std::optional<T>(value_) : std::nullopt; }

 private:
  T value_{};
};

// Decides how a null address is handled: an Area with one is skipped, while a Ref with one fails
// the decode.
enum class ArgKind : uint8_t { Area, Ref };

// One row of a command's flag_specs table, which ends with a row of code -1 and a null name.
struct FlagSpec {
  int16_t code;
  const char* name;
};
// One row of arg_specs; the closing row has code -1, a null name and kind Area.
struct ArgSpec {
  int16_t code;
  const char* name;
  ArgKind kind;
};

// Unaligned accessors of the argument block: the program's block need not
// sit on an 8-byte boundary.
namespace block {
// Each accessor finds its field with offsetof and copies it into a local with memcpy, so a block
// at any address is read without a misaligned load.
inline int32_t cmd(const vantrell_ARGSBLK* b) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, cmd), 4);
  return v;
}
inline int32_t nflags(const vantrell_ARGSBLK* b) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, nflags), 4);
  return v;
}
inline int32_t nargs(const vantrell_ARGSBLK* b) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, nargs), 4);
  return v;
}
// Entry i of the 16-bit code array starts 2*i bytes in; for example, i = 3 reads bytes 6 and 7. No
// bound is checked here; the decode loops stop at 32.
inline int16_t flagcode(const vantrell_ARGSBLK* b, int i) {
  int16_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, flagcodes) + 2 * i, 2);
  return v;
}
inline int16_t argcode(const vantrell_ARGSBLK* b, int i) {
  int16_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, argcodes) + 2 * i, 2);
  return v;
}
// Each pointer slot is 8 bytes wide and is copied whole into a void*, so this layout needs 8-byte
// pointers. Entry 2 starts 16 bytes into argsptrs.
inline void* argptr(const vantrell_ARGSBLK* b, int i) {
  void* v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, argsptrs) + 8 * i, 8);
  return v;
}
// Lengths are 32-bit. decode widens the result to int64_t, so a negative value stays negative.
inline int32_t arglen(const vantrell_ARGSBLK* b, int i) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, arglens) + 4 * i, 4);
  return v;
}
// Returns an address inside the block itself, which may be unaligned. The command handlers in this
// document use JUMP and RET only as memcpy targets or sources.
inline int32_t* jump_addr(vantrell_ARGSBLK* b) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(b) + offsetof(vantrell_ARGSBLK, jump));
}
inline int32_t* ret_addr(vantrell_ARGSBLK* b) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(b) + offsetof(vantrell_ARGSBLK, ret));
}
// set_jump, get_jump and get_ret reach the same fields as jump_addr and ret_addr, with memcpy on
// both sides.
inline void set_jump(vantrell_ARGSBLK* b, int32_t v) {
  std::memcpy(reinterpret_cast<char*>(b) + offsetof(vantrell_ARGSBLK, jump), &v, 4);
}
inline int32_t get_jump(const vantrell_ARGSBLK* b) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, jump), 4);
  return v;
}
inline int32_t get_ret(const vantrell_ARGSBLK* b) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const char*>(b) + offsetof(vantrell_ARGSBLK, ret), 4);
  return v;
}
}  // namespace block

// Why a block did not decode. Trivially copyable: the message is formatted
// only when somebody asks for it, so decoding allocates nothing.
struct DecodeError {
  // None is the success value. Each other kind fixes which of code, cmd and name the message uses.
  enum class Kind : uint8_t { None, NullBlock, Check1, Check2, Flag, Arg, NullReference };
  Kind kind = Kind::None;
  // For Flag and Arg, the unknown flag or argument code; for NullReference, the argument code.
  int16_t code = 0;
  // The block's command number, read only when the error is reported; it stays 0 for
  // NullReference.
  int32_t cmd = 0;
  const char* name = nullptr;  // the reference's option name, for NullReference

  // True on failure, so callers can test the result of decode directly in an if and handle the
  // error inside it.
  explicit operator bool() const { return kind != Kind::None; }
  // "called with null pointer", "CHECK1 failed", "CHECK2 failed",
  // "Unexpected flagcode: {} for command {}", "Unexpected argcode: {} for
  // command {}", "{} pointer was null".
  std::string message() const;
};

// Eight characters with no terminating NUL; it is only compared through a memcmp of exactly 8
// bytes.
inline constexpr char kEyecatcher[8] = {'M', 'E', 'R', 'R', 'O', 'V', 'E', 'L'};

// The checks common to every command before its options are walked.
inline DecodeError check_block(const vantrell_ARGSBLK* b) {
  // The checks run in order and the first failure is returned, so a null block is caught before
  // any of its fields is read.
  if (b == nullptr) return {DecodeError::Kind::NullBlock};
  const char* raw = reinterpret_cast<const char*>(b);
  if (std::memcmp(raw + offsetof(vantrell_ARGSBLK, check1), kEyecatcher, 8) != 0) return {DecodeError::Kind::Check1};
  // Both check fields must hold the same eight bytes. An empty DecodeError, of kind None, means
  // the block passed.
  if (std::memcmp(raw + offsetof(vantrell_ARGSBLK, check2), kEyecatcher, 8) != 0) return {DecodeError::Kind::Check2};
  return {};
}
// A walk that would read entry 32 of a 32-entry table: an internal failure.
[[noreturn]] void walk_past_table(const char* which);

}  // namespace vantrell::cics_api

// ---------------------------------------------------------------------------
// Option tables. FLAG(code, name); AREA(code, name); REF(code, name).

#define VANTRELL_OPTS_READ(FLAG, AREA, REF)                                                     \
  FLAG(0, EQUAL) FLAG(1, GENERIC) FLAG(2, GTEQ) FLAG(3, NOSUSPEND) FLAG(4, RBA) FLAG(5, RRN)     \
  FLAG(6, UPDATE)                                                                               \
  AREA(0, FILE) AREA(1, INTO) REF(2, KEYLENGTH) REF(3, LENGTH) AREA(4, REQID) AREA(5, RIDFLD)   \
  REF(6, SET) AREA(7, SYSID) AREA(8, TOKEN)

// Shares READ's codes for the options both have and leaves holes: flags 0 to 3 and arguments 4 and
// 6 are unknown here and fail the decode with Kind::Flag or Kind::Arg.
#define VANTRELL_OPTS_WRITE_FILE(FLAG, AREA, REF)                                               \
  FLAG(4, RBA) FLAG(5, RRN)                                                                     \
  AREA(0, FILE) AREA(1, FROM) REF(2, KEYLENGTH) REF(3, LENGTH) AREA(5, RIDFLD) AREA(7, SYSID)

// Codes restart for each command: LENGTH is argument 2 here but 3 in READ, so a code means nothing
// without its command.
#define VANTRELL_OPTS_REWRITE(FLAG, AREA, REF)                                                  \
  AREA(0, FILE) AREA(1, FROM) REF(2, LENGTH) AREA(3, SYSID) AREA(4, TOKEN)

// GENERIC and RBA are flags 0 and 1 here, not READ's 1 and 4. NUMREC is taken as an area, so its
// address may be null.
#define VANTRELL_OPTS_DELETE(FLAG, AREA, REF)                                                   \
  FLAG(0, GENERIC) FLAG(1, RBA)                                                                 \
  AREA(0, FILE) REF(2, KEYLENGTH) AREA(3, NUMREC) AREA(4, REQID) AREA(5, RIDFLD) AREA(7, SYSID)

#define VANTRELL_OPTS_STARTBR(FLAG, AREA, REF)                                                  \
  FLAG(0, EQUAL) FLAG(1, GENERIC) FLAG(2, GTEQ) FLAG(3, NOSUSPEND) FLAG(4, RBA) FLAG(5, RRN)     \
  AREA(0, FILE) REF(2, KEYLENGTH) AREA(4, REQID) AREA(5, RIDFLD) AREA(7, SYSID)

#define VANTRELL_OPTS_READNEXT(FLAG, AREA, REF)                                                 \
  FLAG(0, NOSUSPEND) FLAG(1, RBA) FLAG(2, RRN) FLAG(3, UPDATE) FLAG(4, UNCOMMITTED)             \
  AREA(0, FILE) AREA(1, INTO) REF(2, KEYLENGTH) REF(3, LENGTH) AREA(4, REQID) AREA(5, RIDFLD)   \
  REF(6, SET) AREA(7, SYSID) AREA(8, TOKEN)

// READPREV expands READNEXT's table, so both get identical Flags, Args and decoding, each in its
// own namespace.
#define VANTRELL_OPTS_READPREV(FLAG, AREA, REF) VANTRELL_OPTS_READNEXT(FLAG, AREA, REF)

// Every argument here is an area, so a null address for any of them leaves that option absent
// instead of failing.
#define VANTRELL_OPTS_ENDBR(FLAG, AREA, REF) AREA(0, FILE) AREA(1, REQID) AREA(2, SYSID)

#define VANTRELL_OPTS_SET_FILE(FLAG, AREA, REF) FLAG(0, OPEN) FLAG(1, CLOSED) AREA(0, FILE)

#define VANTRELL_OPTS_WRITEQ_TS(FLAG, AREA, REF)                                                \
  FLAG(0, AUXILIARY) FLAG(1, MAIN) FLAG(2, NOSUSPEND) FLAG(3, REWRITE) FLAG(4, TS)              \
  AREA(0, FROM) REF(1, ITEM) REF(2, LENGTH) REF(3, NUMITEMS) AREA(4, QUEUE) AREA(5, SYSID)

#define VANTRELL_OPTS_READQ_TS(FLAG, AREA, REF)                                                 \
  FLAG(0, TS) FLAG(1, NEXT)                                                                     \
  AREA(0, INTO) REF(1, ITEM) REF(2, LENGTH) REF(3, NUMITEMS) AREA(4, QUEUE) REF(5, SET)         \
  AREA(6, SYSID)

#define VANTRELL_OPTS_DELETEQ_TS(FLAG, AREA, REF) FLAG(0, TS) AREA(0, QUEUE) AREA(1, SYSID)

#define VANTRELL_OPTS_LINK(FLAG, AREA, REF)                                                     \
  FLAG(0, SYNCONRETURN)                                                                         \
  AREA(0, CHANNEL) AREA(1, COMMAREA) AREA(2, PROGRAM) REF(3, LENGTH) AREA(4, SYSID)

#define VANTRELL_OPTS_XCTL(FLAG, AREA, REF)                                                     \
  AREA(0, CHANNEL) AREA(1, COMMAREA) AREA(2, PROGRAM) REF(3, LENGTH)

#define VANTRELL_OPTS_RETURN(FLAG, AREA, REF)                                                   \
  FLAG(0, IMMEDIATE)                                                                            \
  AREA(0, CHANNEL) AREA(1, COMMAREA) AREA(2, INPUTMSG) REF(3, INPUTMSGLEN) REF(4, LENGTH)       \
  AREA(5, TRANSID)

// CANCEL and NODUMP decode as flags, but the ABEND handler in abend.cpp returns FAILED when either
// one is set.
#define VANTRELL_OPTS_ABEND(FLAG, AREA, REF) FLAG(0, CANCEL) FLAG(1, NODUMP) AREA(0, ABCODE)

// LABEL shares code 0 with the ABEND flag; flags and arguments are separate code spaces, walked by
// separate loops.
#define VANTRELL_OPTS_HANDLE_ABEND(FLAG, AREA, REF)                                             \
  FLAG(0, ABEND) FLAG(1, CANCEL) FLAG(2, RESET) REF(0, LABEL)

// An empty table: Params holds only an empty Flags, JUMP and RET, and any flag or argument code in
// the block is an error.
#define VANTRELL_OPTS_ABEND_SECTION(FLAG, AREA, REF)

#define VANTRELL_OPTS_BEGIN_SECTION(FLAG, AREA, REF) AREA(0, DFHCOMMAREA)

// CURSOR is both flag 2 and area 0. The two members do not clash, because the flag lives in
// p.flags and the area in p itself.
#define VANTRELL_OPTS_SEND_MAP(FLAG, AREA, REF)                                                 \
  FLAG(0, ACCUM) FLAG(1, ALARM) FLAG(2, CURSOR) FLAG(3, DATAONLY) FLAG(4, DEFAULT)              \
  FLAG(5, ERASE) FLAG(6, ERASEAUP) FLAG(7, FREEKB) FLAG(8, FRSET) FLAG(9, MAPONLY)              \
  FLAG(10, PRINT) FLAG(11, NOFLUSH) FLAG(12, TERMINAL) FLAG(13, WAIT)                           \
  AREA(0, CURSOR) AREA(1, FROM) REF(2, LENGTH) AREA(3, MAP) AREA(4, MAPSET)

#define VANTRELL_OPTS_RECEIVE_MAP(FLAG, AREA, REF)                                              \
  FLAG(0, ASIS) FLAG(1, TERMINAL)                                                               \
  AREA(0, FROM) AREA(1, INTO) REF(2, LENGTH) AREA(3, MAP) AREA(4, MAPSET) REF(5, SET)

#define VANTRELL_OPTS_SEND_TEXT(FLAG, AREA, REF)                                                \
  FLAG(0, ACCUM) FLAG(1, ALARM) FLAG(2, CURSOR) FLAG(3, ERASE) FLAG(4, FREEKB) FLAG(5, NLEOM)   \
  FLAG(6, PRINT) FLAG(7, TERMINAL) FLAG(8, TEXT) FLAG(9, WAIT)                                  \
  AREA(0, CURSOR) AREA(1, FROM) AREA(2, HEADER) AREA(3, JUSTIFY) REF(4, LENGTH) AREA(5, TRAILER)

// Here CURSOR is a reference, so a null address fails the decode with NullReference, unlike
// SEND_MAP's area.
#define VANTRELL_OPTS_SEND_CONTROL(FLAG, AREA, REF)                                             \
  FLAG(0, ACCUM) FLAG(1, ALARM) FLAG(2, CONTROL) FLAG(3, CURSOR) FLAG(4, DEFAULT)               \
  FLAG(5, ERASE) FLAG(6, ERASEAUP) FLAG(7, FREEKB) FLAG(8, FRSET) FLAG(9, PRINT)                \
  FLAG(10, TERMINAL) FLAG(11, WAIT)                                                             \
  REF(0, CURSOR)

#define VANTRELL_OPTS_ENQ(FLAG, AREA, REF)                                                      \
  FLAG(0, NOSUSPEND) REF(0, LENGTH) AREA(1, MAXLIFETIME) AREA(2, RESOURCE)

// DEQ takes ENQ's table, so a DEQ block decodes with ENQ's codes.
#define VANTRELL_OPTS_DEQ(FLAG, AREA, REF) VANTRELL_OPTS_ENQ(FLAG, AREA, REF)

// FLENGTH and SET are references and must be non-null. Ref offers read_i32 for reading a length
// and write_ptr for storing an address.
#define VANTRELL_OPTS_GETMAIN(FLAG, AREA, REF)                                                  \
  FLAG(0, NOSUSPEND) FLAG(1, SHARED) REF(0, FLENGTH) AREA(1, INITIMG) REF(2, SET)

// ABSTIME is an area, so its length reaches the handler; asktime.cpp refuses any length other than
// 8.
#define VANTRELL_OPTS_ASKTIME(FLAG, AREA, REF) AREA(0, ABSTIME)

// DATESEP and TIMESEP are each both a flag and an area, with the flag kept in p.flags.
#define VANTRELL_OPTS_FORMATTIME(FLAG, AREA, REF)                                               \
  FLAG(0, DATESEP) FLAG(1, TIMESEP)                                                             \
  AREA(0, ABSTIME) AREA(1, DATE) AREA(2, DATEFORM) AREA(3, DATESEP) AREA(4, DAYCOUNT)           \
  AREA(5, DAYOFMONTH) AREA(6, DAYOFWEEK) AREA(7, DDMMYY) AREA(8, DDMMYYYY) AREA(9, FULLDATE)    \
  AREA(10, MMDDYY) AREA(11, MMDDYYYY) AREA(12, MONTHOFYEAR) AREA(13, TIME) AREA(14, TIMESEP)    \
  AREA(15, YEAR) AREA(16, YYDDD) AREA(17, YYDDMM) AREA(18, YYMMDD) AREA(19, YYYYDDD)            \
  AREA(20, YYYYDDMM) AREA(21, YYYYMMDD)

#define VANTRELL_OPTS_ASSIGN(FLAG, AREA, REF)                                                   \
  AREA(0, ABCODE) AREA(1, ABDUMP) AREA(2, ABPROGRAM) AREA(3, APPLID) AREA(4, ASRAINTRPT)        \
  AREA(5, ASRAKEY) AREA(6, ASRAPSW) AREA(7, ASRAREGS) AREA(8, ASRASPC) AREA(9, ASRASTG)         \
  AREA(10, CHANNEL) AREA(11, CWALENG) AREA(12, INITPARM) AREA(13, INITPARMLEN)                  \
  AREA(14, KATAKANA) AREA(15, NETNAME) AREA(16, OPID) AREA(17, PROGRAM) AREA(18, SOSI)          \
  AREA(19, STARTCODE) AREA(20, SYSID) AREA(21, TCTUALENG) AREA(22, TERMCODE)                    \
  AREA(23, TWALENG) AREA(24, USERID) AREA(25, USERNAME)

#define VANTRELL_OPTS_INQUIRE_SYSTEM(FLAG, AREA, REF) FLAG(0, SYSTEM) AREA(0, JOBNAME)

#define VANTRELL_OPTS_INQUIRE_TRANSACTION(FLAG, AREA, REF) AREA(0, TRANSACTION)

#define VANTRELL_OPTS_WRITE_OPERATOR(FLAG, AREA, REF) FLAG(0, OPERATOR) AREA(0, TEXT) REF(1, TEXTLENGTH)

#define VANTRELL_OPTS_SIGNON(FLAG, AREA, REF)                                                   \
  AREA(0, ESMREASON) AREA(1, ESMRESP) AREA(2, LANGINUSE) AREA(3, LANGUAGECODE) AREA(4, NATLANG) \
  AREA(5, NATLANGINUSE) AREA(6, NEWPASSWORD) AREA(7, OIDCARD) AREA(8, PASSWORD) AREA(9, USERID)

// Like ABEND_SECTION, SIGNOFF accepts no options at all.
#define VANTRELL_OPTS_SIGNOFF(FLAG, AREA, REF)

#define VANTRELL_OPTS_RETRIEVE(FLAG, AREA, REF)                                                 \
  AREA(0, INTO) REF(1, LENGTH) AREA(2, QUEUE) AREA(3, RTERMID) AREA(4, RTRANSID) REF(5, SET)

// Every supported command, by the suffix of its entry point's name.
#define VANTRELL_SUPPORTED_COMMANDS(X)                                                          \
  X(READ) X(WRITE_FILE) X(REWRITE) X(DELETE) X(STARTBR) X(READNEXT) X(READPREV) X(ENDBR)        \
  X(SET_FILE) X(WRITEQ_TS) X(READQ_TS) X(DELETEQ_TS) X(LINK) X(XCTL) X(RETURN) X(ABEND)         \
  X(HANDLE_ABEND) X(ABEND_SECTION) X(BEGIN_SECTION) X(SEND_MAP) X(RECEIVE_MAP) X(SEND_TEXT)     \
  X(SEND_CONTROL) X(ENQ) X(DEQ) X(GETMAIN) X(ASKTIME) X(FORMATTIME) X(ASSIGN)                   \
  X(INQUIRE_SYSTEM) X(INQUIRE_TRANSACTION) X(WRITE_OPERATOR) X(SIGNON) X(SIGNOFF) X(RETRIEVE)

// ---------------------------------------------------------------------------
// Generation of Flags, Args, Params and the decoder from a table.

#define VANTRELL_NOTHING(code, name)
// Every flag starts false, and decode only ever sets flags to true, so a flag code given twice is
// simply true.
#define VANTRELL_FLAG_FIELD(code, name) bool name = false;
// Areas and references become Opt slots, which start absent because their default record has a
// null ptr.
#define VANTRELL_AREA_FIELD(code, name) ::vantrell::cics_api::Opt<::vantrell::cics_api::Area> name;
#define VANTRELL_REF_FIELD(code, name) ::vantrell::cics_api::Opt<::vantrell::cics_api::Ref> name;
// #name turns the option into a string literal, so the spec rows and the error names need no
// storage of their own.
#define VANTRELL_FLAG_SPEC(code, name) ::vantrell::cics_api::FlagSpec{code, #name},
#define VANTRELL_AREA_SPEC(code, name) ::vantrell::cics_api::ArgSpec{code, #name, ::vantrell::cics_api::ArgKind::Area},
#define VANTRELL_REF_SPEC(code, name) ::vantrell::cics_api::ArgSpec{code, #name, ::vantrell::cics_api::ArgKind::Ref},
// Each flag code becomes one case label, so two flags with the same code in one table would not
// compile, as duplicate case labels.
#define VANTRELL_FLAG_CASE(code, name) \
  case code:                           \
    p.flags.name = true;               \
    break;
// A null address leaves the area absent without an error, and a repeated code takes the later
// entry. The length keeps its sign, for example -1 from the block.
#define VANTRELL_AREA_CASE(code, name)                                                 \
  case code:                                                                           \
    if (a != nullptr) p.name = ::vantrell::cics_api::Area{static_cast<uint8_t*>(a), n}; \
    break;
// A null address stops the whole decode and returns the reference's name. Options decoded before
// it stay set in p, and JUMP and RET remain null.
#define VANTRELL_REF_CASE(code, name)                                                            \
  case code:                                                                                     \
    if (a == nullptr) return Err_{Err_::Kind::NullReference, c, 0, #name};                       \
    p.name = ::vantrell::cics_api::Ref{a};                                                       \
    break;
// present_options lists flags in table order through this macro, then areas and references through
// VANTRELL_ARG_NAME. For example, READ with UPDATE and FILE gives UPDATE, FILE.
#define VANTRELL_FLAG_NAME(code, name) \
  if (p.flags.name) out.emplace_back(#name);
#define VANTRELL_ARG_NAME(code, name) \
  if (p.name) out.emplace_back(#name);

// Expands a command's table five ways: flag members, argument members, the two spec arrays and the
// switch cases of decode. Each spec array ends with a -1 row, which also keeps it non-empty for
// commands without flags or arguments, since a zero-length array is ill-formed. try_from decodes
// into a fresh Params and formats the message only on failure. decode checks the block, walks flag
// codes and then argument codes, and stores JUMP and RET last, so they are set only when the whole
// block decoded.
#define VANTRELL_DEFINE_COMMAND(CMD)                                                          \
  namespace VANTRELL_##CMD {                                                                  \
  struct Flags {                                                                              \
    VANTRELL_OPTS_##CMD(VANTRELL_FLAG_FIELD, VANTRELL_NOTHING, VANTRELL_NOTHING)              \
  };                                                                                          \
  struct Args {                                                                               \
    VANTRELL_OPTS_##CMD(VANTRELL_NOTHING, VANTRELL_AREA_FIELD, VANTRELL_REF_FIELD)            \
  };                                                                                          \
  inline constexpr ::vantrell::cics_api::FlagSpec flag_specs[] = {                            \
      VANTRELL_OPTS_##CMD(VANTRELL_FLAG_SPEC, VANTRELL_NOTHING, VANTRELL_NOTHING)             \
      ::vantrell::cics_api::FlagSpec{-1, nullptr}};                                           \
  inline constexpr ::vantrell::cics_api::ArgSpec arg_specs[] = {                              \
      VANTRELL_OPTS_##CMD(VANTRELL_NOTHING, VANTRELL_AREA_SPEC, VANTRELL_REF_SPEC)            \
      ::vantrell::cics_api::ArgSpec{-1, nullptr, ::vantrell::cics_api::ArgKind::Area}};       \
  struct Params : Args {                                                                      \
    Flags flags;                                                                              \
    int32_t* JUMP = nullptr;                                                                  \
    int32_t* RET = nullptr;                                                                   \
    /* Decodes `blk` into `p`, which must be freshly constructed. */                          \
    static ::vantrell::cics_api::DecodeError decode(vantrell_ARGSBLK* blk, Params& p);        \
    static ::vantrell::Result<Params> try_from(vantrell_ARGSBLK* blk) {                       \
      Params p;                                                                               \
      if (auto e = decode(blk, p)) return ::vantrell::Err(e.message());                       \
      return p;                                                                               \
    }                                                                                         \
  };                                                                                          \
  inline ::vantrell::cics_api::DecodeError Params::decode(vantrell_ARGSBLK* blk, Params& p) { \
    namespace blkns = ::vantrell::cics_api::block;                                            \
    using Err_ = ::vantrell::cics_api::DecodeError;                                           \
    if (auto bad = ::vantrell::cics_api::check_block(blk)) return bad;                        \
    const int32_t nf = blkns::nflags(blk);                                                    \
    for (int32_t i = 0; i != nf; ++i) {                                                       \
      if (i >= 32) ::vantrell::cics_api::walk_past_table("flagcodes");                        \
      const int16_t c = blkns::flagcode(blk, i);                                              \
      switch (c) {                                                                            \
        VANTRELL_OPTS_##CMD(VANTRELL_FLAG_CASE, VANTRELL_NOTHING, VANTRELL_NOTHING)           \
        default:                                                                              \
          return Err_{Err_::Kind::Flag, c, blkns::cmd(blk)};                                  \
      }                                                                                       \
    }                                                                                         \
    const int32_t na = blkns::nargs(blk);                                                     \
    for (int32_t i = 0; i != na; ++i) {                                                       \
      if (i >= 32) ::vantrell::cics_api::walk_past_table("argcodes");                         \
      const int16_t c = blkns::argcode(blk, i);                                               \
      [[maybe_unused]] void* a = blkns::argptr(blk, i);                                       \
      [[maybe_unused]] const int64_t n = blkns::arglen(blk, i);                               \
      switch (c) {                                                                            \
        VANTRELL_OPTS_##CMD(VANTRELL_NOTHING, VANTRELL_AREA_CASE, VANTRELL_REF_CASE)          \
        default:                                                                              \
          return Err_{Err_::Kind::Arg, c, blkns::cmd(blk)};                                   \
      }                                                                                       \
    }                                                                                         \
    p.JUMP = blkns::jump_addr(blk);                                                           \
    p.RET = blkns::ret_addr(blk);                                                             \
    return {};                                                                                \
  }                                                                                           \
  /* The names of the options a decoded record holds, flags first (for tests and dumps). */  \
  inline std::vector<std::string> present_options([[maybe_unused]] const Params& p) {                      \
    std::vector<std::string> out;                                                             \
    VANTRELL_OPTS_##CMD(VANTRELL_FLAG_NAME, VANTRELL_NOTHING, VANTRELL_NOTHING)               \
    VANTRELL_OPTS_##CMD(VANTRELL_NOTHING, VANTRELL_ARG_NAME, VANTRELL_ARG_NAME)               \
    return out;                                                                               \
  }                                                                                           \
  }

namespace vantrell::cics_api::generated {
// Defines the namespace VANTRELL_<CMD>, with Flags, Args, Params, decode and present_options, for
// each command in the list, for example VANTRELL_READ::Params. In each decode the index is checked
// before every read: a count of 33 throws after 32 codes. A negative count never equals the index,
// so the walk goes on until an unknown code returns an error or index 32 throws.
#define VANTRELL_DEFINE_ONE(CMD) VANTRELL_DEFINE_COMMAND(CMD)
VANTRELL_SUPPORTED_COMMANDS(VANTRELL_DEFINE_ONE)
#undef VANTRELL_DEFINE_ONE
}  // namespace vantrell::cics_api::generated
