// XCTL: records the program that receives control when the issuing program
// returns; the program runner carries it out at the same logical level.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/deserializers.hpp"
#include "runtime/cics_api/mod.hpp"
#include "support/utf8.hpp"
#include "runtime/program_control.hpp"
#include "runtime/runner.hpp"

namespace vantrell::xctl {

using cics_api::generated::VANTRELL_XCTL::Params;

// Validates PROGRAM and the optional COMMAREA and LENGTH, checks that the program exists, then
// only records a pending transfer; running the target is left to the program runner.
int32_t process(vantrell_DFHEIBLK& eib, const Params& p) {
  if (!p.PROGRAM) return cics_api::FAILED;
  const std::optional<uint32_t> length = program_control::read_length(p.LENGTH);
  std::optional<std::span<const uint8_t>> commarea;
  if (p.COMMAREA) commarea = p.COMMAREA->bytes();
  // LENGTH trims the area: a 100-byte COMMAREA with LENGTH 40 keeps its first 40 bytes. LENGTH
  // without COMMAREA gives LENGERR with EIBRESP2 26, and LENGTH beyond the area gives LENGERR with
  // 28.
  if (length) {
    if (!commarea) {
      VLOG_ERROR("CMD XCTL", "LENGTH is given without COMMAREA");
      set_eibresp2(eib, 26);
      return cics_api::LENGERR;
    }
    if (*length > commarea->size()) {
      VLOG_ERROR("CMD XCTL", "LENGTH is longer than actual COMMAREA size");
      set_eibresp2(eib, 28);
      return cics_api::LENGERR;
    }
    commarea = commarea->first(*length);
  }
  VLOG_INFO("CMD XCTL", "Program: [{}], Commarea: {}, (length: {})", fmt::join(p.PROGRAM->bytes(), ", "),
            program_control::bytes_debug(commarea), program_control::length_debug(length));
  // Invalid UTF-8 or an embedded NUL is thrown as InternalFailure instead of being returned as a
  // response; the NUL check matters because the name is then passed on through c_str().
  const std::string_view text = p.PROGRAM->text();
  if (!utf8::is_valid(text)) throw InternalFailure("PROGRAM should be valid utf8");
  const std::string name(program_control::trim(text));
  if (name.find('\0') != std::string::npos) throw InternalFailure("PROGRAM should not contain a NUL byte");

  // An unknown program gives PGMIDERR with EIBRESP2 1 and leaves any earlier pending XCTL in
  // place.
  if (!program_exists(name.c_str())) {
    VLOG_ERROR("CMD XCTL", "Failed to find program: {}", vantrell_config::deserializers::quoted(name));
    set_eibresp2(eib, 1);
    return cics_api::PGMIDERR;
  }
  XctlPending pending{name, std::nullopt};
  // The bytes are copied into an owned vector, so the pending transfer keeps them after this call
  // returns.
  if (commarea) pending.commarea = std::vector<uint8_t>(commarea->begin(), commarea->end());
  // The last XCTL of a program wins.
  with_xctl_pending([&](std::optional<XctlPending>& slot) { slot = std::move(pending); });
  return cics_api::NORMAL;
}

}  // namespace vantrell::xctl

VANTRELL_ENTRY_POINT(XCTL, vantrell::xctl::process)
