#include "runtime/file_locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <libcob.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "runtime/fileio.hpp"
#include "runtime/fileio_adapter.h"
#include "runtime/state.hpp"
#include "support/log.hpp"

namespace vantrell::file_locks {
namespace {

constexpr const char* TARGET = "FILE LOCK";

// One data file this process holds locked. Two names can reach one data file
// (a base file and an alternate index over it, or two spellings of a path):
// flock locks belong to the open file description, so a second descriptor
// of the same file in this process would wait for the first. Locks are
// therefore told apart by device and inode, not by path.
struct Held {
  dev_t dev;
  ino_t ino;
  int fd;
};

std::vector<Held>& held() {
  static std::vector<Held> locks;
  return locks;
}

std::chrono::milliseconds& limit() {
  static std::chrono::milliseconds value{30000};
  return value;
}

}  // namespace

bool acquire(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Nothing to protect yet; libcob's open reports the missing file.
    VLOG_DEBUG(TARGET, "No lock on '{}': {}", path, std::strerror(errno));
    return true;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    VLOG_ERROR(TARGET, "Cannot examine data file '{}': {}", path, std::strerror(errno));
    ::close(fd);
    return false;
  }
  for (const Held& h : held()) {
    if (h.dev == st.st_dev && h.ino == st.st_ino) {
      ::close(fd);
      return true;
    }
  }

  // A wait is normally a few milliseconds (another session's short
  // transaction); the back-off keeps a long one from costing CPU.
  const auto deadline = std::chrono::steady_clock::now() + limit();
  auto pause = std::chrono::microseconds(200);
  bool waited = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      VLOG_ERROR(TARGET, "Cannot lock data file '{}': {}", path, std::strerror(errno));
      ::close(fd);
      return false;
    }
    if (!waited) {
      VLOG_INFO(TARGET, "Data file '{}' is in use by another session: waiting.", path);
      waited = true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      VLOG_ERROR(TARGET, "Gave up waiting for data file '{}' after {} ms.", path, limit().count());
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  held().push_back({st.st_dev, st.st_ino, fd});
  VLOG_DEBUG(TARGET, "Locked data file '{}'.", path);
  return true;
}

void release_all() {
  for (const Held& h : held()) {
    // Unlocked explicitly: a child the program forked may share the
    // descriptor, and closing ours alone would not drop the lock then.
    ::flock(h.fd, LOCK_UN);
    ::close(h.fd);
  }
  held().clear();
}

size_t held_count() { return held().size(); }

std::chrono::milliseconds wait_limit() { return limit(); }

void set_wait_limit(std::chrono::milliseconds value) { limit() = value; }

}  // namespace vantrell::file_locks

namespace vantrell::fileio {

namespace {

std::string data_path(const FileData& fd) {
  const cob_field* assign = fd.file->assign;
  return std::string(reinterpret_cast<const char*>(assign->data), assign->size);
}

bool is_open(const FileData& fd) { return fd.file != nullptr && fd.file->open_mode != COB_OPEN_CLOSED; }

}  // namespace

bool open_under_lock(FileData& fd) {
  if (!file_locks::acquire(data_path(fd))) return false;
  libcob_open(fd.file, OPEN_I_O, fd.status_field);
  return true;
}

void ensure_open(FileData& fd) {
  if (is_open(fd)) return;
  VLOG_DEBUG("FILE OPEN", "Reopening file '{}'.", fd.entry.name);
  if (!open_under_lock(fd)) throw InternalFailure("Error: data file is locked by another session.");
  const int32_t status = get_status(fd);
  if (status != 0) {
    VLOG_ERROR("FILE OPEN", "File status {} returned for '{}'.", status, fd.entry.name);
    throw InternalFailure("Error: reopening the data file failed.");
  }
}

void end_transaction() {
  // Before the first transaction (or in a process without a session) there
  // is no table, and nothing can be open.
  if (detail::STATE.load() != nullptr) {
    with_filemap([](std::map<std::string, FileData>& files) {
      for (auto& [name, fd] : files) {
        // The cursor goes with the close: a browse ends with its transaction.
        fd.is_browsing = false;
        if (!is_open(fd)) continue;
        cob_close(fd.file, fd.status_field, COB_CLOSE_NORMAL, 0);
        const std::string_view status(reinterpret_cast<const char*>(fd.status_field->data), 2);
        if (status != "00") VLOG_ERROR("FILE CLOSE", "File status {} returned closing '{}'.", status, name);
      }
    });
  }
  // Only after every file is written back may another session read it.
  file_locks::release_all();
}

}  // namespace vantrell::fileio
