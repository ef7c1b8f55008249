/*
 * Stands between the program and the C library by defining write, sync, truncate, open, rename,
 * unlink, readlink and flock under their own names and forwarding each to the next definition
 * found with dlsym(RTLD_NEXT). The wrappers for writes, syncs, truncation, pread, writable opens
 * and readlink ask step(), which filters the call against the armed Arm, counts it and, at the
 * chosen one, kills, pauses, fails or shortens it. Separately, calls that change a file of the
 * traced folder are appended as binary records to the trace log, which read_trace() parses back.
 * All state is per process and global: arm(), record(), trace(), kill_at_sync_after_write() and
 * pause_after_first_data_lock() set it, and the wrappers read it on every call.
 */
#include "tests/runtime/concurrency/journal_calls.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <filesystem>
#include <string_view>

namespace vantrell::conc_test::calls {
namespace {

// Resolves `name` past this object, so a wrapper reaches the C library's function instead of
// calling itself again.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

bool armed = false;
bool cut_short = false;  // the call let through is to write half and fail
Arm current;
// Matching calls since arm(); compared with current.at, so at 1 acts on the very first match.
long seen = 0;
bool broken = false;  // a sticky failure has happened

bool recording = false;
std::string record_prefix;
std::vector<Call>& recorded() {
  static std::vector<Call> calls;
  return calls;
}

int trace_fd = -1;
std::string trace_folder;

// Kill at the first sync of a file ending with kill_suffix after a write of
// at least kill_min bytes to it (kill_min 0: never).
std::string kill_suffix;
size_t kill_min = 0;
bool kill_primed = false;

std::atomic<int>* pause_counter = nullptr;
int pause_peers = 0;
int pause_limit_ms = 0;

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// An empty name list falls back to the same five calls the header documents for Arm::names.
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
  // The library syncs several files from threads of its own.
  static std::mutex one_at_a_time;
  // One call at a time, so `seen`, `broken` and the recorded list stay consistent across those
  // threads.
  const std::lock_guard<std::mutex> hold(one_at_a_time);
  // Recording happens before any arming filter, so it also logs calls the Arm would ignore.
  if (recording && path.rfind(record_prefix, 0) == 0) recorded().push_back({call, path});
  if (!armed || !named(call) || !ends_with(path, current.suffix) || path.rfind(current.prefix, 0) != 0) return true;
  // Calls other than writes pass size 0, so once `size` is set only writes of exactly that many
  // bytes can match; syncs never do.
  if (current.size != 0 && size != current.size) return true;
  // Calls other than writes pass offset -1, so a non-negative min_offset excludes them; e.g. size
  // 16 with min_offset 40 matches a 16-byte pwrite at 40 or later.
  if (current.min_offset >= 0 && offset < current.min_offset) return true;
  // After a sticky failure every later matching call fails with EIO without being counted.
  if (broken) {
    errno = EIO;
    return false;
  }
  const long n = ++seen;
  // Count only counts, and any match other than the at-th passes through untouched.
  if (current.act == Act::Count || n != current.at) return true;
  // SIGKILL cannot be caught, so the process dies before the real call runs.
  if (current.act == Act::Kill) ::raise(SIGKILL);
  // Lets this call through; pwritev reads the flag and writes only half its bytes.
  if (current.act == Act::Short) {
    cut_short = true;
    return true;
  }
  // Sets the gate to 1 and polls every millisecond for 2 from another process; after 60 seconds it
  // goes on anyway.
  if (current.act == Act::Pause || current.act == Act::PauseThenFail) {
    current.gate->store(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (current.gate->load() != 2 && std::chrono::steady_clock::now() < deadline) {
      const timespec ms{0, 1000000};
      ::nanosleep(&ms, nullptr);
    }
    // A plain Pause then performs the call; PauseThenFail falls through to the failure below.
    if (current.act == Act::Pause) return true;
  }
  // Fail and PauseThenFail end here; `sticky` makes every later match fail too.
  broken = current.sticky;
  errno = EIO;
  return false;
}

// Skips resolving the descriptor's path when neither arming nor recording needs it.
bool step_fd(const char* call, int fd, int64_t offset = -1, uint64_t size = 0) {
  if (!armed && !recording) return true;
  return step(call, path_of(fd), offset, size);
}

// The descriptor's path and the written bytes are needed only when tracing or when a kill at sync
// may be pending.
bool watching() { return trace_fd >= 0 || kill_min > 0; }

// The folder itself or a path below it: with folder "/a/d", "/a/d/x" matches and "/a/dx" does not.
bool in_folder(const std::string& path) {
  return path == trace_folder || (path.size() > trace_folder.size() + 1 &&
                                  path.compare(0, trace_folder.size(), trace_folder) == 0 &&
                                  path[trace_folder.size()] == '/');
}

// Appends the low `n` bytes of `v`, least significant first: put(out, 300, 2) appends 0x2c then
// 0x01.
void put(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// Reverse of put(): reads the `n` little-endian bytes back, starting from the highest.
uint64_t get(const char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// One call into the trace, with one append (so the calls of several
// processes never mix): name, pid, offset, then the lengths and the bytes of
// path, `to` and the written bytes.
void emit(const char* name, const std::string& path, uint64_t offset, std::string_view bytes = {},
          const std::string& to = {}) {
  // Record layout: one byte of name length, the name, then 28 bytes of pid (4), offset (8), path,
  // `to` and bytes lengths (4, 4, 8), then those three strings.
  if (trace_fd < 0) return;
  // The real write, so writing the log neither steps nor traces itself.
  static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  // Restores errno afterwards, so the wrapped call's own errno reaches its caller unchanged.
  const int saved = errno;
  std::string rec;
  const size_t name_len = std::strlen(name);
  put(rec, name_len, 1);
  rec.append(name, name_len);
  put(rec, static_cast<uint64_t>(::getpid()), 4);
  put(rec, offset, 8);
  put(rec, path.size(), 4);
  put(rec, to.size(), 4);
  put(rec, bytes.size(), 8);
  rec += path;
  rec += to;
  rec.append(bytes);
  const char* p = rec.data();
  size_t left = rec.size();
  // Retries on EINTR, continues after a partial write and gives up on an error or a zero return.
  while (left > 0) {
    const ssize_t w = next(trace_fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
  errno = saved;
}

// Where a write() on fd goes: its position, or the end of a file opened
// with O_APPEND; -1 when it has none (a pipe).
int64_t position(int fd) {
  // On an O_APPEND descriptor the write lands at the end, so the file's size stands for the
  // offset.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  // lseek fails on a pipe, which gives the -1 meaning "no position".
  return static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
}

// After `bytes` were written at `at` on fd (-1: a pipe, not traced).
void written(int fd, int64_t at, std::string_view bytes) {
  if (!watching() || bytes.empty()) return;
  const int saved = errno;
  const std::string path = path_of(fd);
  // A write of at least kill_min bytes to a matching file primes the kill; the next sync of such a
  // file raises it in before_sync().
  if (kill_min > 0 && bytes.size() >= kill_min && ends_with(path, kill_suffix)) kill_primed = true;
  // Writes without a position (pipes) and outside the folder are not traced.
  if (trace_fd >= 0 && at >= 0 && in_folder(path)) {
    emit("write", path, static_cast<uint64_t>(at), bytes);
    const int flags = ::fcntl(fd, F_GETFL);
    // On Linux O_SYNC includes the O_DSYNC bits, so this test covers both flags.
    if (flags >= 0 && (flags & O_DSYNC) != 0) emit("sync", path, 0);
  }
  errno = saved;
}

// Copies at most `n` bytes from the iovecs in order: the bytes actually written, or the first half
// for a short write.
std::string gathered(const struct iovec* iov, int count, size_t n) {
  std::string out;
  for (int i = 0; i < count && out.size() < n; ++i)
    out.append(static_cast<const char*>(iov[i].iov_base), std::min(iov[i].iov_len, n - out.size()));
  return out;
}

// Before a sync of fd: the kill, when it is due.
void before_sync(int fd) {
  if (kill_primed && ends_with(path_of(fd), kill_suffix)) ::raise(SIGKILL);
}
void synced(int fd) {
  if (trace_fd < 0) return;
  const int saved = errno;
  const std::string path = path_of(fd);
  struct stat st {};
  // fstat tells a synced folder (recorded as "syncdir") from a synced file.
  if (in_folder(path)) emit(::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "syncdir" : "sync", path, 0);
  errno = saved;
}

// fsync or fdatasync.
int sync_call(const char* name, int (*next)(int), int fd) {
  // The step comes first, so a failed sync never reaches the disk; the kill comes before the real
  // sync, so the primed write stays unsynced.
  if (!step_fd(name, fd)) return -1;
  if (kill_min > 0) before_sync(fd);
  const int r = next(fd);
  if (r == 0) synced(fd);
  return r;
}

// The new size travels in the record's offset field.
void truncated(int fd, off_t size) {
  if (trace_fd < 0) return;
  const int saved = errno;
  const std::string path = path_of(fd);
  if (in_folder(path)) emit("truncate", path, static_cast<uint64_t>(size));
  errno = saved;
}

// The absolute path of `path` as given to a call relative to `dirfd`.
std::string absolute(int dirfd, const char* path) {
  // Normalised lexically only: symbolic links are not resolved, and a failing getcwd leaves a
  // relative path that in_folder() rejects.
  if (path[0] == '/') return std::filesystem::path(path).lexically_normal().string();
  std::string base;
  if (dirfd == AT_FDCWD) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
  } else {
    base = path_of(dirfd);
  }
  return (std::filesystem::path(base) / path).lexically_normal().string();
}

// Whether `path` exists, asked before an open that may create it.
bool exists_before(int dirfd, const char* path, int flags) {
  // Asked before the open because the open itself may create the file; answers true whenever no
  // create could be recorded.
  return trace_fd < 0 || (flags & O_CREAT) == 0 || ::faccessat(dirfd, path, F_OK, 0) == 0;
}
// After an open; its descriptor.
int opened(int fd, int flags, bool existed) {
  // Only successful opens that may create or truncate are traced.
  if (trace_fd < 0 || fd < 0 || (flags & (O_CREAT | O_TRUNC)) == 0) return fd;
  const int saved = errno;
  const std::string path = path_of(fd);
  if (in_folder(path)) {
    // O_TMPFILE shares bits with O_DIRECTORY, so the whole mask is compared.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      emit("unmodelled", path, 0, {}, "open with O_TMPFILE");
    } else {
      if ((flags & O_CREAT) != 0 && !existed) emit("create", path, 0);
      // A truncation is recorded only for opens that can write.
      if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY) emit("truncate", path, 0);
    }
  }
  errno = saved;
  return fd;
}

}  // namespace

// Any earlier log is closed first; the descriptor is inherited by forked children and closed on
// exec.
void trace(const std::string& log, const std::string& folder) {
  untrace();
  // The real open, so opening the log is never stepped or traced.
  static auto next = real<int (*)(const char*, int, ...)>("open");
  trace_fd = next(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  trace_folder = std::filesystem::path(folder).lexically_normal().string();
  while (trace_folder.size() > 1 && trace_folder.back() == '/') trace_folder.pop_back();
}

void untrace() {
  if (trace_fd >= 0) ::close(trace_fd);
  trace_fd = -1;
}

// The note's text is carried in the record's path field.
void trace_note(const std::string& text) { emit("note", text, 0); }

// Parsing stops at the first incomplete record, such as one a killed process left half written.
std::vector<Traced> read_trace(const std::string& log) {
  std::vector<Traced> out;
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string all;
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t p = 0;
  while (p < all.size()) {
    const size_t name_len = static_cast<unsigned char>(all[p]);
    // The 28 bytes are the fixed fields that follow the name.
    if (all.size() - p < 1 + name_len + 28) break;
    Traced t;
    t.name = all.substr(p + 1, name_len);
    const char* h = all.data() + p + 1 + name_len;
    t.pid = static_cast<int>(get(h, 4));
    t.offset = get(h + 4, 8);
    const size_t path_len = get(h + 12, 4), to_len = get(h + 16, 4), bytes_len = get(h + 20, 8);
    p += 1 + name_len + 28;
    if (all.size() - p < path_len + to_len + bytes_len) break;
    t.path = all.substr(p, path_len);
    t.to = all.substr(p + path_len, to_len);
    t.bytes = all.substr(p + path_len + to_len, bytes_len);
    p += path_len + to_len + bytes_len;
    out.push_back(std::move(t));
  }
  return out;
}

// A min_bytes of 0 disables the kill; any earlier priming is dropped.
void kill_at_sync_after_write(const std::string& suffix, size_t min_bytes) {
  kill_suffix = suffix;
  kill_min = min_bytes;
  kill_primed = false;
}

// Uses the real readlink, so a path lookup never passes through the readlink wrapper's step.
std::string path_of(int fd) {
  static auto next = real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = next(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Resets the count and any sticky failure, so each arm() starts fresh.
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

// Moves the list out; the next record() clears whatever remains.
std::vector<Call> stop_recording() {
  recording = false;
  return std::move(recorded());
}

void pause_after_first_data_lock(std::atomic<int>* counter, int peers, int limit_ms) {
  pause_counter = counter;
  pause_peers = peers;
  pause_limit_ms = limit_ms;
}

// MAP_SHARED and anonymous, so parent and forked children see one atomic; null when the mapping
// fails.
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
  // The step runs before the real call, so a failed step writes nothing; only the bytes actually
  // written are traced.
  if (!c::step_fd("pwrite", fd, offset, n)) return -1;
  const ssize_t r = next(fd, buf, n, offset);
  if (r > 0) c::written(fd, offset, std::string_view(static_cast<const char*>(buf), static_cast<size_t>(r)));
  return r;
}
ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t offset) {
  static auto next = c::real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  uint64_t size = 0;
  // The total length is what an Arm's `size` filter is compared with.
  for (int i = 0; i < n; ++i) size += iov[i].iov_len;
  if (!c::step_fd("pwritev", fd, offset, size)) return -1;
  // Writes only the first half as one buffer, e.g. 50 of 100 bytes, then reports failure; EIO
  // replaces errno only when that half-write succeeded.
  if (c::cut_short) {
    c::cut_short = false;
    const std::string half = c::gathered(iov, n, size / 2);
    const struct iovec one{const_cast<char*>(half.data()), half.size()};
    if (next(fd, &one, 1, offset) >= 0) errno = EIO;
    return -1;
  }
  const ssize_t r = next(fd, iov, n, offset);
  if (r > 0 && c::watching()) c::written(fd, offset, c::gathered(iov, n, static_cast<size_t>(r)));
  return r;
}
ssize_t write(int fd, const void* buf, size_t n) {
  static auto next = c::real<ssize_t (*)(int, const void*, size_t)>("write");
  // Standard output and error are never the files under test.
  if (fd <= 2) return next(fd, buf, n);
  // The position is looked up only when arming or tracing can use it.
  const int64_t at = c::armed || c::watching() ? c::position(fd) : -1;
  if (!c::step_fd("write", fd, at, n)) return -1;
  const ssize_t r = next(fd, buf, n);
  if (r > 0) c::written(fd, at, std::string_view(static_cast<const char*>(buf), static_cast<size_t>(r)));
  return r;
}
ssize_t writev(int fd, const struct iovec* iov, int n) {
  static auto next = c::real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  // writev is traced but never stepped, so an Arm cannot act on it.
  if (fd <= 2 || !c::watching()) return next(fd, iov, n);
  const int64_t at = c::position(fd);
  const ssize_t r = next(fd, iov, n);
  if (r > 0) c::written(fd, at, c::gathered(iov, n, static_cast<size_t>(r)));
  return r;
}
ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
  static auto next = c::real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  // Stepped with no offset or size, so Arms with a size or min_offset filter never match it.
  return c::step_fd("pread", fd) ? next(fd, buf, n, offset) : -1;
}
int fdatasync(int fd) {
  static auto next = c::real<int (*)(int)>("fdatasync");
  return c::sync_call("fdatasync", next, fd);
}
int fsync(int fd) {
  static auto next = c::real<int (*)(int)>("fsync");
  return c::sync_call("fsync", next, fd);
}
// syncfs syncs the whole filesystem, recorded as a "syncall" of the traced folder.
int syncfs(int fd) {
  static auto next = c::real<int (*)(int)>("syncfs");
  const int r = next(fd);
  if (r == 0) c::emit("syncall", c::trace_folder, 0);
  return r;
}
void sync() {
  static auto next = c::real<void (*)()>("sync");
  next();
  c::emit("syncall", c::trace_folder, 0);
}
int ftruncate(int fd, off_t size) {
  static auto next = c::real<int (*)(int, off_t)>("ftruncate");
  if (!c::step_fd("ftruncate", fd)) return -1;
  const int r = next(fd, size);
  if (r == 0) c::truncated(fd, size);
  return r;
}
int fallocate(int fd, int mode, off_t offset, off_t len) {
  static auto next = c::real<int (*)(int, int, off_t, off_t)>("fallocate");
  const int r = next(fd, mode, offset, len);
  // KEEP_SIZE does not change the file's size and is ignored; mode 0 extends to at least offset
  // plus len; any other mode is unmodelled.
  if (r == 0 && c::trace_fd >= 0 && c::in_folder(path_of(fd)) && mode != FALLOC_FL_KEEP_SIZE) {
    if (mode == 0)
      c::emit("extend", path_of(fd), static_cast<uint64_t>(offset + len));
    else
      c::emit("unmodelled", path_of(fd), 0, {}, "fallocate mode " + std::to_string(mode));
  }
  return r;
}
int posix_fallocate(int fd, off_t offset, off_t len) {
  static auto next = c::real<int (*)(int, off_t, off_t)>("posix_fallocate");
  const int r = next(fd, offset, len);
  if (r == 0 && c::trace_fd >= 0 && c::in_folder(path_of(fd)))
    c::emit("extend", path_of(fd), static_cast<uint64_t>(offset + len));
  return r;
}
// The mode argument of an open, there when the open may create the file.
#define OPEN_MODE(flags, mode)                                              \
  mode_t mode = 0;                                                          \
  if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) {     \
    va_list ap;                                                             \
    va_start(ap, flags);                                                    \
    mode = static_cast<mode_t>(va_arg(ap, int));                            \
    va_end(ap);                                                             \
  }

// Only opens for writing count (as "open"): the opens that take a lock or
// read go through.
int open(const char* path, int flags, ...) {
  static auto next = c::real<int (*)(const char*, int, ...)>("open");
  OPEN_MODE(flags, mode);
  // Only writable opens are stepped, and only while armed; the path is matched as given, possibly
  // relative.
  if ((flags & O_ACCMODE) != O_RDONLY && c::armed && !c::step("open", path)) return -1;
  const bool existed = c::exists_before(AT_FDCWD, path, flags);
  return c::opened(next(path, flags, mode), flags, existed);
}
// The other ways to open only trace.
int open64(const char* path, int flags, ...) {
  static auto next = c::real<int (*)(const char*, int, ...)>("open64");
  OPEN_MODE(flags, mode);
  const bool existed = c::exists_before(AT_FDCWD, path, flags);
  return c::opened(next(path, flags, mode), flags, existed);
}
int openat(int dirfd, const char* path, int flags, ...) {
  static auto next = c::real<int (*)(int, const char*, int, ...)>("openat");
  OPEN_MODE(flags, mode);
  const bool existed = c::exists_before(dirfd, path, flags);
  return c::opened(next(dirfd, path, flags, mode), flags, existed);
}
// Goes through the open wrapper above, so it is stepped and traced like an open.
int creat(const char* path, mode_t mode) { return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int unlink(const char* path) {
  static auto next = c::real<int (*)(const char*)>("unlink");
  const int r = next(path);
  if (r == 0 && c::trace_fd >= 0 && c::in_folder(c::absolute(AT_FDCWD, path)))
    c::emit("unlink", c::absolute(AT_FDCWD, path), 0);
  return r;
}
int unlinkat(int dirfd, const char* path, int flags) {
  static auto next = c::real<int (*)(int, const char*, int)>("unlinkat");
  // The absolute path is computed only when tracing, and before the call.
  const std::string abs = c::trace_fd >= 0 ? c::absolute(dirfd, path) : std::string();
  const int r = next(dirfd, path, flags);
  // Removing a directory is not traced.
  if (r == 0 && (flags & AT_REMOVEDIR) == 0 && c::trace_fd >= 0 && c::in_folder(abs)) c::emit("unlink", abs, 0);
  return r;
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto next = c::real<int (*)(int, const char*, int, const char*)>("renameat");
  const std::string a = c::trace_fd >= 0 ? c::absolute(from_dir, from) : std::string();
  const std::string b = c::trace_fd >= 0 ? c::absolute(to_dir, to) : std::string();
  const int r = next(from_dir, from, to_dir, to);
  // Traced when either end is in the folder; Disk rejects a rename from outside it.
  if (r == 0 && c::trace_fd >= 0 && (c::in_folder(a) || c::in_folder(b))) c::emit("rename", a, 0, {}, b);
  return r;
}
// Forwarded to the renameat wrapper so both forms are traced alike.
int rename(const char* from, const char* to) { return renameat(AT_FDCWD, from, AT_FDCWD, to); }
ssize_t readlink(const char* link, char* buf, size_t n) {
  static auto next = c::real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  const ssize_t r = next(link, buf, n);
  // Only lookups of /proc/self/fd links are stepped, with the descriptor's file as the path, so an
  // Arm naming "readlink" can fail such a lookup.
  if (!c::armed || r <= 0 || std::strncmp(link, "/proc/self/fd/", 14) != 0) return r;
  if (c::step("readlink", std::string(buf, static_cast<size_t>(r)))) return r;
  return -1;
}
int flock(int fd, int op) {
  static auto next = c::real<int (*)(int, int)>("flock");
  const int r = next(fd, op);
  // Only a successful exclusive lock, while a pause is set, can pause.
  if (r != 0 || c::pause_counter == nullptr || (op & LOCK_EX) == 0) return r;
  if (!c::ends_with(path_of(fd), ".dat")) return r;
  std::atomic<int>* counter = c::pause_counter;
  c::pause_counter = nullptr;  // the first one only
  // Announces this lock; the loop then waits until `peers` processes have done the same or
  // pause_limit_ms has passed.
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
