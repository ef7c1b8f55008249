// SIGNON and SIGNOFF: there is no security manager behind the session, so
// both always fail.
#include "runtime/cics_api/mod.hpp"

namespace vantrell::signon_signoff {

using namespace cics_api;

// Every path returns FAILED: an optional argument that is set gets logged by name first, otherwise
// the whole command is logged as not implemented.
int32_t process_signon(vantrell_DFHEIBLK& /*eib*/, const generated::VANTRELL_SIGNON::Params& p) {
// The return inside the macro leaves process_signon itself, so the checks stop at the first
// argument that is set.
#define VANTRELL_SIGNON_UNSUPPORTED(NAME)                   \
  if (p.NAME) {                                             \
    VLOG_ERROR("TODO", "Unimplemented arg " #NAME);         \
    return FAILED;                                          \
  }
  // The checks run in this order, so with both ESMRESP and NEWPASSWORD set, only ESMRESP is
  // logged.
  VANTRELL_SIGNON_UNSUPPORTED(ESMREASON)
  VANTRELL_SIGNON_UNSUPPORTED(ESMRESP)
  VANTRELL_SIGNON_UNSUPPORTED(LANGINUSE)
  VANTRELL_SIGNON_UNSUPPORTED(LANGUAGECODE)
  VANTRELL_SIGNON_UNSUPPORTED(NATLANG)
  VANTRELL_SIGNON_UNSUPPORTED(NATLANGINUSE)
  VANTRELL_SIGNON_UNSUPPORTED(NEWPASSWORD)
  VANTRELL_SIGNON_UNSUPPORTED(OIDCARD)
#undef VANTRELL_SIGNON_UNSUPPORTED
  VLOG_ERROR("TODO", "not implemented: CMD SIGNON");
  return FAILED;
}

// SIGNOFF looks at none of its arguments; every call logs and fails.
int32_t process_signoff(vantrell_DFHEIBLK& /*eib*/, const generated::VANTRELL_SIGNOFF::Params& /*p*/) {
  VLOG_ERROR("TODO", "not implemented: CMD SIGNOFF");
  return FAILED;
}

}  // namespace vantrell::signon_signoff

VANTRELL_ENTRY_POINT(SIGNON, vantrell::signon_signoff::process_signon)
VANTRELL_ENTRY_POINT(SIGNOFF, vantrell::signon_signoff::process_signoff)
