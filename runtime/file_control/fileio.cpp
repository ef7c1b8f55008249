#include "runtime/file_control/fileio.hpp"

#include <cstddef>
#include <libcob.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

#include "config/catalog.hpp"
#include "runtime/file_control/file_journal.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/fileio_adapter.h"
#include "runtime/file_control/fileio_writes.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace vantrell::fileio {

namespace {

using vantrell_config::fct::Entry;
using vantrell_config::catalog::Key;
constexpr const char* OPEN_TARGET = "FILE OPEN";

const Entry* find_entry(const std::vector<Entry>& fct, const std::string& name) {
  for (const auto& e : fct)
    if (e.name == name) return &e;
  return nullptr;
}

// A refusal of the open: logged with its reason, which the failure carries.
Error refuse(std::string message) {
  VLOG_ERROR(OPEN_TARGET, "{}", message);
  return Error(std::move(message));
}

const char* organization_name(unsigned char org) {
  switch (org) {
    case 0: return "SEQUENTIAL";
    case 2: return "RELATIVE";
    case 3: return "INDEXED";
    default: return "UNKNOWN";
  }
}

const char* access_name(unsigned char access) {
  switch (access) {
    case 1: return "SEQUENTIAL";
    case 2: return "DYNAMIC";
    case 3: return "RANDOM";
    default: return "UNKNOWN";
  }
}

// A key must lie inside the record: it points into the record area, and
// libcob reads and writes the key bytes there.
bool key_inside(uint64_t keyposition, uint64_t keylength, uint64_t max_reclen) {
  return keyposition >= 1 && keylength >= 1 && keylength <= max_reclen && keyposition - 1 <= max_reclen - keylength;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

constexpr const char* NO_COBOL = "Error: data files can only be opened while a COBOL program runs.";

bool cobol_is_running() {
  cob_global* glob = cob_is_initialized() ? cob_get_global_ptr() : nullptr;
  return glob != nullptr && glob->cob_current_module != nullptr;
}

// The path that tells data files apart: the folders resolved, so that two
// spellings of one data file share its libcob file and its lock.
std::string identity_path(const std::string& path) {
  std::error_code ec;
  const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? path : p.string();
}

bool is_open(const Handle& h) { return h.file != nullptr && h.file->open_mode != COB_OPEN_CLOSED; }

// Closes the libcob file and ends the browses of every name over it. What
// libcob writes back at the close is held (runtime/file_control/fileio_writes.hpp): the
// write-back keeps it for a file the transaction changed; for any other file
// it is dropped, as no change of this transaction's is in it.
void close_handle(std::map<std::string, FileData>& files, Handle& h) {
  cob_close(h.file, h.status_field, COB_CLOSE_NORMAL, 0);
  for (auto& [name, fd] : files)
    if (fd.handle.get() == &h) fd.is_browsing = false;
  if (!h.dirty) (void)take_held(h.lock_path);
}

// Puts the browse of `fd` back where it stood, in a file opened afresh, for
// a read in `direction`: on the start it was given, or just past the last
// record it returned. Done at that read, so that it finds what the
// transaction wrote meanwhile, as the browse would have without the reopen.
void resume_browse(FileData& fd, int direction, const char* target) {
  cob_field* key = key_field(fd, fd.keyindex);
  const std::string& bytes = fd.browse_direction == 0 ? fd.browse_start_key : fd.browse_key;
  std::memcpy(key->data, bytes.data(), std::min(bytes.size(), key->size));
  const int condition =
      fd.browse_direction == 0 ? fd.browse_start_mode : (direction == BROWSE_NEXT ? COB_GT : COB_LT);
  cob_start(fd.file, condition, key, nullptr, fd.status_field);
  const int32_t status = get_status(fd);
  fd.is_browsing = true;
  fd.browse_at_end = status != 0;
  if (status != 0 && status != 23) VLOG_ERROR(target, "File status {} returned.", status);
  VLOG_INFO(target, "The browse of '{}' goes on in the file opened afresh.", fd.name);
}

// The catalog's answer for `dataset`, the data set of the file `name`: the
// cluster to open, or a refusal that names the file and the data set.
Result<vantrell_config::catalog::Resolved> resolve_dataset(const std::string& data_path, const std::string& name,
                                                           const std::string& dataset) {
  namespace catalog = vantrell_config::catalog;
  const std::string file = catalog::file_of(data_path);
  auto cat = catalog::read(file);
  if (!cat.ok()) return Err(refuse(fmt::format("Error: file '{}': {}", name, cat.error().message())));
  auto resolved = catalog::resolve(cat.value(), dataset);
  if (!resolved.ok())
    return Err(refuse(fmt::format("Error: file '{}': data set '{}': {}.", name, dataset, resolved.error().message())));
  if (!resolved.value())
    return Err(refuse(fmt::format("Error: file '{}': data set '{}' is neither defined with its key and record size "
                                  "nor in the catalog '{}'.",
                                  name, dataset, file)));
  return std::move(*resolved.value());
}

}  // namespace

bool is_utf8(std::string_view text) {
  // Names and keys are nearly always ASCII: a plain byte scan first.
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  while (i < text.size()) {
    const size_t n = utf8::sequence_length(text, i, nullptr);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t n = utf8::sequence_length(bytes, i, nullptr);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string file_name(const cics_api::Area& file) {
  const std::string_view text = file.text();
  if (!is_utf8(text)) throw InternalFailure("Invalid UTF-8 for name");
  // Walk the code points, remembering where the last non-white one ends.
  size_t end = 0;
  size_t i = 0;
  for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i)
    if (!is_white_space(static_cast<unsigned char>(text[i]))) end = i + 1;
  while (i < text.size()) {
    char32_t c = 0;
    const size_t n = utf8::sequence_length(text, i, &c);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return std::string(text.substr(0, end));
}

bool refuse_unimplemented(std::initializer_list<std::pair<bool, const char*>> options) {
  for (const auto& [present, name] : options) {
    if (present) {
      VLOG_ERROR("TODO", "Unimplemented arg {}", name);
      return true;
    }
  }
  return false;
}

std::string keylength_text(const std::optional<cics_api::Ref>& keylength) {
  return keylength ? std::to_string(read_u32(*keylength)) : std::string("None");
}

Result<FileData> open_file(const vantrell_config::Config& config, const std::vector<Entry>& fct,
                           const std::string& name, const std::map<std::string, FileData>& files) {
  VLOG_INFO(OPEN_TARGET, "Opening file '{}'...", name);
  const Entry* named = find_entry(fct, name);
  if (named == nullptr) {
    VLOG_ERROR(OPEN_TARGET, "Entry '{}' not found", name);
    return Err(fmt::format("Entry '{}' not found", name));
  }
  // A definition that gives no key and no record size (a CSD extract: the
  // keys belong to the cluster) takes them from the catalog of the data
  // folder, where its data set was defined; a data set that is a path there
  // is an alternate index over the path's base cluster.
  std::optional<vantrell_config::catalog::Resolved> cataloged;
  Entry from_catalog;
  if (named->keylength == 0 && named->keyposition == 0 && !named->max_reclen && !named->min_reclen) {
    std::optional<std::string> dataset = named->dsname;
    if (!dataset && named->basefile && find_entry(fct, *named->basefile) == nullptr) dataset = named->basefile;
    if (dataset && config.files && config.files->data_path && config.files->handler) {
      auto resolved = resolve_dataset(*config.files->data_path, name, *dataset);
      if (!resolved.ok()) return Err(resolved.error());
      cataloged = std::move(resolved.value());
      from_catalog = *named;
      from_catalog.dsname = cataloged->cluster.name;
      from_catalog.basefile.reset();
      from_catalog.max_reclen = cataloged->cluster.maximum;
      // Fixed-length records unless the cluster's average is below its
      // maximum; a variable record still holds its whole primary key.
      const Key& pk = cataloged->cluster.key;
      from_catalog.min_reclen = cataloged->cluster.average >= cataloged->cluster.maximum
                                    ? cataloged->cluster.maximum
                                    : std::min<uint64_t>(cataloged->cluster.maximum, uint64_t{pk.offset} + pk.length);
      from_catalog.keyposition = pk.offset + 1;
      from_catalog.keylength = pk.length;
      VLOG_INFO(OPEN_TARGET, "'{}' is data set '{}' of the catalog: cluster '{}'.", name, *dataset,
                cataloged->cluster.name);
    }
  }
  // The key of the named file: its own, or the one the catalog gives it.
  const uint64_t named_keyposition = cataloged ? uint64_t{cataloged->key.offset} + 1 : named->keyposition;
  const uint64_t named_keylength = cataloged ? cataloged->key.length : named->keylength;

  const Entry* def = cataloged ? &from_catalog : named;
  if (!cataloged && !named->dsname) {
    if (!named->basefile) return Err(refuse("Error: parent not found."));
    def = find_entry(fct, *named->basefile);
    if (def == nullptr) return Err(refuse("Error: parent not found."));
    VLOG_INFO(OPEN_TARGET, "Loading parent '{}'...", def->name);
  }

  if (!config.files) return Err(refuse("Error: no data-file settings (`files`) in the configuration."));
  const auto& files_cfg = *config.files;
  if (!files_cfg.handler || !files_cfg.data_path) return Err(refuse("Error: undefined file handler."));
  if (!def->dsname) return Err(refuse("Error: no filename override found."));

  // No separator is inserted: a data_path meant as a folder ends with "/".
  std::string path = *files_cfg.data_path + *def->dsname;
  if (*files_cfg.handler == vantrell_config::FileHandlerType::Bdb) path += "." + def->extension;
  VLOG_INFO(OPEN_TARGET, "Assign to filename '{}'", path);

  if (!def->max_reclen) return Err(refuse("Error: undefined record max."));
  if (!def->min_reclen) return Err(refuse("Error: undefined record min."));
  const uint64_t max_reclen = *def->max_reclen;
  const uint64_t min_reclen = *def->min_reclen;
  constexpr uint64_t int_max = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (max_reclen == 0 || max_reclen > int_max || min_reclen > int_max)
    return Err(refuse(fmt::format("Error: record lengths {}..{} are not usable.", min_reclen, max_reclen)));

  // Keys point into the record area: an entry whose key would reach outside
  // the record is refused before anything is built.
  if (!key_inside(def->keyposition, def->keylength, max_reclen))
    return Err(refuse(fmt::format("Error: record key {}:{} of '{}' does not lie inside the record of size {}.",
                                  static_cast<int64_t>(def->keyposition) - 1, def->keylength, def->name,
                                  max_reclen)));
  const auto key_offset = static_cast<uint32_t>(def->keyposition - 1);
  const auto key_length = static_cast<int32_t>(def->keylength);

  std::vector<unsigned> alt_offsets;
  std::vector<int> alt_lengths;
  uint32_t keyindex = 0;
  auto add_alternate = [&](uint64_t keyposition, uint64_t keylength) -> bool {
    if (!key_inside(keyposition, keylength, max_reclen)) return false;
    alt_offsets.push_back(static_cast<unsigned>(keyposition - 1));
    alt_lengths.push_back(static_cast<int>(keylength));
    return true;
  };
  auto outside = [&](const std::string& alt_name, uint64_t keyposition, uint64_t keylength) {
    return Err(refuse(fmt::format("Error: alternate key {}:{} of '{}' does not lie inside the record of size {}.",
                                  static_cast<int64_t>(keyposition) - 1, keylength, alt_name, max_reclen)));
  };
  if (cataloged) {
    // The cluster's key files are its alternate indexes, in catalog order.
    for (const auto& a : cataloged->alternates)
      if (!add_alternate(uint64_t{a.key.offset} + 1, a.key.length))
        return outside(a.name, uint64_t{a.key.offset} + 1, a.key.length);
    keyindex = cataloged->keyindex;
  } else {
    for (const auto& e : fct) {
      if (!e.basefile || *e.basefile != def->name) continue;
      if (!add_alternate(e.keyposition, e.keylength)) return outside(e.name, e.keyposition, e.keylength);
      if (e.keyposition == named_keyposition && e.keylength == named_keylength)
        keyindex = static_cast<uint32_t>(alt_offsets.size());
    }
  }

  if (!is_utf8(path)) return Err(refuse("Invalid path in UTF-8"));
  if (path.find('\0') != std::string::npos) return Err(refuse("Failed to create CString"));

  // libcob's indexed open dereferences the current COBOL module: refuse
  // rather than crash when no COBOL program is running.
  if (!cobol_is_running()) return Err(refuse(NO_COBOL));

  install_write_watch();
  const std::string lock_path = identity_path(path);
  hold_writes_of(lock_path);

  FileData fd;
  fd.name = name;
  fd.entry = *def;
  fd.keyindex = keyindex;
  fd.init_keylength = static_cast<uint32_t>(named_keylength);

  // Another name over the same data file: its libcob file, with the key
  // of this name.
  for (const auto& [other, ofd] : files) {
    if (!ofd.handle || ofd.handle->lock_path != lock_path) continue;
    if (ofd.entry.name != def->name) {
      const cob_file* f = ofd.handle->file;
      bool found = false;
      for (size_t i = 0; i < f->nkeys; ++i) {
        if (f->keys[i].offset == named_keyposition - 1 && f->keys[i].field->size == named_keylength) {
          fd.keyindex = static_cast<uint32_t>(i);
          found = true;
          break;
        }
      }
      if (!found)
        return Err(refuse(fmt::format("Error: '{}' and '{}' name one data file '{}' with different keys.", name,
                                      other, path)));
    }
    fd.handle = ofd.handle;
    fd.file = ofd.handle->file;
    fd.status_field = ofd.handle->status_field;
    VLOG_INFO(OPEN_TARGET, "Data file '{}' is open under '{}' too: one file, key {}.", path, other, fd.keyindex);
    VLOG_INFO(OPEN_TARGET, "Registrated key is {}:{} ({})", static_cast<int64_t>(named_keyposition) - 1,
              named_keylength, fd.keyindex == 0 ? "PRIMARY" : "ALTERNATE");
    return fd;
  }

  auto handle = std::make_shared<Handle>();
  handle->path = path;
  handle->lock_path = lock_path;
  handle->status_field = create_fstatus();
  cob_field* record = gen_new_alnum_field(static_cast<int>(max_reclen));
  handle->file = cob_file_prepare(path.c_str(), 3, 2, 0, record, handle->status_field, 0,
                                  static_cast<int>(min_reclen), static_cast<int>(max_reclen), key_offset, key_length,
                                  static_cast<int>(alt_offsets.size()), alt_offsets.data(), alt_lengths.data());
  fd.handle = handle;
  fd.file = handle->file;
  fd.status_field = handle->status_field;

  VLOG_INFO(OPEN_TARGET, "Loading record key {}:{}.", static_cast<int32_t>(key_offset), key_length);
  VLOG_INFO(OPEN_TARGET, "Loading record of size {}.", max_reclen);
  for (size_t i = 0; i < alt_offsets.size(); ++i)
    VLOG_INFO(OPEN_TARGET, "Using alternate key {}:{}.", alt_offsets[i], alt_lengths[i]);
  VLOG_INFO(OPEN_TARGET, "Registrated key is {}:{} ({})", static_cast<int64_t>(named_keyposition) - 1,
            named_keylength, keyindex == 0 ? "PRIMARY" : "ALTERNATE");
  VLOG_INFO(OPEN_TARGET, "ORGANIZATION IS {}.", organization_name(fd.file->organization));
  VLOG_INFO(OPEN_TARGET, "ACCESS IS {}.", access_name(fd.file->access_mode));
  return fd;
}

std::vector<std::string> data_folders(const vantrell_config::Config& config, const std::vector<Entry>& fct) {
  std::vector<std::string> out;
  if (!config.files || !config.files->data_path || !config.files->handler) return out;
  for (const auto& e : fct) {
    if (!e.dsname) continue;
    std::string path = *config.files->data_path + *e.dsname;
    if (*config.files->handler == vantrell_config::FileHandlerType::Bdb) path += "." + e.extension;
    const std::string folder = file_journal::folder_of(identity_path(path));
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

int32_t use_file(std::map<std::string, FileData>& files, FileData& fd, Access access, const char* target) {
  Handle& h = *fd.handle;
  const bool was_held = file_locks::holds(h.lock_path);
  const auto mode = access == Access::Read ? file_locks::Mode::Shared : file_locks::Mode::Exclusive;
  const file_locks::Taken taken = file_locks::acquire(h.lock_path, mode);
  if (taken == file_locks::Taken::Failed) {
    // A user who left while the key waited: the program leaves, and the
    // session ends as between two screens.
    if (file_locks::last_failure_left()) {
      if (was_held && is_open(h)) close_handle(files, h);
      return -2;
    }
    // Only a wait that ran out is another session's doing; a lock or a
    // journal that failed is said by the record before this one.
    if (file_locks::last_failure_waited())
      VLOG_ERROR(target, "Gave up waiting for file '{}': another session holds it.", fd.name);
    else
      VLOG_ERROR(target, "Cannot take file '{}': its lock or its journal failed.", fd.name);
    // A failed upgrade may have let another session in: what is cached may
    // be stale (nothing of this transaction is pending: it held the file
    // shared, so it changed nothing).
    if (was_held && is_open(h)) close_handle(files, h);
    return -1;
  }
  bool resume = false;
  if (taken == file_locks::Taken::Changed && is_open(h)) {
    // Another process changed the file since this one last had it: a fresh
    // libcob file, with a fresh cache. Changes of this transaction cannot be
    // pending here: they are made under an exclusive lock, which no other
    // session shares. Within a transaction that read the file shared, what
    // it read promised nothing (READ UPDATE is what keeps a record from
    // changing): the command goes on, on the file as it is now, and so does
    // the browse of this name.
    VLOG_DEBUG(OPEN_TARGET, "Data file '{}' changed since it was last used: reopening.", h.path);
    if (was_held)
      VLOG_INFO(target, "File '{}' was changed by another session after this transaction read it: opened afresh.",
                fd.name);
    resume = was_held && fd.is_browsing;
    close_handle(files, h);
  }
  if (!is_open(h)) {
    if (!cobol_is_running()) {
      VLOG_ERROR(OPEN_TARGET, "{}", NO_COBOL);
      throw InternalFailure(NO_COBOL);
    }
    libcob_open(h.file, OPEN_I_O, h.status_field);
    const int32_t status = get_status(fd);
    if (status != 0) {
      VLOG_ERROR(OPEN_TARGET, "File status {} returned for '{}'.", status, fd.name);
      return -1;
    }
    VLOG_INFO(OPEN_TARGET, "File '{}' opened.", fd.name);
  }
  if (resume) {
    fd.is_browsing = true;
    fd.browse_resume = true;
  }
  if (access == Access::Change) {
    h.dirty = true;
    file_locks::note_change(h.lock_path);
  }
  // The names over one data file share libcob's position in it: a command
  // under one name moves it, so a browse under another name would go on
  // from a place (and by a key) that is not its own. That browse ends.
  for (auto& [name, other] : files)
    if (&other != &fd && other.handle == fd.handle && other.is_browsing) {
      VLOG_INFO(target, "The browse of '{}' ends: '{}' uses the same data file.", name, fd.name);
      other.is_browsing = false;
    }
  return 0;
}

Result<void> write_back() {
  if (detail::STATE.load() == nullptr) return {};
  return with_filemap([](std::map<std::string, FileData>& files) -> Result<void> {
    std::optional<Error> failure;
    auto fail = [&](const std::string& name, const std::string& path, const std::string& reason) {
      VLOG_ERROR("FILE CLOSE", "Writing back file '{}' ({}) failed: {}", name, path, reason);
      if (!failure) failure = Error(fmt::format("Writing back file '{}' ({}) failed: {}", name, path, reason));
    };
    // The changed files are closed (libcob hands its pages over, held), then
    // their pages go into the files in one piece through the journal.
    file_journal::Changes changes;
    std::map<std::string, std::pair<std::string, std::string>> named;  // lock path -> name, path
    for (auto& [name, fd] : files) {
      if (!fd.handle || !fd.handle->dirty) continue;
      Handle& h = *fd.handle;
      if (is_open(h)) close_handle(files, h);
      h.dirty = false;
      const std::string_view status(reinterpret_cast<const char*>(h.status_field->data), 2);
      std::string reason = write_failures_of(h.path);
      if (reason.empty() && status != "00") reason = fmt::format("file status {}", status);
      if (!reason.empty()) fail(name, h.path, reason);
      changes[h.lock_path] = take_held(h.lock_path);
      named[h.lock_path] = {name, h.path};
    }
    drop_held();
    clear_write_failures();
    // A transaction that cannot be written whole is not written at all.
    if (failure) return Err(*failure);
    const file_journal::Outcome outcome = file_journal::commit(std::move(changes));
    for (const auto& [lock_path, reason] : outcome.failures) {
      const auto& [name, path] = named[lock_path];
      if (!outcome.committed) {
        fail(name, path, reason);
        continue;
      }
      // The journal keeps the changes: the transaction stands, and whoever
      // next takes the file (this session included) finishes writing it.
      VLOG_ERROR("FILE CLOSE", "Writing back file '{}' ({}) failed: {}; its journal keeps the changes for the next "
                 "session that takes the file.", name, path, reason);
    }
    // Every file of a transaction the journal still keeps is settled at its
    // next take, by this session too: all of them, or the transaction would
    // reach some of its files and not the others.
    for (const auto& lock_path : outcome.unwritten) file_locks::forget_state(lock_path);
    if (failure) return Err(*failure);
    return {};
  });
}

void release_files() {
  if (detail::STATE.load() != nullptr) {
    with_filemap([](std::map<std::string, FileData>& files) {
      // A browse ends with its transaction.
      for (auto& [name, fd] : files) fd.is_browsing = false;
    });
  }
  file_locks::release_all();
}

void close_files() {
  if (detail::STATE.load() == nullptr) return;
  with_filemap([](std::map<std::string, FileData>& files) {
    for (auto& [name, fd] : files)
      if (fd.handle && is_open(*fd.handle)) close_handle(files, *fd.handle);
  });
}

bool end_transaction() {
  const bool ok = write_back().ok();
  release_files();
  return ok;
}

int32_t get_status(const FileData& fd) {
  const std::string_view s(reinterpret_cast<const char*>(fd.status_field->data), 2);
  if (!is_utf8(s)) throw InternalFailure("Error: invalid UTF-8 for file status");
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    throw InternalFailure("Error: invalid integer parsing for file status.");
  return value;
}

size_t record_capacity(const FileData& fd) { return fd.file->record_max; }

cob_field* key_field(const FileData& fd, uint32_t index) { return fd.file->keys[index].field; }

uint32_t command_keylength(const FileData& fd, const std::optional<cics_api::Ref>& keylength) {
  return keylength ? read_u32(*keylength) : fd.init_keylength;
}

bool set_key(FileData& fd, uint32_t index, const cics_api::Area& ridfld, uint32_t n, const char* target) {
  cob_field* key = key_field(fd, index);
  const size_t count = std::min<size_t>(n, key->size);
  if (ridfld.size() < count) {
    VLOG_ERROR(target, "RIDFLD of {} bytes is shorter than the key length {}.", ridfld.size(), count);
    return false;
  }
  if (count > 0) std::memcpy(key->data, ridfld.ptr, count);
  return true;
}

void copy_to_into(const FileData& fd, const cics_api::Area& into, uint32_t length) {
  const size_t count = std::min({static_cast<size_t>(length), into.size(), record_capacity(fd)});
  if (count > 0) std::memcpy(into.ptr, fd.file->record->data, count);
}

bool copy_from(FileData& fd, const cics_api::Area& from, const std::optional<cics_api::Ref>& length,
               const char* target) {
  const size_t n = length ? read_u32(*length) : record_capacity(fd);
  if (n > from.size() || n > record_capacity(fd)) {
    VLOG_ERROR(target, "Record length {} does not fit FROM ({} bytes) and the record ({} bytes).", n, from.size(),
               record_capacity(fd));
    return false;
  }
  if (n > 0) std::memcpy(fd.file->record->data, from.ptr, n);
  return true;
}

std::string key_area_text(const FileData& fd) {
  const cob_file_key& key = fd.file->keys[fd.keyindex];
  const size_t cap = record_capacity(fd);
  const size_t offset = std::min<size_t>(key.offset, cap);
  const size_t count = std::min<size_t>(fd.init_keylength, cap - offset);
  return lossy_text(std::string_view(reinterpret_cast<const char*>(fd.file->record->data) + offset, count));
}

void dump_record(const FileData& fd) { print_record(fd.file); }

int32_t start_body(FileData& fd, int mode, const cics_api::Area& ridfld, uint32_t keylength) {
  if (!set_key(fd, fd.keyindex, ridfld, keylength, "STARTBR")) return -1;
  cob_field* key = key_field(fd, fd.keyindex);
  cob_start(fd.file, mode, key, nullptr, fd.status_field);
  fd.is_browsing = true;
  fd.browse_start_mode = mode;
  fd.browse_start_key.assign(reinterpret_cast<const char*>(key->data), key->size);
  fd.browse_direction = 0;
  fd.browse_at_end = false;
  fd.browse_resume = false;
  const int32_t status = get_status(fd);
  if (status == 0) {
    VLOG_INFO("STARTBR", "Starting browsing mode.");
    return 0;
  }
  VLOG_ERROR("STARTBR", "File status {} returned.", status);
  return -1;
}

int32_t browse_read_body(FileData& fd, int direction, const char* target, const cics_api::Area& ridfld,
                         const cics_api::Area& into, uint32_t length, uint32_t keylength) {
  if (!fd.is_browsing) {
    VLOG_ERROR(target, "Uninitialized browsing mode.");
    return -1;
  }
  if (!is_utf8(ridfld.text())) throw InternalFailure("Error: UTF-8 conversion failed for ridfld.");
  VLOG_INFO(target, "Using key '{}':{}", ridfld.text(), keylength);
  if (fd.browse_resume) {
    fd.browse_resume = false;
    resume_browse(fd, direction, target);
  }
  if (fd.browse_at_end) {
    VLOG_INFO(target, "Reached end of file.");
    return 20;
  }
  // The sequential read does not use this key; the copy only changes the
  // record area, so it takes what fits in the primary key area.
  cob_field* primary = key_field(fd, 0);
  const size_t count = std::min({static_cast<size_t>(keylength), primary->size, ridfld.size()});
  if (count > 0) std::memcpy(primary->data, ridfld.ptr, count);
  libcob_read_browse(fd.file, fd.status_field, direction);
  copy_to_into(fd, into, length);
  const int32_t status = get_status(fd);
  if (status == 0) {
    const cob_field* key = key_field(fd, fd.keyindex);
    fd.browse_key.assign(reinterpret_cast<const char*>(key->data), key->size);
    fd.browse_direction = direction;
    VLOG_INFO(target, "READ : ");
    dump_record(fd);
    return 0;
  }
  if (status == 10) {
    VLOG_INFO(target, "Reached end of file.");
    return 20;
  }
  VLOG_ERROR(target, "File status {} returned.", status);
  return -1;
}

}  // namespace vantrell::fileio
