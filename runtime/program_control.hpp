// Small helpers shared by the program control commands (LINK, XCTL, RETURN).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "runtime/cics_api/generated.hpp"

namespace vantrell::program_control {

// The text with white space removed at both ends.
inline std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// "None" or "Some([1, 2, 3])".
inline std::string bytes_debug(const std::optional<std::span<const uint8_t>>& bytes) {
  if (!bytes) return "None";
  return fmt::format("Some([{}])", fmt::join(*bytes, ", "));
}

// "None" or "Some(10)" for a LENGTH option, read as an unsigned fullword.
inline std::string length_debug(const std::optional<uint32_t>& length) {
  return length ? fmt::format("Some({})", *length) : std::string("None");
}

inline std::optional<uint32_t> read_length(const std::optional<cics_api::Ref>& ref) {
  if (!ref) return std::nullopt;
  return static_cast<uint32_t>(ref->read_i32());
}

}  // namespace vantrell::program_control
