// The current configuration root: $HOME/.cache/vantrell/cobol_roots/CURRENT
// holds the path of a directory with a config.toml.
#pragma once

#include <filesystem>
#include <optional>

#include "config/lib.hpp"
#include "support/error.hpp"

namespace vantrell_config::fresh {

// The directory that holds CURRENT: HOME (or, when HOME is unset or not
// UTF-8, the fallback home directory fixed at build time) joined with
// .cache/vantrell/cobol_roots. The first successful call creates it with its
// missing parents; later calls return the same path without touching the
// file system, even when HOME has changed. A failed creation is reported and
// tried again on the next call.
vantrell::Result<std::filesystem::path> ROOT();

// Where ROOT lies for the present environment, without creating anything.
std::filesystem::path root_location();

// The home directory used when HOME is unset or not valid UTF-8.
const char* fallback_home();

struct FreshConfigInner {
  Config config;                        // already made absolute against its root
  std::filesystem::path config_file;    // the config.toml that was read

  // Reads CURRENT and the config.toml of the root it names. None when there
  // is no CURRENT, or when the named root has no config.toml (a warning is
  // logged); an error for any other failure.
  static vantrell::Result<std::optional<FreshConfigInner>> load_current();

  // Loads the config.toml of an explicitly given configuration root, with
  // the same reading and the same relative-path rule; a missing config.toml
  // is an error here.
  static vantrell::Result<FreshConfigInner> load_from(const std::filesystem::path& root);
};

}  // namespace vantrell_config::fresh
