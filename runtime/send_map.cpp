// SEND MAP: fills one map of a mapset from the program's symbolic map and
// writes it to the terminal.
#include "runtime/cics_api/mod.hpp"
#include "runtime/mapsets.hpp"
#include "terminal/tn3270e/tn3270e.hpp"

namespace vantrell::send_map {

using Params = cics_api::generated::VANTRELL_SEND_MAP::Params;
using dorvane::terminal::data::WriteControl;

namespace {

constexpr std::string_view kTarget = "CMD SEND MAP";

// The write control character: the command's flags when it gives any of
// them, otherwise the map's own controls.
WriteControl write_control(const Params& p, const mapsets::Screen& screen) {
  WriteControl wcc;
  const auto& f = p.flags;
  if (f.ALARM || f.FREEKB || f.FRSET || f.PRINT) {
    wcc.start_printer = f.PRINT;
    wcc.sound_alarm = f.ALARM;
    wcc.keyboard_restore = f.FREEKB;
    wcc.reset_mdt = f.FRSET;
  } else {
    wcc.start_printer = screen.ctrls.print;
    wcc.sound_alarm = screen.ctrls.alarm;
    wcc.keyboard_restore = screen.ctrls.freekb;
    wcc.reset_mdt = screen.ctrls.frset;
  }
  return wcc;
}

void log_unsupported(const Params& p) {
  const auto todo = [](const char* what) { VLOG_ERROR("TODO", "[CMD SEND MAP] {}", what); };
  if (p.flags.DEFAULT) todo("DEFAULT");
  if (p.flags.ACCUM) todo("ACCUM");
  if (p.flags.CURSOR) todo("CURSOR");
  if (p.flags.DATAONLY) todo("DATAONLY");
  if (p.flags.ERASEAUP) todo("ERASEAUP");
  if (p.flags.MAPONLY) todo("MAPONLY");
  if (p.flags.NOFLUSH) todo("NOFLUSH");
  if (p.flags.TERMINAL) todo("TERMINAL");
  if (p.CURSOR) todo("CURSOR");
  if (p.LENGTH) todo("LENGTH");
}

}  // namespace

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!p.MAP) {
    VLOG_ERROR(kTarget, "MAP parameter must be given.");
    return cics_api::FAILED;
  }
  const mapsets::Names names = mapsets::names(*p.MAP, p.MAPSET);
  const std::string& map_folder = get_config().map_folder;

  return with_mapsets([&](mapsets::Cache& cache) -> int32_t {
    const auto found = mapsets::find_map(cache, map_folder, names, kTarget, true);
    if (found.screen == nullptr) return found.code;
    mapsets::Screen& screen = *found.screen;

    if (!p.FROM) {
      VLOG_ERROR(kTarget, "FROM should have a default value");
      return cics_api::FAILED;
    }
    const WriteControl wcc = write_control(p, screen);
    log_unsupported(p);

    const auto from = p.FROM->bytes();
    VLOG_INFO("vantrell::send_map", "Sending from: {}", mapsets::quoted_symbolic_map(screen, from));
    VLOG_INFO(kTarget, "Sending map {}", screen.name);

    const auto sent = with_connection([&](dorvane::telnet::Connection& conn) {
      screen.set_content(from);
      auto r = p.flags.ERASE ? dorvane::tn3270e::send_screen_erase_write(conn, screen, wcc)
                             : dorvane::tn3270e::send_screen_write(conn, screen, wcc);
      return r.ok() && p.flags.WAIT ? conn.send_held() : r;
    });
    if (!sent.ok()) {
      VLOG_ERROR(kTarget, "{}", sent.error().message());
      return cics_api::LEAVE_PROGRAM;
    }
    return cics_api::NORMAL;
  });
}

}  // namespace vantrell::send_map

VANTRELL_ENTRY_POINT(SEND_MAP, vantrell::send_map::process)
