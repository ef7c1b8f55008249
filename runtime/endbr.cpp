// ENDBR: ends the browse of a file name.
#include "runtime/cics_api/mod.hpp"
#include "runtime/file_control/fileio.hpp"

namespace vantrell::endbr {

int32_t process(vantrell_DFHEIBLK&, const cics_api::generated::VANTRELL_ENDBR::Params& p) {
  constexpr const char* CMD = "CMD ENDBR";
  if (fileio::refuse_unimplemented({{p.REQID.has_value(), "REQID"}, {p.SYSID.has_value(), "SYSID"}})) return -1;
  if (fileio::missing(p.FILE, CMD, "Filename undefined")) return -1;
  const std::string name = fileio::file_name(*p.FILE);
  VLOG_INFO(CMD, "Ending browsing mode.");
  // Opens the file on first use like every file command.
  return fileio::with_file(name, "ENDBR", fileio::Access::Read, [](fileio::FileData& fd) {
    fd.is_browsing = false;
    return 0;
  });
}

}  // namespace vantrell::endbr

VANTRELL_ENTRY_POINT(ENDBR, vantrell::endbr::process)
