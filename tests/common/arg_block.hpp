// An argument block built the way a translated EXEC CICS statement fills
// it, for tests and benchmarks that call the entry points from C++.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/cics_api/records.h"

namespace vantrell::testing {

class ArgBlock {
 public:
  ArgBlock() {
    std::memset(&b, 0, sizeof b);
    std::memcpy(b.check1, "MERROVEL", 8);
    std::memcpy(b.check2, "MERROVEL", 8);
  }
  ArgBlock& flag(int16_t code) {
    b.flagcodes[b.nflags++] = code;
    return *this;
  }
  ArgBlock& arg(int16_t code, void* ptr, int32_t len) {
    b.argcodes[b.nargs] = code;
    b.argsptrs[b.nargs] = ptr;
    b.arglens[b.nargs] = len;
    ++b.nargs;
    return *this;
  }
  // A text or data area with its own length.
  ArgBlock& area(int16_t code, std::string& s) { return arg(code, s.data(), static_cast<int32_t>(s.size())); }
  ArgBlock& area(int16_t code, std::vector<uint8_t>& v) {
    return arg(code, v.data(), static_cast<int32_t>(v.size()));
  }
  ArgBlock& text(int16_t code, std::string& s) { return area(code, s); }
  // A 32-bit numeric item (LENGTH, ITEM, NUMITEMS, FLENGTH).
  ArgBlock& num(int16_t code, int32_t& n) { return arg(code, &n, 4); }
  vantrell_ARGSBLK* get() { return &b; }

  vantrell_ARGSBLK b;
};

}  // namespace vantrell::testing
