/*
 * Copies a two-byte slice into a BigEndI16 and renders the EIB as one line of debug text.
 * eib_debug_text walks the fields in their declared order: bytes_field prints raw arrays as
 * decimal byte lists, big_end_field prints the two stored bytes, and host_i32_field reads four
 * bytes in host order.
 */
#include "runtime/cics_api/records.hpp"

#include <fmt/format.h>

#include "support/error.hpp"

namespace vantrell {

void from_slice(BigEndI16& field, std::span<const uint8_t> slice) {
  // The length is checked before any byte is written, so a slice of the wrong length leaves the
  // field unchanged.
  if (slice.size() != 2) throw InternalFailure("assertion failed: slice.len() == 2");
  field.bytes[0] = slice[0];
  field.bytes[1] = slice[1];
}

namespace {
void bytes_field(std::string& out, const char* name, const uint8_t* p, size_t n) {
  // Only the first field follows the opening brace and gets no comma; out is never empty here
  // because eib_debug_text seeds it with the header.
  if (out.back() != '{') out += ",";
  out += " ";
  out += name;
  out += ": [";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += std::to_string(p[i]);
  }
  out += "]";
}
// Unlike bytes_field, this always writes a leading comma, so it must not be the first field
// written.
void big_end_field(std::string& out, const char* name, const BigEndI16& v) {
  out += fmt::format(", {}: BigEndI16([{}, {}])", name, v.bytes[0], v.bytes[1]);
}
void host_i32_field(std::string& out, const char* name, const uint8_t* p) {
  int32_t v;
  // Reads the big-endian bytes in host order: on a little-endian host a stored 13 (bytes 0, 0, 0,
  // 13) prints as 218103808.
  std::memcpy(&v, p, 4);
  out += fmt::format(", {}: {}", name, v);
}
}  // namespace

std::string eib_debug_text(const vantrell_DFHEIBLK& e) {
  std::string out = "vantrell_DFHEIBLK {";
  bytes_field(out, "EIBTIME", e.EIBTIME, 4);
  bytes_field(out, "EIBDATE", e.EIBDATE, 4);
  bytes_field(out, "EIBTRNID", e.EIBTRNID, 4);
  bytes_field(out, "EIBTASKN", e.EIBTASKN, 4);
  bytes_field(out, "EIBTRMID", e.EIBTRMID, 4);
  big_end_field(out, "DFHEIGDI", e.DFHEIGDI);
  big_end_field(out, "EIBCPOSN", e.EIBCPOSN);
  big_end_field(out, "EIBCALEN", e.EIBCALEN);
  bytes_field(out, "EIBAID", &e.EIBAID, 1);
  bytes_field(out, "EIBFN", e.EIBFN, 2);
  bytes_field(out, "EIBRCODE", e.EIBRCODE, 6);
  bytes_field(out, "EIBDS", e.EIBDS, 8);
  bytes_field(out, "EIBREQID", e.EIBREQID, 8);
  bytes_field(out, "EIBRSRCE", e.EIBRSRCE, 8);
  bytes_field(out, "EIBSYNC", &e.EIBSYNC, 1);
  bytes_field(out, "EIBFREE", &e.EIBFREE, 1);
  bytes_field(out, "EIBRECV", &e.EIBRECV, 1);
  bytes_field(out, "EIBFIL01", &e.EIBFIL01, 1);
  bytes_field(out, "EIBATT", &e.EIBATT, 1);
  bytes_field(out, "EIBEOC", &e.EIBEOC, 1);
  bytes_field(out, "EIBFMH", &e.EIBFMH, 1);
  bytes_field(out, "EIBCOMPL", &e.EIBCOMPL, 1);
  bytes_field(out, "EIBSIG", &e.EIBSIG, 1);
  bytes_field(out, "EIBCONF", &e.EIBCONF, 1);
  bytes_field(out, "EIBERR", &e.EIBERR, 1);
  bytes_field(out, "EIBERRCD", e.EIBERRCD, 4);
  bytes_field(out, "EIBSYNRB", &e.EIBSYNRB, 1);
  bytes_field(out, "EIBNODAT", &e.EIBNODAT, 1);
  host_i32_field(out, "EIBRESP", e.EIBRESP);
  host_i32_field(out, "EIBRESP2", e.EIBRESP2);
  bytes_field(out, "EIBRLDBK", &e.EIBRLDBK, 1);
  bytes_field(out, "EIBCHECK", e.EIBCHECK, 8);
  out += " }";
  return out;
}

}  // namespace vantrell
