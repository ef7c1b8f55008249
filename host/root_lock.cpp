#include "host/root_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrell::host {

std::filesystem::path root_folder(const std::filesystem::path& config_file) {
  const std::filesystem::path folder = config_file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

RootLock lock_root(const std::filesystem::path& root, bool settle) {
  RootLock out;
  // Close-on-exec: a program a session runs is not a session.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    out.error = "cannot open " + root.string() + ": " + std::strerror(errno);
    return out;
  }
  if (::flock(fd, (settle ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
    // Never closed: the lock lasts as long as this process and its children.
    out.hold = RootHold::Had;
    return out;
  }
  const int e = errno;
  if (e != EWOULDBLOCK) {
    out.error = "cannot lock " + root.string() + ": " + std::strerror(e);
  } else if (!settle) {
    out.hold = RootHold::Settling;
  } else if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    // Only hosts share it: a shared lock is granted alongside theirs.
    ::flock(fd, LOCK_UN);
    out.hold = RootHold::ServedByHost;
  } else {
    out.hold = RootHold::Settling;
  }
  ::close(fd);
  return out;
}

}  // namespace vantrell::host
