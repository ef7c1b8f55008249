// REWRITE: replaces the record last read.
#include "runtime/cics_api/mod.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/file_control/fileio_adapter.h"

namespace vantrell::rewrite_file {

int32_t process(vantrell_DFHEIBLK&, const cics_api::generated::VANTRELL_REWRITE::Params& p) {
  constexpr const char* CMD = "CMD REWRITE";
  if (fileio::refuse_unimplemented({{p.SYSID.has_value(), "SYSID"}, {p.TOKEN.has_value(), "TOKEN"}})) return -1;
  if (fileio::missing(p.FILE, CMD, "Filename undefined")) return -1;
  const std::string name = fileio::file_name(*p.FILE);
  if (fileio::missing(p.FROM, CMD, "Undefined FROM argument")) return -1;
  return fileio::with_file(name, "REWRITE", fileio::Access::Change, [&](fileio::FileData& fd) -> int32_t {
    VLOG_INFO("REWRITE", "Rewriting record of key '{}'...", fileio::key_area_text(fd));
    if (!fileio::copy_from(fd, *p.FROM, p.LENGTH, "REWRITE")) return -1;
    libcob_rewrite(fd.file, fd.file->record, fd.status_field);
    const int32_t status = fileio::get_status(fd);
    // 02: the record was written and an alternate key that allows duplicates
    // now has one. Reporting a failure would make the program retry a write
    // that already happened.
    if (status == 0 || status == 2) {
      VLOG_INFO("REWRITE", "REWROTE TO : ");
      fileio::dump_record(fd);
      return 0;
    }
    VLOG_ERROR("REWRITE", "File status {} returned.", status);
    return -1;
  });
}

}  // namespace vantrell::rewrite_file

VANTRELL_ENTRY_POINT(REWRITE, vantrell::rewrite_file::process)
