// The mapset cache and the rules that find a map for SEND MAP and RECEIVE MAP.
//
// A mapset is one physical map file of the configured map folder. It is read
// the first time its name is used and then kept, under that name, for the
// rest of the process; its Screens carry the contents and modified marks that
// the map commands leave in them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/cics_api/generated.hpp"
#include "terminal/terminal/screen.hpp"

namespace vantrell::mapsets {

using dorvane::terminal::screen::Screen;
// Each entry holds the mapset's maps twice: first the maps the commands
// work on, then each map as it was loaded (what MAPONLY sends, and the
// attributes every SEND MAP starts from).
using Cache = std::unordered_map<std::string, std::vector<Screen>>;

// The map and mapset names of one command: MAP trimmed, and MAPSET trimmed or
// MAP when MAPSET is not given.
struct Names {
  std::string map;
  std::string mapset;
};

// Decodes the names. Bytes that are not valid UTF-8 throw InternalFailure.
Names names(const cics_api::Area& map, const std::optional<cics_api::Area>& mapset);

// Whether `text` is valid UTF-8.
bool valid_utf8(std::string_view text);
// `text` without Unicode white space at both ends; throws InternalFailure
// when it is not valid UTF-8.
std::string trim_text(std::string_view text);

// A map's name is its 7 name bytes, padded with NUL or blank bytes when the
// map is named with fewer characters; a (trimmed) MAP text names the map when
// it equals the name without that padding.
bool map_name_matches(std::string_view screen_name, std::string_view map);

// The extension of a file name as the map folder rules read it: the part after
// the last dot; none when there is no dot or the only dot is the first byte.
std::optional<std::string_view> extension(std::string_view file_name);

// The outcome of finding a map: the Screen inside the cache, or the response
// code the command ends with.
struct Found {
  Screen* screen = nullptr;
  const Screen* loaded = nullptr;  // the same map as it was loaded
  int32_t code = 0;
};

// Finds the map in the cache, loading the mapset from the map folder on first
// use. `target` is the command's own log target; `log_hits` adds the debug
// records of SEND MAP for a cached mapset and map. Must run under the mapsets
// lock with `cache` the locked part; `map_folder` comes from the configuration.
// Listing failures and non-UTF-8 file names throw InternalFailure.
Found find_map(Cache& cache, const std::string& map_folder, const Names& names, std::string_view target,
               bool log_hits);

// "\"...\"": each byte as the Latin-1 character of its code, NUL as '.'.
std::string quoted_latin1(std::span<const uint8_t> bytes);
// The same for a program's symbolic map of `screen`, except that the data of
// every dark field (one the map or the slot's attribute byte makes
// non-display) is shown as its length only: it is where passwords are.
std::string quoted_symbolic_map(const Screen& screen, std::span<const uint8_t> bytes);

}  // namespace vantrell::mapsets
