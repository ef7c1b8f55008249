// vantrell-bench-files-load: loading records of 300 bytes into an indexed
// file with `vantrell-files` (DEFINE CLUSTER and REPRO through the
// runtime's file control: locks, the journal, a transaction every
// --batch records), against WRITELD, a GnuCOBOL program that WRITEs the
// same records from the same flat file into the same kind of file (the
// floor). The two run in turn, round after round, each on a fresh data
// folder; the figure is the median of the rounds in records per second.
//
//   vantrell-bench-files-load [--records N] [--rounds R] [--random] [--batch B]
//
// --random shuffles the flat file's records (default: in key order, as a
// REPRO out of a key-sequenced cluster gives them).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double run(const std::vector<std::string>& argv, const std::string& log) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* out = std::freopen(log.c_str(), "a", stdout);
    if (out == nullptr || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (see %s)\n", argv[0].c_str(), log.c_str());
    std::exit(1);
  }
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  long records = 1000000, rounds = 3, batch = 20000;
  bool random = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--random") {
      random = true;
    } else if ((a == "--records" || a == "--rounds" || a == "--batch") && i + 1 < argc) {
      const long v = std::atol(argv[++i]);
      (a == "--records" ? records : a == "--rounds" ? rounds : batch) = v;
    } else {
      std::fprintf(stderr, "usage: %s [--records N] [--rounds R] [--random] [--batch B]\n", argv[0]);
      return 2;
    }
  }
  char tmpl[] = "/tmp/vantrell-bench-load-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  const std::string flat = (dir / "records.txt").string();
  {
    std::vector<long> keys(static_cast<size_t>(records));
    std::iota(keys.begin(), keys.end(), 1);
    if (random) std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    std::ofstream out(flat, std::ios::binary);
    std::string rec(300, ' ');
    for (long k : keys) {
      char head[64];
      std::snprintf(head, sizeof head, "%010ldCUSTOMER %010ld", k, k);
      std::fill(rec.begin(), rec.end(), '.');
      std::copy(head, head + std::char_traits<char>::length(head), rec.begin());
      out << rec << '\n';
    }
  }
  const fs::path root = dir / "root";
  fs::create_directories(root / "data");
  std::ofstream(root / "config.toml") << "program_folders = []\nmap_folder = \"" << root.string()
                                      << "\"\njob = \"BENCH\"\ncsd_files = []\n"
                                      << "[good_morning]\ntranid = \"NONE\"\nprog = \"NONE\"\n"
                                      << "[files]\ndata_path = \"data/\"\nhandler = \"bdb\"\n";
  std::ofstream(dir / "sysin") << " DEFINE CLUSTER (NAME(BENCH.CUST) KEYS(10 0) RECORDSIZE(300 300))\n"
                               << " REPRO INFILE(IN) OUTDATASET(BENCH.CUST)\n";
  const std::string log = (dir / "log").string();

  std::printf("load of %ld records of 300 bytes (%s order), %ld round(s), batch %ld\n", records,
              random ? "random" : "key", rounds, batch);
  std::fflush(stdout);
  std::vector<double> floor_rate, tool_rate;
  for (long r = 0; r < rounds; ++r) {
    fs::remove_all(dir / "cobol");
    fs::create_directories(dir / "cobol");
    const double floor_s = run({BENCH_WRITELD, flat, (dir / "cobol" / "CUST.dat").string()}, log);
    fs::remove_all(root / "data");
    fs::create_directories(root / "data");
    const double tool_s = run({BENCH_VANTRELL_FILES, "--root", root.string(), "--batch", std::to_string(batch),
                               "--dd", "IN=" + flat, "idcams", (dir / "sysin").string()},
                              log);
    floor_rate.push_back(static_cast<double>(records) / floor_s);
    tool_rate.push_back(static_cast<double>(records) / tool_s);
    std::printf("round %ld: WRITELD %.2f s (%.0f records/s), vantrell-files %.2f s (%.0f records/s)\n", r + 1,
                floor_s, floor_rate.back(), tool_s, tool_rate.back());
    std::fflush(stdout);
  }
  std::printf("median: WRITELD %.0f records/s, vantrell-files %.0f records/s (%.2f of the floor)\n",
              median(floor_rate), median(tool_rate), median(tool_rate) / median(floor_rate));
  fs::remove_all(dir);
  return 0;
}
