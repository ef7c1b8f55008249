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
#include <initializer_list>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <atomic>
#include <set>
#include <tuple>
#include <string_view>

#include "runtime/file_control/file_locks.hpp"
#include "support/log.hpp"

namespace vantrell::file_journal {
namespace {

constexpr const char* TARGET = "FILE CLOSE";
constexpr const char* SETTLE_TARGET = "FILE LOCK";

// The journal file: a header, then the records of its current generation.
//   header (64 bytes): "VTJNL002", generation u64, crc32 of the 16 bytes
//           before it, 4 zero bytes; then two slots by which the processes of
//           one boot share what has been appended and what synced (never
//           synced for their own sake, and meaningless in another boot, to
//           another file or generation): at 24 the end of the records
//           appended and their count, at 48 the end of the records a sync
//           covers. A slot: its numbers (u64 each), a tag u32 (crc32 of the
//           boot id, the generation, the file's device and inode), crc32 of
//           the bytes before it.
//   record: "VTJREC02", mark (16 bytes: the boot it was written into the files
//           in, zero until then, all 0xff when voided; not in the checksums),
//           generation u64, txid u64, body length u64, crc32 of the header
//           fields, covered u32 (where the records of this generation that a
//           sync had covered ended when it was appended, 0 when none or not
//           known; in the checksums when not 0: the version before wrote 0
//           there); the body; crc32 of the header fields and the body.
//   body:   file count u32, per file: 1 for a data file or 0 for a key file,
//           its name (u32 length, bytes); op count u64, per op: kind u8, file
//           index u32, offset u64, byte count u64, the bytes (writes, stamps).
//           Kinds: 1 write, 2 truncation, 3 stamp (not a change: the data
//           file's change counter, in `offset`, as the transaction raised it,
//           and the id of the boot it was appended in, 16 bytes), 4 sibling
//           (a transaction over several folders: another folder's path, and
//           in `offset` 0 when that folder's part decides, 1 when this one
//           does and that one waits for it). Siblings come first, then
//           stamps, then the changes.
// Numbers are little-endian.
constexpr std::string_view HEAD_MAGIC = "VTJNL002";
constexpr std::string_view REC_MAGIC = "VTJREC02";
constexpr uint64_t HEADER_SIZE = 64;
constexpr uint64_t APPENDED_SLOT = 24;  // end, record count
constexpr uint64_t SYNCED_SLOT = 48;    // end
constexpr uint64_t REC_HEAD = 56;
constexpr uint64_t MARK_AT = 8;
constexpr uint64_t MARK_SIZE = 16;
// A journal longer than this is cut back to its header at a checkpoint.
constexpr uint64_t SHRINK_ABOVE = 1u << 20;
constexpr uint32_t MAX_FILES = 1u << 16;
constexpr uint32_t MAX_NAME = 4096;
// A boot id is a version 4 UUID, never all ones.
const std::string VOID_MARK(MARK_SIZE, '\xff');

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

constexpr uint64_t COVERED_AT = 52;

// The header fields of a record that its checksums cover (all but the mark;
// the covered end when not 0).
uint32_t head_crc(std::string_view head) {
  const uint32_t crc = crc_add(crc_add(crc_start(), head.substr(0, MARK_AT)), head.substr(MARK_AT + MARK_SIZE, 24));
  const std::string_view covered = head.substr(COVERED_AT, 4);
  return covered.find_first_not_of('\0') == std::string_view::npos ? crc : crc_add(crc, covered);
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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr const char* BOOT_ID_PATH = "/proc/sys/kernel/random/boot_id";

// The id of this boot of the machine: pages marked written in it are in the
// page cache, synced or not. nullptr when it cannot be read (`error` says
// why, and an error record said so once): marks then mean nothing, and a
// made-up id would let another process take this one's marks for another
// boot's and write records again over a batch job that ran since.
bool boot_id_stale = false;
void note_boot_fork() { boot_id_stale = true; }

const std::string* boot_id(std::string* error) {
  // Read once per process, and again in a child after a fork: it may run
  // where another id is shown (a machine's container, a test's simulated
  // reboot).
  static std::string id;
  static const bool watching = ::pthread_atfork(nullptr, nullptr, note_boot_fork) == 0;
  if (!id.empty() && !boot_id_stale && watching) return &id;
  boot_id_stale = false;
  id.clear();
  std::string out(MARK_SIZE, '\0');
  std::ifstream in(BOOT_ID_PATH);
  std::string text;
  size_t n = 0;
  if (in >> text) {
    for (size_t i = 0; i + 1 < text.size() && n < MARK_SIZE;) {
      if (text[i] == '-') {
        ++i;
        continue;
      }
      const int hi = hex_digit(text[i]);
      const int lo = hex_digit(text[i + 1]);
      if (hi < 0 || lo < 0) break;
      out[n++] = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  if (n == MARK_SIZE && out != std::string(MARK_SIZE, '\0') && out != VOID_MARK) {
    id = out;
    return &id;
  }
  const std::string why = in.fail() && text.empty() ? std::string("it cannot be read") : "it is not a boot id";
  *error = std::string("the id of this boot of the machine (") + BOOT_ID_PATH + ") " + why +
           ": writes of data files are refused";
  static bool said = false;
  if (!said) VLOG_ERROR(TARGET, "Cannot tell the id of this boot of the machine ('{}'): {}.", BOOT_ID_PATH,
                        "writes of data files are refused until it can be read");
  said = true;
  return nullptr;
}

// ---- The journal file of a folder ------------------------------------------

// Where the records that this process has seen marked in this boot end: the
// next look starts there instead of at the first record. Marks are never
// taken back within a generation, and a record's place is reused only by a
// new generation; still, the place is only trusted when the record that ends
// there is the one seen (`last_at`, `last_txid`), in the same generation of
// the same file.
struct Seen {
  uint64_t generation = 0;
  uint64_t clean_end = 0;  // 0: nothing seen
  size_t clean_count = 0;
  uint64_t last_at = 0;  // the last record of the clean prefix (when clean_end > HEADER_SIZE)
  uint64_t last_txid = 0;
};

struct Folder {
  int fd = -1;
  dev_t dev = 0;  // of the open journal
  ino_t ino = 0;
  bool folder_synced = false;  // this process synced the folder since it opened the journal
  bool mode_warned = false;
  Seen seen;
  // A checkpoint that could not be done is tried again a few records later.
  uint64_t checkpoint_generation = 0;
  size_t checkpoint_retry = 0;
};

bool forked = false;
void note_fork() { forked = true; }

std::map<std::string, Folder>& folders() {
  static std::map<std::string, Folder> f;
  static const bool watching = ::pthread_atfork(nullptr, nullptr, note_fork) == 0;
  (void)watching;
  if (forked) {
    // A child shares the parent's descriptions (and so their locks).
    for (auto& [path, folder] : f)
      if (folder.fd >= 0) ::close(folder.fd);
    f.clear();
    forked = false;
  }
  return f;
}

void forget_seen(Folder& f) { f.seen = Seen{}; }

// The folder's journal, open, or -1 (errno set; ENOENT when it does not exist
// and `create` is false). The journal is the file the path names now: one
// removed, renamed away or replaced while open is let go and the path opened
// afresh, so that no record goes to a journal nobody reads here.
int open_journal(const std::string& folder, bool create, unsigned mode) {
  Folder& f = folders()[folder];
  const std::string path = journal_path(folder);
  struct stat now {};
  const bool there = ::stat(path.c_str(), &now) == 0;
  const int stat_error = errno;
  if (f.fd >= 0) {
    if (there && now.st_dev == f.dev && now.st_ino == f.ino) return f.fd;
    ::close(f.fd);
    f.fd = -1;
    f.folder_synced = false;
    forget_seen(f);
  }
  if (!there && stat_error != ENOENT) {
    errno = stat_error;
    return -1;
  }
  if (!there && !create) {
    errno = ENOENT;
    return -1;
  }
  f.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), mode & 0666);
  if (f.fd < 0) return -1;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) {
    const int e = errno;
    ::close(f.fd);
    f.fd = -1;
    errno = e;
    return -1;
  }
  f.dev = st.st_dev;
  f.ino = st.st_ino;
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

// Locks on single bytes of the journal that belong to the open file
// description, like the flock, and are independent of it. Byte 0 is the
// turn to sync: whoever holds it exclusively syncs for everyone who appended
// before. Byte 1 is the turn to checkpoint, never waited for. 0 or the errno.
int lock_byte(int fd, off_t byte, short type, bool wait) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  int r;
  do r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l);
  while (r < 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}
void unlock_byte(int fd, off_t byte) {
  struct flock l {};
  l.l_type = F_UNLCK;
  l.l_whence = SEEK_SET;
  l.l_start = byte;
  l.l_len = 1;
  ::fcntl(fd, F_OFD_SETLK, &l);
}


struct FileName {
  bool data = false;
  std::string name;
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

constexpr unsigned char STAMP = 3;
constexpr unsigned char SIBLING = 4;

// Walks the entries of a body after its file table, each given to
// `entry(kind, file index, offset, bytes)`; false when it does not parse.
template <typename F>
bool walk_ops(std::string_view body, size_t p, const std::vector<FileName>& files, F entry) {
  if (body.size() - p < 8) return false;
  const uint64_t n = get_le(body.data() + p, 8);
  p += 8;
  for (uint64_t i = 0; i < n; ++i) {
    if (body.size() - p < 21) return false;
    const auto kind = static_cast<unsigned char>(body[p]);
    const uint32_t file = static_cast<uint32_t>(get_le(body.data() + p + 1, 4));
    const uint64_t offset = get_le(body.data() + p + 5, 8);
    const uint64_t len = get_le(body.data() + p + 13, 8);
    p += 21;
    if (file >= files.size() || kind < 1 || kind > SIBLING) return false;
    if (kind == 2 ? len != 0 : body.size() - p < len) return false;
    if (kind == SIBLING && (len == 0 || len > PATH_MAX)) return false;
    if (kind == STAMP && (len != MARK_SIZE || !files[file].data)) return false;
    entry(kind, file, offset, body.substr(p, len));
    p += len;
  }
  return p == body.size();
}

// The changes of a body, after its file table; false when it does not parse.
bool parse_ops(std::string_view body, size_t p, const std::vector<FileName>& files, const std::string& folder,
               std::vector<Op>* ops) {
  return walk_ops(body, p, files, [&](unsigned char kind, uint32_t file, uint64_t offset, std::string_view bytes) {
    if (kind == STAMP || kind == SIBLING) return;
    Op op;
    op.kind = static_cast<Op::Kind>(kind);
    op.file = folder + "/" + files[file].name;
    op.offset = offset;
    op.bytes.assign(bytes);
    ops->push_back(std::move(op));
  });
}

// ---- The shared slots of the header -----------------------------------------

uint32_t slot_tag(const std::string& boot, uint64_t generation, dev_t dev, ino_t ino) {
  std::string key = boot;
  put_u64(key, generation);
  put_u64(key, static_cast<uint64_t>(dev));
  put_u64(key, static_cast<uint64_t>(ino));
  return crc_add(crc_start(), key);
}

// The numbers a slot of `n` holds, or false when it holds none for this tag
// (never written in this boot and generation, or read while being written).
bool slot_values(const char* b, size_t n, uint32_t tag, uint64_t* out) {
  const size_t body = 8 * n + 4;
  if (get_le(b + body, 4) != crc_add(crc_start(), std::string_view(b, body)) || get_le(b + 8 * n, 4) != tag)
    return false;
  for (size_t i = 0; i < n; ++i) out[i] = get_le(b + 8 * i, 8);
  return true;
}
// The end a sync covers (0: none known), from the slot's bytes.
uint64_t synced_end(const char* slot, uint32_t tag) {
  uint64_t v = 0;
  return slot_values(slot, 1, tag, &v) ? v : 0;
}
uint64_t read_synced(int fd, uint32_t tag) {
  char b[16];
  return read_exact(fd, b, sizeof b, SYNCED_SLOT) ? synced_end(b, tag) : 0;
}
// The end of the records appended and their count ({0, 0}: none known),
// from the slot's bytes.
std::pair<uint64_t, uint64_t> appended_of(const char* slot, uint32_t tag) {
  uint64_t v[2] = {0, 0};
  return slot_values(slot, 2, tag, v) ? std::pair{v[0], v[1]} : std::pair<uint64_t, uint64_t>{0, 0};
}
// Both slots in one read: where the appended records end, and where the
// synced ones do ({0, 0} when unknown).
std::pair<uint64_t, uint64_t> read_slots(int fd, uint32_t tag) {
  char b[HEADER_SIZE - APPENDED_SLOT];
  if (!read_exact(fd, b, sizeof b, APPENDED_SLOT)) return {0, 0};
  return {appended_of(b, tag).first, synced_end(b + (SYNCED_SLOT - APPENDED_SLOT), tag)};
}

// False when the slot could not be written (errno set): it may then still
// show what it showed before, or nothing.
bool write_slot(int fd, uint64_t at, uint32_t tag, std::initializer_list<uint64_t> values) {
  std::string b;
  for (const uint64_t v : values) put_u64(b, v);
  put_u32(b, tag);
  put_u32(b, crc_add(crc_start(), b));
  return write_all(fd, b.data(), b.size(), at);
}

struct Record {
  uint64_t at = 0;
  uint64_t size = 0;  // header, body and checksum
  uint64_t txid = 0;
  bool marked_here = false;  // written into the files in this boot
  bool voided = false;       // its commit failed: never to be written
  bool needs = false;        // committed, and not marked in this boot
  bool damaged = false;      // committed once, and its body no longer checks
  bool has_body = false;     // `body` holds the whole body, checked
  bool superseded = false;   // needed writing, and was found written in this boot (superseded())
  // Of a transaction over several folders: the folder whose part decides
  // whether this part was committed, or, in that part, the other folders.
  std::string decider;
  std::vector<std::string> waiting;
  std::vector<FileName> files;
  std::string body;
};

struct Log {
  std::string error;
  size_t before = 0;  // records before the first one read (all marked in this boot or voided)
  bool header_ok = false;
  bool header_damaged = false;
  bool header_inferred = false;  // damaged, and its generation read off its first record
  uint64_t generation = 0;
  uint64_t file_size = 0;
  mode_t mode = 0;  // the journal's permission bits, from the same fstat as its size
  uint64_t end = HEADER_SIZE;
  std::vector<Record> records;
  // With the process's view of the file (a Folder), a whole header: the tag
  // of its slots in this boot, and what they say.
  uint32_t tag = 0;
  uint64_t appended = 0, appended_count = 0, synced = 0;
};

// The bytes after a place of the journal, read in one piece, so that the
// record heads (and file tables) a scan walks through cost one read rather
// than one each. The piece is read at one moment, as the heads would be if
// read one by one in quick succession: a mark, a void, an append or a cut-off
// that lands after it is not seen, as it would not be seen landing just
// after a head was read; nothing is decided on such bytes alone (a record
// taken for unmarked is read whole and checked, a mark that decides is read
// again, and a short read is an error, as before). Only bytes before the size
// the scan began with are read.
class Window {
 public:
  Window(int fd, uint64_t file_size) : fd_(fd), file_size_(file_size) {}
  // Reads exactly n bytes at `at`; false on a read error (errno set).
  bool read(char* out, size_t n, uint64_t at) {
    if (n > SIZE) return read_exact(fd_, out, n, at);
    if (at < start_ || at - start_ > have_ || have_ - (at - start_) < n) {
      if (!bytes_) bytes_.reset(new char[SIZE]);
      const uint64_t left = file_size_ > at ? file_size_ - at : 0;
      const size_t want = static_cast<size_t>(std::max<uint64_t>(n, std::min<uint64_t>(left, SIZE)));
      if (!read_exact(fd_, bytes_.get(), want, at)) {
        have_ = 0;
        return false;
      }
      start_ = at;
      have_ = want;
    }
    std::memcpy(out, bytes_.get() + (at - start_), n);
    return true;
  }

 private:
  // Below the allocator's threshold for a mapping of its own.
  static constexpr size_t SIZE = 64u << 10;
  int fd_;
  uint64_t file_size_;
  std::unique_ptr<char[]> bytes_;
  uint64_t start_ = 0;
  size_t have_ = 0;
};

// A record header at `at` of the generation, whole: its body length, or
// nothing.
bool record_head_ok(std::string_view h, uint64_t generation) {
  return h.substr(0, 8) == REC_MAGIC && get_le(h.data() + 24, 8) == generation &&
         get_le(h.data() + 48, 4) == head_crc(h);
}

// Whether the place this process remembers is still where the records it saw
// end: same generation, and the record that ends there still there. A read
// error is said in `error`.
bool can_resume(Window& w, const std::string& path, const Seen& s, const Log& log, std::string* error) {
  if (s.clean_end < HEADER_SIZE || s.generation != log.generation || s.clean_end > log.file_size) return false;
  if (s.clean_end == HEADER_SIZE) return true;
  if (s.last_at < HEADER_SIZE || s.clean_end - s.last_at < REC_HEAD) return false;
  char rh[REC_HEAD];
  if (!w.read(rh, REC_HEAD, s.last_at)) {
    *error = error_text(path, errno);
    return false;
  }
  const std::string_view h(rh, REC_HEAD);
  return record_head_ok(h, log.generation) && get_le(rh + 32, 8) == s.last_txid &&
         REC_HEAD + get_le(rh + 40, 8) + 4 == s.clean_end - s.last_at;
}

// The siblings at the head of a body's entries (`b` may be only the first
// bytes of the body), after its file table.
void read_siblings(std::string_view b, size_t p, Record& r) {
  if (b.size() < p || b.size() - p < 8) return;
  const uint64_t n = get_le(b.data() + p, 8);
  p += 8;
  for (uint64_t i = 0; i < n && b.size() - p >= 21 && static_cast<unsigned char>(b[p]) == SIBLING; ++i) {
    const uint64_t role = get_le(b.data() + p + 5, 8);
    const uint64_t len = get_le(b.data() + p + 13, 8);
    p += 21;
    if (b.size() - p < len) return;
    const std::string folder(b.substr(p, len));
    p += len;
    if (role == 0)
      r.decider = folder;
    else
      r.waiting.push_back(folder);
  }
}

// Reads the whole body of `r` and checks it; false when it does not check
// (`error` is set on a read error).
bool read_body(int fd, const std::string& path, std::string_view head, Record& r, std::string* error) {
  const uint64_t body_len = r.size - REC_HEAD - 4;
  std::string bytes(body_len + 4, '\0');
  if (!read_exact(fd, bytes.data(), bytes.size(), r.at + REC_HEAD)) {
    *error = error_text(path, errno);
    return false;
  }
  const uint32_t crc = static_cast<uint32_t>(get_le(bytes.data() + body_len, 4));
  bytes.resize(body_len);
  std::vector<FileName> files;
  size_t used = 0;
  if (crc != crc_add(head_crc(head), bytes) || !parse_files(bytes, &files, &used)) return false;
  r.files = std::move(files);
  r.body = std::move(bytes);
  r.has_body = true;
  read_siblings(r.body, used, r);
  return true;
}

// Reads the journal's header and its records' headers. The bodies of the
// records that must be checked (not marked in this boot, not voided) are read
// whole and checked; the file tables of the others are read after the first
// record that needs writing (settling may have to write them too) and, with
// `tables`, of all of them. With `f`, the look starts past the records this
// process saw marked before, when that place can still be trusted, and moves
// that place on.
// `appending`: only where the records end matters (a commit, under the
// journal's lock): records this boot's processes appended whole (before the
// end the appended slot gives) are not read again.
Log scan(int fd, const std::string& path, bool tables, Folder* f = nullptr, bool appending = false) {
  Log log;
  const std::string* here = boot_id(&log.error);
  if (here == nullptr) return log;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    log.error = error_text(path, errno);
    return log;
  }
  log.file_size = static_cast<uint64_t>(st.st_size);
  log.mode = st.st_mode & 0777;
  // A header is synced before the first record is appended after it: one
  // that is short or does not check, with nothing after it, was torn by a
  // power loss before that sync (or is still being written), and kept no
  // record. Damaged with records after it, it is said.
  if (log.file_size < HEADER_SIZE) return log;
  char head[HEADER_SIZE];
  if (!read_exact(fd, head, HEADER_SIZE, 0)) {
    log.error = error_text(path, errno);
    return log;
  }
  if (std::string_view(head, 8) != HEAD_MAGIC ||
      get_le(head + 16, 4) != crc_add(crc_start(), std::string_view(head, 16))) {
    log.header_damaged = log.file_size > HEADER_SIZE;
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
    if (f != nullptr) {
      log.tag = slot_tag(*here, log.generation, f->dev, f->ino);
      std::tie(log.appended, log.appended_count) = appended_of(head + APPENDED_SLOT, log.tag);
      log.synced = synced_end(head + SYNCED_SLOT, log.tag);
    }
  }

  uint64_t at = HEADER_SIZE;
  // Appending: the appended slot says where the records appended whole in
  // this boot end (each append sets it under the lock). A record found
  // there anyway (its appender died before it could say so) is read as any.
  const bool jump = appending && log.appended >= HEADER_SIZE && log.appended <= log.file_size;
  Window window(fd, log.file_size);
  const bool resume =
      !jump && f != nullptr && !tables && log.header_ok && can_resume(window, path, f->seen, log, &log.error);
  if (!log.error.empty()) return log;
  if (jump) {
    at = log.appended;
    log.before = log.appended_count;
  } else if (resume) {
    at = f->seen.clean_end;
    log.before = f->seen.clean_count;
  }
  bool after_needing = false;
  uint64_t proven = 0;  // the end of the records a sync is known to have covered
  while (log.file_size - at >= REC_HEAD) {
    char rh[REC_HEAD];
    if (!window.read(rh, REC_HEAD, at)) {
      log.error = error_text(path, errno);
      return log;
    }
    const std::string_view h(rh, REC_HEAD);
    if (!record_head_ok(h, log.generation)) break;
    const uint64_t body_len = get_le(rh + 40, 8);
    const std::string_view mark = h.substr(MARK_AT, MARK_SIZE);
    const bool marked = mark.find_first_not_of('\0') != std::string_view::npos;
    if (body_len > log.file_size || log.file_size - at - REC_HEAD < body_len + 4) {
      // Cut short: a record whose append did not finish (or a damaged tail).
      if (marked && mark != VOID_MARK) {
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
    r.marked_here = mark == *here;
    r.voided = mark == VOID_MARK;
    if (r.voided) {
      // Nothing of it is written, ever: no need to read it.
    } else if (!r.marked_here) {
      if (read_body(fd, path, h, r, &log.error)) {
        r.needs = true;
        after_needing = true;
      } else {
        if (!log.error.empty()) return log;
        // Torn by a power loss before a sync covered it, or damaged since
        // it was committed: told apart below, by what the records after it
        // say.
        r.damaged = true;
      }
    } else if (tables || after_needing) {
      // Its file table, which comes first in its body.
      const uint64_t want = std::min<uint64_t>(body_len, 1u << 16);
      std::string bytes(want, '\0');
      if (!window.read(bytes.data(), bytes.size(), at + REC_HEAD)) {
        log.error = error_text(path, errno);
        return log;
      }
      size_t used = 0;
      if (!parse_files(bytes, &r.files, &used) && body_len > bytes.size()) {
        bytes.resize(body_len);
        if (!read_exact(fd, bytes.data(), bytes.size(), at + REC_HEAD)) {
          log.error = error_text(path, errno);
          return log;
        }
        r.files.clear();
        (void)parse_files(bytes, &r.files, &used);
      }
      read_siblings(bytes, used, r);
    }
    // Whether a sync had covered the records before this one's place: it
    // was appended after that sync returned (its covered end), or it was
    // marked, which only a committed record is. A voided one says nothing.
    if (marked && !r.voided) proven = std::max(proven, at + r.size);
    proven = std::max<uint64_t>(proven, get_le(rh + COVERED_AT, 4));
    log.records.push_back(std::move(r));
    at += log.records.back().size;
  }
  // A record that does not check was committed, and damaged since, when it
  // was marked or a later record says a sync had covered it: it is said and
  // never written. Otherwise no sync ever covered it (it was torn by a power
  // loss, with group commit not necessarily as the last record appended), and
  // none after it either, since a sync covers everything before its end: the
  // records end there.
  for (size_t i = 0; i < log.records.size(); ++i) {
    const Record& r = log.records[i];
    if (!r.damaged || r.at < proven || r.size == 0) continue;
    at = r.at;
    log.records.resize(i);
    break;
  }
  log.end = at;
  if (f != nullptr && log.header_ok && !jump) {
    Seen& s = f->seen;
    if (!resume) {
      s = Seen{};
      s.generation = log.generation;
      s.clean_end = HEADER_SIZE;
      log.before = 0;
    }
    for (const auto& r : log.records) {
      if (r.at != s.clean_end || !(r.marked_here || r.voided) || r.damaged) break;
      s.clean_end = r.at + r.size;
      ++s.clean_count;
      s.last_at = r.at;
      s.last_txid = r.txid;
    }
  }
  return log;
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

std::vector<std::string> data_files_of(const std::string& folder, const Record& r) {
  std::vector<std::string> out;
  for (const auto& f : r.files)
    if (f.data) out.push_back(folder + "/" + f.name);
  return out;
}

// Whether a record that needs writing (not marked in this boot) was written
// into its files in this boot all the same: it was appended in this boot,
// and every data file of it has been changed by a later transaction since,
// which took the file only after writing this record into it (a take settles
// first). A journal put back from a copy made between a commit and its mark
// holds such records: written again, they would undo the later transactions.
// After a reboot the counters, like the pages, may be older on the disk than
// the records: no record of another boot is ever passed over.
bool superseded(const std::string& folder, const Record& r, const std::string& here) {
  if (!r.has_body || r.files.empty()) return false;
  size_t used = 0;
  std::vector<FileName> files;
  if (!parse_files(r.body, &files, &used)) return false;
  std::map<uint32_t, uint64_t> stamp;  // data file index -> counter
  bool here_only = true;
  if (!walk_ops(r.body, used, files, [&](unsigned char kind, uint32_t file, uint64_t offset, std::string_view bytes) {
        if (kind != STAMP) return;
        here_only = here_only && bytes == here;
        stamp[file] = offset;
      }) ||
      !here_only)
    return false;
  bool any = false;
  for (uint32_t i = 0; i < files.size(); ++i) {
    if (!files[i].data) continue;
    const auto it = stamp.find(i);
    if (it == stamp.end() || file_locks::change_counter(folder + "/" + files[i].name) <= it->second) return false;
    any = true;
  }
  return any;
}

// Takes the records that need writing and were superseded in this boot
// (with `only`, those that name that data file) for written in it.
void drop_superseded(const std::string& folder, Log& log, const std::string& here, const std::string* only) {
  for (auto& r : log.records) {
    if (!r.needs) continue;
    if (only != nullptr) {
      const std::vector<std::string> data = data_files_of(folder, r);
      if (std::find(data.begin(), data.end(), *only) == data.end()) continue;
    }
    if (!superseded(folder, r, here)) continue;
    r.needs = false;
    r.marked_here = true;
    r.superseded = true;
  }
}

// What settling writes: the first record that needs writing and, in journal
// order, every later one that needs writing or names a data file of one
// chosen before it. A record left out shares no data file with any chosen
// one, so the order between them does not matter; one chosen though marked
// in this boot keeps its files from being left older than it.
struct Redo {
  std::vector<size_t> records;      // indexes into Log::records
  std::set<std::string> files;      // their data files
  std::set<std::string> needed_by;  // the data files of the records that need writing
};
Redo redo_of(const std::string& folder, const Log& log) {
  Redo redo;
  for (size_t i = 0; i < log.records.size(); ++i) {
    const Record& r = log.records[i];
    if (r.voided || r.damaged) continue;
    const std::vector<std::string> data = data_files_of(folder, r);
    const bool chosen = r.needs || std::any_of(data.begin(), data.end(), [&](const std::string& d) {
                          return redo.files.count(d) != 0;
                        });
    if (!chosen) continue;
    redo.records.push_back(i);
    redo.files.insert(data.begin(), data.end());
    if (r.needs) redo.needed_by.insert(data.begin(), data.end());
  }
  return redo;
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
  // Every file's write-back is started first, so that the syncs that follow
  // wait for writes already under way side by side rather than one by one.
  std::vector<std::pair<std::string, int>> open;
  std::string failure;
  for (const auto& file : files) {
    const int f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
      if (errno == ENOENT) continue;
      failure = error_text(file, errno);
      break;
    }
    (void)::sync_file_range(f, 0, 0, SYNC_FILE_RANGE_WRITE);
    open.emplace_back(file, f);
  }
  // The syncs of many files run side by side too: the block layer merges
  // the cache flushes that arrive together, where one after the other each
  // file would pay its own (a checkpoint of many files then held its
  // committers for as many flushes). A few are synced in this thread.
  std::vector<int> errors(open.size(), 0);
  const size_t workers = open.size() < 4 ? 1 : std::min<size_t>(open.size(), 16);
  std::vector<std::thread> threads;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < open.size();)
      if (sync_fd(open[i].second) != 0) errors[i] = errno;
  };
  for (size_t t = 1; t < workers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers: this thread does the rest
    }
  }
  work();
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < open.size(); ++i) {
    if (failure.empty() && errors[i] != 0) failure = error_text(open[i].first, errors[i]);
    ::close(open[i].second);
  }
  return failure;
}

// Syncs every file the ops name.
std::string sync_files(const std::vector<const std::vector<Op>*>& lists) {
  std::set<std::string> files;
  for (const auto* ops : lists)
    for (const Op& op : *ops) files.insert(op.file);
  return sync_paths(files);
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
// `now`: its permission bits, as the scan under the journal's lock found them
// (no fstat of its own).
void narrow_mode(const std::string& folder, int fd, mode_t now, unsigned data_mode) {
  const mode_t mode = now & static_cast<mode_t>(data_mode);
  if (mode == now) return;
  if (::fchmod(fd, mode) != 0) {
    Folder& f = folders()[folder];
    if (!f.mode_warned)
      VLOG_WARN(TARGET, "Cannot narrow the mode of the journal '{}' to {:o}: {}", journal_path(folder), mode,
                std::strerror(errno));
    f.mode_warned = true;
  }
}

// Appends one transaction's record for `folder`, without a sync; the caller
// holds the journal's exclusive lock and has scanned it. An append that fails
// is cut off before the lock goes: nothing of it can be taken for a record.
struct Appended {
  std::string error;
  uint64_t at = 0;
  uint64_t size = 0;
  uint64_t txid = 0;
};

// Undoes an append that failed, under the journal's lock: its start zeroed,
// and the file cut back to where it began. A later append starts there, and
// no reader sees a record in what was written.
void cut_off(int fd, uint64_t at) {
  static const char zeros[8] = {};
  (void)write_all(fd, zeros, sizeof zeros, at);
  int r;
  do r = ::ftruncate(fd, static_cast<off_t>(at));
  while (r < 0 && errno == EINTR);
}

Appended append(int fd, const std::string& folder, const Log& log, const std::vector<std::string>& data_files,
                const std::vector<const std::vector<Op>*>& op_lists, const std::vector<uint64_t>& counters,
                const std::string& here, uint64_t txid, const std::vector<std::pair<std::string, uint64_t>>& siblings) {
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
  // The other folders of the transaction, then a stamp per data file whose
  // change counter the transaction raised.
  std::string stamps;
  for (const auto& [other, role] : siblings) {
    stamps.push_back(static_cast<char>(SIBLING));
    put_u32(stamps, 0);
    put_u64(stamps, role);
    put_u64(stamps, other.size());
    stamps += other;
    ++nops;
  }
  for (size_t i = 0; i < data_files.size(); ++i) {
    if (counters[i] == 0) continue;
    stamps.push_back(static_cast<char>(STAMP));
    put_u32(stamps, static_cast<uint32_t>(i));
    put_u64(stamps, counters[i]);
    put_u64(stamps, MARK_SIZE);
    stamps += here;
    ++nops;
  }
  put_u64(files_part, nops);
  files_part += stamps;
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
  put_u64(head, txid);
  put_u64(head, body_len);
  put_u32(head, 0);
  // Where the records a sync had covered end: what the synced slot says in
  // this boot (a sync that returned before this append), when it fits.
  put_u32(head, log.synced >= HEADER_SIZE && log.synced <= log.end && log.synced <= UINT32_MAX
                    ? static_cast<uint32_t>(log.synced)
                    : 0);
  const uint32_t hcrc = head_crc(head);
  for (int b = 0; b < 4; ++b) head[48 + b] = static_cast<char>(hcrc >> (8 * b));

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
      cut_off(fd, log.end);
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
  out.at = log.end;
  out.size = REC_HEAD + body_len + 4;
  out.txid = txid;
  return out;
}

bool mark_record(int fd, uint64_t at, const std::string& mark, const std::string& path) {
  if (write_all(fd, mark.data(), MARK_SIZE, at + MARK_AT)) return true;
  VLOG_WARN(TARGET, "Cannot mark a record of '{}' as written: {}", path, std::strerror(errno));
  return false;
}

// Makes sure a record whose commit failed is never written: its mark set to
// "void", and synced. "" or the reason.
std::string void_record(int fd, uint64_t at, const std::string& path) {
  if (!write_all(fd, VOID_MARK.data(), MARK_SIZE, at + MARK_AT) || sync_fd(fd) != 0) return error_text(path, errno);
  return {};
}

// Returns once a sync of the journal covers every byte before `end` (the end
// of this process's record, of generation `generation`): the record is
// committed. Whoever gets the turn first syncs for all who appended before it
// started; the others find their records covered. "" or the reason.
std::string wait_covered(int fd, const std::string& path, uint32_t tag, uint64_t end) {
  int r = lock_byte(fd, 0, F_WRLCK, false);
  if (r == EAGAIN || r == EACCES) {
    // A sync is under way: waited for shared, beside every other committer,
    // so that all of them wake together when it is done.
    if (lock_byte(fd, 0, F_RDLCK, true) == 0) {
      const bool covered = read_synced(fd, tag) >= end;
      unlock_byte(fd, 0);
      if (covered) return {};
    }
    r = lock_byte(fd, 0, F_WRLCK, true);
  }
  // Without the turn (a file system without such locks), every committer
  // syncs for itself.
  const bool turn = r == 0;
  const auto [appended, synced] = turn ? read_slots(fd, tag) : std::pair<uint64_t, uint64_t>{0, 0};
  if (turn && synced >= end) {
    unlock_byte(fd, 0);
    return {};
  }
  const uint64_t target = std::max(end, appended);
  std::string failure;
  if (sync_fd(fd) != 0)
    failure = error_text(path, errno);
  else if (turn)
    write_slot(fd, SYNCED_SLOT, tag, {target});
  if (turn) unlock_byte(fd, 0);
  return failure;
}

// Reads the body of a record the scan did not read whole (one marked in this
// boot that settling writes again); false when it does not check.
bool load_body(int fd, const std::string& path, uint64_t generation, Record& r, std::string* error) {
  if (r.has_body) return true;
  char rh[REC_HEAD];
  if (!read_exact(fd, rh, REC_HEAD, r.at)) {
    *error = error_text(path, errno);
    return false;
  }
  const std::string_view h(rh, REC_HEAD);
  if (!record_head_ok(h, generation) || REC_HEAD + get_le(rh + 40, 8) + 4 != r.size) return false;
  return read_body(fd, path, h, r, error);
}

// Whether a session holds a data file exclusively (a committer between its
// append and its mark does), so that its record may still be marked.
bool held_exclusively(const std::string& data_file) {
  const int fd = ::open(data_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Whether the journal of `folder` holds a part of transaction `txid` that
// was not voided (whole, or damaged since its commit), in the generation it
// is in now. Read without its lock: its appender is the committer whose
// files the caller holds, or is gone.
struct Decided {
  std::string error;
  bool gone = false;  // the folder has no journal (`error` says so)
  bool there = false;
};
Decided decided(const std::string& folder, uint64_t txid) {
  Decided d;
  const int fd = open_journal(folder, false, 0);
  if (fd < 0) {
    d.gone = errno == ENOENT;
    d.error = error_text(journal_path(folder), errno);
    return d;
  }
  const Log log = scan(fd, journal_path(folder), false);
  d.error = log.error;
  for (const auto& r : log.records) d.there = d.there || (r.txid == txid && !r.voided);
  return d;
}

// Syncs the files the journal names and starts it over (a new generation),
// when no record needs writing. Committers go on meanwhile: the files are
// synced without the journal's lock, and the lock is taken only to see that
// nothing new was appended since. Under steady load something always is:
// the last round then holds the lock, waits (briefly) for the records of
// committers still under way to be marked, and syncs only what they wrote.
// One process of the machine checkpoints a journal at a time. "" when done
// (or done by another), else the reason.
// With `due_at`, only when due: the record count at which it becomes due,
// when it is not yet, is set there.
std::string start_over(const std::string& folder, int fd, size_t* due_at = nullptr) {
  const std::string path = journal_path(folder);
  const int turn = lock_byte(fd, 1, F_WRLCK, false);
  if (turn == EAGAIN || turn == EACCES) return {};
  struct Release {
    int fd;
    bool held;
    ~Release() {
      if (held) unlock_byte(fd, 1);
    }
  } release{fd, turn == 0};
  std::string no_boot;
  const std::string* here = boot_id(&no_boot);
  if (here == nullptr) return no_boot;
  constexpr int ROUNDS = 3;
  std::set<std::pair<uint64_t, uint64_t>> synced;  // records (offset, txid) whose files were synced after their mark
  uint64_t generation = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    const bool last = round == ROUNDS - 1;
    // The first rounds look without the lock: appends go on, and a record
    // being appended reads as the end; what counts is checked under the lock.
    std::optional<JournalLock> exclusive;
    if (last) exclusive.emplace(fd, LOCK_EX);
    Log log = scan(fd, path, true);
    if (!log.error.empty()) return log.error;
    if (!log.header_ok && !log.header_inferred) return {};
    if (round > 0 && log.generation != generation) return {};
    generation = log.generation;
    if (round == 0 && due_at != nullptr) {
      // A checkpoint syncs every file the journal names: with many files in
      // the folder it comes after more records (half the limit per data
      // file), so that its syncs stay few per transaction.
      std::set<std::string> data;
      for (const auto& r : log.records)
        for (const auto& f : r.files)
          if (f.data) data.insert(f.name);
      const size_t due = std::max<size_t>(limit_records(), static_cast<size_t>(limit_records()) * data.size() / 2);
      if (log.records.size() < due && log.end < limit_bytes()) {
        *due_at = due;
        return {};
      }
    }
    for (const auto& r : log.records)
      if (r.damaged) report_damage(folder, r);
    // The parts that wait for a part of this journal to decide them: their
    // journals are checkpointed first (they drop those parts once written).
    if (round == 0)
      for (const auto& r : log.records)
        for (const auto& other : r.waiting)
          if (!r.voided && decided(other, r.txid).there) (void)checkpoint(other);
    // A record that needs writing and whose files nobody holds belongs to a
    // session that died: settling, not a checkpoint, sees to it.
    auto marked_now = [&](Record& r, std::string* error) {
      char mark[MARK_SIZE];
      if (!read_exact(fd, mark, MARK_SIZE, r.at + MARK_AT)) {
        *error = error_text(path, errno);
        return false;
      }
      if (std::string_view(mark, MARK_SIZE) != *here) return false;
      r.needs = false;
      r.marked_here = true;
      return true;
    };
    for (auto& r : log.records) {
      if (!r.needs) continue;
      const std::vector<std::string> data = data_files_of(folder, r);
      if (std::any_of(data.begin(), data.end(), held_exclusively)) continue;
      // Or its committer marked it and let its files go just now.
      std::string error;
      if (marked_now(r, &error)) continue;
      if (!error.empty()) return error;
      if (!superseded(folder, r, *here)) return "a committed transaction in it is not written into its files yet";
      r.needs = false;
      r.marked_here = true;
    }
    if (last) {
      // No append can start now; the committers under way only need their
      // sync turn and their own data files to mark their records.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      for (auto& r : log.records) {
        std::string error;
        while (r.needs && !marked_now(r, &error)) {
          if (!error.empty()) return error;
          if (std::chrono::steady_clock::now() >= deadline)
            return "a committed transaction in it is not written into its files yet";
          const timespec wait{0, 100000};
          ::nanosleep(&wait, nullptr);
        }
      }
    }
    std::set<std::string> files;
    std::vector<std::pair<uint64_t, uint64_t>> syncing;
    bool pending_here = false;
    for (const auto& r : log.records) {
      if (r.voided || r.damaged || synced.count({r.at, r.txid}) != 0) continue;
      if (r.needs) {
        pending_here = true;
        continue;
      }
      for (const auto& f : r.files) files.insert(folder + "/" + f.name);
      syncing.emplace_back(r.at, r.txid);
    }
    if (auto e = sync_paths(files); !e.empty()) return e;
    synced.insert(syncing.begin(), syncing.end());
    if (pending_here) continue;
    if (!exclusive) {
      // Nothing appended since the look, or the next round looks again,
      // under the lock. What tells is the journal itself, not the appended
      // slot, which a failed write or a kill may have left behind: appends
      // go one at a time under the lock, each where the records end, so
      // anything appended since starts with a whole record head where the
      // look ended.
      exclusive.emplace(fd, LOCK_EX);
      char head[HEADER_SIZE];
      if (!read_exact(fd, head, HEADER_SIZE, 0)) return error_text(path, errno);
      if (log.header_ok && get_le(head + 8, 8) != generation) return {};
      if (log.file_size < log.end + REC_HEAD) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return error_text(path, errno);
        if (static_cast<uint64_t>(st.st_size) >= log.end + REC_HEAD) continue;
      } else {
        char rh[REC_HEAD];
        if (!read_exact(fd, rh, REC_HEAD, log.end)) return error_text(path, errno);
        if (record_head_ok(std::string_view(rh, REC_HEAD), generation)) continue;
      }
    }
    // A part that decides for parts still in other folders' journals is
    // kept: without it they would be taken for never committed.
    for (const auto& r : log.records)
      for (const auto& other : r.waiting) {
        if (r.voided) break;
        const Decided d = decided(other, r.txid);
        if (!d.error.empty() && !d.gone) return d.error;
        if (d.there) return "a transaction over several folders is not finished in the journal of " + other;
      }
    // The new generation first, synced: cut back before it, a failure or a
    // kill in between would leave the old generation's header over a short
    // file, and a remembered place in it could land inside a later record.
    if (auto e = write_header(fd, generation + 1); !e.empty()) return path + ": " + e;
    if (log.file_size > SHRINK_ABOVE) {
      int r;
      do r = ::ftruncate(fd, static_cast<off_t>(HEADER_SIZE));
      while (r < 0 && errno == EINTR);
      // Not cut back: the old generation's records are never read again.
    }
    forget_seen(folders()[folder]);
    return {};
  }
  return "transactions were committed in it meanwhile";
}

// One folder's part of a transaction, appended.
struct Part {
  std::string folder;
  int fd = -1;
  std::vector<std::string> data_files;
  std::vector<const std::vector<Op>*> lists;
  uint64_t generation = 0;
  uint32_t tag = 0;
  uint64_t at = 0;
  uint64_t size = 0;
  uint64_t txid = 0;
  size_t records = 0;  // in its generation, itself included
  bool covered = false;  // a sync covers it
};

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
  if (by_folder.empty()) {
    out.committed = true;
    return out;
  }
  auto fail_every = [&](const std::string& reason) {
    for (const auto& [folder, data_files] : by_folder)
      for (const auto& d : data_files) out.failures[d] = reason;
    out.committed = false;
    return out;
  };
  std::string no_boot;
  const std::string* here = boot_id(&no_boot);
  if (here == nullptr) return fail_every(no_boot);

  // A transaction over the journals of several folders: one of them (the
  // first) decides. The parts of the others are appended and synced first,
  // each naming it; its part, naming them, is appended only then, so that
  // whenever it can be read they are durable. A part of another folder is
  // written only when the deciding part is there; the deciding folder's
  // journal does not start over while one of them still is (start_over).
  std::vector<std::string> order;
  std::map<std::string, unsigned> modes;
  std::vector<std::string> journaled;
  for (const auto& [folder, data_files] : by_folder) {
    unsigned mode = 0666;
    for (const auto& d : data_files) mode &= mode_for(d);
    modes[folder] = mode;
    // Which folders have a journal only matters when there are several (to
    // choose the deciding one); one folder's journal is opened, and its path
    // checked, once, in the append below.
    if (by_folder.size() > 1 && open_journal(folder, true, mode) >= 0) journaled.push_back(folder);
  }
  const std::string decider = journaled.size() > 1 ? journaled.front() : std::string();
  for (const auto& [folder, data_files] : by_folder)
    if (folder != decider) order.push_back(folder);
  if (!decider.empty()) order.push_back(decider);
  const uint64_t txid = random_u64();

  // 1. Every folder's record appended. A folder whose journal cannot be made
  // (its data files are writable, the folder is not) is written straight and
  // synced at once, as before this journal: whole only if the session does
  // not die in it.
  std::vector<Part> parts;
  std::string failure;
  auto cover = [&]() {
    for (Part& p : parts) {
      if (p.covered) continue;
      if (failure = wait_covered(p.fd, journal_path(p.folder), p.tag, p.at + p.size); !failure.empty()) return;
      p.covered = true;
    }
  };
  for (const std::string& folder : order) {
    const std::vector<std::string>& data_files = by_folder[folder];
    const unsigned mode = modes[folder];
    std::vector<std::pair<std::string, uint64_t>> siblings;
    if (!decider.empty() && folder == decider) {
      cover();
      if (!failure.empty()) break;
      for (const auto& other : journaled)
        if (other != decider) siblings.emplace_back(other, 1);
    } else if (!decider.empty() && std::find(journaled.begin(), journaled.end(), folder) != journaled.end()) {
      siblings.emplace_back(decider, 0);
    }
    std::vector<const std::vector<Op>*> lists;
    for (const auto& d : data_files) lists.push_back(&changes[d]);
    const int fd = open_journal(folder, true, mode);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
      const std::string why = error_text(journal_path(folder), errno);
      static std::set<std::string> warned;
      for (const auto& d : data_files)
        if (warned.insert(d).second)
          VLOG_WARN(TARGET, "No journal for '{}' ({}): its write-backs are not whole if the session dies in them.", d,
                    why);
      std::string e = apply_ops(lists, data_files);
      if (e.empty()) e = sync_files(lists);
      if (!e.empty()) {
        failure = e;
        break;
      }
      continue;
    }
    if (fd < 0) {
      failure = error_text(journal_path(folder), errno);
      break;
    }
    JournalLock lock(fd, LOCK_EX);
    Folder& seen = folders()[folder];
    Log log = scan(fd, journal_path(folder), false, &seen, true);
    failure = log.error;
    if (failure.empty()) failure = ensure_folder_synced(folder);
    if (failure.empty() && !log.header_ok) {
      failure = start_journal(folder, fd, log);
      if (failure.empty()) {
        forget_seen(seen);
        log = scan(fd, journal_path(folder), false, &seen);
        failure = log.error;
      }
    }
    if (!failure.empty()) break;
    narrow_mode(folder, fd, log.mode, mode);
    const uint32_t tag = log.tag;
    if (log.synced > log.end || log.appended > log.end) {
      // Slots that speak of records past the end (a journal cut back by
      // hand, or damaged): no later record may be taken for covered by them.
      const bool turn = lock_byte(fd, 0, F_WRLCK, true) == 0;
      write_slot(fd, SYNCED_SLOT, tag, {HEADER_SIZE});
      write_slot(fd, APPENDED_SLOT, tag, {log.end, log.before + log.records.size()});
      if (turn) unlock_byte(fd, 0);
    }
    std::vector<uint64_t> counters;
    for (const auto& d : data_files) counters.push_back(file_locks::raised_counter(d));
    const Appended rec = append(fd, folder, log, data_files, lists, counters, *here, txid, siblings);
    if (!rec.error.empty()) {
      failure = rec.error;
      break;
    }
    Part p;
    p.folder = folder;
    p.fd = fd;
    p.data_files = data_files;
    p.lists = std::move(lists);
    p.generation = log.generation;
    p.tag = tag;
    p.at = rec.at;
    p.size = rec.size;
    p.txid = rec.txid;
    p.records = log.before + log.records.size() + 1;
    if (!write_slot(fd, APPENDED_SLOT, p.tag, {rec.at + rec.size, p.records})) {
      // The journal cannot be written: the append is undone like one that
      // failed, rather than left behind a slot that may still show the end
      // before it.
      failure = error_text(journal_path(folder), errno);
      cut_off(fd, rec.at);
      break;
    }
    parts.push_back(std::move(p));
  }

  // 2. The commit: every record covered by a sync.
  if (failure.empty()) cover();
  if (!failure.empty()) {
    // Not committed: no record of it may ever be written, here or after a
    // reboot (a failed sync may leave it whole in the page cache, or on the
    // disk).
    std::string unvoided;
    for (const Part& p : parts)
      if (auto e = void_record(p.fd, p.at, journal_path(p.folder)); !e.empty())
        unvoided += (unvoided.empty() ? "" : "; ") + e;
    if (!unvoided.empty()) {
      VLOG_ERROR(TARGET, "A transaction that failed to commit could not be voided in its journal ({}): the next "
                 "session that takes its files may still write it into them.", unvoided);
      failure += "; and it could not be voided in its journal (" + unvoided +
                 "): it may still be written into the files";
    }
    return fail_every(failure);
  }
  out.committed = true;

  // 3. Written into the files and marked, outside the journal's lock.
  for (const Part& p : parts) {
    const std::string path = journal_path(p.folder);
    const std::string applied = apply_ops(p.lists, p.data_files);
    if (!applied.empty()) {
      for (const auto& d : p.data_files) {
        out.failures[d] = applied;
        out.unwritten.push_back(d);
      }
      continue;
    }
    const bool marked = mark_record(p.fd, p.at, *here, path);
    Folder& f = folders()[p.folder];
    if (marked && f.fd == p.fd && f.seen.generation == p.generation && f.seen.clean_end == p.at) {
      f.seen.clean_end = p.at + p.size;
      ++f.seen.clean_count;
      f.seen.last_at = p.at;
      f.seen.last_txid = p.txid;
    }
    const bool due = p.records >= limit_records() || p.at + p.size >= limit_bytes();
    const bool tried = f.checkpoint_generation == p.generation && p.records < f.checkpoint_retry;
    if (due && !tried) {
      size_t due_at = 0;
      if (auto e = start_over(p.folder, p.fd, &due_at); !e.empty()) {
        VLOG_INFO(TARGET, "No checkpoint of '{}' yet: {}", path, e);
        f.checkpoint_generation = p.generation;
        f.checkpoint_retry = p.records + 8;
      } else if (due_at != 0) {
        f.checkpoint_generation = p.generation;
        f.checkpoint_retry = due_at;
      }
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

namespace {

// What settling the folder's journal would write: `open_errno` when the
// journal could not be opened (to read and write: settling marks records),
// `error` when it could not be read; damage found in it is said.
struct Look {
  int open_errno = 0;
  std::string error;
  Redo redo;
};
// With `only`, what it would write for that data file.
Look look_at(const std::string& folder, const std::string* only) {
  Look l;
  const int fd = open_journal(folder, false, 0);
  if (fd < 0) {
    if (errno != ENOENT) l.open_errno = errno;
    return l;
  }
  JournalLock lock(fd, LOCK_SH);
  Log log = scan(fd, journal_path(folder), false, &folders()[folder]);
  if (!log.error.empty()) {
    l.error = log.error;
    return l;
  }
  std::string no_boot;
  if (const std::string* here = boot_id(&no_boot)) drop_superseded(folder, log, *here, only);
  report_header(folder, log);
  for (const auto& r : log.records)
    if (r.damaged) report_damage(folder, r);
  l.redo = redo_of(folder, log);
  return l;
}

}  // namespace

Check check(const std::string& data_file) {
  Check c;
  report_old_journal(data_file);
  const std::string folder = folder_of(data_file);
  Look l = look_at(folder, &data_file);
  c.error = l.open_errno != 0 ? error_text(journal_path(folder), l.open_errno) : l.error;
  if (!c.error.empty()) {
    VLOG_ERROR(SETTLE_TARGET, "Cannot read the journal of '{}': {}", data_file, c.error);
    return c;
  }
  if (l.redo.needed_by.count(data_file) != 0) {
    l.redo.files.insert(data_file);
    c.files.assign(l.redo.files.begin(), l.redo.files.end());
  }
  return c;
}

Needs needs_settling(const std::string& folder) {
  Needs n;
  const Look l = look_at(folder, nullptr);
  if (l.open_errno != 0)
    n.error = "cannot open " + journal_path(folder) + " for reading and writing: " + std::strerror(l.open_errno);
  else
    n.error = l.error;
  n.files.assign(l.redo.files.begin(), l.redo.files.end());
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
  Log log = scan(fd, path, false, &folders()[folder]);
  if (!log.error.empty()) {
    s.error = log.error;
    VLOG_ERROR(SETTLE_TARGET, "Cannot read the journal of '{}': {}", folder, s.error);
    return s;
  }
  for (const auto& r : log.records)
    if (r.damaged) report_damage(folder, r);
  std::string no_boot;
  const std::string* here = boot_id(&no_boot);
  if (here == nullptr) {
    s.error = no_boot;
    return s;
  }
  drop_superseded(folder, log, *here, nullptr);
  // Every record chosen is written, in order, so all their data files must
  // be held.
  Redo redo = redo_of(folder, log);
  for (const auto& d : redo.files)
    if (std::find(lock_files.begin(), lock_files.end(), d) == lock_files.end()) s.more.push_back(d);
  if (!s.more.empty() || redo.records.empty()) return s;
  // A part of a transaction over several folders is written only when the
  // deciding folder's part is there; otherwise that transaction never
  // committed, and the part is voided. Its files are held here, so its
  // committer is not between its append and the deciding one.
  bool voided = false;
  for (const size_t i : redo.records) {
    Record& r = log.records[i];
    if (!r.needs || r.decider.empty()) continue;
    const Decided d = decided(r.decider, r.txid);
    if (!d.error.empty()) {
      s.error = "the journal of '" + r.decider + "', which decides a transaction in '" + path + "', cannot be read: " +
                d.error;
      VLOG_ERROR(SETTLE_TARGET, "Cannot finish the journal of '{}': {}", folder, s.error);
      return s;
    }
    if (d.there) continue;
    if (auto e = void_record(fd, r.at, path); !e.empty()) {
      s.error = e;
      VLOG_ERROR(SETTLE_TARGET, "Cannot void a transaction that never committed in the journal '{}': {}", path, e);
      return s;
    }
    r.voided = true;
    r.needs = false;
    voided = true;
  }
  if (voided) redo = redo_of(folder, log);
  if (redo.records.empty()) return s;
  // What is written must be committed first: a record that reads back whole
  // may still be only in the page cache (its session died before its sync).
  if (sync_fd(fd) != 0) {
    s.error = error_text(path, errno);
    VLOG_ERROR(SETTLE_TARGET, "Cannot sync the journal '{}' before writing what it keeps: {}", path, s.error);
    return s;
  }
  // A superseded record is marked, so that no look reads it again.
  for (const auto& r : log.records)
    if (r.superseded) (void)mark_record(fd, r.at, *here, path);
  std::set<std::string> touched;
  for (const size_t i : redo.records) {
    Record& r = log.records[i];
    std::vector<FileName> files;
    size_t used = 0;
    std::vector<Op> ops;
    std::string read_error;
    const bool loaded = load_body(fd, path, log.generation, r, &read_error);
    if (!read_error.empty()) {
      s.error = read_error;
      VLOG_ERROR(SETTLE_TARGET, "Cannot read the journal of '{}': {}", folder, s.error);
      return s;
    }
    if (!loaded || !parse_files(r.body, &files, &used) || !parse_ops(r.body, used, files, folder, &ops)) {
      // Its checksum held once, so this is not a torn write: another
      // program's bytes, or a damage the checksum missed.
      report_damage(folder, r);
      continue;
    }
    const std::vector<std::string> data = data_files_of(folder, r);
    if (auto e = apply_ops({&ops}, data); !e.empty()) {
      s.error = e;
      VLOG_ERROR(SETTLE_TARGET, "Cannot finish the write-back kept in the journal '{}': {}", path, e);
      return s;
    }
    if (!r.marked_here) (void)mark_record(fd, r.at, *here, path);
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
  return start_over(folder, fd);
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
