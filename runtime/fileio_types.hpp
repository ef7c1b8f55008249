// The record of one open data file, kept in the runtime state's table of
// open files. Its libcob records are owned here; the operations on it live
// in runtime/fileio.
#pragma once

#include <cstdint>

#include "config/pct.hpp"

struct __cob_file;
struct __cob_field;

namespace vantrell::fileio {

struct FileData {
  // The file control table entry that defines the data file.
  vantrell_config::fct::Entry entry;
  // The libcob file, built and opened by open_file.
  __cob_file* file = nullptr;
  // Set by STARTBR, cleared by ENDBR.
  bool is_browsing = false;
  // Index in the file's key array of the key the commands use (0: primary).
  uint32_t keyindex = 0;
  // Key length used by a command that gives no KEYLENGTH.
  uint32_t init_keylength = 0;
  // 2-byte file-status field that libcob writes after each operation.
  __cob_field* status_field = nullptr;

  // An entry of the open-file table lives until the process ends; only
  // open_file releases a FileData it could not finish, explicitly.
  FileData() = default;
  FileData(FileData&&) = default;
  FileData& operator=(FileData&&) = default;
  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;
};

}  // namespace vantrell::fileio
