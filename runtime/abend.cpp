// ABEND, HANDLE ABEND and ABEND SECTION.
#include <cstddef>
#include <cstring>

#include <libcob.h>

#include "gixsql/gixsql.h"
#include "runtime/cics_api/mod.hpp"
#include "support/utf8.hpp"
#include "runtime/session.hpp"

namespace vantrell::abend {

namespace ABEND = cics_api::generated::VANTRELL_ABEND;
namespace HANDLE_ABEND = cics_api::generated::VANTRELL_HANDLE_ABEND;
namespace ABEND_SECTION = cics_api::generated::VANTRELL_ABEND_SECTION;

// ABEND asks the translated program to leave (-2); it changes no state.
int32_t process(vantrell_DFHEIBLK& /*eib*/, const ABEND::Params& p) {
  if (p.flags.CANCEL) {
    VLOG_ERROR("TODO", "Unimplemented flag CANCEL");
    return cics_api::FAILED;
  }
  if (p.flags.NODUMP) {
    VLOG_ERROR("TODO", "Unimplemented flag NODUMP");
    return cics_api::FAILED;
  }
  if (p.ABCODE) {
    const std::string_view code = p.ABCODE->text();
    if (!utf8::is_valid(code)) throw InternalFailure("ABCODE should be valid utf8");
    VLOG_ERROR("ALL", "ABEND: {}", code);
  } else {
    VLOG_ERROR("ALL", "ABEND (no error code)");
  }
  return cics_api::LEAVE_PROGRAM;
}

// Sets, cancels or restores the handler of the current logical level only.
int32_t handle_abend(vantrell_DFHEIBLK& /*eib*/, const HANDLE_ABEND::Params& p) {
  if (p.LABEL) {
    const int32_t n = p.LABEL->read_i32();
    with_level([n](Level& l) { l.abend = Abend::label(n); });
  } else if (p.flags.RESET) {
    with_level([](Level& l) {
      if (!l.abend) return;
      if (auto* c = std::get_if<Abend::Cancelled>(&l.abend->v)) {
        Abend restored = std::move(*c->inner);
        l.abend = std::move(restored);
      }
    });
  } else {
    with_level([](Level& l) {
      if (l.abend) {
        Abend held = std::move(*l.abend);
        l.abend = Abend::cancelled(std::move(held));
      }
    });
  }
  return cics_api::NORMAL;
}

// Rolls the database work back, releases the held ENQ locks and ends the
// COBOL run unit (the process) with the block's `ret` as exit status; never
// returns.
int32_t abend_section(vantrell_DFHEIBLK& /*eib*/, const ABEND_SECTION::Params& p) {
  int32_t status;
  std::memcpy(&status, p.RET, sizeof status);
  sqlca_t ca;
  std::memset(&ca, 0, sizeof ca);
  char statement[] = "ROLLBACK;";
  GIXSQLStartSQL();
  GIXSQLExec(&ca, nullptr, 0, statement);
  GIXSQLEndSQL();
  // The process ends here; its ENQ locks must not stay taken system-wide.
  if (has_been_init()) release_held_semaphores();
  cob_stop_run(status);
}

}  // namespace vantrell::abend

VANTRELL_ENTRY_POINT(ABEND, vantrell::abend::process)
VANTRELL_ENTRY_POINT(HANDLE_ABEND, vantrell::abend::handle_abend)
VANTRELL_ENTRY_POINT(ABEND_SECTION, vantrell::abend::abend_section)
