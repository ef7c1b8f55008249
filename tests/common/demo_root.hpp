// A configuration root of its own for a test of the demo: the demo's
// programs, maps and tables (from the built demo root), and an empty data
// folder; and the running of the demo's batch programs.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace vantrell::testing {

// Runs a command; its standard output, or nothing when it fails.
inline std::optional<std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

struct DemoRoot {
  std::filesystem::path dir;
  explicit DemoRoot(const std::string& demo_root) {
    char tmpl[] = "/tmp/vantrell-demo-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "config.toml") << "program_folders = [\"" << demo_root << "/programs\"]\n"
                                       << "map_folder = \"" << demo_root << "/maps\"\n"
                                       << "job = \"DEMOJOB\"\n"
                                       << "pct_files = [\"" << demo_root << "/pct.json\"]\n"
                                       << "fct_files = [\"" << demo_root << "/fct.json\"]\n"
                                       << "[good_morning]\ntranid = \"DEMO\"\nprog = \"DEMOPGM\"\n"
                                       << "[files]\ndata_path = \"" << (dir / "data").string() << "/\"\n"
                                       << "handler = \"bdb\"\n";
  }
  ~DemoRoot() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  DemoRoot(const DemoRoot&) = delete;
  DemoRoot& operator=(const DemoRoot&) = delete;
  std::string data_file() const { return (dir / "data" / "INVENTORY.dat").string(); }
};

}  // namespace vantrell::testing
