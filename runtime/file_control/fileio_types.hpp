// The record of one open data file, kept in the runtime state's table of
// open files. Its libcob records are owned here; the operations on it live
// in runtime/fileio.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "config/pct.hpp"

struct __cob_file;
struct __cob_field;

namespace vantrell::fileio {

// The libcob file over one data file. Every name of the file control table
// that reaches the data file (a base file and its alternate indexes) shares
// it: two libcob files over one data file would each write back their own
// cached pages, the last over the other's.
struct Handle {
  // The data file's path (as libcob opens it) and the path its lock and
  // identity use (resolved, so two spellings of one file share a handle).
  std::string path;
  std::string lock_path;
  __cob_file* file = nullptr;
  // 2-byte file-status field that libcob writes after each operation.
  __cob_field* status_field = nullptr;
  // The current transaction changed the file through this handle: it is
  // written back (closed) at the end of the transaction.
  bool dirty = false;
};

struct FileData {
  // The name the commands give (an alternate index's own name).
  std::string name;
  // The file control table entry that defines the data file (for an
  // alternate index, its base file's).
  vantrell_config::fct::Entry entry;
  std::shared_ptr<Handle> handle;
  // The handle's libcob file and status field, for the commands.
  __cob_file* file = nullptr;
  __cob_field* status_field = nullptr;
  // Set by STARTBR, cleared by ENDBR.
  bool is_browsing = false;
  // Where the browse stands, so that it can go on when the file has to be
  // opened afresh in the middle of it (another session changed the file
  // before this transaction's first change): the start (condition and key)
  // until a record is returned, then the key of the last record returned
  // and the direction it was read in (0: none yet).
  int browse_start_mode = 0;
  std::string browse_start_key;
  std::string browse_key;
  int browse_direction = 0;
  // The file was opened afresh: the next browse read first finds the
  // browse's place again.
  bool browse_resume = false;
  // Nothing is left in the browse's direction (its place could not be found
  // again after the file was opened afresh).
  bool browse_at_end = false;
  // Index in the file's key array of the key the commands use (0: primary).
  uint32_t keyindex = 0;
  // Key length used by a command that gives no KEYLENGTH.
  uint32_t init_keylength = 0;

  // An entry of the open-file table lives until the process ends (libcob
  // keeps a file it has tried to open in its own list until then).
  FileData() = default;
  FileData(FileData&&) = default;
  FileData& operator=(FileData&&) = default;
  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;
};

}  // namespace vantrell::fileio
