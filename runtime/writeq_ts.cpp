// WRITEQ TS: appends an item to a temporary-storage queue of the session, or
// replaces one (REWRITE ITEM). Queues live in the task state for the whole
// session.
#include <span>
#include <string>
#include <string_view>

#include "runtime/cics_api/mod.hpp"
#include "runtime/ts_common.hpp"

namespace vantrell::writeq_ts {

using Params = cics_api::generated::VANTRELL_WRITEQ_TS::Params;
using namespace cics_api;

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!p.flags.TS) throw InternalFailure("TS should be true");
  if (p.flags.AUXILIARY) {
    VLOG_ERROR("TODO", "Unimplemented flag AUXILIARY");
    return FAILED;
  }
  if (p.flags.MAIN) {
    VLOG_ERROR("TODO", "Unimplemented flag MAIN");
    return FAILED;
  }
  if (p.flags.NOSUSPEND) {
    VLOG_ERROR("TODO", "Unimplemented flag NOSUSPEND");
    return FAILED;
  }
  if (p.SYSID) {
    VLOG_ERROR("TODO", "Unimplemented arg SYSID");
    return FAILED;
  }
  if (!p.QUEUE) {
    VLOG_ERROR("CMD WRITEQ TS", "Missing queue name");
    return FAILED;
  }
  if (!p.FROM) {
    VLOG_ERROR("CMD WRITEQ TS", "Missing FROM");
    return FAILED;
  }
  const std::string_view name = ts_common::queue_name(*p.QUEUE);
  const std::span<const uint8_t> from = p.FROM->bytes();

  return with_ts_queues([&](QueueTable& queues) -> int32_t {
    // The queue comes into being even if the checks below then fail.
    auto found = queues.find(name);
    if (found == queues.end()) found = queues.try_emplace(std::string(name)).first;
    Queue& q = found->second;
    if (p.flags.REWRITE) {
      if (!p.ITEM) {
        VLOG_ERROR("CMD WRITEQ TS", "REWRITE is true but ITEM is not specified");
        return FAILED;
      }
      const uint32_t n = ts_common::item_number(*p.ITEM);
      if (n == 0 || n > q.size()) {
        VLOG_ERROR("CMD WRITEQ TS", "{}", ts_common::no_such_item(n, q.size()));
        return ITEMERR;
      }
      q.replace(n - 1, from);
      return NORMAL;
    }
    q.append(from);
    if (p.NUMITEMS) p.NUMITEMS->write_i32(static_cast<int32_t>(q.size()));
    return NORMAL;
  });
}

}  // namespace vantrell::writeq_ts

VANTRELL_ENTRY_POINT(WRITEQ_TS, vantrell::writeq_ts::process)
