// READPREV: the previous record of a browse.
#include "runtime/cics_api/mod.hpp"
#include "runtime/file_control/fileio.hpp"

namespace vantrell::readprev {

int32_t process(vantrell_DFHEIBLK&, const cics_api::generated::VANTRELL_READPREV::Params& p) {
  return fileio::browse_command(p, fileio::BROWSE_PREV, "CMD READPREV", "READPREV");
}

}  // namespace vantrell::readprev

VANTRELL_ENTRY_POINT(READPREV, vantrell::readprev::process)
