// The mapset cache and the rules that find a map for SEND MAP and RECEIVE MAP.
#include "runtime/mapsets.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "runtime/cics_api/mod.hpp"
#include "support/error.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"
#include "terminal/physical/physical.hpp"
#include "terminal/terminal/field.hpp"

namespace vantrell::mapsets {

namespace {

// Decodes the character at s[i] and moves i past it; false when the bytes
// there are not well-formed UTF-8.
bool decode_one(std::string_view s, size_t& i, char32_t& cp) {
  const size_t len = utf8::sequence_length(s, i, &cp);
  i += len;
  return len != 0;
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string lossy(const std::string& file_name) {
  // Only for log texts: bytes that are not UTF-8 are shown as U+FFFD.
  return dorvane::terminal::field::code_points_to_utf8(dorvane::terminal::field::utf8_to_code_points(file_name));
}

// The map folder entries whose extension is "map", in listing order. An
// entry that cannot be read is logged; the directory stream cannot go past
// it, so the listing ends there with what it kept.
std::vector<std::filesystem::path> list_map_files(const std::string& folder, std::string_view target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw InternalFailure("cannot list the map folder " + folder + ": " + ec.message());
  std::vector<fs::path> kept;
  for (; it != fs::directory_iterator(); ) {
    const std::string file_name = it->path().filename().string();
    if (extension(file_name) == std::optional<std::string_view>("map")) kept.push_back(it->path());
    it.increment(ec);
    if (ec) {
      VLOG_ERROR(target, "Fail to read path: {}", ec.message());
      break;
    }
  }
  return kept;
}

// Picks the mapset file among the kept entries; none after logging why.
std::optional<std::filesystem::path> choose_file(const std::vector<std::filesystem::path>& kept,
                                                 const std::string& mapset, std::string_view target) {
  if (kept.empty()) {
    VLOG_ERROR(target, "No map were found");
    return std::nullopt;
  }
  // A folder with a single map file serves every mapset name.
  if (kept.size() == 1) return kept.front();
  const std::string wanted = mapset + ".map";
  for (const auto& p : kept) {
    const std::string file_name = p.filename().string();
    if (!valid_utf8(file_name)) throw InternalFailure("map file name is not valid UTF-8");
    if (file_name == wanted) return p;
  }
  VLOG_ERROR(target, "Could not find mapset {}", wanted);
  VLOG_INFO(target, "Available mapsets: {}", [&] {
    std::string list;
    for (const auto& p : kept) list += "\n  " + lossy(p.filename().string());
    return list;
  }());
  return std::nullopt;
}

}  // namespace

bool valid_utf8(std::string_view text) { return utf8::is_valid(text); }

std::string trim_text(std::string_view text) {
  // Byte offsets of the first and past-the-last characters that are not
  // white space.
  size_t i = 0, first = std::string_view::npos, end = 0;
  while (i < text.size()) {
    const size_t at = i;
    char32_t cp;
    if (!decode_one(text, i, cp)) throw InternalFailure("map or mapset name is not valid UTF-8");
    if (!is_white_space(cp)) {
      if (first == std::string_view::npos) first = at;
      end = i;
    }
  }
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, end - first));
}

Names names(const cics_api::Area& map, const std::optional<cics_api::Area>& mapset) {
  Names n;
  n.map = trim_text(map.text());
  n.mapset = mapset ? trim_text(mapset->text()) : n.map;
  return n;
}

bool map_name_matches(std::string_view screen_name, std::string_view map) {
  size_t len = screen_name.size();
  while (len > 0 && (screen_name[len - 1] == '\0' || screen_name[len - 1] == ' ')) --len;
  return screen_name.substr(0, len) == map;
}

std::optional<std::string_view> extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

Found find_map(Cache& cache, const std::string& map_folder, const Names& names, std::string_view target,
               bool log_hits) {
  auto entry = cache.find(names.mapset);
  const bool was_cached = entry != cache.end();
  if (was_cached) {
    if (log_hits) VLOG_DEBUG("vantrell::send_map", "Found mapset");
  } else {
    const auto kept = list_map_files(map_folder, target);
    const auto file = choose_file(kept, names.mapset, target);
    if (!file) return {nullptr, nullptr, cics_api::FAILED};
    auto screens = dorvane::physical::parse(file->string());
    if (!screens.ok()) {
      VLOG_ERROR(target, "Could not read physical map file: {}", screens.error().message());
      return {nullptr, nullptr, cics_api::FAILED};
    }
    std::vector<Screen> maps = std::move(screens).value();
    const size_t n = maps.size();
    maps.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) maps.push_back(maps[i]);
    entry = cache.emplace(names.mapset, std::move(maps)).first;
  }
  auto& maps = entry->second;
  const size_t n = maps.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    if (map_name_matches(maps[i].name, names.map)) {
      if (was_cached && log_hits) VLOG_DEBUG("vantrell::send_map", "Found map");
      return {&maps[i], &maps[n + i], cics_api::NORMAL};
    }
  }
  VLOG_ERROR(target, "Failed to find map {} in mapset {}", names.map, names.mapset);
  return {nullptr, nullptr, cics_api::MAPFAIL};
}

namespace {

// One byte of a quoted dump: NUL as '.', the quote and the backslash escaped.
void append_quoted(std::string& out, uint8_t b) {
  if (b == 0) {
    out += '.';
  } else if (b == '"' || b == '\\') {
    out += '\\';
    out += static_cast<char>(b);
  } else {
    dorvane::terminal::field::append_latin1(out, b);
  }
}

}  // namespace

std::string quoted_latin1(std::span<const uint8_t> bytes) {
  std::string out = "\"";
  for (const uint8_t b : bytes) append_quoted(out, b);
  out += '"';
  return out;
}

std::string quoted_symbolic_map(const Screen& screen, std::span<const uint8_t> bytes) {
  const size_t d = screen.attrs.slot_attribute_bytes() + 3;
  // Data ranges of the dark slots, in the order of the map.
  std::vector<std::pair<size_t, size_t>> dark;
  for (const auto& f : screen.fields) {
    if (!f.name || !f.symbolic_addr) continue;
    const size_t o = *f.symbolic_addr;
    if (o > bytes.size() || d > bytes.size() - o) continue;
    // Dark as SEND MAP leaves it: the slot's attribute byte may make it so,
    // alone or with the reverse video the field already has.
    if (f.dark_with_symbolic_attribute(bytes[o + 2]))
      dark.emplace_back(o + d, std::min(f.size, bytes.size() - o - d));
  }
  std::string out = "\"";
  size_t i = 0;
  while (i < bytes.size()) {
    auto it = std::find_if(dark.begin(), dark.end(), [&](const auto& r) { return r.first == i && r.second > 0; });
    if (it != dark.end()) {
      out += fmt::format("<dark field, {} bytes>", it->second);
      i += it->second;
      continue;
    }
    append_quoted(out, bytes[i++]);
  }
  out += '"';
  return out;
}

}  // namespace vantrell::mapsets
