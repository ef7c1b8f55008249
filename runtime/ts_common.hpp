// Pieces shared by the three temporary-storage commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "runtime/cics_api/generated.hpp"

namespace vantrell::ts_common {

// The queue name: the QUEUE area's bytes exactly as given (no trimming, no
// case folding), so names differing in trailing blanks differ. The table is
// searched with this view; a key is only built when a queue is created.
inline std::string_view queue_name(const cics_api::Area& queue) { return queue.text(); }

// ITEM numbers are unsigned 32-bit values in the program's storage.
inline uint32_t item_number(const cics_api::Ref& item) { return static_cast<uint32_t>(item.read_i32()); }

inline std::string no_such_item(uint32_t n, size_t count) {
  return fmt::format("ITEM {} does not exist (queue length: {})", n, count);
}

}  // namespace vantrell::ts_common
