// WRITE (file): adds a record.
#include "runtime/cics_api/mod.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/file_control/fileio_adapter.h"

namespace vantrell::write_file {

int32_t process(vantrell_DFHEIBLK&, const cics_api::generated::VANTRELL_WRITE_FILE::Params& p) {
  constexpr const char* CMD = "CMD WRITE";
  if (fileio::refuse_unimplemented({{p.SYSID.has_value(), "SYSID"}})) return -1;
  if (fileio::missing(p.FILE, CMD, "Filename undefined")) return -1;
  const std::string name = fileio::file_name(*p.FILE);
  // RIDFLD is required although the key comes from the record itself.
  if (fileio::missing(p.FROM, CMD, "Undefined FROM argument") ||
      fileio::missing(p.RIDFLD, CMD, "Undefined RIDFLD argument"))
    return -1;
  return fileio::with_file(name, "WRITE", fileio::Access::Change, [&](fileio::FileData& fd) -> int32_t {
    // The record area keeps the size the last READ gave it.
    if (!fileio::copy_from(fd, *p.FROM, p.LENGTH, "WRITE")) return -1;
    libcob_write(fd.file, fd.file->record, fd.status_field);
    const int32_t status = fileio::get_status(fd);
    // 02: the record was written and an alternate key that allows duplicates
    // now has one. Reporting a failure would make the program retry a write
    // that already happened.
    if (status == 0 || status == 2) {
      VLOG_INFO("WRITE", "WROTE : ");
      fileio::dump_record(fd);
      return 0;
    }
    VLOG_ERROR("WRITE", "File status {} returned.", status);
    return -1;
  });
}

}  // namespace vantrell::write_file

VANTRELL_ENTRY_POINT(WRITE_FILE, vantrell::write_file::process)
