#include "runtime/cics_api/mod.hpp"

namespace vantrell::cics_api {

void log_panic() noexcept {
  try {
    // The failure's own message stays out of the record: it may carry data
    // of the program.
    VLOG_ERROR("vantrell::cics_api", "There was a panic: {}{}", "Any", " { .. }");
  } catch (...) {
  }
}

int32_t current_jump_label() {
  return with_level([](Level& level) { return level.abend ? level.abend->jump_label() : 0; });
}

}  // namespace vantrell::cics_api
