// vantrell-lock-fairness: how long a writer waits for a data file that many
// readers keep using. N reader processes each take the file shared, hold it
// a while and let it go, over and over; one writer runs transactions that
// read the file shared and then change it ("upgrade", the lock turned from
// shared to exclusive), or take it exclusively at once ("update", as READ
// UPDATE does). Prints the writer's waits for the exclusive lock.
//
//   vantrell-lock-fairness [--readers N] [--hold-ms MS] [--rounds N]
//                          [--mode upgrade|update] [--limit-s S]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/file_control/file_locks.hpp"

namespace fl = vantrell::file_locks;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int readers = 50, rounds = 200, limit_s = 10;
  double hold_ms = 2;
  std::string mode = "upgrade";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string o = argv[i];
    if (o == "--readers") readers = std::atoi(argv[i + 1]);
    else if (o == "--hold-ms") hold_ms = std::atof(argv[i + 1]);
    else if (o == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (o == "--mode") mode = argv[i + 1];
    else if (o == "--limit-s") limit_s = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", o.c_str());
      return 2;
    }
  }
  char tmpl[] = "/tmp/vantrell-fairness-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string path = dir + "/DATA.dat";
  std::ofstream(path) << "data";
  const auto hold = std::chrono::microseconds(static_cast<long>(hold_ms * 1000));

  std::vector<pid_t> pids;
  for (int r = 0; r < readers; ++r) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) {
        if (fl::acquire(path, fl::Mode::Shared) != fl::Taken::Failed) {
          ::usleep(static_cast<useconds_t>(hold.count()));
          fl::release_all();
        }
      }
    }
    pids.push_back(pid);
  }
  ::usleep(200000);  // the readers are under way

  fl::set_wait_limit(std::chrono::seconds(limit_s));
  std::vector<double> waits_ms;
  int failed = 0;
  for (int i = 0; i < rounds; ++i) {
    if (mode == "upgrade" && fl::acquire(path, fl::Mode::Shared) == fl::Taken::Failed) {
      ++failed;
      continue;
    }
    const auto t0 = Clock::now();
    const bool had = fl::acquire(path, fl::Mode::Exclusive) != fl::Taken::Failed;
    const auto t1 = Clock::now();
    if (had) {
      waits_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      ::usleep(static_cast<useconds_t>(hold.count()));
    } else {
      ++failed;
    }
    fl::release_all();
  }
  for (pid_t p : pids) ::kill(p, SIGKILL);
  for (pid_t p : pids) ::waitpid(p, nullptr, 0);
  std::filesystem::remove_all(dir);

  std::sort(waits_ms.begin(), waits_ms.end());
  auto at = [&](double q) {
    return waits_ms.empty() ? 0.0 : waits_ms[std::min(waits_ms.size() - 1, static_cast<size_t>(q * waits_ms.size()))];
  };
  std::printf("mode %s, %d readers holding %.1f ms, %d rounds: writer wait p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, "
              "max %.2f ms, gave up %d\n",
              mode.c_str(), readers, hold_ms, rounds, at(0.5), at(0.9), at(0.99),
              waits_ms.empty() ? 0.0 : waits_ms.back(), failed);
  return 0;
}
