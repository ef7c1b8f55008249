// BEGIN SECTION: called by the translated program at the start of each
// section; it clears the `jump` that a failed command left behind.
#include <cstring>

#include "runtime/cics_api/mod.hpp"

namespace vantrell::begin_section {

using cics_api::generated::VANTRELL_BEGIN_SECTION::Params;

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!has_been_init()) throw InternalFailure("Global state should have been initialized");
  const int32_t zero = 0;
  std::memcpy(p.JUMP, &zero, sizeof zero);
  VLOG_INFO("CMD BEGIN SECTION", "All checks succeeded");
  return cics_api::NORMAL;
}

}  // namespace vantrell::begin_section

VANTRELL_ENTRY_POINT(BEGIN_SECTION, vantrell::begin_section::process)
