// DELETEQ TS: removes a temporary-storage queue and all its items.
#include <fmt/ranges.h>

#include "runtime/cics_api/mod.hpp"
#include "runtime/ts_common.hpp"

namespace vantrell::deleteq_ts {

using Params = cics_api::generated::VANTRELL_DELETEQ_TS::Params;
using namespace cics_api;

// Returns FAILED for SYSID or a missing QUEUE, QIDERR when no queue has the name, and NORMAL once
// the queue is erased.
int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!p.flags.TS) throw InternalFailure("TS should be true");
  if (p.SYSID) {
    VLOG_ERROR("TODO", "Unimplemented arg SYSID");
    return FAILED;
  }
  if (!p.QUEUE) {
    VLOG_ERROR("CMD DELETEQ TS", "Missing queue name");
    return FAILED;
  }
  const std::string_view name = ts_common::queue_name(*p.QUEUE);
  // The lookup and the erase both happen inside one with_ts_queues call on the shared queue table.
  return with_ts_queues([&](QueueTable& queues) -> int32_t {
    const auto found = queues.find(name);
    if (found == queues.end()) {
      // The name is logged as its bytes joined by commas.
      VLOG_ERROR("CMD DELETEQ TS", "Queue not found: [{}]", fmt::join(p.QUEUE->bytes(), ", "));
      return QIDERR;
    }
    queues.erase(found);
    return NORMAL;
  });
}

}  // namespace vantrell::deleteq_ts

VANTRELL_ENTRY_POINT(DELETEQ_TS, vantrell::deleteq_ts::process)
