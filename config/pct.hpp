// Entries of the program control table (transactions) and of the file control
// table (data files), and their JSON readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/deserializers.hpp"
#include "support/error.hpp"

namespace vantrell_config {

enum class PctReaderError { ArrayNotFound, NoTopLevel };
enum class FctReaderError { ArrayNotFound, NoTopLevel };

std::string_view message(PctReaderError e);
std::string_view message(FctReaderError e);
inline vantrell::Error to_error(PctReaderError e) { return vantrell::Error(std::string(message(e))); }
inline vantrell::Error to_error(FctReaderError e) { return vantrell::Error(std::string(message(e))); }

namespace pct {

// One transaction: the four-byte TRANSID and the program that runs it.
struct Entry {
  Ident name{};
  std::string group;
  std::string programName;
  std::string tranClass;

  bool operator==(const Entry&) const = default;
};

// Reads one PCT file: a JSON object whose "PCT_Entries" array holds the
// entries, each an object {"name", "group", "programName", "tranClass"} or an
// array of those four strings in that order.
vantrell::Result<std::vector<Entry>> load(std::filesystem::path path);

// The same, from JSON text already in memory.
vantrell::Result<std::vector<Entry>> parse(std::string_view json_text);

}  // namespace pct

namespace fct {

// One data file. An entry with `dsname` names its own data file; one without
// is an alternate path over the data file of the entry named by `basefile`.
struct Entry {
  std::string name;
  std::optional<std::string> dsname;
  std::string extension;
  std::string tag;
  std::optional<std::string> basefile;
  std::optional<std::string> filetype;
  std::optional<std::uint64_t> min_reclen;
  std::optional<std::uint64_t> max_reclen;
  std::uint64_t keylength = 0;
  std::uint32_t keyposition = 0;  // 1-based; 0 when not given
  bool ebcdic = false;
  bool exclusive = false;

  bool operator==(const Entry&) const = default;
};

// Reads one FCT file: a JSON object whose "FCT_Entries" array holds one
// object per file. Keys are the field names above; only "name" is required.
// Absent keys: "extension" "dat", "tag" "Default", optional fields none,
// "keylength"/"keyposition" 0, "ebcdic"/"exclusive" false. null is accepted
// for the optional fields.
vantrell::Result<std::vector<Entry>> load(std::filesystem::path path);

// The same, from JSON text already in memory.
vantrell::Result<std::vector<Entry>> parse(std::string_view json_text);

}  // namespace fct
}  // namespace vantrell_config
