// The configuration of an installation (config.toml) and the resource tables
// it names.
//
// Start-up of a host, in order:
//   auto cur = vantrell_config::fresh::FreshConfigInner::load_current();   // or load_from(root)
//   cur->config.set_env();                                                 // COB_LIBRARY_PATH
//   auto tables = cur->config.load_tables();                               // PCT and FCT lists
// then hand the tables and the Config to the session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/deserializers.hpp"
#include "config/pct.hpp"
#include "support/error.hpp"

namespace vantrell_config {

struct GoodMorning {
  Ident tranid{};    // the transaction id of the first transaction of a session
  std::string prog;  // the program that runs it

  bool operator==(const GoodMorning&) const = default;
};

struct FileConfig {
  std::optional<std::string> data_path;      // folder of the data files
  std::optional<FileHandlerType> handler;    // the key is required; "" gives none

  bool operator==(const FileConfig&) const = default;
};

struct DatabaseConfig {
  std::string server;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string db_name;

  bool operator==(const DatabaseConfig&) const = default;
};

// Where the resource tables come from. The keys of each form stand at the
// top level of config.toml; the Json form wins when both could be read.
struct Tables {
  struct Json {
    std::vector<std::filesystem::path> pct_files;
    std::vector<std::filesystem::path> fct_files;
    bool operator==(const Json&) const = default;
  };
  struct Csd {
    std::vector<std::filesystem::path> csd_files;
    bool operator==(const Csd&) const = default;
  };

  std::variant<Json, Csd> form;

  const Json* json() const { return std::get_if<Json>(&form); }
  const Csd* csd() const { return std::get_if<Csd>(&form); }
  bool operator==(const Tables&) const = default;
};

// The program control table and the file control table, in file order.
struct ResourceTables {
  std::vector<pct::Entry> pct;
  std::vector<fct::Entry> fct;
};

struct Config {
  Tables table_sources;
  std::vector<std::string> program_folders;
  std::string map_folder;
  GoodMorning good_morning;
  std::string job;
  std::optional<FileConfig> files;
  std::optional<DatabaseConfig> database;
  std::optional<std::string> applid;

  bool operator==(const Config&) const = default;

  // Maps the whole text of a config.toml onto a Config. The error names what
  // failed and where ("... for key `good_morning.tranid` at line 2 column 10").
  static vantrell::Result<Config> from_toml(std::string_view toml_text);

  // Makes the relative paths absolute against `base` (a directory, or a
  // regular file whose directory is then used). Fails only when a resolved
  // text path would not be valid UTF-8; the configuration must then not be
  // used.
  vantrell::Result<void> relative_to(const std::filesystem::path& base);

  // Puts the program folders in front of COB_LIBRARY_PATH. Call once, before
  // the COBOL runtime starts: every call prepends again.
  void set_env() const;

  // Reads every table file that table_sources names, in list order, and
  // concatenates their entries: pct::load and fct::load for the Json form;
  // for the Csd form each file is one CSD text read with pct::load_csd and
  // fct::load_csd. The first failing file ends the read; its error carries
  // the file name.
  vantrell::Result<ResourceTables> load_tables() const;
};

// Joins an entry of the configuration to a base directory: an absolute entry
// stays as it is; a relative one follows the base after one "/" (not doubled
// when the base ends with "/"); an empty base leaves the entry unchanged.
// Nothing is normalised, resolved or checked on disk.
std::string join_path(std::string_view base, std::string_view entry);

namespace detail {
// Reads a whole file; returns 0 or the errno of the failure.
int read_whole_file(const std::filesystem::path& path, std::string& out);
// The operating system's text for an errno, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
}  // namespace detail

}  // namespace vantrell_config
