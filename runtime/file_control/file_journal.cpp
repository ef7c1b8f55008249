#include "runtime/file_control/file_journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <string_view>

#include "support/log.hpp"

namespace vantrell::file_journal {
namespace {

constexpr const char* TARGET = "FILE CLOSE";
constexpr const char* SETTLE_TARGET = "FILE LOCK";

// The journal file: a header, then the records of its current generation.
//   header (64 bytes): "VTJNL002", generation u64, crc32 of the 16 bytes before it
//   record: "VTJREC02", mark (16 bytes: the boot it was written into the files
//           in, zero until then; not in the checksums), generation u64, txid
//           u64, body length u64, crc32 of the header fields, 4 zero bytes;
//           the body; crc32 of the header fields and the body.
//   body:   file count u32, per file: 1 for a data file or 0 for a key file,
//           its name (u32 length, bytes); op count u64, per op: kind u8, file
//           index u32, offset u64, byte count u64, the bytes (writes only).
// Numbers are little-endian.
constexpr std::string_view HEAD_MAGIC = "VTJNL002";
constexpr std::string_view REC_MAGIC = "VTJREC02";
constexpr uint64_t HEADER_SIZE = 64;
constexpr uint64_t REC_HEAD = 56;
constexpr uint64_t MARK_AT = 8;
constexpr uint64_t MARK_SIZE = 16;
// A journal longer than this is cut back to its header at a checkpoint.
constexpr uint64_t SHRINK_ABOVE = 1u << 20;
constexpr uint32_t MAX_FILES = 1u << 16;
constexpr uint32_t MAX_NAME = 4096;

uint32_t& limit_records() {
  static uint32_t n = 32;
  return n;
}
uint64_t& limit_bytes() {
  static uint64_t n = 4u << 20;
  return n;
}

// ---- Bytes -----------------------------------------------------------------

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
uint64_t get_le(const char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

uint32_t crc_add(uint32_t crc, std::string_view bytes) {
  uLong c = crc;
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    c = crc32(c, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(c);
}
uint32_t crc_start() { return static_cast<uint32_t>(crc32(0L, Z_NULL, 0)); }

// The header fields of a record that its checksums cover (all but the mark).
uint32_t head_crc(std::string_view head) {
  return crc_add(crc_add(crc_start(), head.substr(0, MARK_AT)), head.substr(MARK_AT + MARK_SIZE, 24));
}

std::string error_text(const std::string& path, int error) { return path + ": " + std::strerror(error); }

bool write_all(int fd, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

// Reads exactly n bytes at offset; a short read of bytes the file has is an
// error (EIO), not an end.
bool read_exact(int fd, char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, data, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {
      errno = EIO;
      return false;
    }
    data += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

int sync_fd(int fd) {
  int r;
  do r = ::fdatasync(fd);
  while (r < 0 && errno == EINTR);
  return r;
}

std::string sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_text(folder, errno);
  int r;
  do r = ::fsync(fd);
  while (r < 0 && errno == EINTR);
  const int e = errno;
  ::close(fd);
  return r == 0 ? std::string() : error_text(folder, e);
}

uint64_t random_u64() {
  uint64_t id = 0;
  if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
    id = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(::time(nullptr));
  return id == 0 ? 1 : id;
}

// The id of this boot of the machine: pages marked written in it are in the
// page cache, synced or not.
const std::string& boot_id() {
  static const std::string id = [] {
    std::string out(MARK_SIZE, '\0');
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string text;
    if (in >> text) {
      size_t n = 0;
      for (size_t i = 0; i + 1 < text.size() && n < MARK_SIZE;) {
        if (text[i] == '-') {
          ++i;
          continue;
        }
        out[n++] = static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
      }
      if (n == MARK_SIZE && out != std::string(MARK_SIZE, '\0')) return out;
    }
    // Without it, every other process takes this one's marks for another
    // boot's and writes the records again, in order: slower, never wrong.
    for (size_t i = 0; i < MARK_SIZE; i += 8) {
      const uint64_t r = random_u64();
      std::memcpy(out.data() + i, &r, 8);
    }
    return out;
  }();
  return id;
}

// ---- The journal file of a folder ------------------------------------------

struct Folder {
  int fd = -1;
  bool folder_synced = false;  // this process synced the folder since it opened the journal
  bool mode_warned = false;
  // What this process last saw of the journal: the records of generation
  // `generation` before `clean_end` (`clean_count` of them) are all marked as
  // written in this boot. Marks are never taken back within a generation, and
  // a record's place is reused only by a new generation, so the next look
  // starts there instead of at the first record.
  uint64_t generation = 0;
  uint64_t clean_end = 0;
  size_t clean_count = 0;
};

bool forked = false;
void note_fork() { forked = true; }

std::map<std::string, Folder>& folders() {
  static std::map<std::string, Folder> f;
  static const bool watching = ::pthread_atfork(nullptr, nullptr, note_fork) == 0;
  (void)watching;
  if (forked) {
    // A child shares the parent's descriptions (and so their flocks).
    for (auto& [path, folder] : f)
      if (folder.fd >= 0) ::close(folder.fd);
    f.clear();
    forked = false;
  }
  return f;
}

// The folder's journal, open, or -1 (errno set; ENOENT when it does not exist
// and `create` is false). A journal removed while open is opened afresh.
int open_journal(const std::string& folder, bool create, unsigned mode) {
  Folder& f = folders()[folder];
  if (f.fd >= 0) {
    struct stat st {};
    if (::fstat(f.fd, &st) == 0 && st.st_nlink > 0) return f.fd;
    ::close(f.fd);
    f.fd = -1;
    f.folder_synced = false;
    f.generation = 0;
    f.clean_end = 0;
    f.clean_count = 0;
  }
  const std::string path = journal_path(folder);
  f.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), mode & 0666);
  return f.fd;
}

class JournalLock {
 public:
  JournalLock(int fd, int op) : fd_(fd) {
    int r;
    do r = ::flock(fd_, op);
    while (r < 0 && errno == EINTR);
  }
  ~JournalLock() { ::flock(fd_, LOCK_UN); }
  JournalLock(const JournalLock&) = delete;
  JournalLock& operator=(const JournalLock&) = delete;

 private:
  int fd_;
};

struct FileName {
  bool data = false;
  std::string name;
};

struct Record {
  uint64_t at = 0;
  uint64_t size = 0;  // header, body and checksum
  uint64_t txid = 0;
  bool marked_here = false;  // written into the files in this boot
  bool needs = false;        // committed, and not marked in this boot
  bool damaged = false;      // committed once, and its body no longer checks
  std::vector<FileName> files;
  std::string body;  // kept for the records that need writing
};

struct Log {
  std::string error;
  size_t before = 0;  // records before the first one read (all marked in this boot)
  bool header_ok = false;
  bool header_damaged = false;
  bool header_inferred = false;  // damaged, and its generation read off its first record
  uint64_t generation = 0;
  uint64_t file_size = 0;
  uint64_t end = HEADER_SIZE;
  std::vector<Record> records;
};

bool name_ok(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// The file table at the head of a body; false when it does not parse.
bool parse_files(std::string_view body, std::vector<FileName>* files, size_t* used) {
  size_t p = 0;
  if (body.size() < 4) return false;
  const uint32_t n = static_cast<uint32_t>(get_le(body.data(), 4));
  p = 4;
  if (n > MAX_FILES) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (body.size() - p < 5) return false;
    FileName f;
    f.data = body[p] != 0;
    const uint32_t len = static_cast<uint32_t>(get_le(body.data() + p + 1, 4));
    p += 5;
    if (len > MAX_NAME || body.size() - p < len) return false;
    f.name.assign(body.substr(p, len));
    p += len;
    if (!name_ok(f.name)) return false;
    files->push_back(std::move(f));
  }
  *used = p;
  return true;
}

// The ops of a body, after its file table; false when it does not parse.
bool parse_ops(std::string_view body, size_t p, const std::vector<FileName>& files, const std::string& folder,
               std::vector<Op>* ops) {
  if (body.size() - p < 8) return false;
  const uint64_t n = get_le(body.data() + p, 8);
  p += 8;
  for (uint64_t i = 0; i < n; ++i) {
    if (body.size() - p < 21) return false;
    Op op;
    const auto kind = static_cast<unsigned char>(body[p]);
    const uint32_t file = static_cast<uint32_t>(get_le(body.data() + p + 1, 4));
    op.offset = get_le(body.data() + p + 5, 8);
    const uint64_t len = get_le(body.data() + p + 13, 8);
    p += 21;
    if (file >= files.size() || (kind != 1 && kind != 2)) return false;
    op.kind = static_cast<Op::Kind>(kind);
    op.file = folder + "/" + files[file].name;
    if (op.kind == Op::Kind::Write) {
      if (body.size() - p < len) return false;
      op.bytes.assign(body.substr(p, len));
      p += len;
    } else if (len != 0) {
      return false;
    }
    ops->push_back(std::move(op));
  }
  return p == body.size();
}

// Reads the journal's header and its records' headers; the bodies of the
// records that must be checked (not marked in this boot) are read whole and
// checked; `tables`: the file tables of the others are read too.
Log scan(int fd, const std::string& path, bool tables, Folder* seen = nullptr) {
  Log log;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    log.error = error_text(path, errno);
    return log;
  }
  log.file_size = static_cast<uint64_t>(st.st_size);
  if (log.file_size < HEADER_SIZE) {
    // Made and never given a header, or cut short: a non-zero byte in it
    // means a header was there.
    std::string head(log.file_size, '\0');
    if (!head.empty() && !read_exact(fd, head.data(), head.size(), 0)) {
      log.error = error_text(path, errno);
      return log;
    }
    log.header_damaged = head.find_first_not_of('\0') != std::string::npos;
    return log;
  }
  char head[HEADER_SIZE];
  if (!read_exact(fd, head, HEADER_SIZE, 0)) {
    log.error = error_text(path, errno);
    return log;
  }
  if (std::string_view(head, 8) != HEAD_MAGIC ||
      get_le(head + 16, 4) != crc_add(crc_start(), std::string_view(head, 16))) {
    log.header_damaged = std::string_view(head, HEADER_SIZE).find_first_not_of('\0') != std::string_view::npos ||
                         log.file_size > HEADER_SIZE;
    // The records after a damaged header are still readable: their first
    // one says which generation they are.
    char first[REC_HEAD];
    if (log.file_size - HEADER_SIZE < REC_HEAD) return log;
    if (!read_exact(fd, first, REC_HEAD, HEADER_SIZE)) {
      log.error = error_text(path, errno);
      return log;
    }
    const std::string_view fh(first, REC_HEAD);
    if (fh.substr(0, 8) != REC_MAGIC || get_le(first + 48, 4) != head_crc(fh)) return log;
    log.header_inferred = true;
    log.generation = get_le(first + 24, 8);
  } else {
    log.header_ok = true;
    log.generation = get_le(head + 8, 8);
  }

  uint64_t at = HEADER_SIZE;
  if (seen != nullptr && !tables && log.header_ok && seen->generation == log.generation &&
      seen->clean_end >= HEADER_SIZE && seen->clean_end <= log.file_size) {
    at = seen->clean_end;
    log.before = seen->clean_count;
  }
  while (log.file_size - at >= REC_HEAD) {
    char rh[REC_HEAD];
    if (!read_exact(fd, rh, REC_HEAD, at)) {
      log.error = error_text(path, errno);
      return log;
    }
    const std::string_view h(rh, REC_HEAD);
    if (h.substr(0, 8) != REC_MAGIC || get_le(rh + 24, 8) != log.generation || get_le(rh + 48, 4) != head_crc(h))
      break;
    const uint64_t body_len = get_le(rh + 40, 8);
    if (body_len > log.file_size || log.file_size - at - REC_HEAD < body_len + 4) {
      // Cut short: a record whose write did not finish (or a damaged tail).
      if (h.substr(MARK_AT, MARK_SIZE).find_first_not_of('\0') != std::string_view::npos) {
        Record r;
        r.at = at;
        r.damaged = true;
        log.records.push_back(std::move(r));
      }
      break;
    }
    Record r;
    r.at = at;
    r.size = REC_HEAD + body_len + 4;
    r.txid = get_le(rh + 32, 8);
    const std::string_view mark = h.substr(MARK_AT, MARK_SIZE);
    r.marked_here = mark == boot_id();
    const bool marked = mark.find_first_not_of('\0') != std::string_view::npos;
    if (!r.marked_here || tables) {
      // The whole record, to check it (or to read its file table).
      const uint64_t want = r.marked_here ? std::min<uint64_t>(body_len, 1u << 16) : body_len + 4;
      std::string bytes(want, '\0');
      if (!read_exact(fd, bytes.data(), bytes.size(), at + REC_HEAD)) {
        log.error = error_text(path, errno);
        return log;
      }
      size_t used = 0;
      if (r.marked_here) {
        if (!parse_files(bytes, &r.files, &used) && body_len > bytes.size()) {
          bytes.resize(body_len);
          if (!read_exact(fd, bytes.data(), bytes.size(), at + REC_HEAD)) {
            log.error = error_text(path, errno);
            return log;
          }
          r.files.clear();
          (void)parse_files(bytes, &r.files, &used);
        }
      } else {
        const uint32_t crc = static_cast<uint32_t>(get_le(bytes.data() + body_len, 4));
        bytes.resize(body_len);
        const bool whole = crc == crc_add(head_crc(h), bytes) && parse_files(bytes, &r.files, &used);
        if (!whole) {
          // A torn record is always the last one of its generation (the next
          // append overwrites it) and was never marked. A record marked once,
          // or followed by another, was committed: it has been damaged since.
          bool followed = false;
          if (!marked && log.file_size - at - r.size >= REC_HEAD) {
            char next[REC_HEAD];
            if (read_exact(fd, next, REC_HEAD, at + r.size)) {
              const std::string_view nh(next, REC_HEAD);
              followed = nh.substr(0, 8) == REC_MAGIC && get_le(next + 24, 8) == log.generation &&
                         get_le(next + 48, 4) == head_crc(nh);
            }
          }
          if (!marked && !followed) break;
          r.damaged = true;
          r.files.clear();
        } else {
          r.needs = true;
          r.body = std::move(bytes);
        }
      }
    }
    log.records.push_back(std::move(r));
    at += log.records.back().size;
  }
  log.end = at;
  if (seen != nullptr && log.header_ok) {
    if (seen->generation != log.generation || tables || seen->clean_end < HEADER_SIZE) {
      seen->generation = log.generation;
      seen->clean_end = HEADER_SIZE;
      seen->clean_count = 0;
      log.before = 0;
      // A full scan: the clean prefix starts at the first record.
      for (const auto& r : log.records) {
        if (!r.marked_here || r.damaged) break;
        seen->clean_end = r.at + r.size;
        ++seen->clean_count;
      }
    } else {
      for (const auto& r : log.records) {
        if (r.at != seen->clean_end || !r.marked_here || r.damaged) break;
        seen->clean_end = r.at + r.size;
        ++seen->clean_count;
      }
    }
  }
  return log;
}

// Forgets what this process saw of the folder's journal (it started over).
void forget_seen(Folder& f) {
  f.generation = 0;
  f.clean_end = 0;
  f.clean_count = 0;
}

// A committed record that can no longer be read: its changes cannot be
// written again. Said once per record and process.
void report_damage(const std::string& folder, const Record& r) {
  static std::set<std::pair<std::string, uint64_t>> said;
  if (!said.insert({folder, r.at}).second) return;
  VLOG_ERROR(SETTLE_TARGET,
             "The journal '{}' is damaged at offset {}: a committed transaction in it cannot be read. The data files "
             "of '{}' may be inconsistent: check each with db5.3_verify and read it by every key.",
             journal_path(folder), r.at, folder);
}

// A header damaged past reading its records: what they kept is lost. Said
// once per folder and process.
void report_header(const std::string& folder, const Log& log) {
  if (!log.header_damaged || log.header_inferred) return;
  static std::set<std::string> said;
  if (!said.insert(folder).second) return;
  VLOG_ERROR(SETTLE_TARGET,
             "The journal '{}' has a damaged header: the transactions in it cannot be read. The data files of '{}' "
             "may be inconsistent: check each with db5.3_verify and read it by every key.",
             journal_path(folder), folder);
}

std::string write_header(int fd, uint64_t generation) {
  std::string head(HEAD_MAGIC);
  put_u64(head, generation);
  put_u32(head, crc_add(crc_start(), head));
  head.resize(HEADER_SIZE, '\0');
  if (!write_all(fd, head.data(), head.size(), 0) || sync_fd(fd) != 0) return std::strerror(errno);
  return {};
}

// ---- Writing into the files ------------------------------------------------

// Writes `ops` in order; no sync. A data file that is gone with its key files
// (removed by hand) is skipped and said; any other failure stops it. "" or the
// reason.
std::string apply_ops(const std::vector<const std::vector<Op>*>& lists, const std::vector<std::string>& data_files) {
  std::map<std::string, int> fds;
  std::set<std::string> gone;
  std::string failure;
  auto data_of = [&](const std::string& file) -> std::string {
    for (const auto& d : data_files)
      if (file.compare(0, d.size(), d) == 0 && (file.size() == d.size() || file[d.size()] == '.')) return d;
    return file;
  };
  for (const auto* ops : lists)
  for (const Op& op : *ops) {
    if (!failure.empty()) break;
    if (gone.count(data_of(op.file)) != 0) continue;
    auto it = fds.find(op.file);
    if (it == fds.end()) {
      const int fd = ::open(op.file.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        const int e = errno;
        const std::string data = data_of(op.file);
        struct stat st {};
        if (e == ENOENT && ::stat(data.c_str(), &st) != 0 && errno == ENOENT) {
          VLOG_ERROR(SETTLE_TARGET, "Data file '{}' named by the journal '{}' is gone: its part of a committed "
                     "transaction is left out.", data, journal_path(folder_of(data)));
          gone.insert(data);
          continue;
        }
        failure = error_text(op.file, e);
        continue;
      }
      it = fds.emplace(op.file, fd).first;
    }
    if (op.kind == Op::Kind::Write) {
      if (!write_all(it->second, op.bytes.data(), op.bytes.size(), op.offset)) failure = error_text(op.file, errno);
    } else {
      int r;
      do r = ::ftruncate(it->second, static_cast<off_t>(op.offset));
      while (r < 0 && errno == EINTR);
      if (r != 0) failure = error_text(op.file, errno);
    }
  }
  for (const auto& [file, fd] : fds) ::close(fd);
  return failure;
}

// Syncs each of `files` (absolute paths); one that is gone is left out. ""
// or the reason.
std::string sync_paths(const std::set<std::string>& files) {
  for (const auto& file : files) {
    const int f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
      if (errno == ENOENT) continue;
      return error_text(file, errno);
    }
    const int r = sync_fd(f);
    const int e = errno;
    ::close(f);
    if (r != 0) return error_text(file, e);
  }
  return {};
}

// Syncs every file the ops name.
std::string sync_files(const std::vector<const std::vector<Op>*>& lists) {
  std::set<std::string> files;
  for (const auto* ops : lists)
    for (const Op& op : *ops) files.insert(op.file);
  return sync_paths(files);
}

void mark(int fd, const Record& r, const std::string& path) {
  if (!write_all(fd, boot_id().data(), MARK_SIZE, r.at + MARK_AT))
    VLOG_WARN(TARGET, "Cannot mark a record of '{}' as written: {}", path, std::strerror(errno));
}

std::vector<std::string> data_files_of(const std::string& folder, const Record& r) {
  std::vector<std::string> out;
  for (const auto& f : r.files)
    if (f.data) out.push_back(folder + "/" + f.name);
  return out;
}

// Under the journal's exclusive lock.
std::string checkpoint_locked(const std::string& folder, int fd, const Log& log) {
  const std::string path = journal_path(folder);
  std::set<std::string> files;
  for (const auto& r : log.records) {
    if (r.needs) return "a committed transaction in it is not written into its files yet";
    for (const auto& f : r.files) files.insert(folder + "/" + f.name);
  }
  if (auto e = sync_paths(files); !e.empty()) return e;
  if (log.file_size > SHRINK_ABOVE) {
    int r;
    do r = ::ftruncate(fd, static_cast<off_t>(HEADER_SIZE));
    while (r < 0 && errno == EINTR);
  }
  if (auto e = write_header(fd, log.generation + 1); !e.empty()) return path + ": " + e;
  return {};
}

// A header for a journal that has none (new, or one whose header is damaged).
std::string start_journal(const std::string& folder, int fd, const Log& log) {
  if (log.header_inferred) {
    VLOG_ERROR(SETTLE_TARGET, "The journal '{}' had a damaged header: written again from its records.",
               journal_path(folder));
    return write_header(fd, log.generation);
  }
  if (log.header_damaged)
    VLOG_ERROR(SETTLE_TARGET,
               "The journal '{}' has a damaged header and is started afresh. The data files of '{}' may be "
               "inconsistent: check each with db5.3_verify and read it by every key.",
               journal_path(folder), folder);
  return write_header(fd, random_u64());
}

// A new journal's folder entry must be on disk before a commit relies on it;
// also a journal another process made, which may have died before syncing it.
std::string ensure_folder_synced(const std::string& folder) {
  Folder& f = folders()[folder];
  if (f.folder_synced) return {};
  if (auto e = sync_folder(folder); !e.empty()) return e;
  f.folder_synced = true;
  return {};
}

// The journal never lets more people read it than its data files do.
void narrow_mode(const std::string& folder, int fd, unsigned data_mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  const mode_t mode = st.st_mode & 0777 & static_cast<mode_t>(data_mode);
  if (mode == (st.st_mode & 0777)) return;
  if (::fchmod(fd, mode) != 0) {
    Folder& f = folders()[folder];
    if (!f.mode_warned)
      VLOG_WARN(TARGET, "Cannot narrow the mode of the journal '{}' to {:o}: {}", journal_path(folder), mode,
                std::strerror(errno));
    f.mode_warned = true;
  }
}

// Appends one transaction's record for `folder`; the caller holds the
// journal's exclusive lock and has scanned it.
struct Appended {
  std::string error;
  uint64_t at = 0;
  uint64_t size = 0;
};

Appended append(int fd, const std::string& folder, const Log& log, const std::vector<std::string>& data_files,
                const std::vector<const std::vector<Op>*>& op_lists) {
  Appended out;
  const std::string path = journal_path(folder);
  // The file table: the data files, then every other file the ops name.
  std::vector<FileName> table;
  std::map<std::string, uint32_t> index;
  auto add = [&](const std::string& file, bool data) -> bool {
    if (index.count(file) != 0) return true;
    if (file.size() <= folder.size() + 1 || file.compare(0, folder.size(), folder) != 0 || file[folder.size()] != '/')
      return false;
    const std::string name = file.substr(folder.size() + 1);
    if (!name_ok(name)) return false;
    index[file] = static_cast<uint32_t>(table.size());
    table.push_back({data, name});
    return true;
  };
  for (const auto& d : data_files)
    if (!add(d, true)) {
      out.error = d + ": not a file of the folder " + folder;
      return out;
    }
  uint64_t nops = 0;
  for (const auto* ops : op_lists)
    for (const Op& op : *ops) {
      if (!add(op.file, false)) {
        out.error = op.file + ": not a file of the folder " + folder;
        return out;
      }
      ++nops;
    }

  std::string files_part;
  put_u32(files_part, static_cast<uint32_t>(table.size()));
  for (const auto& f : table) {
    files_part.push_back(f.data ? 1 : 0);
    put_u32(files_part, static_cast<uint32_t>(f.name.size()));
    files_part += f.name;
  }
  put_u64(files_part, nops);
  std::string op_heads;
  op_heads.reserve(nops * 21);
  uint64_t body_len = files_part.size();
  for (const auto* ops : op_lists)
    for (const Op& op : *ops) {
      op_heads.push_back(static_cast<char>(op.kind));
      put_u32(op_heads, index[op.file]);
      put_u64(op_heads, op.offset);
      put_u64(op_heads, op.kind == Op::Kind::Write ? op.bytes.size() : 0);
      body_len += 21 + (op.kind == Op::Kind::Write ? op.bytes.size() : 0);
    }
  std::string head(REC_MAGIC);
  head.append(MARK_SIZE, '\0');
  put_u64(head, log.generation);
  put_u64(head, random_u64());
  put_u64(head, body_len);
  put_u32(head, head_crc(head));
  put_u32(head, 0);

  // Streamed: the held bytes go into the journal as they are, without a copy.
  std::vector<iovec> iov;
  auto piece = [&](const char* p, size_t n) {
    if (n > 0) iov.push_back({const_cast<char*>(p), n});
  };
  piece(head.data(), head.size());
  piece(files_part.data(), files_part.size());
  size_t h = 0;
  for (const auto* ops : op_lists)
    for (const Op& op : *ops) {
      piece(op_heads.data() + h, 21);
      h += 21;
      if (op.kind == Op::Kind::Write) piece(op.bytes.data(), op.bytes.size());
    }
  uint32_t crc = head_crc(head);
  for (size_t i = 1; i < iov.size(); ++i)
    crc = crc_add(crc, std::string_view(static_cast<const char*>(iov[i].iov_base), iov[i].iov_len));
  std::string tail;
  put_u32(tail, crc);
  piece(tail.data(), tail.size());

  uint64_t offset = log.end;
  size_t i = 0;
  while (i < iov.size()) {
    const int count = static_cast<int>(std::min<size_t>(iov.size() - i, IOV_MAX));
    const ssize_t w = ::pwritev(fd, iov.data() + i, count, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      out.error = error_text(path, errno);
      return out;
    }
    offset += static_cast<uint64_t>(w);
    size_t left = static_cast<size_t>(w);
    while (left > 0 && left >= iov[i].iov_len) left -= iov[i++].iov_len;
    if (left > 0) {
      iov[i].iov_base = static_cast<char*>(iov[i].iov_base) + left;
      iov[i].iov_len -= left;
    }
  }
  if (sync_fd(fd) != 0) {
    out.error = error_text(path, errno);
    return out;
  }
  out.at = log.end;
  out.size = REC_HEAD + body_len + 4;
  return out;
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string journal_path(const std::string& folder) { return folder + "/" + JOURNAL_NAME; }

unsigned mode_for(const std::string& data_file) {
  struct stat st {};
  if (::stat(data_file.c_str(), &st) != 0) return 0660;
  return st.st_mode & 0666;
}

void set_checkpoint_limits(uint32_t records, uint64_t bytes) {
  limit_records() = records;
  limit_bytes() = bytes;
}

Outcome commit(Changes&& changes) {
  Outcome out;
  // Folder -> its data files, in order.
  std::map<std::string, std::vector<std::string>> by_folder;
  for (const auto& [file, ops] : changes)
    if (!ops.empty()) by_folder[folder_of(file)].push_back(file);
  out.committed = true;
  for (const auto& [folder, data_files] : by_folder) {
    auto fail_all = [&](const std::string& reason) {
      for (const auto& d : data_files) out.failures[d] = reason;
    };
    unsigned mode = 0666;
    for (const auto& d : data_files) mode &= mode_for(d);
    std::vector<const std::vector<Op>*> lists;
    for (const auto& d : data_files) lists.push_back(&changes[d]);
    const int fd = open_journal(folder, true, mode);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      // The data files are writable, their folder is not: they are still
      // written, straight and synced, whole only as long as the session does
      // not die in it. Said once per file and process.
      const std::string why = error_text(journal_path(folder), errno);
      static std::set<std::string> warned;
      for (const auto& d : data_files)
        if (warned.insert(d).second)
          VLOG_WARN(TARGET, "No journal for '{}' ({}): its write-backs are not whole if the session dies in them.", d,
                    why);
      std::string e = apply_ops(lists, data_files);
      if (e.empty()) e = sync_files(lists);
      if (!e.empty()) {
        fail_all(e);
        out.committed = false;
        break;
      }
      continue;
    }
    if (fd < 0) {
      fail_all(error_text(journal_path(folder), errno));
      out.committed = false;
      break;
    }
    JournalLock lock(fd, LOCK_EX);
    Folder& seen = folders()[folder];
    Log log = scan(fd, journal_path(folder), false, &seen);
    std::string failure = log.error;
    if (failure.empty()) failure = ensure_folder_synced(folder);
    if (failure.empty() && !log.header_ok) {
      failure = start_journal(folder, fd, log);
      if (failure.empty()) {
        forget_seen(seen);
        log = scan(fd, journal_path(folder), false, &seen);
        failure = log.error;
      }
    }
    if (!failure.empty()) {
      fail_all(failure);
      out.committed = false;
      break;
    }
    narrow_mode(folder, fd, mode);
    const Appended rec = append(fd, folder, log, data_files, lists);
    if (!rec.error.empty()) {
      // Not committed: what reached the journal must never be taken for a
      // commit (a failed sync may leave it whole in the page cache).
      static const char zeros[8] = {};
      (void)write_all(fd, zeros, sizeof zeros, log.end);
      fail_all(rec.error);
      out.committed = false;
      break;
    }
    const std::string applied = apply_ops(lists, data_files);
    if (!applied.empty()) {
      fail_all(applied);
      for (const auto& d : data_files) out.unwritten.push_back(d);
      continue;
    }
    Record written;
    written.at = rec.at;
    mark(fd, written, journal_path(folder));
    if (seen.generation == log.generation && seen.clean_end == rec.at) {
      seen.clean_end = rec.at + rec.size;
      ++seen.clean_count;
    }
    const size_t records = log.before + log.records.size() + 1;
    if (records >= limit_records() || rec.at + rec.size >= limit_bytes()) {
      Log now = scan(fd, journal_path(folder), true);
      std::string e = now.error;
      if (e.empty()) e = checkpoint_locked(folder, fd, now);
      if (e.empty()) forget_seen(seen);
      if (!e.empty()) VLOG_INFO(TARGET, "No checkpoint of '{}' yet: {}", journal_path(folder), e);
    }
  }
  return out;
}

// The journal of the version before this one was a file "<data file>.journal"
// per data file, done with when its first bytes were zero. One that is not
// done with holds a transaction this version cannot read: said once per file
// and process.
void report_old_journal(const std::string& data_file) {
  static std::set<std::string> looked;
  if (!looked.insert(data_file).second) return;
  const std::string old = data_file + ".journal";
  if (old_journal_unfinished(data_file))
    VLOG_ERROR(SETTLE_TARGET,
               "'{}' is a journal of an earlier version that was not finished: the data file '{}' may be "
               "inconsistent. Let the earlier version take the file once, or check it with db5.3_verify, read it "
               "by every key and remove '{}'.",
               old, data_file, old);
}

Check check(const std::string& data_file) {
  Check c;
  report_old_journal(data_file);
  const std::string folder = folder_of(data_file);
  const int fd = open_journal(folder, false, 0);
  if (fd < 0) {
    if (errno != ENOENT) {
      c.error = error_text(journal_path(folder), errno);
      VLOG_ERROR(SETTLE_TARGET, "Cannot read the journal of '{}': {}", data_file, c.error);
    }
    return c;
  }
  JournalLock lock(fd, LOCK_SH);
  const Log log = scan(fd, journal_path(folder), false, &folders()[folder]);
  if (!log.error.empty()) {
    c.error = log.error;
    VLOG_ERROR(SETTLE_TARGET, "Cannot read the journal of '{}': {}", data_file, c.error);
    return c;
  }
  report_header(folder, log);
  const std::string name = data_file.substr(folder.size() + 1);
  bool touches = false;
  std::set<std::string> files;
  for (const auto& r : log.records) {
    if (r.damaged) report_damage(folder, r);
    if (!r.needs) continue;
    for (const auto& f : r.files) {
      if (!f.data) continue;
      files.insert(folder + "/" + f.name);
      touches = touches || f.name == name;
    }
  }
  if (touches) {
    files.insert(data_file);
    c.files.assign(files.begin(), files.end());
  }
  return c;
}

Needs needs_settling(const std::string& folder) {
  Needs n;
  const int fd = open_journal(folder, false, 0);
  if (fd < 0) {
    // Opened to read and write (settling marks its records): a read-only
    // folder fails here, not at a read.
    if (errno != ENOENT)
      n.error = "cannot open " + journal_path(folder) + " for reading and writing: " + std::strerror(errno);
    return n;
  }
  JournalLock lock(fd, LOCK_SH);
  const Log log = scan(fd, journal_path(folder), false, &folders()[folder]);
  if (!log.error.empty()) {
    n.error = log.error;
    return n;
  }
  report_header(folder, log);
  std::set<std::string> files;
  for (const auto& r : log.records) {
    if (r.damaged) report_damage(folder, r);
    if (r.needs)
      for (const auto& d : data_files_of(folder, r)) files.insert(d);
  }
  n.files.assign(files.begin(), files.end());
  return n;
}

bool pending(const std::string& data_file) {
  const std::string folder = folder_of(data_file);
  const Needs n = needs_settling(folder);
  return !n.error.empty() || std::find(n.files.begin(), n.files.end(), data_file) != n.files.end();
}

Settled settle(const std::string& folder, const std::vector<std::string>& lock_files) {
  Settled s;
  const int fd = open_journal(folder, false, 0);
  if (fd < 0) {
    if (errno != ENOENT) {
      s.error = error_text(journal_path(folder), errno);
      VLOG_ERROR(SETTLE_TARGET, "Cannot read the journal of '{}': {}", folder, s.error);
    }
    return s;
  }
  const std::string path = journal_path(folder);
  JournalLock lock(fd, LOCK_EX);
  const Log log = scan(fd, path, false, &folders()[folder]);
  if (!log.error.empty()) {
    s.error = log.error;
    VLOG_ERROR(SETTLE_TARGET, "Cannot read the journal of '{}': {}", folder, s.error);
    return s;
  }
  // Every record that needs writing is written, in order, so all their data
  // files must be held: a later record may have changed a page an earlier one
  // holds too.
  std::set<std::string> need;
  for (const auto& r : log.records)
    if (r.needs)
      for (const auto& d : data_files_of(folder, r)) need.insert(d);
  for (const auto& d : need)
    if (std::find(lock_files.begin(), lock_files.end(), d) == lock_files.end()) s.more.push_back(d);
  if (!s.more.empty()) return s;
  std::set<std::string> touched;
  for (const auto& r : log.records) {
    if (r.damaged) report_damage(folder, r);
    if (!r.needs) continue;
    std::vector<FileName> files;
    size_t used = 0;
    std::vector<Op> ops;
    if (!parse_files(r.body, &files, &used) || !parse_ops(r.body, used, files, folder, &ops)) {
      // Its checksum held, so this is not a torn write: another program's
      // bytes, or a damage the checksum missed.
      report_damage(folder, r);
      continue;
    }
    const std::vector<std::string> data = data_files_of(folder, r);
    if (auto e = apply_ops({&ops}, data); !e.empty()) {
      s.error = e;
      VLOG_ERROR(SETTLE_TARGET, "Cannot finish the write-back kept in the journal '{}': {}", path, e);
      return s;
    }
    mark(fd, r, path);
    for (const auto& d : data) touched.insert(d);
    s.writes += ops.size();
    ++s.records;
  }
  if (s.records > 0)
    VLOG_WARN(SETTLE_TARGET, "Finished the write-back of a session that ended in it: {} writes of {} transaction(s) "
              "to {} file(s) written from the journal '{}'.", s.writes, s.records, touched.size(), path);
  return s;
}

std::string checkpoint(const std::string& folder) {
  const int fd = open_journal(folder, false, 0);
  if (fd < 0) return errno == ENOENT ? std::string() : error_text(journal_path(folder), errno);
  JournalLock lock(fd, LOCK_EX);
  const Log log = scan(fd, journal_path(folder), true);
  if (!log.error.empty()) return log.error;
  if (!log.header_ok && !log.header_inferred) return {};
  for (const auto& r : log.records)
    if (r.damaged) report_damage(folder, r);
  forget_seen(folders()[folder]);
  return checkpoint_locked(folder, fd, log);
}

bool old_journal_unfinished(const std::string& data_file) {
  const std::string old = data_file + ".journal";
  const int fd = ::open(old.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[8] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n > 0 && std::string_view(head, static_cast<size_t>(n)).find_first_not_of('\0') != std::string_view::npos;
}

OldJournals report_old_journals(const std::string& folder) {
  OldJournals out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno != ENOENT) out.error = "cannot list " + folder + ": " + std::strerror(errno);
    return out;
  }
  constexpr std::string_view suffix = ".journal";
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.size() > suffix.size() && name.ends_with(suffix) && name != JOURNAL_NAME)
      names.emplace_back(name.substr(0, name.size() - suffix.size()));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // Only the journal of a data file that is there: without its file it
    // has nothing left to make inconsistent.
    const std::string data_file = folder + "/" + name;
    struct stat st {};
    if (::stat(data_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !old_journal_unfinished(data_file)) continue;
    report_old_journal(data_file);
    out.data_files.push_back(data_file);
  }
  return out;
}

}  // namespace vantrell::file_journal
