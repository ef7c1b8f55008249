// Who holds or waits for a flock on a file, as the kernel's lock table
// (/proc/locks) shows it: for tests that must wait for another process to
// have a lock, or to be in line for one, rather than for time to pass.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vantrell::testing {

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

}  // namespace vantrell::testing
