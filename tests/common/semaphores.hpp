// What the semaphore tests check a release by.
#pragma once

#include <fstream>
#include <string>

namespace vantrell::testing {

// How many named semaphores this process has open: glibc maps each one's
// file (under a temporary name when it created it).
inline int open_semaphores() {
  std::ifstream maps("/proc/self/maps");
  int n = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.find("/dev/shm/sem.") != std::string::npos) ++n;
  return n;
}

}  // namespace vantrell::testing
