/*
 * Holds the out-of-line parts of decoding: the throw when a walk goes past 32 entries, and a
 * DecodeError's text, which is built only when someone asks for it.
 */
#include "runtime/cics_api/generated.hpp"

#include <fmt/format.h>

namespace vantrell::cics_api {

void walk_past_table(const char* which) {
  throw InternalFailure(fmt::format("index out of bounds: the {} table has 32 entries", which));
}

std::string DecodeError::message() const {
  switch (kind) {
    case Kind::None: return {};
    case Kind::NullBlock: return "called with null pointer";
    case Kind::Check1: return "CHECK1 failed";
    case Kind::Check2: return "CHECK2 failed";
    case Kind::Flag: return fmt::format("Unexpected flagcode: {} for command {}", code, cmd);
    case Kind::Arg: return fmt::format("Unexpected argcode: {} for command {}", code, cmd);
    // name is a string literal from the generated decoder, so it outlives the error.
    case Kind::NullReference: return fmt::format("{} pointer was null", name);
  }
  return {};
}

}  // namespace vantrell::cics_api
