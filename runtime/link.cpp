// LINK: runs another program at the next logical level, at once, handing it
// (part of) the linking program's COMMAREA in place.
#include <optional>
#include <span>
#include <string>

#include "config/deserializers.hpp"
#include "runtime/cics_api/mod.hpp"
#include "support/utf8.hpp"
#include "runtime/program_control.hpp"
#include "runtime/runner.hpp"

namespace vantrell::link {

using cics_api::generated::VANTRELL_LINK::Params;

int32_t process(vantrell_DFHEIBLK& eib, const Params& p) {
  if (!p.PROGRAM) {
    VLOG_ERROR("CMD LINK", "No program specified");
    return cics_api::FAILED;
  }
  const std::optional<uint32_t> length = program_control::read_length(p.LENGTH);
  std::optional<std::span<uint8_t>> commarea;
  if (p.COMMAREA) commarea = p.COMMAREA->bytes();
  if (length) {
    if (!commarea) {
      VLOG_ERROR("CMD LINK", "LENGTH is given without COMMAREA");
      return cics_api::FAILED;
    }
    if (*length > commarea->size()) {
      VLOG_ERROR("CMD LINK", "LENGTH is longer than actual COMMAREA size");
      return cics_api::FAILED;
    }
    commarea = commarea->first(*length);
  }
  if (!utf8::is_valid(p.PROGRAM->text())) {
    VLOG_ERROR("CMD LINK", "Program parameter is not valid UTF-8");
    return cics_api::FAILED;
  }
  const std::string name(program_control::trim(p.PROGRAM->text()));
  VLOG_INFO("CMD LINK", "Linking to: {}", name);
  VLOG_DEBUG("CMD LINK", "Commarea: {} (len: {})",
             program_control::bytes_debug(commarea ? std::optional<std::span<const uint8_t>>(*commarea) : std::nullopt),
             program_control::length_debug(length));
  // libcob ends the whole process when asked to call a program it cannot
  // find; a missing program is the linking program's condition to handle.
  std::string cob_name = name;
  for (char& c : cob_name)
    if (c == '\0') c = '0';
  if (!program_exists(cob_name.c_str())) {
    VLOG_ERROR("CMD LINK", "Failed to find program: {}", vantrell_config::deserializers::quoted(cob_name));
    set_eibresp2(eib, 1);
    return cics_api::PGMIDERR;
  }
  return run_prog(name, eib, commarea);
}

}  // namespace vantrell::link

VANTRELL_ENTRY_POINT(LINK, vantrell::link::process)
