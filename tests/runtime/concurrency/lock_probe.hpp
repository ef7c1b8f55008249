// Sessions reduced to their lock: children that take a data file as a
// session does and hold it until told; and the kernel's view of who holds
// or waits for it (tests/common/flock_probe.hpp).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "runtime/file_control/file_locks.hpp"
#include "tests/common/flock_probe.hpp"

namespace vantrell::conc_test {

using vantrell::testing::has_flock;
using vantrell::testing::inode_of;
using vantrell::testing::wait_until;

// A child that takes the file (first shared, then exclusive, when
// `upgrade`), writes `mark` on `out`, waits for a byte on `go` (when it is
// not -1), and lets the file go.
inline pid_t taker(const std::string& path, file_locks::Mode mode, bool upgrade, char mark, int out, int go) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  file_locks::set_wait_limit(std::chrono::seconds(60));
  if (upgrade && file_locks::acquire(path, file_locks::Mode::Shared) == file_locks::Taken::Failed) _exit(2);
  if (file_locks::acquire(path, mode) == file_locks::Taken::Failed) _exit(3);
  if (::write(out, &mark, 1) != 1) _exit(4);
  char c;
  if (go >= 0 && ::read(go, &c, 1) != 1) _exit(5);
  file_locks::release_all();
  _exit(0);
}

// What has been written on `fd` so far, without waiting for more.
inline std::string marks_so_far(int fd) {
  std::string got;
  char buf[8];
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::fcntl(fd, F_SETFL, flags);
  return got;
}

}  // namespace vantrell::conc_test
