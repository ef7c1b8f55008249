// INQUIRE TRANSACTION: whether a transaction id is in the program control
// table.
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>

#include "config/deserializers.hpp"
#include "runtime/cics_api/mod.hpp"
#include "support/utf8.hpp"

namespace vantrell::inquire_transaction {

using Params = cics_api::generated::VANTRELL_INQUIRE_TRANSACTION::Params;
using namespace cics_api;

// Looks up the 4-byte id among the program control table entries. A hit returns NORMAL; a miss
// sets EIBRESP2 to 1 and returns TRANSIDERR.
int32_t process(vantrell_DFHEIBLK& eib, const Params& p) {
  if (!p.TRANSACTION) {
    VLOG_ERROR("CMD INQUIRE TRANSACTION", "TRANSACTION is required.");
    return FAILED;
  }
  const auto id = p.TRANSACTION->bytes();
  bool found = false;
  // An id of any other length is only logged. It counts as not found, so it ends in TRANSIDERR
  // like an unknown id, not in FAILED.
  if (id.size() != 4) {
    VLOG_ERROR("CMD INQUIRE TRANSACTION", "TRANSACTION should be 4 bytes long, got {} ([{}])", p.TRANSACTION->len,
               fmt::join(id, ", "));
  } else {
    const auto& pct = get_tables().pct;
    // Only the first 4 bytes of each entry's name are compared, byte for byte, with no trimming or
    // case folding.
    found = std::any_of(pct.begin(), pct.end(),
                        [&](const auto& entry) { return std::memcmp(entry.name.data(), id.data(), 4) == 0; });
  }
  if (found) return NORMAL;
  // Bytes that are not UTF-8 are shown escaped rather than passed on raw.
  VLOG_ERROR("CMD INQUIRE TRANSACTION", "Could not find transaction: {}",
             utf8::is_valid(p.TRANSACTION->text())
                 ? std::string(p.TRANSACTION->text())
                 : vantrell_config::deserializers::quoted(p.TRANSACTION->text()));
  set_eibresp2(eib, 1);
  return TRANSIDERR;
}

}  // namespace vantrell::inquire_transaction

VANTRELL_ENTRY_POINT(INQUIRE_TRANSACTION, vantrell::inquire_transaction::process)
