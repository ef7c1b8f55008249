// WRITE OPERATOR: a message to the operator. The log is the only operator
// console; nothing goes to the terminal.
#include "runtime/cics_api/mod.hpp"
#include "support/utf8.hpp"

namespace vantrell::write_operator {

using Params = cics_api::generated::VANTRELL_WRITE_OPERATOR::Params;
using namespace cics_api;

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!p.TEXT) {
    VLOG_ERROR("CMD WRITE OPERATOR", "No TEXT given");
    return FAILED;
  }
  std::string_view message = p.TEXT->text();
  if (p.TEXTLENGTH) {
    const auto length = static_cast<uint32_t>(p.TEXTLENGTH->read_i32());
    if (length > message.size()) {
      VLOG_ERROR("CMD WRITE OPERATOR", "TEXTLENGTH is longer than actual TEXT size");
      return FAILED;
    }
    message = message.substr(0, length);
  }
  if (!utf8::is_valid(message)) {
    VLOG_ERROR("CMD WRITE OPERATOR", "TEXT is not valid UTF-8");
    return FAILED;
  }
  VLOG_INFO("CMD WRITE OPERATOR", "CICS Message: {}", message);
  return NORMAL;
}

}  // namespace vantrell::write_operator

VANTRELL_ENTRY_POINT(WRITE_OPERATOR, vantrell::write_operator::process)
