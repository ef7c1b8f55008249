// RETURN: with TRANSID, records the transaction that the session starts once
// the program has returned; without it, nothing to do.
#include <optional>
#include <string>
#include <vector>

#include "config/deserializers.hpp"
#include "runtime/cics_api/mod.hpp"
#include "support/utf8.hpp"
#include "runtime/program_control.hpp"

// `return` is a keyword: the command's module is vantrell::return_.
namespace vantrell::return_ {

using cics_api::generated::VANTRELL_RETURN::Params;

int32_t process(vantrell_DFHEIBLK& eib, const Params& p) {
  if (!p.TRANSID) {
    VLOG_TRACE("CMD RETURN", "Return done with no new transaction");
    return cics_api::NORMAL;
  }
  const uint32_t level = with_level([](Level& l) { return l.level; });
  if (level != 0) {
    // Only the program at the top of the transaction names the next one.
    VLOG_ERROR("CMD RETURN", "Got TRANSID at logical level {}", level);
    set_eibresp2(eib, 2);
    return cics_api::INVREQ;
  }
  const std::string_view text = p.TRANSID->text();
  if (!utf8::is_valid(text)) throw InternalFailure("TRANSID should be valid utf8");
  const std::string_view t = program_control::trim(text);
  if (t.size() != 4) {
    VLOG_ERROR("CMD RETURN", "TRANSID should be 4 characters long, got: {} ({})", t.size(),
               vantrell_config::deserializers::quoted(t));
    return cics_api::FAILED;
  }
  if (p.flags.IMMEDIATE) VLOG_WARN("TODO", "Handle RETURN IMMEDIATE flag");

  ReturnInfo info;
  std::copy(t.begin(), t.end(), info.tranid.begin());
  if (p.COMMAREA) {
    const auto bytes = p.COMMAREA->bytes();
    info.commarea = std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  with_return_info([&](std::optional<ReturnInfo>& slot) { slot = std::move(info); });
  return cics_api::NORMAL;
}

}  // namespace vantrell::return_

VANTRELL_ENTRY_POINT(RETURN, vantrell::return_::process)
