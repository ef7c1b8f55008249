#include "runtime/fileio_writes.hpp"

#include <db.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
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

void record(int fd, int error) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  failures().push_back({n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string(), error});
}

// A short write is not a failure by itself (Berkeley DB writes the rest);
// the call that cannot write the rest returns -1.
// Runs `call` again after EINTR; a failure is recorded against `fd`, with
// errno kept for the caller.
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
  return watched(fd, [&] { return ::pwrite(fd, buf, n, offset); });
}

ssize_t watched_write(int fd, const void* buf, size_t n) {
  return watched(fd, [&] { return ::write(fd, buf, n); });
}

int watched_fsync(int fd) {
  return watched(fd, [&] { return ::fdatasync(fd); });
}

bool belongs_to(const std::string& failed, const std::string& path) {
  if (failed.empty()) return true;
  if (failed.compare(0, path.size(), path) != 0) return false;
  if (failed.size() == path.size()) return true;
  // A key file: "<path>.N".
  if (failed[path.size()] != '.') return false;
  for (size_t i = path.size() + 1; i < failed.size(); ++i)
    if (failed[i] < '0' || failed[i] > '9') return false;
  return failed.size() > path.size() + 1;
}

}  // namespace

void install_write_watch() {
  static const bool installed = [] {
    // Berkeley DB only uses these for the metadata it keeps in the data
    // file and its key files; fdatasync is enough for what its fsync is for.
    const bool ok = db_env_set_func_pwrite(watched_pwrite) == 0 && db_env_set_func_write(watched_write) == 0 &&
                    db_env_set_func_fsync(watched_fsync) == 0;
    if (!ok) VLOG_WARN("FILE CLOSE", "Failed writes of data files cannot be detected.");
    return ok;
  }();
  (void)installed;
}

std::string write_failures_of(const std::string& path) {
  std::string text;
  // Compared against the path as the kernel resolves it.
  char resolved[PATH_MAX];
  const std::string real = ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  for (const Failure& f : failures()) {
    if (!belongs_to(f.path, real) && !belongs_to(f.path, path)) continue;
    if (!text.empty()) text += "; ";
    text += (f.path.empty() ? std::string("a data file") : f.path) + ": " + std::strerror(f.error);
  }
  return text;
}

void clear_write_failures() { failures().clear(); }

}  // namespace vantrell::fileio
