// Who uses a configuration root: a host that serves it, or
// `vantrell-host --settle`, which must not write into data files that a
// host's sessions use.
//
// The mark is a flock on the root's folder. A host takes it shared and
// keeps it for its life; its sessions are forked with the descriptor, which
// shares the lock, so the root counts as served while the host or any of its
// sessions runs, and stops counting when the last of them ends, however it
// ends. Two hosts may serve one root. A settle takes it exclusively, without
// waiting, and keeps it until it exits.
#pragma once

#include <filesystem>
#include <string>

namespace vantrell::host {

enum class RootHold {
  Had,
  // The lock is held the other way: hosts serve the root (settle) ...
  ServedByHost,
  // ... or a settle runs on it (host, or another settle).
  Settling,
  // The root's folder could not be opened or locked (`error` says why).
  Failed,
};

struct RootLock {
  RootHold hold = RootHold::Failed;
  std::string error;
};

// The folder of a root from its config.toml's path ("." for a bare name).
std::filesystem::path root_folder(const std::filesystem::path& config_file);

// Takes the lock of the root folder `root`: shared for a host, exclusive for
// `settle`. Held for the rest of the process's life once had.
RootLock lock_root(const std::filesystem::path& root, bool settle);

}  // namespace vantrell::host
