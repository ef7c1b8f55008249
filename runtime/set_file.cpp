// SET FILE: accepted; files stay open for the whole session, so it has no
// effect.
#include "runtime/cics_api/mod.hpp"

namespace vantrell::set_file {

int32_t process(vantrell_DFHEIBLK&, const cics_api::generated::VANTRELL_SET_FILE::Params&) { return 0; }

}  // namespace vantrell::set_file

VANTRELL_ENTRY_POINT(SET_FILE, vantrell::set_file::process)
