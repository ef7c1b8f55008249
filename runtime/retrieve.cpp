// RETRIEVE: no transaction is ever started with data, so there is never
// anything to retrieve.
#include "runtime/cics_api/mod.hpp"

namespace vantrell::retrieve {

using Params = cics_api::generated::VANTRELL_RETRIEVE::Params;
using namespace cics_api;

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& /*p*/) {
  VLOG_ERROR("TODO", "Handle retrieve when start was issued");
  return ENDDATA;
}

}  // namespace vantrell::retrieve

VANTRELL_ENTRY_POINT(RETRIEVE, vantrell::retrieve::process)
