// DELETE (file): removes the record at a key, or the record last read.
#include <algorithm>

#include "runtime/cics_api/mod.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/file_control/fileio_adapter.h"

namespace vantrell::delete_file {

using Params = cics_api::generated::VANTRELL_DELETE::Params;

namespace {

// Takes the RIDFLD area as the key and deletes that record through libcob. Returns 0 when the file
// status is 0, and -1 after logging any other status. A key that is not UTF-8 throws
// InternalFailure instead of returning -1.
int32_t delete_at_key(fileio::FileData& fd, const Params& p) {
  const cics_api::Area ridfld = *p.RIDFLD;
  if (!fileio::is_utf8(ridfld.text())) throw InternalFailure("Error: UTF-8 conversion failed for ridfld.");
  VLOG_INFO("DELETE", "Select record of key '{}'...", ridfld.text());
  // The key is set on the file's key index, using the key length the command gives. When set_key
  // fails, the function returns -1 before any delete is tried.
  if (!fileio::set_key(fd, fd.keyindex, ridfld, fileio::command_keylength(fd, p.KEYLENGTH), "DELETE")) return -1;
  libcob_delete(fd.file, fd.status_field);
  const int32_t status = fileio::get_status(fd);
  if (status == 0) {
    VLOG_INFO("DELETE", "Record deleted.");
    return 0;
  }
  VLOG_ERROR("DELETE", "File status {} returned.", status);
  return -1;
}

// The record area still holds the record last read: its key selects it.
int32_t delete_last_read(fileio::FileData& fd) {
  VLOG_INFO("DELETE", "Deletion of last read record...");
  const cob_file_key& key = fd.file->keys[fd.keyindex];
  // The key must lie inside the record area. For example, a key at offset 10 with init_keylength 8
  // needs a record capacity of at least 18; otherwise nothing is deleted and the result is -1.
  if (key.offset + static_cast<size_t>(fd.init_keylength) > fileio::record_capacity(fd)) {
    VLOG_ERROR("DELETE", "Key length {} does not fit the record.", fd.init_keylength);
    return -1;
  }
  // The key field gets the full initial key length, so the delete selects by the whole key.
  key.field->size = fd.init_keylength;
  cob_delete(fd.file, fd.status_field);
  const int32_t status = fileio::get_status(fd);
  if (status == 0) {
    VLOG_INFO("DELETE", "Record of key '{}' deleted", fileio::key_area_text(fd));
    return 0;
  }
  VLOG_ERROR("DELETE", "File status {} returned.", status);
  return -1;
}

}  // namespace

// SYSID, REQID, NUMREC or a missing FILE each return -1 before the file is opened for change.
int32_t process(vantrell_DFHEIBLK&, const Params& p) {
  if (fileio::refuse_unimplemented(
          {{p.SYSID.has_value(), "SYSID"}, {p.REQID.has_value(), "REQID"}, {p.NUMREC.has_value(), "NUMREC"}}))
    return -1;
  if (fileio::missing(p.FILE, "CMD DELETE", "Filename undefined")) return -1;
  const std::string name = fileio::file_name(*p.FILE);
  return fileio::with_file(name, "DELETE", fileio::Access::Change, [&](fileio::FileData& fd) {
    // Whether RIDFLD is present decides which delete runs.
    return p.RIDFLD ? delete_at_key(fd, p) : delete_last_read(fd);
  });
}

}  // namespace vantrell::delete_file

VANTRELL_ENTRY_POINT(DELETE, vantrell::delete_file::process)
