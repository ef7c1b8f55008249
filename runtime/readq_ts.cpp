// READQ TS: copies one item of a temporary-storage queue (by number, or the
// one after the last read) into the program's INTO area.
#include <algorithm>
#include <cstring>

#include "runtime/cics_api/mod.hpp"
#include "runtime/ts_common.hpp"

namespace vantrell::readq_ts {

using Params = cics_api::generated::VANTRELL_READQ_TS::Params;
using namespace cics_api;

// SET, SYSID, a missing QUEUE and a missing INTO are each checked before the queue table is
// locked, and each gives FAILED. Inside the lock, an unknown queue gives QIDERR, and exactly one
// of ITEM or NEXT must be set.
int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (p.SET) {
    VLOG_ERROR("TODO", "Unimplemented arg SET");
    return FAILED;
  }
  if (p.SYSID) {
    VLOG_ERROR("TODO", "Unimplemented arg SYSID");
    return FAILED;
  }
  if (!p.QUEUE) {
    VLOG_ERROR("CMD READQ TS", "Missing queue name");
    return FAILED;
  }
  if (!p.INTO) {
    VLOG_ERROR("CMD READQ TS", "Missing INTO: no area to receive the item");
    return FAILED;
  }
  const std::string_view name = ts_common::queue_name(*p.QUEUE);
  const auto into = p.INTO->bytes();

  return with_ts_queues([&](QueueTable& queues) -> int32_t {
    auto found = queues.find(name);
    if (found == queues.end()) {
      VLOG_ERROR("CMD READQ TS", "Queue does not exist yet");
      return QIDERR;
    }
    Queue& q = found->second;
    if (p.ITEM && p.flags.NEXT) {
      VLOG_ERROR("CMD READQ TS", "Only one of ITEM or NEXT must be set");
      return FAILED;
    }
    if (!p.ITEM && !p.flags.NEXT) {
      VLOG_ERROR("CMD READQ TS", "One of ITEM or NEXT must be set");
      return FAILED;
    }
    size_t number;
    if (p.ITEM) {
      const uint32_t n = ts_common::item_number(*p.ITEM);
      // Item numbers start at 1. In a queue of 3 items, ITEM 3 reads index 2, while ITEM 0 and
      // ITEM 4 give ITEMERR.
      if (n == 0 || n > q.size()) {
        VLOG_ERROR("CMD READQ TS", "{}", ts_common::no_such_item(n, q.size()));
        return ITEMERR;
      }
      number = n;
    } else {
      // NEXT reads the item after last_retrieved: with last_retrieved 0 it reads item 1, and once
      // last_retrieved equals the size it gives ITEMERR.
      if (q.last_retrieved >= q.size()) {
        VLOG_ERROR("CMD READQ TS", "Reached end of queue");
        return ITEMERR;
      }
      number = q.last_retrieved + 1;
    }
    const std::span<const uint8_t> item = q.item(number - 1);
    const size_t n = std::min(item.size(), into.size());
    // As much of the item as fits is copied even when the item is larger. The command then returns
    // FAILED without advancing last_retrieved or writing NUMITEMS.
    if (n != 0) std::memcpy(into.data(), item.data(), n);
    if (item.size() > into.size()) {
      VLOG_ERROR("CMD READQ TS", "Could not write to output buffer: failed to write whole buffer");
      return FAILED;
    }
    // ITEM also moves the position, so a NEXT after ITEM 2 reads item 3.
    q.last_retrieved = number;
    if (p.NUMITEMS) p.NUMITEMS->write_i32(static_cast<int32_t>(q.size()));
    return NORMAL;
  });
}

}  // namespace vantrell::readq_ts

VANTRELL_ENTRY_POINT(READQ_TS, vantrell::readq_ts::process)
