// vantrell-files: the data sets of a configuration root's data folder.
//
//   vantrell-files --root ROOT [options] idcams SYSIN...
//   vantrell-files --root ROOT [options] load DATASET FILE
//   vantrell-files --root ROOT [options] unload DATASET FILE
//
// See docs/files.md, "Bringing data over".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/catalog.hpp"
#include "config/fresh.hpp"
#include "config/lib.hpp"
#include "host/root_lock.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "tools/files/datasets.hpp"

namespace {

constexpr int USAGE = 2;

const char* kUsage =
    "usage: vantrell-files --root ROOT [options] idcams SYSIN...\n"
    "       vantrell-files --root ROOT [options] load DATASET FILE\n"
    "       vantrell-files --root ROOT [options] unload DATASET FILE\n"
    "options:\n"
    "  --dd NAME=FILE   the flat file of REPRO's INFILE(NAME) or OUTFILE(NAME)\n"
    "                   (BLDINDEX: the data set the DD stands for)\n"
    "  --fixed          flat files hold fixed-length records (the maximum record\n"
    "                   size each), not lines\n"
    "  --crlf           unload: end lines with CR LF (load takes LF and CR LF)\n"
    "  --lock-wait SECS how long to wait for a data file a session holds (default 600)\n"
    "  --batch N        records per transaction of the file control (default 20000)\n"
    "  --sort-memory MIB a flat file whose records fit in this much memory is\n"
    "                   loaded in key order (default 1024; 0: as they come)\n"
    "exit status: 0 when everything asked was done; else the highest IDCAMS\n"
    "condition code (4: LISTCAT of an entry not there; 8: an entry not found,\n"
    "records refused; 12: a statement\n"
    "that cannot be done); 2 for a wrong command line or configuration.\n";

// Prints the reason and the usage text to stderr and returns USAGE, so every check in main can end
// with `return usage(...)`.
int usage(const std::string& why) {
  std::fprintf(stderr, "vantrell-files: %s\n%s", why.c_str(), kUsage);
  return USAGE;
}

// Reads the whole file in binary mode in 64 KiB chunks; ok is false when the file cannot be opened
// or a read error is reported, and whatever was read so far is returned either way.
std::string read_file(const std::string& path, bool& ok) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ok = f != nullptr;
  if (!ok) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ok = !std::ferror(f);
  std::fclose(f);
  return out;
}

}  // namespace

// Options are read first, then the configuration is loaded from ROOT, the lock wait is set and the
// data folder is opened; a failure at any of these steps exits with USAGE (2) before any command
// runs.
int main(int argc, char** argv) {
  std::string root;
  vantrell::files::Options options;
  long wait_seconds = 600;
  std::vector<std::string> rest;
  // Options may come in any order up to the first word that is not an option; after that, words
  // starting with '-' are kept as arguments, since rest is no longer empty.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // The value of an option: the next argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--root") {
      const char* v = value();
      if (v == nullptr) return usage("--root needs a folder");
      root = v;
    } else if (a == "--dd") {
      const char* v = value();
      const std::string s = v ? v : "";
      const size_t eq = s.find('=');
      // Refuses a missing '=', an empty name ("=f") or an empty file ("N="); only the first '='
      // splits, so the file part may itself hold '='.
      if (eq == std::string::npos || eq == 0 || eq + 1 == s.size()) return usage("--dd needs NAME=FILE");
      std::string name = s.substr(0, eq);
      // DD names are upper-cased in ASCII, so --dd in=a.txt serves INFILE(IN); naming the same DD
      // twice keeps the later file.
      for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      options.dds[name] = s.substr(eq + 1);
    } else if (a == "--fixed") {
      options.layout = vantrell::files::Layout::Fixed;
    } else if (a == "--crlf") {
      options.crlf = true;
    } else if (a == "--lock-wait" || a == "--batch" || a == "--sort-memory") {
      const char* v = value();
      char* end = nullptr;
      // A missing value gives -1, which fails the range check below; end must reach the
      // terminating NUL, so trailing text such as "10s" is refused.
      const long n = v ? std::strtol(v, &end, 10) : -1;
      // Only --sort-memory may be 0; the 2^30 cap keeps the MiB-to-bytes shift well inside 64
      // bits, e.g. 1024 gives 1024 << 20 = 1073741824 bytes.
      const long least = a == "--sort-memory" ? 0 : 1;
      if (v == nullptr || *end != '\0' || n < least || n > (1L << 30))
        return usage(std::string(a) + " needs a number from " + std::to_string(least));
      if (a == "--batch")
        options.batch = static_cast<uint64_t>(n);
      else if (a == "--sort-memory")
        options.sort_bytes = static_cast<uint64_t>(n) << 20;
      else
        wait_seconds = n;
    } else if (a.size() > 1 && a[0] == '-' && rest.empty()) {
      return usage("unknown option " + std::string(a));
    } else {
      rest.emplace_back(a);
    }
  }
  if (root.empty()) return usage("--root ROOT is required");
  if (rest.empty()) return usage("what to do: idcams, load or unload");

  auto loaded = vantrell_config::fresh::FreshConfigInner::load_from(root);
  if (!loaded.ok()) {
    std::fprintf(stderr, "vantrell-files: cannot load the configuration of '%s': %s\n", root.c_str(),
                 loaded.error().full().c_str());
    return USAGE;
  }
  // Set before the folder is opened, so every data-file lock taken afterwards waits at most this
  // many seconds.
  vantrell::file_locks::set_wait_limit(std::chrono::seconds(wait_seconds));
  options.root = vantrell::host::root_folder(loaded->config_file).string();
  auto folder = vantrell::files::DataFolder::open(loaded->config, options);
  if (!folder.ok()) {
    std::fprintf(stderr, "vantrell-files: %s: %s\n", root.c_str(), folder.error().full().c_str());
    return USAGE;
  }

  const std::string& what = rest[0];
  if (what == "idcams") {
    if (rest.size() < 2) return usage("idcams needs at least one SYSIN file");
    int maxcc = 0;
    // Each SYSIN file runs on its own; an unreadable one counts as 12 and the remaining files
    // still run. The exit status is the highest code, e.g. files returning 4 and 8 exit with 8.
    for (size_t i = 1; i < rest.size(); ++i) {
      bool ok = false;
      const std::string text = read_file(rest[i], ok);
      if (!ok) {
        std::fprintf(stderr, "vantrell-files: cannot read '%s'\n", rest[i].c_str());
        maxcc = std::max(maxcc, 12);
        continue;
      }
      maxcc = std::max(maxcc, folder->run_idcams(text, rest[i]));
    }
    return maxcc;
  }
  if (what == "load" || what == "unload") {
    if (rest.size() != 3) return usage(what + " needs DATASET FILE");
    std::string dataset = rest[1];
    // Upper-cased in ASCII like the DD names before the catalog's name check.
    for (char& c : dataset)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!vantrell_config::catalog::valid_name(dataset)) return usage("'" + rest[1] + "' is not a data set name");
    const std::string flat = rest[2];
    vantrell::files::enter_cobol();
    if (what == "load")
      return folder->in_session(dataset, [&] {
        const auto n = folder->load(dataset, flat);
        return n.failed ? 12 : n.refused > 0 ? 8 : 0;
      });
    // Unload gives 0 on success and 12 otherwise.
    return folder->in_session(dataset, [&] { return folder->unload(dataset, flat).ok() ? 0 : 12; });
  }
  return usage("unknown command " + what);
}
