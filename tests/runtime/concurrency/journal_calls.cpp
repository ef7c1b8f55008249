#include "tests/runtime/concurrency/journal_calls.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vantrell::conc_test::calls {
namespace {

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool armed = false;
Arm current;
long seen = 0;
bool broken = false;  // a sticky failure has happened

bool recording = false;
std::string record_prefix;
std::vector<Call>& recorded() {
  static std::vector<Call> calls;
  return calls;
}

std::atomic<int>* pause_counter = nullptr;
int pause_peers = 0;
int pause_limit_ms = 0;

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool named(const char* call) {
  if (current.names.empty()) {
    static const char* const usual[] = {"pwrite", "pwritev", "fdatasync", "fsync", "ftruncate"};
    return std::any_of(std::begin(usual), std::end(usual), [&](const char* n) { return std::strcmp(n, call) == 0; });
  }
  return std::find(current.names.begin(), current.names.end(), call) != current.names.end();
}

// False when the call must fail (errno set). `offset` and `size` of a write
// (-1 and 0 for other calls).
bool step(const char* call, const std::string& path, int64_t offset = -1, uint64_t size = 0) {
  if (recording && path.rfind(record_prefix, 0) == 0) recorded().push_back({call, path});
  if (!armed || !named(call) || !ends_with(path, current.suffix) || path.rfind(current.prefix, 0) != 0) return true;
  if (current.size != 0 && size != current.size) return true;
  if (current.min_offset >= 0 && offset < current.min_offset) return true;
  if (broken) {
    errno = EIO;
    return false;
  }
  const long n = ++seen;
  if (current.act == Act::Count || n != current.at) return true;
  if (current.act == Act::Kill) ::raise(SIGKILL);
  if (current.act == Act::Pause) {
    current.gate->store(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (current.gate->load() != 2 && std::chrono::steady_clock::now() < deadline) {
      const timespec ms{0, 1000000};
      ::nanosleep(&ms, nullptr);
    }
    return true;
  }
  broken = current.sticky;
  errno = EIO;
  return false;
}

bool step_fd(const char* call, int fd, int64_t offset = -1, uint64_t size = 0) {
  if (!armed && !recording) return true;
  return step(call, path_of(fd), offset, size);
}

}  // namespace

std::string path_of(int fd) {
  static auto next = real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = next(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void arm(const Arm& a) {
  current = a;
  seen = 0;
  broken = false;
  armed = true;
}

void disarm() { armed = false; }

long counted() { return seen; }

void record(const std::string& prefix) {
  recorded().clear();
  record_prefix = prefix;
  recording = true;
}

std::vector<Call> stop_recording() {
  recording = false;
  return std::move(recorded());
}

void pause_after_first_data_lock(std::atomic<int>* counter, int peers, int limit_ms) {
  pause_counter = counter;
  pause_peers = peers;
  pause_limit_ms = limit_ms;
}

std::atomic<int>* shared_counter() {
  void* p = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : new (p) std::atomic<int>(0);
}

}  // namespace vantrell::conc_test::calls

using vantrell::conc_test::calls::path_of;
namespace c = vantrell::conc_test::calls;

extern "C" {
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static auto next = c::real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return c::step_fd("pwrite", fd, offset, n) ? next(fd, buf, n, offset) : -1;
}
ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t offset) {
  static auto next = c::real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  uint64_t size = 0;
  for (int i = 0; i < n; ++i) size += iov[i].iov_len;
  return c::step_fd("pwritev", fd, offset, size) ? next(fd, iov, n, offset) : -1;
}
ssize_t write(int fd, const void* buf, size_t n) {
  static auto next = c::real<ssize_t (*)(int, const void*, size_t)>("write");
  // Standard output and error are never the files under test.
  if (fd <= 2) return next(fd, buf, n);
  const int64_t at = c::armed ? static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR)) : -1;
  return c::step_fd("write", fd, at, n) ? next(fd, buf, n) : -1;
}
ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static auto next = c::real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return c::step_fd("pread", fd) ? next(fd, buf, n, offset) : -1;
}
int fdatasync(int fd) {
  static auto next = c::real<int (*)(int)>("fdatasync");
  return c::step_fd("fdatasync", fd) ? next(fd) : -1;
}
int fsync(int fd) {
  static auto next = c::real<int (*)(int)>("fsync");
  return c::step_fd("fsync", fd) ? next(fd) : -1;
}
int ftruncate(int fd, off_t size) {
  static auto next = c::real<int (*)(int, off_t)>("ftruncate");
  return c::step_fd("ftruncate", fd) ? next(fd, size) : -1;
}
// Only opens for writing count (as "open"): the opens that take a lock or
// read go through.
int open(const char* path, int flags, ...) {
  static auto next = c::real<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if ((flags & O_ACCMODE) != O_RDONLY && c::armed && !c::step("open", path)) return -1;
  return next(path, flags, mode);
}
ssize_t readlink(const char* link, char* buf, size_t n) {
  static auto next = c::real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  const ssize_t r = next(link, buf, n);
  if (!c::armed || r <= 0 || std::strncmp(link, "/proc/self/fd/", 14) != 0) return r;
  if (c::step("readlink", std::string(buf, static_cast<size_t>(r)))) return r;
  return -1;
}
int flock(int fd, int op) {
  static auto next = c::real<int (*)(int, int)>("flock");
  const int r = next(fd, op);
  if (r != 0 || c::pause_counter == nullptr || (op & LOCK_EX) == 0) return r;
  if (!c::ends_with(path_of(fd), ".dat")) return r;
  std::atomic<int>* counter = c::pause_counter;
  c::pause_counter = nullptr;  // the first one only
  counter->fetch_add(1);
  // Waits for the others to hold theirs; a bound keeps a correct order (the
  // others wait for this one's lock) from waiting here for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c::pause_limit_ms);
  while (counter->load() < c::pause_peers && std::chrono::steady_clock::now() < deadline) {
    const timespec ms{0, 1000000};
    ::nanosleep(&ms, nullptr);
  }
  return r;
}
}
