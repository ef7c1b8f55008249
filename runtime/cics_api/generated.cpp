#include "runtime/cics_api/generated.hpp"

#include <fmt/format.h>

namespace vantrell::cics_api {

namespace {
constexpr char kEyecatcher[8] = {'M', 'E', 'R', 'R', 'O', 'V', 'E', 'L'};
}

const char* check_block(const vantrell_ARGSBLK* b) {
  if (b == nullptr) return "called with null pointer";
  const char* raw = reinterpret_cast<const char*>(b);
  if (std::memcmp(raw + offsetof(vantrell_ARGSBLK, check1), kEyecatcher, 8) != 0) return "CHECK1 failed";
  if (std::memcmp(raw + offsetof(vantrell_ARGSBLK, check2), kEyecatcher, 8) != 0) return "CHECK2 failed";
  return nullptr;
}

void walk_past_table(const char* which) {
  throw InternalFailure(fmt::format("index out of bounds: the {} table has 32 entries", which));
}

std::string unexpected_flagcode(int16_t code, int32_t cmd) {
  return fmt::format("Unexpected flagcode: {} for command {}", code, cmd);
}
std::string unexpected_argcode(int16_t code, int32_t cmd) {
  return fmt::format("Unexpected argcode: {} for command {}", code, cmd);
}
std::string null_reference(const char* name) { return fmt::format("{} pointer was null", name); }

}  // namespace vantrell::cics_api
