#include "runtime/fileio_writes.hpp"

#include <db.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/log.hpp"

namespace vantrell::fileio {
namespace {

struct Failure {
  std::string path;  // empty when it could not be found
  int error;
};

std::vector<Failure>& failures() {
  static std::vector<Failure> list;
  return list;
}

std::string path_of(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void record(int fd, int error) { failures().push_back({path_of(fd), error}); }

// ---- Held writes -------------------------------------------------------------

// The data files whose writes are held.
std::vector<std::string>& held_files() {
  static std::vector<std::string> files;
  return files;
}

// What a descriptor of Berkeley DB's leads to: the file (checked by its
// identity, as descriptors are reused) and the data file it belongs to.
struct Target {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  std::string data_file;  // empty: writes go straight through
};

std::unordered_map<int, Target>& targets() {
  static std::unordered_map<int, Target> t;
  return t;
}

// The writes held for one data file and its key files.
struct Held {
  std::vector<file_journal::Page> pages;
  // (file, offset) -> the latest write there, an index in pages.
  std::map<std::pair<std::string, uint64_t>, size_t> at;
  size_t longest = 0;  // the longest write held
};

std::map<std::string, Held>& held() {
  static std::map<std::string, Held> h;
  return h;
}

size_t& held_count() {
  static size_t n = 0;
  return n;
}

// Set while a replacement works on the held writes. The COBOL runtime's
// handler of a terminating signal closes the files, which comes back here;
// those writes belong to a transaction that will never end, so they are
// dropped rather than added to tables that are half changed.
volatile sig_atomic_t busy = 0;

struct Busy {
  Busy() { busy = 1; }
  ~Busy() { busy = 0; }
};

const Target* target_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  auto& all = targets();
  auto it = all.find(fd);
  if (it != all.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) return &it->second;
  Target t;
  t.dev = st.st_dev;
  t.ino = st.st_ino;
  t.path = path_of(fd);
  for (const auto& f : held_files())
    if (!t.path.empty() && belongs_to(t.path, f)) t.data_file = f;
  return &(all[fd] = std::move(t));
}

void hold(const Target& t, const void* buf, size_t n, uint64_t offset) {
  Held& h = held()[t.data_file];
  const auto key = std::make_pair(t.path, offset);
  const auto it = h.at.find(key);
  if (it != h.at.end()) {
    // Written there before (Berkeley DB writes whole pages, so this is the
    // same page again): the held bytes become what the file would hold.
    std::string& bytes = h.pages[it->second].bytes;
    if (n >= bytes.size()) bytes.assign(static_cast<const char*>(buf), n);
    else bytes.replace(0, n, static_cast<const char*>(buf), n);
    h.longest = std::max(h.longest, n);
    return;
  }
  h.at[key] = h.pages.size();
  h.pages.push_back({t.path, offset, std::string(static_cast<const char*>(buf), n)});
  h.longest = std::max(h.longest, n);
  ++held_count();
}

// Lays the held writes of `t`'s file over `got` bytes just read at `offset`
// into `buf` (of `n` bytes); returns the count the caller sees. A held page
// past the end of the file makes the read reach it; the gap reads as zeros,
// as a hole of the file would.
ssize_t overlay(const Target& t, void* buf, size_t n, uint64_t offset, ssize_t got) {
  const auto h = held().find(t.data_file);
  if (h == held().end()) return got;
  // The writes that may reach into the range, laid over it in the order
  // they were made.
  const Held& held_set = h->second;
  const uint64_t from = offset > held_set.longest ? offset - held_set.longest : 0;
  std::vector<size_t> hits;
  for (auto it = held_set.at.lower_bound({t.path, from});
       it != held_set.at.end() && it->first.first == t.path && it->first.second < offset + n; ++it)
    hits.push_back(it->second);
  std::sort(hits.begin(), hits.end());
  size_t seen = got > 0 ? static_cast<size_t>(got) : 0;
  for (size_t i : hits) {
    const auto& p = held_set.pages[i];
    const uint64_t begin = std::max<uint64_t>(p.offset, offset);
    const uint64_t end = std::min<uint64_t>(p.offset + p.bytes.size(), offset + n);
    if (begin >= end) continue;
    if (begin - offset > seen) std::memset(static_cast<char*>(buf) + seen, 0, begin - offset - seen);
    std::memcpy(static_cast<char*>(buf) + (begin - offset), p.bytes.data() + (begin - p.offset), end - begin);
    seen = std::max<size_t>(seen, end - offset);
  }
  return got < 0 && seen == 0 ? got : static_cast<ssize_t>(seen);
}

// ---- The replacements --------------------------------------------------------

// Runs `call` again after EINTR; a failure is recorded against `fd`, with
// errno kept for the caller. A short write is not a failure by itself
// (Berkeley DB writes the rest); the call that cannot write the rest
// returns -1.
template <typename Call>
auto watched(int fd, Call call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    const int e = errno;
    record(fd, e);
    errno = e;
  }
  return r;
}

ssize_t watched_pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (!held_files().empty()) {
    if (busy) return static_cast<ssize_t>(n);
    Busy b;
    if (const Target* t = target_of(fd); t != nullptr && !t->data_file.empty()) {
      hold(*t, buf, n, static_cast<uint64_t>(offset));
      return static_cast<ssize_t>(n);
    }
  }
  return watched(fd, [&] { return ::pwrite(fd, buf, n, offset); });
}

ssize_t watched_write(int fd, const void* buf, size_t n) {
  if (!held_files().empty()) {
    if (busy) return static_cast<ssize_t>(n);
    Busy b;
    if (const Target* t = target_of(fd); t != nullptr && !t->data_file.empty()) {
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      if (at < 0) return -1;
      hold(*t, buf, n, static_cast<uint64_t>(at));
      ::lseek(fd, static_cast<off_t>(n), SEEK_CUR);
      return static_cast<ssize_t>(n);
    }
  }
  return watched(fd, [&] { return ::write(fd, buf, n); });
}

ssize_t overlaid_pread(int fd, void* buf, size_t n, off_t offset) {
  ssize_t got;
  do got = ::pread(fd, buf, n, offset);
  while (got < 0 && errno == EINTR);
  if (held_count() == 0 || busy) return got;
  Busy b;
  const Target* t = target_of(fd);
  if (t == nullptr || t->data_file.empty()) return got;
  return overlay(*t, buf, n, static_cast<uint64_t>(offset), got);
}

ssize_t overlaid_read(int fd, void* buf, size_t n) {
  if (held_count() == 0) {
    ssize_t got;
    do got = ::read(fd, buf, n);
    while (got < 0 && errno == EINTR);
    return got;
  }
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return ::read(fd, buf, n);
  const ssize_t got = overlaid_pread(fd, buf, n, at);
  if (got > 0) ::lseek(fd, at + got, SEEK_SET);
  return got;
}

int watched_fsync(int fd) {
  if (!held_files().empty() && !busy) {
    Busy b;
    // Nothing of a held file is written yet: the journal syncs what it writes.
    if (const Target* t = target_of(fd); t != nullptr && !t->data_file.empty()) return 0;
  }
  return watched(fd, [&] { return ::fdatasync(fd); });
}

}  // namespace

bool belongs_to(const std::string& file, const std::string& path) {
  if (file.compare(0, path.size(), path) != 0) return false;
  if (file.size() == path.size()) return true;
  // A key file: "<path>.N".
  if (file[path.size()] != '.') return false;
  for (size_t i = path.size() + 1; i < file.size(); ++i)
    if (file[i] < '0' || file[i] > '9') return false;
  return file.size() > path.size() + 1;
}

void install_write_watch() {
  static const bool installed = [] {
    // Berkeley DB only uses these for the pages and metadata it keeps in
    // the data file and its key files; fdatasync is enough for what its
    // fsync is for.
    const bool ok = db_env_set_func_pwrite(watched_pwrite) == 0 && db_env_set_func_write(watched_write) == 0 &&
                    db_env_set_func_fsync(watched_fsync) == 0 && db_env_set_func_pread(overlaid_pread) == 0 &&
                    db_env_set_func_read(overlaid_read) == 0;
    if (!ok) VLOG_WARN("FILE CLOSE", "Failed writes of data files cannot be detected.");
    return ok;
  }();
  (void)installed;
}

void hold_writes_of(const std::string& path) {
  auto& files = held_files();
  if (std::find(files.begin(), files.end(), path) != files.end()) return;
  files.push_back(path);
  // Descriptors already known may lead to this file.
  targets().clear();
}

std::vector<file_journal::Page> take_held(const std::string& path) {
  const auto it = held().find(path);
  if (it == held().end()) return {};
  std::vector<file_journal::Page> pages = std::move(it->second.pages);
  held().erase(it);
  held_count() -= std::min(held_count(), pages.size());
  return pages;
}

void drop_held() {
  held().clear();
  held_count() = 0;
}

std::string write_failures_of(const std::string& path) {
  std::string text;
  // Compared against the path as the kernel resolves it.
  char resolved[PATH_MAX];
  const std::string real = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  for (const Failure& f : failures()) {
    if (!f.path.empty() && !belongs_to(f.path, real) && !belongs_to(f.path, path)) continue;
    if (!text.empty()) text += "; ";
    text += (f.path.empty() ? std::string("a data file") : f.path) + ": " + std::strerror(f.error);
  }
  return text;
}

void clear_write_failures() { failures().clear(); }

}  // namespace vantrell::fileio
