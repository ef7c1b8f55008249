// SEND TEXT: writes the program's text to the terminal as one Write or
// Erase/Write record, translated to EBCDIC and sent as it is (no buffer
// address, field or cursor order is added).
#include <cstdint>
#include <vector>

#include "runtime/cics_api/mod.hpp"
#include "terminal/terminal/data.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

namespace vantrell::send_text {

using cics_api::generated::VANTRELL_SEND_TEXT::Params;
using dorvane::terminal::data::WriteControl;

namespace {

// Options the program may give that change nothing here yet; each one given is
// reported so that a screen that looks wrong can be traced to it.
void log_unhandled_options(const Params& p) {
  if (p.CURSOR) VLOG_ERROR("TODO", "SEND TEXT CURSOR not handled yet.");
  if (p.HEADER) VLOG_ERROR("TODO", "SEND TEXT HEADER not handled yet.");
  if (p.TRAILER) VLOG_ERROR("TODO", "SEND TEXT TRAILER not handled yet.");
  if (p.JUSTIFY) VLOG_ERROR("TODO", "SEND TEXT JUSTIFY not handled yet.");
  if (p.flags.CURSOR) VLOG_ERROR("TODO", "SEND TEXT CURSOR not handled yet.");
  if (p.flags.ACCUM) VLOG_ERROR("TODO", "SEND TEXT ACCUM not handled yet.");
  if (p.flags.NLEOM) VLOG_ERROR("TODO", "SEND TEXT NLEOM not handled yet.");
  if (p.flags.TERMINAL) VLOG_ERROR("TODO", "SEND TEXT TERMINAL not handled yet.");
}

}  // namespace

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!p.FROM) {
    VLOG_ERROR("CMD SEND TEXT", "FROM should have a default value");
    return cics_api::FAILED;
  }
  log_unhandled_options(p);

  WriteControl wcc;
  wcc.start_printer = p.flags.PRINT;
  wcc.sound_alarm = p.flags.ALARM;
  wcc.keyboard_restore = p.flags.FREEKB;

  // A FROM area with a negative length in the block counts as empty: nothing
  // outside the program's area is ever read.
  const size_t available = p.FROM->size();
  size_t n = available;
  if (p.LENGTH) {
    // LENGTH is an unsigned binary fullword: a negative value is a huge count.
    const auto length = static_cast<uint32_t>(p.LENGTH->read_i32());
    if (length > available)
      throw InternalFailure("SEND TEXT LENGTH is larger than the FROM area");
    n = length;
  }

  const auto& table = dorvane::terminal::data::EBCDIC_OUT;
  std::vector<uint8_t> text(n);
  for (size_t i = 0; i < n; ++i) text[i] = table[p.FROM->ptr[i]];

  auto sent = with_connection([&](dorvane::telnet::Connection& conn) {
    auto r = p.flags.ERASE ? dorvane::tn3270e::send_erase_write(conn, text, wcc)
                           : dorvane::tn3270e::send_write(conn, text, wcc);
    return r.ok() && p.flags.WAIT ? conn.send_held() : r;
  });
  if (!sent.ok()) {
    VLOG_ERROR("CMD SEND TEXT", "{}", sent.error().message());
    return cics_api::LEAVE_PROGRAM;
  }
  return cics_api::NORMAL;
}

}  // namespace vantrell::send_text

VANTRELL_ENTRY_POINT(SEND_TEXT, vantrell::send_text::process)
