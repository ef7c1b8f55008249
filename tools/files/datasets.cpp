/*
 * Runs IDCAMS-style statements against a catalog of indexed data sets, and copies records between
 * flat files and those data sets through the runtime's file control. DataFolder::open reads the
 * configuration and the catalog. run_idcams then locks the catalog, reads it again, and parses the
 * text; execute sends each statement to its handler. Each handler that changes the catalog writes
 * it back at once. rebuild copies every record into a new file with a new set of alternate keys,
 * then puts the new bytes in place through the journal. REPRO forks one child per data set side
 * (in_session), and load or unload moves records in batches, ending a transaction after each
 * batch. catalog_, options_ and root_alone_ are shared by all handlers; repro changes
 * options_.layout for a while.
 */
#include "tools/files/datasets.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <libcob.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "host/root_lock.hpp"
#include "runtime/file_control/file_journal.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/file_control/fileio_adapter.h"
#include "runtime/state.hpp"
#include "support/log.hpp"

namespace vantrell::files {

namespace catalog = vantrell_config::catalog;
namespace fs = std::filesystem;
using catalog::AlternateIndex;
using catalog::Cluster;

namespace {

// Condition codes as IDCAMS gives them.
constexpr int CC_OK = 0;
constexpr int CC_WARNING = 4;   // LISTCAT of an entry that is not there
constexpr int CC_FAILED = 8;    // the entry is not there, records refused, ...
constexpr int CC_REFUSED = 12;  // the statement cannot be done as written
// Refused records said one by one; past this many, only counted.
constexpr uint64_t kRefusalsSaid = 100;

// Progress and condition codes go to standard output; complain sends errors to standard error,
// with the tool's prefix.
void say(const std::string& text) { std::fprintf(stdout, "%s\n", text.c_str()); }
void complain(const std::string& text) { std::fprintf(stderr, "vantrell-files: %s\n", text.c_str()); }

// Reads errno when it is called, so it must be called before anything else can change errno:
// read_whole builds its message before close for this reason.
std::string os_error(const std::string& what, const std::string& path) {
  return fmt::format("{} '{}': {}", what, path, std::strerror(errno));
}

// The path that the runtime's locks and journal use for a data file.
std::string identity(const std::string& path) {
  // Two spellings of one file, relative or through symlinks, become one path here, so they share
  // locks and journal entries. When the conversion reports an error, the path is kept as given.
  std::error_code ec;
  const auto p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : p.string();
}

// Index 0 is the data file itself, and index i is the key file of the i-th alternate key. For
// example, "CUST.dat" with i = 2 gives "CUST.dat.2". The loops below run i from 0 to the number of
// alternates for this reason.
std::string key_file(const std::string& data, size_t i) { return i == 0 ? data : data + "." + std::to_string(i); }

uint64_t min_record(const Cluster& c) {
  // average >= maximum means fixed-length records of maximum bytes. Otherwise the shortest record
  // must reach the end of the primary key, capped at maximum. For example, key offset 0 length 8,
  // average 60, maximum 80 gives 8; average 80, maximum 80 gives 80.
  return c.average >= c.maximum ? c.maximum : std::min<uint64_t>(c.maximum, uint64_t{c.key.offset} + c.key.length);
}

// A libcob indexed file over `path` with the cluster's keys, built outside
// the runtime's table (for making and rebuilding data files only).
struct Raw {
  cob_file* file = nullptr;
  cob_field* status = nullptr;
  // The two file status bytes as text: "00" is success, "10" is end of file, and a first byte
  // other than '0' is a failure.
  std::string st() const { return std::string(reinterpret_cast<const char*>(status->data), 2); }
};

// libcob keeps every file it has opened in a list of its own, which it
// walks at the process's end: a file record is never freed, and kept
// reachable here until then.
std::vector<Raw>& kept_files() {
  static auto* files = new std::vector<Raw>;  // never destroyed: reachable to the end
  return *files;
}

// Alternate key offsets and lengths are passed in the order of `alts`, so alternate i of that
// vector is key file i. The record field is sized to the cluster's maximum, and the minimum size
// comes from min_record.
Raw prepare(const std::string& path, const Cluster& c, const std::vector<AlternateIndex>& alts) {
  std::vector<unsigned> offsets;
  std::vector<int> lengths;
  for (const auto& a : alts) {
    offsets.push_back(a.key.offset);
    lengths.push_back(static_cast<int>(a.key.length));
  }
  Raw r;
  r.status = create_fstatus();
  cob_field* record = gen_new_alnum_field(static_cast<int>(c.maximum));
  r.file = cob_file_prepare(path.c_str(), 3, 2, 0, record, r.status, 0, static_cast<int>(min_record(c)),
                            static_cast<int>(c.maximum), c.key.offset, static_cast<int>(c.key.length),
                            static_cast<int>(alts.size()), offsets.data(), lengths.data());
  // Pushed before returning, so the cob_file stays reachable even if the caller drops its copy.
  kept_files().push_back(r);
  return r;
}

Result<std::string> read_whole(const std::string& path) {
  std::string out;
  // The loop below retries reads that a signal interrupts (EINTR) and stops at end of file (n ==
  // 0). The message is built before close so that errno is still the read's error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(os_error("Cannot read", path));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string e = os_error("Cannot read", path);
      ::close(fd);
      return Err(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The catalog is changed by one run of statements at a time: a flock on a
// side file next to it, held for the whole run.
class CatalogLock {
 public:
  // If opening or locking fails, fd_ stays -1, which held() reports. LOCK_EX blocks until another
  // run's lock is released. The lock ends when the descriptor is closed in the destructor.
  explicit CatalogLock(const std::string& catalog_file) {
    fd_ = ::open((catalog_file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CatalogLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Records of a flat file, one at a time, numbered from 1. Read through a
// buffer of its own and scanned with memchr: a byte-at-a-time read would
// cost as much as the writes.
class FlatReader {
 public:
  // The 1 MiB buffer is refilled by fill(). pos_ and len_ mark the unread part of it.
  FlatReader(std::FILE* f, Layout layout, size_t size) : f_(f), layout_(layout), size_(size), buf_(1 << 20) {}
  // Record is a whole record of the set size. TooLong is a line past that size. Short is a
  // fixed-layout piece cut off by end of file. Error is a failed read.
  enum class Got { Record, End, TooLong, Short, Error };

  // Reads every record at once and hands them out in the order of `key`
  // (records of one key in file order), keeping those after the first
  // `skip` and, with `count`, up to `count` of them. Records in key order
  // change far fewer pages of the file per transaction than records in any
  // order, each of which may change a page of its own. False, and the
  // reader as it was, when the records would take more than `limit` bytes
  // of memory (or the file cannot be read again from its start).
  bool sort_by(const catalog::Key& key, uint64_t skip, std::optional<uint64_t> count, size_t limit) {
    std::vector<Entry> entries;
    std::string all;
    std::string rec;
    for (;;) {
      const Got got = next(rec);
      if (got == Got::End) break;
      // On a read error or too much data, the attempt is dropped and the reader goes back to the
      // file's start with numbering at 0. The caller then reads unsorted.
      if (got == Got::Error || all.size() + rec.size() > limit) return rewind();
      // number_ counts every record, refused ones too, so skip and count apply to positions in the
      // file. For example, skip 2 and count 3 keep records 3, 4 and 5.
      if (number_ <= skip || (count && number_ > skip + *count)) continue;
      // Only an offset into `all` is kept, so all records share one string instead of one
      // allocation each.
      entries.push_back({all.size(), rec.size(), number_, got});
      all += rec;
    }
    const auto key_of = [&](const Entry& e) {
      // Refused records have no usable key and get an empty one; they are ordered by the rule in
      // the comparator below, not by key.
      return e.got != Got::Record ? std::string_view() : std::string_view(all).substr(e.at + key.offset, key.length);
    };
    // A stable sort keeps file order among equal keys. For example, keys B, A, A' in file order
    // come out as A, A', B.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      if ((a.got == Got::Record) != (b.got == Got::Record)) return a.got != Got::Record;  // refusals first
      return key_of(a) < key_of(b);
    });
    // From here on, next() serves records from memory and never touches the file again.
    sorted_.emplace(Sorted{std::move(entries), std::move(all), 0});
    return true;
  }

  Got next(std::string& rec) {
    // The sorted path hands back each entry's stored record number along with its bytes, so
    // messages name the record's place in the file, not in the sorted order.
    if (sorted_) {
      if (sorted_->cursor == sorted_->entries.size()) return Got::End;
      const Entry& e = sorted_->entries[sorted_->cursor++];
      rec.assign(sorted_->bytes, e.at, e.len);
      number_ = e.number;
      return e.got;
    }
    rec.clear();
    if (layout_ == Layout::Fixed) {
      // Pieces are joined across buffer refills until size_ bytes are in hand. For example, with
      // size 80 and a 200-byte file, reads give Record, Record, Short (40 bytes), then End.
      while (rec.size() < size_) {
        if (pos_ == len_ && !fill()) break;
        const size_t n = std::min(size_ - rec.size(), len_ - pos_);
        rec.append(buf_.data() + pos_, n);
        pos_ += n;
      }
      if (error_) return Got::Error;
      if (rec.empty()) return Got::End;
      ++number_;
      return rec.size() < size_ ? Got::Short : Got::Record;
    }
    // With nothing left at all, it is End. Otherwise a record begins, even if it is a last line
    // with no line feed.
    if (pos_ == len_ && !fill()) return error_ ? Got::Error : Got::End;
    ++number_;
    bool too_long = false, ended = false;
    while (!ended) {
      if (pos_ == len_ && !fill()) break;
      const char* start = buf_.data() + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const size_t n = nl ? static_cast<size_t>(nl - start) : len_ - pos_;
      // One byte past the record size is enough to tell a line too long
      // (it may yet be the CR of a CR LF end).
      const size_t room = size_ + 1 > rec.size() ? size_ + 1 - rec.size() : 0;
      rec.append(start, std::min(n, room));
      if (n > room) too_long = true;
      // Steps past the line feed as well, so the next record starts after it.
      pos_ += n + (nl ? 1 : 0);
      ended = nl != nullptr;
    }
    if (error_) return Got::Error;
    // A CR is dropped only before a line feed. A last line with no line feed keeps its CR, and may
    // then be one byte too long.
    if (!rec.empty() && rec.back() == '\r' && ended && !too_long) rec.pop_back();
    if (too_long || rec.size() > size_) return Got::TooLong;
    // Short lines are padded with spaces to the record size. For example, "ABC" with size 5
    // becomes "ABC  ".
    rec.resize(size_, ' ');
    return Got::Record;
  }
  uint64_t number() const { return number_; }

 private:
  struct Entry {
    size_t at, len;
    uint64_t number;
    Got got;
  };
  struct Sorted {
    std::vector<Entry> entries;
    std::string bytes;
    size_t cursor;
  };
  // Back to the start of the file, to be read as it comes.
  bool rewind() {
    // Drops whatever the buffer held. If seeking fails, error_ stays set, so the next read reports
    // Error.
    pos_ = len_ = 0;
    number_ = 0;
    error_ = false;
    std::clearerr(f_);
    if (std::fseek(f_, 0, SEEK_SET) != 0) error_ = true;
    return false;
  }
  bool fill() {
    pos_ = 0;
    // A zero-length read is end of file unless ferror says the stream failed. fill() returns false
    // in both cases.
    len_ = std::fread(buf_.data(), 1, buf_.size(), f_);
    if (len_ == 0 && std::ferror(f_)) error_ = true;
    return len_ > 0;
  }
  std::FILE* f_;
  Layout layout_;
  size_t size_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool error_ = false;
  uint64_t number_ = 0;
  std::optional<Sorted> sorted_;
};

std::string shown_key(const std::string& record, const catalog::Key& k) {
  // Empty when the key starts past the record; substr cuts a key that runs past the end.
  if (k.offset >= record.size()) return "";
  return fileio::lossy_text(std::string_view(record).substr(k.offset, k.length));
}

// The runtime's log records at warning and above go to standard error.
void log_to_stderr() {
  // Lines look like "vantrell-files: LEVEL target: message". Only Warn and above pass, because of
  // the maximum level set just after.
  log::set_sink([](log::Level level, std::string_view target, std::string_view message) {
    std::fprintf(stderr, "vantrell-files: %.*s %.*s: %.*s\n", static_cast<int>(log::level_name(level).size()),
                 log::level_name(level).data(), static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
  });
  log::set_max_level(log::Level::Warn);
}

}  // namespace

void enter_cobol() {
  // The flag is copied into children that in_session forks, so a child whose parent has already
  // entered does nothing here.
  static bool entered = false;
  if (entered) return;
  entered = true;
  if (!cob_is_initialized()) cob_init(0, nullptr);
  // Static, because libcob is given the address of this pointer.
  static cob_module* module = nullptr;
  cob_global* global = nullptr;
  cob_module_global_enter(&module, &global, 0, 0, nullptr);
}

Result<DataFolder> DataFolder::open(const vantrell_config::Config& config, Options options) {
  // Without data_path or handler there is no folder to work in. The handler decides the ".dat"
  // extension through bdb_.
  if (!config.files || !config.files->data_path || !config.files->handler)
    return Err("the configuration has no data folder: [files] with data_path and handler");
  DataFolder d;
  d.config_ = config;
  d.options_ = std::move(options);
  d.data_path_ = *config.files->data_path;
  d.bdb_ = *config.files->handler == vantrell_config::FileHandlerType::Bdb;
  // The catalog is read here once; run_idcams reads it again under its lock before changing it.
  d.catalog_file_ = catalog::file_of(d.data_path_);
  auto c = catalog::read(d.catalog_file_);
  if (!c.ok()) return Err(c.error());
  d.catalog_ = std::move(c.value());
  log_to_stderr();
  return d;
}

std::string DataFolder::data_file(const std::string& cluster) const {
  // data_path_ is joined with no separator, so it must end in '/'. For example, "/d/" and CUST
  // with Bdb give "/d/CUST.dat".
  return data_path_ + cluster + (bdb_ ? ".dat" : "");
}

// ---- IDCAMS -------------------------------------------------------------------

int DataFolder::run_idcams(const std::string& text, const std::string& source) {
  // Held until this function returns, so statements of two runs never interleave on the catalog.
  CatalogLock lock(catalog_file_);
  if (!lock.held()) {
    complain(os_error("Cannot lock the catalog", catalog_file_ + ".lock"));
    return CC_REFUSED;
  }
  // Another run may have changed it before the lock was had.
  auto fresh = catalog::read(catalog_file_);
  if (!fresh.ok()) {
    complain(fresh.error().message());
    return CC_REFUSED;
  }
  catalog_ = std::move(fresh.value());
  enter_cobol();

  // Parse errors are kept apart from statements and are told in line order between them.
  const Parsed parsed = parse(text);
  int maxcc = 0;
  size_t e = 0;
  auto report_errors_before = [&](int line) {
    for (; e < parsed.errors.size() && parsed.errors[e].line < line; ++e) {
      complain(fmt::format("{} line {}: {}", source, parsed.errors[e].line, parsed.errors[e].message));
      say(fmt::format("{} line {}: condition code {}", source, parsed.errors[e].line, CC_REFUSED));
      maxcc = std::max(maxcc, CC_REFUSED);
    }
  };
  for (const Statement& s : parsed.statements) {
    report_errors_before(s.line);
    const std::string what = describe(s);
    auto command = interpret(s);
    // Stays REFUSED when the statement cannot be interpreted.
    int cc = CC_REFUSED;
    if (!command.ok()) {
      complain(fmt::format("{} line {}: {}: {}", source, s.line, what, command.error().message()));
    } else if (const auto* set = std::get_if<SetCode>(&command.value())) {
      // SET changes the codes; it has none of its own.
      if (set->max) maxcc = set->value;
      say(fmt::format("{} line {}: SET {} = {}", source, s.line, set->max ? "MAXCC" : "LASTCC", set->value));
      continue;
    } else {
      cc = execute(*command, fmt::format("{} line {}: {}", source, s.line, what));
    }
    say(fmt::format("{} line {}: {}: condition code {}", source, s.line, what, cc));
    maxcc = std::max(maxcc, cc);
  }
  // The largest int flushes every parse error after the last statement.
  report_errors_before(INT32_MAX);
  say(fmt::format("{}: highest condition code {}", source, maxcc));
  return maxcc;
}

// Definitions that fail are REFUSED (12). BLDINDEX, DELETE and REPRO failures are FAILED (8).
// DELETE and REPRO give their own code when they succeed, and LISTCAT always gives its own.
int DataFolder::execute(const Command& command, const std::string& what) {
  auto fail = [&](const Error& e, int cc) {
    complain(what + ": " + e.message());
    return cc;
  };
  if (const auto* c = std::get_if<DefineCluster>(&command)) {
    auto r = define_cluster(c->cluster);
    return r.ok() ? CC_OK : fail(r.error(), CC_REFUSED);
  }
  if (const auto* a = std::get_if<DefineAlternateIndex>(&command)) {
    auto r = define_alternate(a->aix);
    return r.ok() ? CC_OK : fail(r.error(), CC_REFUSED);
  }
  if (const auto* p = std::get_if<DefinePath>(&command)) {
    auto r = define_path(p->path);
    return r.ok() ? CC_OK : fail(r.error(), CC_REFUSED);
  }
  if (const auto* b = std::get_if<BuildIndex>(&command)) {
    auto r = build_index(*b);
    return r.ok() ? CC_OK : fail(r.error(), CC_FAILED);
  }
  if (const auto* d = std::get_if<Delete>(&command)) {
    auto r = remove(*d);
    return r.ok() ? *r : fail(r.error(), CC_FAILED);
  }
  if (const auto* r = std::get_if<Repro>(&command)) {
    auto done = repro(*r);
    return done.ok() ? *done : fail(done.error(), CC_FAILED);
  }
  if (const auto* l = std::get_if<Listcat>(&command)) return listcat(*l);
  return CC_REFUSED;
}

Result<void> DataFolder::define_cluster(const Cluster& c) {
  // A name already used by any kind of catalog entry is refused, so a cluster, an index and a path
  // never share a name.
  if (catalog_.has(c.name)) return Err(fmt::format("'{}' is already in the catalog", c.name));
  const std::string path = data_file(c.name);
  struct stat st {};
  // A file with the data set's name but no catalog entry is left alone and the define is refused.
  if (::stat(path.c_str(), &st) == 0)
    return Err(fmt::format("data set '{}': its data file '{}' exists already and is not in the catalog", c.name, path));
  // Made under another name and renamed into place, so nobody ever opens
  // half a file; no session can hold a file that is not there yet, and the
  // runtime's guard on its name keeps them out meanwhile.
  const std::string lock = identity(path);
  // Holding the name exclusively keeps sessions from opening it while the file is being made.
  if (file_locks::acquire(lock, file_locks::Mode::Exclusive) == file_locks::Taken::Failed)
    return Err(fmt::format("data set '{}': cannot have its name '{}' to myself", c.name, path));
  const std::string tmp = path + ".new";
  // No alternates, so the new file has only its data file.
  Raw raw = prepare(tmp, c, {});
  cob_open(raw.file, COB_OPEN_OUTPUT, 0, raw.status);
  const std::string opened = raw.st();
  // The file is closed only if it opened. The check after covers both the open and the close
  // statuses, and the message shows the last status.
  if (opened == "00") cob_close(raw.file, raw.status, COB_CLOSE_NORMAL, 0);
  Result<void> done;
  if (opened != "00" || raw.st() != "00") {
    done = Err(fmt::format("data set '{}': cannot create '{}' (file status {})", c.name, tmp, raw.st()));
  } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
    done = Err(fmt::format("data set '{}': {}", c.name, os_error("cannot rename the new data file to", path)));
  }
  // Released before the catalog write. The temporary file is unlinked in every case; after a
  // successful rename it no longer exists, and the unlink has nothing to do.
  file_locks::release_all();
  ::unlink(tmp.c_str());
  if (!done.ok()) return done;
  // The catalog gains the cluster only once its data file is in place under its final name.
  catalog_.clusters.push_back(c);
  auto w = catalog::write(catalog_file_, catalog_);
  if (!w.ok()) return Err(fmt::format("data set '{}': {}", c.name, w.error().message()));
  return {};
}

Result<void> DataFolder::define_alternate(const AlternateIndex& a) {
  if (catalog_.has(a.name)) return Err(fmt::format("'{}' is already in the catalog", a.name));
  const Cluster* base = catalog_.cluster(a.relate);
  if (base == nullptr)
    return Err(fmt::format("alternate index '{}': RELATE names '{}', which is not a cluster of the catalog", a.name,
                           a.relate));
  // Widened to 64 bits before adding. For example, KEYS(10 75) over records of at most 80 bytes
  // ends at 85 and is refused.
  if (uint64_t{a.key.offset} + a.key.length > base->maximum)
    return Err(fmt::format("alternate index '{}': KEYS({} {}) does not lie inside the records of '{}' (at most {} "
                           "bytes)",
                           a.name, a.key.length, a.key.offset, base->name, base->maximum));
  std::vector<AlternateIndex> before;
  for (const auto* x : catalog_.alternates_of(base->name)) before.push_back(*x);
  // The new index goes last, so its key file is number before.size() + 1, and the existing key
  // files keep their numbers.
  std::vector<AlternateIndex> after = before;
  after.push_back(a);
  // Its key file is made at once from the records the cluster holds (a
  // BLDINDEX afterwards finds it built): the runtime keeps every key of a
  // data file in step at every change.
  if (auto r = rebuild(*base, before, after); !r.ok()) return r;
  // Added to the catalog only after its key file is built, so a failed build leaves the catalog as
  // it was.
  catalog_.alternates.push_back(a);
  auto w = catalog::write(catalog_file_, catalog_);
  if (!w.ok()) return Err(fmt::format("alternate index '{}': {}", a.name, w.error().message()));
  return {};
}

Result<void> DataFolder::define_path(const catalog::Path& p) {
  if (catalog_.has(p.name)) return Err(fmt::format("'{}' is already in the catalog", p.name));
  // A path may stand over an alternate index or over a cluster directly; no file is touched.
  if (catalog_.alternate(p.entry) == nullptr && catalog_.cluster(p.entry) == nullptr)
    return Err(fmt::format("path '{}': PATHENTRY names '{}', which is neither an alternate index nor a cluster of "
                           "the catalog",
                           p.name, p.entry));
  catalog_.paths.push_back(p);
  auto w = catalog::write(catalog_file_, catalog_);
  if (!w.ok()) return Err(fmt::format("path '{}': {}", p.name, w.error().message()));
  return {};
}

Result<void> DataFolder::build_index(const BuildIndex& b) {
  // A DD name is turned into a catalog name through the --dd options; a plain name is used as is.
  auto name_of = [&](const Place& p) -> Result<std::string> {
    if (!p.is_dd) return p.name;
    auto it = options_.dds.find(p.name);
    if (it == options_.dds.end()) return Err(fmt::format("DD '{}' is not given (--dd {}=NAME)", p.name, p.name));
    return it->second;
  };
  auto in = name_of(b.in);
  if (!in.ok()) return Err(in.error());
  auto out = name_of(b.out);
  if (!out.ok()) return Err(out.error());
  std::string aix = *out;
  // A path is followed one step, to its PATHENTRY, on both sides.
  if (const catalog::Path* p = catalog_.path(aix)) aix = p->entry;
  const AlternateIndex* a = catalog_.alternate(aix);
  if (a == nullptr) return Err(fmt::format("'{}' is not an alternate index of the catalog", *out));
  std::string base = *in;
  if (const catalog::Path* p = catalog_.path(base)) base = p->entry;
  if (a->relate != base)
    return Err(fmt::format("alternate index '{}' relates to '{}', not to '{}'", a->name, a->relate, *in));
  const Cluster* c = catalog_.cluster(base);
  if (c == nullptr) return Err(fmt::format("'{}' is not a cluster of the catalog", *in));
  std::vector<AlternateIndex> alts;
  for (const auto* x : catalog_.alternates_of(base)) alts.push_back(*x);
  // Before and after are the same list, so every key file is rebuilt from the records; the key
  // numbering does not change.
  return rebuild(*c, alts, alts);
}

// Names are handled in order. A name not found raises the code to FAILED and the loop goes on. A
// hard error returns at once, and names handled earlier stay deleted, since the catalog is written
// after each one.
Result<int> DataFolder::remove(const Delete& d) {
  int cc = CC_OK;
  for (const std::string& name : d.names) {
    const Cluster* c = catalog_.cluster(name);
    const AlternateIndex* a = catalog_.alternate(name);
    const catalog::Path* p = catalog_.path(name);
    // With a kind given, the name must be an entry of that kind; with Any, any kind will do.
    const bool kind_ok = d.kind == Delete::Kind::Any || (d.kind == Delete::Kind::Cluster && c != nullptr) ||
                         (d.kind == Delete::Kind::AlternateIndex && a != nullptr) ||
                         (d.kind == Delete::Kind::Path && p != nullptr);
    if ((c == nullptr && a == nullptr && p == nullptr) || !kind_ok) {
      complain(fmt::format("DELETE {}: entry not found{}", name,
                           d.kind == Delete::Kind::Any ? "" : " (of the type given)"));
      cc = std::max(cc, CC_FAILED);
      continue;
    }
    // Only one branch runs for each name: a path match is taken before an alternate index, and an
    // alternate index before a cluster.
    if (p != nullptr) {
      std::erase_if(catalog_.paths, [&](const catalog::Path& x) { return x.name == name; });
    } else if (a != nullptr) {
      // Copied, because erasing from catalog_.alternates below would leave `a` pointing at moved
      // entries.
      const AlternateIndex gone = *a;
      const Cluster* base = catalog_.cluster(gone.relate);
      // With no base cluster, only the catalog entries go and no file is rebuilt.
      if (base != nullptr) {
        std::vector<AlternateIndex> before, after;
        for (const auto* x : catalog_.alternates_of(base->name)) {
          before.push_back(*x);
          if (x->name != name) after.push_back(*x);
        }
        // Rebuilding without the removed index renumbers the key files after it. The last key file
        // is truncated in the journal and unlinked after the commit.
        if (auto r = rebuild(*base, before, after); !r.ok()) return Err(r.error());
      }
      std::erase_if(catalog_.alternates, [&](const AlternateIndex& x) { return x.name == name; });
      // Paths over the removed index go with it.
      std::erase_if(catalog_.paths, [&](const catalog::Path& x) { return x.entry == name; });
    } else {
      // A cluster goes with its alternate indexes and the paths over them.
      if (auto alone = have_root_alone(fmt::format("data set '{}'", name)); !alone.ok()) return Err(alone.error());
      const std::string path = data_file(name);
      const std::string lock = identity(path);
      if (file_locks::acquire(lock, file_locks::Mode::Exclusive) == file_locks::Taken::Failed)
        return Err(fmt::format("data set '{}': its data file '{}' is held by a session", name, path));
      size_t keys = catalog_.alternates_of(name).size();
      // Key files go from the highest number down; their unlink results are not checked.
      for (size_t i = keys; i > 0; --i) ::unlink(key_file(path, i).c_str());
      // A data file that is already missing counts as removed.
      const bool removed = ::unlink(path.c_str()) == 0 || errno == ENOENT;
      const std::string why = removed ? "" : os_error("cannot remove", path);
      file_locks::release_all();
      if (!removed) return Err(fmt::format("data set '{}': {}", name, why));
      // Collected before the alternates are erased, since alternates_of reads that list.
      std::set<std::string> aixs;
      for (const auto* x : catalog_.alternates_of(name)) aixs.insert(x->name);
      std::erase_if(catalog_.paths, [&](const catalog::Path& x) { return x.entry == name || aixs.count(x.entry); });
      std::erase_if(catalog_.alternates, [&](const AlternateIndex& x) { return x.relate == name; });
      std::erase_if(catalog_.clusters, [&](const Cluster& x) { return x.name == name; });
    }
    auto w = catalog::write(catalog_file_, catalog_);
    if (!w.ok()) return Err(fmt::format("'{}': {}", name, w.error().message()));
    // Said after each name's catalog write, so the output names only entries that are gone from
    // the written catalog.
    say(fmt::format("DELETE {}: deleted", name));
  }
  return cc;
}

Result<void> DataFolder::have_root_alone(const std::string& what) {
  // Once the root is had, later calls in this run do not ask for it again.
  if (root_alone_) return {};
  const host::RootLock lock = host::lock_root(options_.root, true);
  switch (lock.hold) {
    case host::RootHold::Had:
      root_alone_ = true;
      return {};
    case host::RootHold::ServedByHost:
      return Err(fmt::format("{}: a host serves the root '{}' (or a session of one still runs), and its sessions "
                             "would go on with the keys they opened the data set with: stop the host first",
                             what, options_.root));
    case host::RootHold::Settling:
      return Err(fmt::format("{}: vantrell-host --settle (or another run of this tool) holds the root '{}'", what,
                             options_.root));
    case host::RootHold::Failed:
      break;
  }
  return Err(fmt::format("{}: {}", what, lock.error));
}

Result<void> DataFolder::rebuild(const Cluster& c, const std::vector<AlternateIndex>& before,
                                 const std::vector<AlternateIndex>& after) {
  if (auto alone = have_root_alone(fmt::format("data set '{}'", c.name)); !alone.ok()) return alone;
  const std::string path = data_file(c.name);
  const std::string lock = identity(path);
  struct stat st {};
  // The data file must already exist; rebuild never creates a data set.
  if (::stat(path.c_str(), &st) != 0)
    return Err(fmt::format("data set '{}': {}", c.name, os_error("no data file", path)));
  if (file_locks::acquire(lock, file_locks::Mode::Exclusive) == file_locks::Taken::Failed)
    return Err(fmt::format("data set '{}': its data file '{}' is held by a session", c.name, path));
  // Releases the exclusive lock on every return path below.
  struct Release {
    ~Release() { file_locks::release_all(); }
  } release;

  // Every record into a new file with the new keys, beside the old one.
  const std::string tmp = path + ".new";
  // Opened with the old keys, so libcob's view matches the key files on disk.
  Raw old_file = prepare(path, c, before);
  cob_open(old_file.file, COB_OPEN_INPUT, 0, old_file.status);
  if (old_file.st() != "00")
    return Err(fmt::format("data set '{}': cannot read '{}' (file status {})", c.name, path, old_file.st()));
  Raw new_file = prepare(tmp, c, after);
  cob_open(new_file.file, COB_OPEN_OUTPUT, 0, new_file.status);
  if (new_file.st() != "00") {
    cob_close(old_file.file, old_file.status, COB_CLOSE_NORMAL, 0);
    return Err(fmt::format("data set '{}': cannot create '{}' (file status {})", c.name, tmp, new_file.st()));
  }
  // For each UNIQUEKEY alternate, a set of every key seen so far, held in memory for the whole
  // copy.
  std::vector<std::set<std::string>> unique(after.size());
  std::string failure;
  uint64_t records = 0;
  for (;;) {
    // Reset before each read, so that a record can fill the whole maximum even after a shorter
    // one.
    old_file.file->record->size = c.maximum;
    libcob_read_browse(old_file.file, old_file.status, COB_READ_NEXT);
    // "10" is end of file. Any status starting with '0' is a success, and any other status stops
    // the copy.
    if (old_file.st() == "10") break;
    if (old_file.st()[0] != '0') {
      failure = fmt::format("reading '{}' gave file status {}", path, old_file.st());
      break;
    }
    ++records;
    const std::string rec(reinterpret_cast<const char*>(old_file.file->record->data), old_file.file->record->size);
    for (size_t i = 0; i < after.size(); ++i) {
      if (!after[i].unique) continue;
      const std::string k = rec.substr(after[i].key.offset, after[i].key.length);
      // A repeated key in a UNIQUEKEY index stops the rebuild before that record is written, and
      // nothing reaches the real files.
      if (!unique[i].insert(k).second) {
        failure = fmt::format("alternate index '{}' has UNIQUEKEY, and two records have the key '{}'", after[i].name,
                              fileio::lossy_text(k));
        break;
      }
    }
    if (!failure.empty()) break;
    std::memcpy(new_file.file->record->data, rec.data(), rec.size());
    new_file.file->record->size = rec.size();
    libcob_write(new_file.file, new_file.file->record, new_file.status);
    if (new_file.st()[0] != '0') {
      failure = fmt::format("writing '{}' gave file status {}", tmp, new_file.st());
      break;
    }
  }
  cob_close(old_file.file, old_file.status, COB_CLOSE_NORMAL, 0);
  cob_close(new_file.file, new_file.status, COB_CLOSE_NORMAL, 0);
  // Removes the temporary data file and its key files, from tmp to tmp.N.
  auto cleanup = [&] {
    for (size_t i = 0; i <= after.size(); ++i) ::unlink(key_file(tmp, i).c_str());
  };
  if (!failure.empty()) {
    cleanup();
    return Err(fmt::format("data set '{}': {}", c.name, failure));
  }

  // The new bytes go into the data file and its key files through the
  // journal, whole or not at all: the files keep their identity (their
  // locks), and a crash leaves either the old files or the new ones.
  file_journal::Changes changes;
  // Keyed by the identity path, and every target is named from it, so the journal and the locks
  // agree on which files these are.
  auto& ops = changes[lock];
  for (size_t i = 0; i <= after.size(); ++i) {
    const std::string target = key_file(lock, i);
    // Created first if missing, for example the key file of a newly added index, so the journal
    // can truncate and write it.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, file_journal::mode_for(lock));
    if (fd < 0) {
      cleanup();
      return Err(fmt::format("data set '{}': {}", c.name, os_error("cannot create", target)));
    }
    ::close(fd);
    auto bytes = read_whole(key_file(tmp, i));
    if (!bytes.ok()) {
      cleanup();
      return Err(bytes.error());
    }
    // Each file is truncated and then written from offset 0; an empty temporary file only
    // truncates.
    ops.push_back({file_journal::Op::Kind::Truncate, target, 0, {}});
    if (!bytes->empty()) ops.push_back({file_journal::Op::Kind::Write, target, 0, std::move(bytes.value())});
  }
  // Key files past the new count are emptied in the same commit. For example, going from 3
  // alternates to 2 empties ".3", which is then unlinked after the commit.
  for (size_t i = after.size() + 1; i <= before.size(); ++i)
    ops.push_back({file_journal::Op::Kind::Truncate, key_file(lock, i), 0, {}});
  // The bytes are already in memory, so the temporary files can go before the commit.
  cleanup();
  file_locks::note_change(lock);
  const file_journal::Outcome outcome = file_journal::commit(std::move(changes));
  if (!outcome.committed) {
    std::string why;
    // Each file's reason is appended in turn, with no separator.
    for (const auto& [f, reason] : outcome.failures) why += reason;
    return Err(fmt::format("data set '{}': the new index could not be written: {}", c.name, why));
  }
  for (size_t i = after.size() + 1; i <= before.size(); ++i) ::unlink(key_file(lock, i).c_str());
  say(fmt::format("{}: {} record(s) indexed by {} alternate key(s)", c.name, records, after.size()));
  return {};
}

Result<std::string> DataFolder::flat_of(const Place& p) const {
  auto it = options_.dds.find(p.name);
  if (it == options_.dds.end())
    return Err(fmt::format("DD '{}' names no flat file: give it with --dd {}=FILE", p.name, p.name));
  return it->second;
}

Result<int> DataFolder::repro(const Repro& r) {
  // At least one side must be a data set in the catalog; the other side may be a flat file given
  // by DD.
  if (r.in.is_dd && r.out.is_dd) return Err("both sides are flat files: REPRO copies into or out of a data set");
  for (const Place* p : {&r.in, &r.out})
    if (!p->is_dd && !catalog_.has(p->name))
      return Err(fmt::format("data set '{}' is not in the catalog", p->name));
  if (r.in.is_dd) {
    auto flat = flat_of(r.in);
    if (!flat.ok()) return Err(flat.error());
    const int st = in_session(r.out.name, [&] {
      const LoadCount n = load(r.out.name, *flat, r.skip, r.count, r.replace);
      // The child's exit status is the condition code: a stopped load is REFUSED, any refused
      // record makes it FAILED, and otherwise it is OK.
      return n.failed ? CC_REFUSED : n.refused > 0 ? CC_FAILED : CC_OK;
    });
    return st;
  }
  if (r.out.is_dd) {
    auto flat = flat_of(r.out);
    if (!flat.ok()) return Err(flat.error());
    return in_session(r.in.name, [&] { return unload(r.in.name, *flat, r.skip, r.count).ok() ? CC_OK : CC_REFUSED; });
  }
  // Data set to data set: the records pass through a fixed-length flat
  // file, so that each side is had in transactions of its own.
  char tmpl[] = "/tmp/vantrell-repro-XXXXXX";
  // mkstemp replaces the X's with a unique name and creates the file; it is only needed by name,
  // so the descriptor is closed.
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) return Err(os_error("Cannot create a work file", tmpl));
  ::close(fd);
  const std::string work = tmpl;
  const Layout layout = options_.layout;
  // A fixed-length work file carries records of any bytes, line feeds included. Both forked
  // children see this layout, and it is restored after.
  options_.layout = Layout::Fixed;
  int st = in_session(r.in.name, [&] { return unload(r.in.name, work, r.skip, r.count).ok() ? CC_OK : CC_REFUSED; });
  // The load runs only if the unload succeeded. Skip and count are applied on the unload side
  // alone.
  if (st == CC_OK) {
    const std::string out = r.out.name;
    st = in_session(out, [&] {
      const LoadCount n = load(out, work, 0, std::nullopt, r.replace);
      return n.failed ? CC_REFUSED : n.refused > 0 ? CC_FAILED : CC_OK;
    });
  }
  options_.layout = layout;
  ::unlink(work.c_str());
  return st;
}

int DataFolder::listcat(const Listcat& l) {
  // Named entries are matched exactly. Otherwise LEVEL matches the name itself and names below it:
  // "A.B" matches "A.B" and "A.B.C" but not "A.BC". With neither, every entry is listed.
  auto listed = [&](const std::string& name) {
    if (!l.entries.empty()) return std::find(l.entries.begin(), l.entries.end(), name) != l.entries.end();
    if (!l.level.empty()) return name == l.level || name.rfind(l.level + ".", 0) == 0;
    return true;
  };
  int cc = CC_OK;
  // A named entry that is missing gives WARNING (4), and the listing still goes on.
  for (const std::string& name : l.entries) {
    if (catalog_.has(name)) continue;
    complain(fmt::format("LISTCAT: entry {} not found", name));
    cc = CC_WARNING;
  }
  for (const auto& c : catalog_.clusters) {
    if (!listed(c.name)) continue;
    say(fmt::format("CLUSTER ------- {}", c.name));
    if (l.all) {
      // Printed as KEYS(length offset) and RECORDSIZE(average maximum).
      say(fmt::format("     KEYS({} {}) RECORDSIZE({} {}) INDEXED", c.key.length, c.key.offset, c.average,
                      c.maximum));
      say(fmt::format("     DATA FILE {}", data_file(c.name)));
    }
  }
  for (const auto& a : catalog_.alternates) {
    if (!listed(a.name)) continue;
    say(fmt::format("AIX ----------- {}", a.name));
    if (l.all)
      say(fmt::format("     RELATE({}) KEYS({} {}) {} {}", a.relate, a.key.length, a.key.offset,
                      a.unique ? "UNIQUEKEY" : "NONUNIQUEKEY", a.upgrade ? "UPGRADE" : "NOUPGRADE"));
  }
  for (const auto& p : catalog_.paths) {
    if (!listed(p.name)) continue;
    say(fmt::format("PATH ---------- {}", p.name));
    if (l.all) say(fmt::format("     PATHENTRY({})", p.entry));
  }
  return cc;
}

// ---- Records in and out, through the runtime's file control -------------------

int DataFolder::in_session(const std::string& dataset, const std::function<int()>& work) {
  // Flushed before the fork, so that text still in a buffer is not written twice, by the parent
  // and by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    complain(os_error("Cannot start a process for", dataset));
    return CC_REFUSED;
  }
  if (pid > 0) {
    int status = 0;
    // Waits again when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that ends by a signal counts as REFUSED.
    return WIFEXITED(status) ? WEXITSTATUS(status) : CC_REFUSED;
  }
  // The child: a runtime state of its own whose file control table holds
  // the data set, defined by its name only, so that the catalog gives its
  // keys and record size.
  int code = CC_REFUSED;
  try {
    int fds[2];
    // The state is given one end of a local socket pair as its connection.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    vantrell_config::fct::Entry e;
    e.name = dataset;
    e.dsname = dataset;
    // The catalog decides the keys and record size; only the name, extension and tag are set here.
    e.extension = "dat";
    e.tag = "Default";
    auto state = std::make_unique<TaskState>(dorvane::telnet::Connection::Unix(fds[0]),
                                             std::vector<vantrell_config::pct::Entry>{},
                                             std::vector<vantrell_config::fct::Entry>{e}, config_);
    if (!create_state(std::move(state)).ok()) throw std::runtime_error("the runtime state could not be made");
    enter_cobol();
    // work runs with a runtime state of its own, and its result becomes the child's exit status.
    code = work();
    fileio::close_files();
  } catch (const std::exception& ex) {
    complain(fmt::format("data set '{}': {}", dataset, ex.what()));
    code = CC_REFUSED;
  }
  // _exit skips exit handlers and stdio flushing, so output is flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// Counts records read (including refused ones), written, replaced and refused; `failed` means the
// load stopped early.
LoadCount DataFolder::load(const std::string& dataset, const std::string& flat, uint64_t skip,
                           std::optional<uint64_t> count, bool replace) {
  LoadCount n;
  std::FILE* in = std::fopen(flat.c_str(), "rb");
  if (in == nullptr) {
    complain(fmt::format("load {}: {}", dataset, os_error("cannot open", flat)));
    n.failed = true;
    return n;
  }
  std::optional<FlatReader> reader;
  // Sorted before the data set is taken, so that sessions do not wait for
  // the reading.
  if (auto cataloged = catalog::resolve(catalog_, dataset); cataloged.ok() && cataloged->has_value()) {
    const Cluster& c = (*cataloged)->cluster;
    reader.emplace(in, options_.layout, c.maximum);
    // sort_by has already applied skip and count, so skip is cleared here; count stays, but no
    // more records than it are left.
    if (reader->sort_by(c.key, skip, count, options_.sort_bytes)) skip = 0;  // the reader kept what counts
  }
  bool more = true;
  std::string rec;
  catalog::Key primary;
  // Each pass takes the data set for at most options_.batch records, then ends its transaction
  // before the next pass.
  while (more && !n.failed) {
    const int32_t r = fileio::with_file(dataset, "LOAD", fileio::Access::Change, [&](fileio::FileData& fd) {
      const size_t size = fileio::record_capacity(fd);
      primary = {static_cast<uint32_t>(fd.file->keys[0].field->size), static_cast<uint32_t>(fd.file->keys[0].offset)};
      if (!reader) reader.emplace(in, options_.layout, size);
      // `done` counts only records past the skip, so skipped records do not use up a batch.
      for (uint64_t done = 0; done < options_.batch;) {
        const FlatReader::Got got = reader->next(rec);
        if (got == FlatReader::Got::End) {
          more = false;
          break;
        }
        if (got == FlatReader::Got::Error) {
          complain(fmt::format("load {}: {}", dataset, os_error("cannot read", flat)));
          n.failed = true;
          more = false;
          break;
        }
        const uint64_t number = reader->number();
        if (number <= skip) continue;
        if (count && n.read >= *count) {
          more = false;
          break;
        }
        ++n.read;
        ++done;
        // The first 100 refusals are each told. At the 100th a notice follows, and after that they
        // are only counted.
        auto refuse = [&](const std::string& why) {
          if (++n.refused <= kRefusalsSaid) complain(why);
          if (n.refused == kRefusalsSaid)
            complain(fmt::format("load {}: further refused records are counted, not listed", dataset));
        };
        if (got == FlatReader::Got::TooLong || got == FlatReader::Got::Short) {
          refuse(fmt::format("load {}: {} record {}: {} the record size of {} bytes: refused", dataset, flat, number,
                             got == FlatReader::Got::TooLong ? "longer than" : "short of", size));
          continue;
        }
        std::memcpy(fd.file->record->data, rec.data(), size);
        fd.file->record->size = size;
        libcob_write(fd.file, fd.file->record, fd.status_field);
        int32_t status = fileio::get_status(fd);
        // Status 22 is a duplicate primary key. With REPLACE the record is rewritten; if the
        // rewrite fails, its status is judged by the checks below.
        if (status == 22 && replace) {
          libcob_rewrite(fd.file, fd.file->record, fd.status_field);
          status = fileio::get_status(fd);
          if (status == 0 || status == 2) {
            ++n.replaced;
            continue;
          }
        }
        // Status 2 is success with a duplicate alternate key, in COBOL's file status codes.
        if (status == 0 || status == 2) {
          ++n.written;
        } else if (status == 22) {
          refuse(fmt::format("load {}: {} record {}: duplicate key '{}': refused", dataset, flat, number,
                             shown_key(rec, primary)));
        } else {
          complain(fmt::format("load {}: {} record {}: file status {}: the load stops", dataset, flat, number, status));
          n.failed = true;
          more = false;
          // Any other status stops the load, and -1 tells the code after the call that the batch
          // failed.
          return -1;
        }
      }
      return 0;
    });
    // What the batch wrote is committed whole, or none of it.
    if (!fileio::end_transaction()) {
      complain(fmt::format("load {}: the write-back of records up to {} failed: none of them was written", dataset,
                           reader ? reader->number() : 0));
      n.failed = true;
    }
    // A nonzero result without a failure already noted means the data set could not be had at all.
    if (r != 0 && !n.failed) {
      complain(fmt::format("load {}: the data set cannot be had (see above): the load stops", dataset));
      n.failed = true;
    }
  }
  std::fclose(in);
  say(fmt::format("load {}: {} record(s) read, {} written, {} replaced, {} refused{}", dataset, n.read, n.written,
                  n.replaced, n.refused, n.failed ? "; stopped before the end" : ""));
  return n;
}

Result<uint64_t> DataFolder::unload(const std::string& dataset, const std::string& flat, uint64_t skip,
                                    std::optional<uint64_t> count) {
  std::FILE* out = std::fopen(flat.c_str(), "wb");
  if (out == nullptr) {
    const std::string e = fmt::format("unload {}: {}", dataset, os_error("cannot create", flat));
    complain(e);
    return Err(e);
  }
  // A 1 MiB buffer for the output stream, so records are written in large blocks.
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  uint64_t seen = 0, written = 0;
  std::string last;
  bool started = false, more = true;
  std::string failure;
  while (more && failure.empty()) {
    const int32_t r = fileio::with_file(dataset, "UNLOAD", fileio::Access::Read, [&](fileio::FileData& fd) {
      // The key of the data set's current key index, used to position the file and to remember
      // where a batch ended.
      cob_field* key = fileio::key_field(fd, fd.keyindex);
      // By the primary key (unique) the file is let go between batches and
      // the next one starts after the last key; by an alternate key, whose
      // duplicates cannot be told apart that way, it is read in one go.
      const bool batched = fd.keyindex == 0;
      // The first batch starts from a zero-filled key with greater-or-equal; later batches resume
      // strictly after the last key read.
      if (!started) {
        std::memset(key->data, 0, key->size);
        cob_start(fd.file, COB_GE, key, nullptr, fd.status_field);
      } else {
        std::memcpy(key->data, last.data(), key->size);
        cob_start(fd.file, COB_GT, key, nullptr, fd.status_field);
      }
      started = true;
      int32_t status = fileio::get_status(fd);
      // Status 23, no record found, ends the unload with nothing more to write.
      if (status == 23) {
        more = false;
        return 0;
      }
      if (status != 0) {
        failure = fmt::format("positioning gave file status {}", status);
        return -1;
      }
      // Unbatched reading (by an alternate key) runs until end of file in this single pass.
      for (uint64_t done = 0; !batched || done < options_.batch; ++done) {
        fd.file->record->size = fileio::record_capacity(fd);
        libcob_read_browse(fd.file, fd.status_field, fileio::BROWSE_NEXT);
        status = fileio::get_status(fd);
        // Status 10 is end of file.
        if (status == 10) {
          more = false;
          break;
        }
        if (status != 0 && status != 2) {
          failure = fmt::format("reading gave file status {}", status);
          return -1;
        }
        // Saved for every record, skipped ones included, so the next batch resumes after the right
        // key.
        last.assign(reinterpret_cast<const char*>(key->data), key->size);
        ++seen;
        // `seen` counts every record read, so skip works by position.
        if (seen <= skip) continue;
        if (count && written >= *count) {
          more = false;
          break;
        }
        const std::string_view rec(reinterpret_cast<const char*>(fd.file->record->data), fd.file->record->size);
        // A line feed inside a record would split it in two when loaded back as lines, so that
        // record stops the unload.
        if (options_.layout == Layout::Lines && rec.find('\n') != std::string_view::npos) {
          failure = fmt::format("record {} holds a line feed: unload it as fixed-length records (--fixed)", seen);
          return -1;
        }
        std::fwrite(rec.data(), 1, rec.size(), out);
        if (options_.layout == Layout::Lines) std::fputs(options_.crlf ? "\r\n" : "\n", out);
        ++written;
      }
      return 0;
    });
    // Ends the read transaction, which lets the file go between batches.
    fileio::end_transaction();
    if (r != 0 && failure.empty()) failure = "the data set cannot be had (see above)";
  }
  // Each fwrite is not checked on its own; a write error shows up here, through the flush result
  // and ferror.
  const bool closed = std::fflush(out) == 0 && !std::ferror(out);
  std::fclose(out);
  if (failure.empty() && !closed) failure = os_error("cannot write", flat);
  if (!failure.empty()) {
    const std::string e = fmt::format("unload {}: {}", dataset, failure);
    complain(e);
    return Err(e);
  }
  say(fmt::format("unload {}: {} record(s) written to {}", dataset, written, flat));
  return written;
}

}  // namespace vantrell::files
