#include "runtime/file_journal.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include "support/log.hpp"

namespace vantrell::file_journal {
namespace {

constexpr const char* TARGET = "FILE CLOSE";
constexpr std::string_view HEAD = "VTJRNL01";
constexpr std::string_view TAIL = "VTJEND01";
// Bounds on what a journal may claim, so that a corrupt one cannot make the
// reader reserve absurd amounts of memory.
constexpr uint32_t MAX_FILES = 1u << 16;
constexpr uint32_t MAX_PATH = 1u << 16;

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put_text(std::string& out, const std::string& s) {
  put_u32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// Reads fields off a journal's bytes; any read past the end makes it fail.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool u32(uint32_t* v) {
    if (!has(4)) return false;
    *v = 0;
    for (int i = 3; i >= 0; --i) *v = (*v << 8) | static_cast<unsigned char>(bytes_[pos_ + i]);
    pos_ += 4;
    return true;
  }
  bool u64(uint64_t* v) {
    if (!has(8)) return false;
    *v = 0;
    for (int i = 7; i >= 0; --i) *v = (*v << 8) | static_cast<unsigned char>(bytes_[pos_ + i]);
    pos_ += 8;
    return true;
  }
  bool text(std::string* s, uint32_t max) {
    uint32_t n = 0;
    if (!u32(&n) || n > max || !has(n)) return false;
    s->assign(bytes_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool bytes(std::string* s, uint64_t n) {
    if (!has(n)) return false;
    s->assign(bytes_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  bool literal(std::string_view lit) {
    if (!has(lit.size()) || bytes_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }
  size_t pos() const { return pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  bool has(size_t n) const { return bytes_.size() - pos_ >= n; }
  std::string_view bytes_;
  size_t pos_ = 0;
};

uint32_t checksum(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB a call.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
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

int sync_fd(int fd) {
  int r;
  do r = ::fdatasync(fd);
  while (r < 0 && errno == EINTR);
  return r;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A journal's creation or removal is durable only once its folder is synced.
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

uint64_t new_txid() {
  uint64_t id = 0;
  if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
    id = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(::time(nullptr));
  return id;
}

// HEAD, the length of the body, the body, the checksum of all before it,
// TAIL. The file may go on past TAIL (an earlier, longer journal): the
// length says where this one ends.
std::string encode(uint64_t txid, const std::vector<std::string>& files, const std::vector<Page>& pages) {
  std::string out(HEAD);
  put_u64(out, 0);  // the body's length, set below
  put_u64(out, txid);
  put_u32(out, static_cast<uint32_t>(files.size()));
  for (const auto& f : files) put_text(out, f);
  put_u64(out, pages.size());
  for (const Page& p : pages) {
    put_text(out, p.file);
    put_u64(out, p.offset);
    put_u64(out, p.bytes.size());
    out += p.bytes;
  }
  const uint64_t body = out.size() - HEAD.size() - 8;
  for (int i = 0; i < 8; ++i) out[HEAD.size() + i] = static_cast<char>(body >> (8 * i));
  put_u32(out, checksum(out));
  out += TAIL;
  return out;
}

// Writes and syncs the journal of one data file on `fd`, and closes it;
// "" or the reason.
std::string write_journal(int fd, const std::string& data_file, uint64_t txid, const std::vector<std::string>& files,
                          const std::vector<Page>& pages) {
  const std::string bytes = encode(txid, files, pages);
  std::string failure;
  if (!write_all(fd, bytes.data(), bytes.size(), 0) || sync_fd(fd) != 0)
    failure = error_text(journal_path(data_file), errno);
  ::close(fd);
  return failure;
}

}  // namespace

std::string journal_path(const std::string& data_file) { return data_file + ".journal"; }

Journal read(const std::string& data_file) {
  Journal j;
  const std::string path = journal_path(data_file);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    j.state = errno == ENOENT ? State::Missing : State::Incomplete;
    return j;
  }
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  // A journal that has been done with begins with zeros.
  if (bytes.size() < HEAD.size() || bytes.compare(0, HEAD.size(), std::string(HEAD.size(), '\0')) == 0) {
    j.state = State::Missing;
    return j;
  }
  j.state = State::Incomplete;

  Reader outer(bytes);
  uint64_t length = 0;
  if (!outer.literal(HEAD) || !outer.u64(&length) || length > bytes.size() - outer.pos()) return j;
  const std::string_view body = std::string_view(bytes).substr(outer.pos(), length);
  Reader tail(std::string_view(bytes).substr(outer.pos() + length));
  uint32_t crc = 0;
  if (!tail.u32(&crc) || !tail.literal(TAIL)) return j;
  if (crc != checksum(std::string_view(bytes).substr(0, outer.pos() + length))) return j;

  Reader r(body);
  uint32_t nfiles = 0;
  uint64_t npages = 0;
  if (!r.u64(&j.txid) || !r.u32(&nfiles) || nfiles > MAX_FILES) return j;
  for (uint32_t i = 0; i < nfiles; ++i) {
    std::string f;
    if (!r.text(&f, MAX_PATH)) return j;
    j.files.push_back(std::move(f));
  }
  if (!r.u64(&npages)) return j;
  for (uint64_t i = 0; i < npages; ++i) {
    Page p;
    uint64_t n = 0;
    if (!r.text(&p.file, MAX_PATH) || !r.u64(&p.offset) || !r.u64(&n) || !r.bytes(&p.bytes, n)) return j;
    j.pages.push_back(std::move(p));
  }
  if (!r.at_end()) return j;
  j.state = State::Complete;
  return j;
}

bool pending(const std::string& data_file) {
  const int fd = ::open(journal_path(data_file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  char head[8] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return n > 0 && std::string_view(head, static_cast<size_t>(n)) != std::string_view("\0\0\0\0\0\0\0\0", static_cast<size_t>(n));
}

std::string apply(const std::vector<Page>& pages) {
  std::map<std::string, int> open_files;
  std::string failure;
  for (const Page& p : pages) {
    auto it = open_files.find(p.file);
    if (it == open_files.end()) {
      const int fd = ::open(p.file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) {
        failure = error_text(p.file, errno);
        break;
      }
      it = open_files.emplace(p.file, fd).first;
    }
    if (!write_all(it->second, p.bytes.data(), p.bytes.size(), p.offset)) {
      failure = error_text(p.file, errno);
      break;
    }
  }
  for (const auto& [file, fd] : open_files) {
    if (failure.empty() && sync_fd(fd) != 0) failure = error_text(file, errno);
    ::close(fd);
  }
  return failure;
}

void remove(const std::vector<std::string>& data_files) {
  // The journal file stays for the next transaction, which overwrites it in
  // place (cheaper to sync than a new file and its folder); its first bytes
  // made zero say it is done with. Not synced: should the system go down
  // before they reach the disk, the journal found afterwards is the last
  // one of its file, and writing its pages again changes nothing.
  static const char zeros[8] = {};
  for (const auto& f : data_files) {
    const std::string path = journal_path(f);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) VLOG_WARN(TARGET, "Cannot mark the journal '{}' as done: {}", path, std::strerror(errno));
      continue;
    }
    if (!write_all(fd, zeros, sizeof zeros, 0))
      VLOG_WARN(TARGET, "Cannot mark the journal '{}' as done: {}", path, std::strerror(errno));
    ::close(fd);
  }
}

Outcome commit(const std::map<std::string, std::vector<Page>>& pages_by_file) {
  Outcome out;
  std::vector<std::string> files;
  for (const auto& [file, pages] : pages_by_file)
    if (!pages.empty()) files.push_back(file);
  if (files.empty()) {
    out.committed = true;
    return out;
  }
  const uint64_t txid = new_txid();

  // 1. The journals: until all of them are complete, nothing is committed.
  // A data file in a folder where no journal may be made (the data files are
  // writable, the folder is not) is still written, without a journal: its
  // write-back is then whole only as long as the session does not die in
  // it, which is said once per file and process. The journals name only
  // the data files that have one.
  static std::set<std::string> warned;
  std::vector<std::string> journaled;
  std::vector<int> fds;
  std::set<std::string> new_in;  // folders where a journal file was made
  std::string failure;
  for (const auto& file : files) {
    const std::string path = journal_path(file);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd >= 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_size == 0) new_in.insert(folder_of(path));
      journaled.push_back(file);
      fds.push_back(fd);
      continue;
    }
    if (errno != EACCES && errno != EPERM) {
      failure = error_text(path, errno);
      break;
    }
    if (warned.insert(file).second)
      VLOG_WARN(TARGET, "No journal for '{}' ({}): its write-backs are not whole if the session dies in them.", file,
                error_text(path, errno));
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (!failure.empty()) {
      ::close(fds[i]);
      continue;
    }
    failure = write_journal(fds[i], journaled[i], txid, journaled, pages_by_file.at(journaled[i]));
  }
  if (failure.empty()) {
    // A journal file just made is durable once its folder is synced.
    for (const auto& folder : new_in)
      if (failure = sync_folder(folder); !failure.empty()) break;
  }
  if (!failure.empty()) {
    // Not committed: the files are untouched, and the journals are done
    // with.
    for (const auto& f : files) out.failures[f] = failure;
    remove(journaled);
    return out;
  }
  out.committed = true;

  // 2. The pages into the files.
  for (const auto& file : files) {
    if (auto e = apply(pages_by_file.at(file)); !e.empty()) out.failures[file] = e;
  }
  if (!out.failures.empty()) {
    // The journals stay: whoever takes one of these files next writes the
    // pages again.
    return out;
  }

  // 3. Done: the journals go.
  remove(journaled);
  return out;
}

}  // namespace vantrell::file_journal
