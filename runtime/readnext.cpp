// READNEXT: the next record of a browse.
#include "runtime/cics_api/mod.hpp"
#include "runtime/file_control/fileio.hpp"

namespace vantrell::readnext {

int32_t process(vantrell_DFHEIBLK&, const cics_api::generated::VANTRELL_READNEXT::Params& p) {
  return fileio::browse_command(p, fileio::BROWSE_NEXT, "CMD READNEXT", "READNEXT");
}

}  // namespace vantrell::readnext

VANTRELL_ENTRY_POINT(READNEXT, vantrell::readnext::process)
