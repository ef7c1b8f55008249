// SEND MAP: lays out one map of a mapset as its source defines it, takes the
// program's symbolic map into it (data, attribute, colour, highlight and
// validation bytes, the -1 length that places the cursor) and writes it to
// the terminal: whole, as the map alone (MAPONLY), or only what the program
// changed (DATAONLY); after an Erase All Unprotected with ERASEAUP.
#include <cstring>
#include <optional>
#include <vector>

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
  if (p.flags.NOFLUSH) todo("NOFLUSH");
  if (p.flags.TERMINAL) todo("TERMINAL");
  if (p.LENGTH) todo("LENGTH");
}

namespace field = dorvane::terminal::field;
namespace data = dorvane::terminal::data;
using Kind = dorvane::terminal::screen::ScreenAttrs::Kind;

// The position after a field's attribute: its first data position.
field::Position first_data_position(const field::Field& f) {
  const size_t cells = size_t{data::kColumns} * 256;
  const size_t a = (size_t{f.position.first} * data::kColumns + f.position.second + 1) % cells;
  return {static_cast<uint8_t>(a / data::kColumns), static_cast<uint8_t>(a % data::kColumns)};
}

// CURSOR(n): a buffer offset. The area holds a fullword in the host's byte
// order, or a halfword as COBOL keeps it (most significant byte first).
std::optional<field::Position> cursor_value(const cics_api::Area& area) {
  const auto b = area.bytes();
  int64_t n;
  if (b.size() >= 4) {
    int32_t v;
    std::memcpy(&v, b.data(), sizeof v);
    n = v;
  } else if (b.size() == 2) {
    n = static_cast<int16_t>((b[0] << 8) | b[1]);
  } else {
    VLOG_WARN(kTarget, "CURSOR value of {} bytes ignored", b.size());
    return std::nullopt;
  }
  if (n < 0 || n >= int64_t{data::kColumns} * 43) {
    VLOG_WARN(kTarget, "CURSOR({}) is not on the screen; ignored", n);
    return std::nullopt;
  }
  return field::Position(static_cast<uint8_t>(n / data::kColumns), static_cast<uint8_t>(n % data::kColumns));
}

// What the program's slots asked of the map: the fields they changed (in
// screen order) and the first field whose length holds -1.
struct Applied {
  std::vector<size_t> touched;
  std::optional<field::Position> symbolic_cursor;
};

// Takes the program's symbolic map into the map: per named field whose slot
// lies inside FROM, a non-null attribute byte, colour, highlight or
// validation byte (those the map declares) and the data (a NUL keeps the
// character shown). These bytes are the program's characters, as DFHBMSCA
// defines them: each goes out through the code page like text, and its
// EBCDIC byte is the 3270 value.
Applied apply_symbolic_map(mapsets::Screen& screen, std::span<const uint8_t> from) {
  Applied out;
  const size_t n = screen.attrs.slot_attribute_bytes();
  const size_t d = n + 3;
  for (size_t i = 0; i < screen.fields.size(); ++i) {
    auto& f = screen.fields[i];
    if (!f.symbolic_addr || !f.name) continue;
    const size_t o = *f.symbolic_addr;
    if (o > from.size() || d > from.size() - o || f.size > from.size() - o - d) continue;
    bool touched = false;
    if (from[o] == 0xFF && from[o + 1] == 0xFF && !out.symbolic_cursor) out.symbolic_cursor = first_data_position(f);
    const uint8_t a = from[o + 2];
    if (a != 0) {
      if (f.apply_symbolic_attribute(a))
        touched = true;
      else
        VLOG_WARN(kTarget, "Attribute byte {:#04x} of field {} is no attribute character; ignored", a, *f.name);
    }
    const auto ext = [&](Kind k) -> std::optional<uint8_t> {
      const auto at = screen.attrs.slot_index(k);
      if (!at || from[o + 3 + *at] == 0) return std::nullopt;
      return data::EBCDIC_OUT[from[o + 3 + *at]];
    };
    // Colour, highlight and validation: the byte's EBCDIC value, when it
    // is one the attribute has.
    const auto set = [&](Kind k, const char* what, auto parse, auto& member) {
      const auto b = ext(k);
      if (!b) return;
      if (auto v = parse(*b)) {
        member = *v;
        touched = true;
      } else {
        VLOG_WARN(kTarget, "{} byte of field {} ignored: {}", what, *f.name, v.error().message());
      }
    };
    set(Kind::Color, "Colour", data::color_from_byte, f.color);
    set(Kind::Highlight, "Highlight", data::highlight_from_byte, f.highlight);
    set(Kind::Validn, "Validation", data::validation_from_byte, f.validation);
    const auto bytes = from.subspan(o + d, f.size);
    if (f.hidden) {
      VLOG_DEBUG("dorvane::terminal::screen", "Setting field {} with {} data bytes (dark field, not shown)",
                 *f.name, bytes.size());
    } else {
      VLOG_DEBUG("dorvane::terminal::screen", "Setting field {} with data {}", *f.name, mapsets::quoted_latin1(bytes));
    }
    if (f.merge_symbolic_data(bytes)) touched = true;
    if (touched) out.touched.push_back(i);
  }
  return out;
}

// The attributes of every field as the map declares them: what a SEND MAP
// without DATAONLY starts from (the contents stay as the last command left
// them).
void reset_attributes(mapsets::Screen& screen, const mapsets::Screen& loaded) {
  for (size_t i = 0; i < screen.fields.size() && i < loaded.fields.size(); ++i) {
    auto& f = screen.fields[i];
    const auto& l = loaded.fields[i];
    f.write = l.write;
    f.skip = l.skip;
    f.intense = l.intense;
    f.hidden = l.hidden;
    f.numeric_only = l.numeric_only;
    f.mdt = l.mdt;
    f.validation = l.validation;
    f.color = l.color;
    f.highlight = l.highlight;
  }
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
    const bool maponly = p.flags.MAPONLY;
    const bool dataonly = p.flags.DATAONLY && !maponly;

    if (!p.FROM && !maponly) {
      VLOG_ERROR(kTarget, "FROM should have a default value");
      return cics_api::FAILED;
    }
    const WriteControl wcc = write_control(p, screen);
    log_unsupported(p);

    const std::span<const uint8_t> from =
        p.FROM && !maponly ? std::span<const uint8_t>(p.FROM->bytes()) : std::span<const uint8_t>();
    if (p.FROM && !maponly)
      VLOG_INFO("vantrell::send_map", "Sending from: {}", mapsets::quoted_symbolic_map(screen, from));
    VLOG_INFO(kTarget, "Sending map {}", screen.name);
    if (maponly || dataonly) VLOG_DEBUG(kTarget, "{}", maponly ? "MAPONLY: the map without the program's data"
                                                             : "DATAONLY: only the fields the program changed");

    // ERASE clears everything; otherwise ERASEAUP clears the unprotected
    // fields first, on the terminal and in the map.
    const bool erase = p.flags.ERASE && !dataonly;
    const bool eraseaup = p.flags.ERASEAUP && !erase;
    if (maponly) {
      screen = *found.loaded;
    } else if (!dataonly) {
      reset_attributes(screen, *found.loaded);
    }
    if (eraseaup)
      for (auto& f : screen.fields)
        if (f.write && !f.content.empty()) f.set_content("");
    const Applied applied = maponly ? Applied{} : apply_symbolic_map(screen, from);

    // The cursor: CURSOR(n); CURSOR alone, the first field whose length is
    // -1, else the map's IC field; without CURSOR, the map's IC field
    // (DATAONLY: where the terminal has it).
    std::optional<field::Position> cursor;
    if (p.CURSOR) {
      cursor = cursor_value(*p.CURSOR);
    } else if (p.flags.CURSOR && applied.symbolic_cursor) {
      cursor = applied.symbolic_cursor;
    } else if (!dataonly || p.flags.CURSOR) {
      cursor = screen.cursor;
    }

    // What goes out: the whole map, or with DATAONLY only the fields the
    // program changed, each written whole at its place.
    mapsets::Screen image;
    if (dataonly) {
      image.name = screen.name;
      image.attrs = screen.attrs;
      for (const size_t i : applied.touched) image.fields.push_back(screen.fields[i]);
    } else {
      image = screen;
    }
    image.cursor = cursor;

    const auto sent = with_connection([&](dorvane::telnet::Connection& conn) -> Result<void> {
      if (eraseaup) {
        auto cleared = dorvane::tn3270e::send_erase_unprotected(conn, wcc);
        if (!cleared.ok()) return cleared;
      }
      auto r = erase ? dorvane::tn3270e::send_screen_erase_write(conn, image, wcc)
                     : dorvane::tn3270e::send_screen_write(conn, image, wcc);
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
