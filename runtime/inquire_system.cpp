// INQUIRE SYSTEM: the configured job name.
#include <cstring>

#include "runtime/cics_api/mod.hpp"

namespace vantrell::inquire_system {

using Params = cics_api::generated::VANTRELL_INQUIRE_SYSTEM::Params;
using namespace cics_api;

// Copies the configured job name into JOBNAME and pads it with spaces up to the area's size. When
// JOBNAME is not given, the command does nothing and returns NORMAL.
int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!p.JOBNAME) return NORMAL;
  const std::string& job = get_config().job;
  const size_t room = p.JOBNAME->size();
  // A name longer than the area fails instead of being cut short, and the area is left untouched.
  if (job.size() > room) {
    VLOG_ERROR("CMD INQUIRE SYSTEM", "JOBNAME data area should be able to fit the job name length: {} > {}",
               job.size(), p.JOBNAME->len);
    return FAILED;
  }
  std::memcpy(p.JOBNAME->ptr, job.data(), job.size());
  // For example, a 4-byte name "JOB1" in an 8-byte area becomes "JOB1" followed by 4 spaces.
  std::memset(p.JOBNAME->ptr + job.size(), ' ', room - job.size());
  return NORMAL;
}

}  // namespace vantrell::inquire_system

VANTRELL_ENTRY_POINT(INQUIRE_SYSTEM, vantrell::inquire_system::process)
