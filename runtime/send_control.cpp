// SEND CONTROL: sends a write control character alone, optionally erasing the
// screen or its unprotected fields.
#include <cstdint>

#include "runtime/cics_api/mod.hpp"
#include "terminal/terminal/data.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

namespace vantrell::send_control {

using cics_api::generated::VANTRELL_SEND_CONTROL::Params;
using dorvane::terminal::data::WriteControl;

namespace {

void log_unhandled_options(const Params& p) {
  if (p.CURSOR) VLOG_ERROR("TODO", "CURSOR parameter not handled yet in SEND CONTROL");
  if (p.flags.ACCUM) VLOG_ERROR("TODO", "ACCUM flag not handled yet in SEND CONTROL");
  if (p.flags.CURSOR) VLOG_ERROR("TODO", "CURSOR flag not handled yet in SEND CONTROL");
  if (p.flags.TERMINAL) VLOG_ERROR("TODO", "TERMINAL flag not handled yet in SEND CONTROL");
}

}  // namespace

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  log_unhandled_options(p);

  WriteControl wcc;
  wcc.start_printer = p.flags.PRINT;
  wcc.sound_alarm = p.flags.ALARM;
  wcc.keyboard_restore = p.flags.FREEKB;
  wcc.reset_mdt = p.flags.FRSET;

  // Giving both is only logged and the command goes on; ERASE wins, because the choice below tests
  // it first.
  if (p.flags.ERASE && p.flags.ERASEAUP)
    VLOG_ERROR("CMD SEND CONTROL", "ERASE and ERASEAUP are mutually exclusive");

  auto sent = with_connection([&](dorvane::telnet::Connection& conn) {
    // Exactly one record goes out: an Erase/Write with ERASE, an Erase All Unprotected with
    // ERASEAUP, otherwise a plain control write; each carries the WCC built above.
    auto r = p.flags.ERASE      ? dorvane::tn3270e::send_erase(conn, wcc)
             : p.flags.ERASEAUP ? dorvane::tn3270e::send_erase_unprotected(conn, wcc)
                                : dorvane::tn3270e::send_control(conn, wcc);
    // With WAIT and a successful send, every record held back on the connection is written now
    // instead of at the transaction's commit; a failed send returns its own error unchanged.
    return r.ok() && p.flags.WAIT ? conn.send_held() : r;
  });
  if (!sent.ok()) {
    VLOG_ERROR("CMD SEND CONTROL", "{}", sent.error().message());
    // A failed send does not return a response code for the program to handle; it makes the
    // program leave.
    return cics_api::LEAVE_PROGRAM;
  }
  return cics_api::NORMAL;
}

}  // namespace vantrell::send_control

VANTRELL_ENTRY_POINT(SEND_CONTROL, vantrell::send_control::process)
