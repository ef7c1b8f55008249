#include "runtime/file_control/fileio_writes.hpp"

#include <db.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <cstdint>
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
  bool unknown = false;   // its path could not be read: nothing may be written to it
};

std::unordered_map<int, Target>& targets() {
  static std::unordered_map<int, Target> t;
  return t;
}

// The changes held for one data file and its key files, in the order made.
struct Held {
  std::vector<file_journal::Op> ops;
  // (file, offset, index in ops) of every write still live; a truncation
  // takes out the writes past it.
  std::set<std::tuple<std::string, uint64_t, size_t>> at;
  // file -> the size it was last truncated to, in this transaction.
  std::map<std::string, uint64_t> truncated;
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
  if (t.path.empty()) {
    // Without /proc/self/fd there is no telling whether this is a data file,
    // and writing one unheld would break the transaction's wholeness.
    t.unknown = true;
    static bool said = false;
    if (!said)
      VLOG_ERROR("FILE CLOSE", "Cannot tell which file descriptor {} is ({}): writes of data files are refused.", fd,
                 "/proc/self/fd cannot be read");
    said = true;
    return &(all[fd] = std::move(t));
  }
  for (const auto& f : held_files())
    if (belongs_to(t.path, f)) t.data_file = f;
  return &(all[fd] = std::move(t));
}

// A change that cannot be attributed to a file: it fails, and the failure
// fails the transaction's write-back.
int refuse(int fd) {
  record(fd, EIO);
  errno = EIO;
  return -1;
}

void hold(const Target& t, const void* buf, size_t n, uint64_t offset) {
  Held& h = held()[t.data_file];
  const char* bytes = static_cast<const char*>(buf);
  // The writes that reach into [offset, offset + n).
  const uint64_t from = offset > h.longest ? offset - h.longest : 0;
  auto first = h.at.lower_bound({t.path, from, 0});
  size_t same = SIZE_MAX;  // a live write of exactly this range
  bool overlap = false;
  for (auto it = first; it != h.at.end() && std::get<0>(*it) == t.path && std::get<1>(*it) < offset + n; ++it) {
    const auto& op = h.ops[std::get<2>(*it)];
    if (op.offset + op.bytes.size() <= offset) continue;
    if (op.offset == offset && op.bytes.size() == n) same = std::get<2>(*it);
    else overlap = true;
  }
  if (same != SIZE_MAX && !overlap) {
    // The same page written again (Berkeley DB writes whole pages), and no
    // other write of this transaction reaches into it: the held bytes become
    // what the file would hold.
    h.ops[same].bytes.assign(bytes, n);
    return;
  }
  // Otherwise a write of its own, after the others: replayed in the order
  // made, and laid over reads in that order.
  h.at.insert({t.path, offset, h.ops.size()});
  h.ops.push_back({file_journal::Op::Kind::Write, t.path, offset, std::string(bytes, n)});
  h.longest = std::max(h.longest, n);
  ++held_count();
}

void hold_truncate(const Target& t, uint64_t size) {
  Held& h = held()[t.data_file];
  // The writes past the new end are gone from the file; one that reaches
  // across it is kept (the journal replays it, then the truncation).
  for (auto it = h.at.lower_bound({t.path, size, 0}); it != h.at.end() && std::get<0>(*it) == t.path;)
    it = h.at.erase(it);
  h.truncated[t.path] = size;
  h.ops.push_back({file_journal::Op::Kind::Truncate, t.path, size, {}});
  ++held_count();
}

// Lays the held writes of `t`'s file over `got` bytes just read at `offset`
// into `buf` (of `n` bytes); returns the count the caller sees. A held page
// past the end of the file makes the read reach it; the gap reads as zeros,
// as a hole of the file would.
ssize_t overlay(const Target& t, void* buf, size_t n, uint64_t offset, ssize_t got) {
  const auto h = held().find(t.data_file);
  if (h == held().end()) return got;
  const Held& held_set = h->second;
  // A truncation held: the file ends there, as far as this transaction is
  // concerned, whatever it still holds on disk.
  if (const auto tr = held_set.truncated.find(t.path); tr != held_set.truncated.end() && got > 0) {
    const uint64_t keep = tr->second > offset ? tr->second - offset : 0;
    got = static_cast<ssize_t>(std::min<uint64_t>(static_cast<uint64_t>(got), keep));
  }
  // The writes that may reach into the range, laid over it in the order
  // they were made.
  const uint64_t from = offset > held_set.longest ? offset - held_set.longest : 0;
  std::vector<size_t> hits;
  for (auto it = held_set.at.lower_bound({t.path, from, 0});
       it != held_set.at.end() && std::get<0>(*it) == t.path && std::get<1>(*it) < offset + n; ++it)
    hits.push_back(std::get<2>(*it));
  std::sort(hits.begin(), hits.end());
  size_t seen = got > 0 ? static_cast<size_t>(got) : 0;
  for (size_t i : hits) {
    const auto& p = held_set.ops[i];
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
    const Target* t = target_of(fd);
    if (t != nullptr && t->unknown) return refuse(fd);
    if (t != nullptr && !t->data_file.empty()) {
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
    const Target* t = target_of(fd);
    if (t != nullptr && t->unknown) return refuse(fd);
    if (t != nullptr && !t->data_file.empty()) {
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

// Berkeley DB gives a freed last page back at once; held like a write, or
// the file would shrink under a transaction that may never end.
int watched_ftruncate(int fd, off_t size) {
  if (!held_files().empty()) {
    if (busy) return 0;
    Busy b;
    const Target* t = target_of(fd);
    if (t != nullptr && t->unknown) return refuse(fd);
    if (t != nullptr && !t->data_file.empty()) {
      hold_truncate(*t, static_cast<uint64_t>(size));
      return 0;
    }
  }
  return watched(fd, [&] { return ::ftruncate(fd, size); });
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
                    db_env_set_func_read(overlaid_read) == 0 && db_env_set_func_ftruncate(watched_ftruncate) == 0;
    if (!ok) VLOG_ERROR("FILE CLOSE", "Writes of data files cannot be held: transactions are not whole.");
    if (::access("/proc/self/fd", R_OK | X_OK) != 0)
      VLOG_ERROR("FILE CLOSE", "/proc/self/fd cannot be read ({}): writes of data files will be refused.",
                 std::strerror(errno));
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

std::vector<file_journal::Op> take_held(const std::string& path) {
  const auto it = held().find(path);
  if (it == held().end()) return {};
  std::vector<file_journal::Op> ops = std::move(it->second.ops);
  held().erase(it);
  held_count() -= std::min(held_count(), ops.size());
  return ops;
}

size_t held_bytes() {
  size_t n = 0;
  for (const auto& [file, h] : held())
    for (const auto& op : h.ops) n += op.bytes.size();
  return n;
}

void drop_held() {
  held().clear();
  held_count() = 0;
}

std::string write_failures_of(const std::string& path) {
  std::string text;
  // Nothing failed (every transaction but a failing one): no path to resolve.
  if (failures().empty()) return text;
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
