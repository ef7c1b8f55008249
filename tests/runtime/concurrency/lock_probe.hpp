// Looking at who holds or waits for a data file from outside, through the
// kernel's lock table, and sessions reduced to their lock: children that
// take a data file as a session does and hold it until told.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/file_control/file_locks.hpp"

namespace vantrell::conc_test {

// Whether /proc/locks shows a flock of `pid` on the file with inode `ino`,
// granted or (`waiting`) queued.
inline bool has_flock(pid_t pid, ino_t ino, bool waiting) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string id, first, type, mode, dev_ino;
    long owner = 0;
    words >> id >> first;
    const bool queued = first == "->";
    if (queued) words >> type;
    else type = first;
    std::string advisory;
    words >> advisory >> mode >> owner >> dev_ino;
    if (type != "FLOCK" || owner != pid || queued != waiting) continue;
    const size_t colon = dev_ino.rfind(':');
    if (colon != std::string::npos && std::stoull(dev_ino.substr(colon + 1)) == ino) return true;
  }
  return false;
}

inline ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Polls until `done` holds (a state of other processes, read from the
// kernel; not a timing); false after a minute.
template <typename F>
bool wait_until(F done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    ::usleep(1000);
  }
  return false;
}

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
