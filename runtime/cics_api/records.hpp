// C++ helpers over the command records: BigEndI16 conversions, the all-zero
// EIB, big-endian response fields and the EIB's diagnostic text.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "runtime/cics_api/records.h"

namespace vantrell {

inline BigEndI16 big_end_i16(int16_t v) {
  BigEndI16 out;
  out.bytes[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  out.bytes[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
  return out;
}
inline int16_t to_i16(BigEndI16 v) {
  return static_cast<int16_t>(static_cast<uint16_t>((v.bytes[0] << 8) | v.bytes[1]));
}
// Sets the field to the two bytes of `slice`, as they stand. Any other length
// is a programming error.
void from_slice(BigEndI16& field, std::span<const uint8_t> slice);

// Reads/writes a big-endian signed 32-bit field (EIBRESP, EIBRESP2).
inline void store_be32(uint8_t* at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  at[0] = static_cast<uint8_t>(u >> 24);
  at[1] = static_cast<uint8_t>(u >> 16);
  at[2] = static_cast<uint8_t>(u >> 8);
  at[3] = static_cast<uint8_t>(u);
}
inline int32_t load_be32(const uint8_t* at) {
  return static_cast<int32_t>((uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) |
                              uint32_t(at[3]));
}
// The 32-bit value whose bytes in memory are `v` in big-endian order: what an
// entry point returns for a non-zero response code.
inline int32_t to_big_endian_value(int32_t v) {
  uint8_t b[4];
  store_be32(b, v);
  int32_t out;
  std::memcpy(&out, b, 4);
  return out;
}

// The all-zero EIB that a session starts from.
inline vantrell_DFHEIBLK new_eib() {
  vantrell_DFHEIBLK e;
  std::memset(&e, 0, sizeof e);
  return e;
}

inline void set_eibresp(vantrell_DFHEIBLK& e, int32_t v) { store_be32(e.EIBRESP, v); }
inline void set_eibresp2(vantrell_DFHEIBLK& e, int32_t v) { store_be32(e.EIBRESP2, v); }
inline int32_t eibresp(const vantrell_DFHEIBLK& e) { return load_be32(e.EIBRESP); }
inline int32_t eibresp2(const vantrell_DFHEIBLK& e) { return load_be32(e.EIBRESP2); }

// The structure dump of the EIB used in the program runner's debug record:
// "vantrell_DFHEIBLK { EIBTIME: [0, 0, 0, 0], ..., EIBRESP: 218103808, ... }".
std::string eib_debug_text(const vantrell_DFHEIBLK& e);

}  // namespace vantrell
