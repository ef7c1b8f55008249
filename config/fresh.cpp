/*
 * Locates the configuration-root directory under the home directory and loads the config.toml of
 * the root that its CURRENT file names, or of a root given directly. ROOT computes and creates the
 * directory once and caches it under a mutex. load_current reaches CURRENT through ROOT. Both
 * loaders share load_root, which reads, validates and parses config.toml and then makes its paths
 * absolute against the root.
 */
#include "config/fresh.hpp"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "support/log.hpp"

#ifndef VANTRELL_FALLBACK_HOME
#error "VANTRELL_FALLBACK_HOME must be set by the build"
#endif

namespace vantrell_config::fresh {

using vantrell::Err;
using vantrell::Error;
using vantrell::Result;
namespace de = deserializers;

namespace {

// Guards root_cache and is held during creation, so concurrent first calls to ROOT create the
// directory once and all see the same path.
std::mutex root_mutex;
std::optional<std::filesystem::path> root_cache;

Error os_failure(int err) { return Error("There was an error: " + detail::os_error_text(err)); }

// Reads the config.toml of root `dir`. `missing_is_none`: a root without
// config.toml is not an error but no configuration at all (CURRENT may name
// a root that has gone away).
Result<std::optional<FreshConfigInner>> load_root(const std::string& dir, bool missing_is_none) {
  const std::filesystem::path file = join_path(dir, "config.toml");
  std::string text;
  if (const int err = detail::read_whole_file(file, text); err != 0) {
    // Only load_current tolerates a missing config.toml. Any other read failure, and a missing
    // file for load_from, becomes an error prefixed with There was an error.
    if (err == ENOENT && missing_is_none) {
      VLOG_WARN("vantrell_config::fresh", "<CURRENT>/config.toml does not exist, ignoring CURRENT");
      return std::optional<FreshConfigInner>();
    }
    return Err(os_failure(err));
  }
  if (!de::is_valid_utf8(text)) return Err("There was an error: stream did not contain valid UTF-8");
  auto config = Config::from_toml(text);
  if (!config) return Err(Error("Correctly formatted config file", config.error()));
  // Paths are resolved against the root directory given, before the configuration is returned to
  // either loader.
  if (auto r = config->relative_to(dir); !r) return Err(r.error());
  return std::optional<FreshConfigInner>(FreshConfigInner{std::move(*config), file});
}

}  // namespace

const char* fallback_home() { return VANTRELL_FALLBACK_HOME; }

std::filesystem::path root_location() {
  const char* home = std::getenv("HOME");
  if (!home || !de::is_valid_utf8(home)) home = fallback_home();
  // A HOME of /home/u gives /home/u/.cache/vantrell/cobol_roots.
  return std::filesystem::path(home) / ".cache" / "vantrell" / "cobol_roots";
}

Result<std::filesystem::path> ROOT() {
  std::lock_guard lock(root_mutex);
  if (root_cache) return *root_cache;
  std::filesystem::path root = root_location();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  // The cache stays empty on failure, which is what lets the next call try the creation again.
  if (ec)
    return Err(Error(fmt::format("Could not create the configuration-root directory {}", de::quoted(root.native())),
                     Error(detail::os_error_text(ec.value()))));
  root_cache = root;
  return root;
}

Result<std::optional<FreshConfigInner>> FreshConfigInner::load_current() {
  auto root = ROOT();
  if (!root) return Err(root.error());
  std::string current;
  if (const int err = detail::read_whole_file(*root / "CURRENT", current); err != 0) {
    if (err == ENOENT) return std::optional<FreshConfigInner>();
    return Err(os_failure(err));
  }
  if (!de::is_valid_utf8(current)) return Err("There was an error: stream did not contain valid UTF-8");
  // The content is the root's path byte for byte: a trailing line break is
  // part of it.
  return load_root(current, true);
}

Result<FreshConfigInner> FreshConfigInner::load_from(const std::filesystem::path& root) {
  // missing_is_none is false here, so a successful result always holds a value, which the double
  // dereference takes.
  auto loaded = load_root(root.native(), false);
  if (!loaded) return Err(loaded.error());
  return std::move(**loaded);
}

}  // namespace vantrell_config::fresh
