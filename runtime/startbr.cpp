// STARTBR: positions a browse at a key (equal, or greater than or equal).
#include "runtime/cics_api/mod.hpp"
#include "runtime/file_control/fileio.hpp"

namespace vantrell::startbr {

int32_t process(vantrell_DFHEIBLK&, const cics_api::generated::VANTRELL_STARTBR::Params& p) {
  constexpr const char* CMD = "CMD STARTBR";
  if (fileio::refuse_unimplemented({{p.REQID.has_value(), "REQID"}, {p.SYSID.has_value(), "SYSID"}})) return -1;
  if (fileio::missing(p.FILE, CMD, "Filename undefined")) return -1;
  const std::string name = fileio::file_name(*p.FILE);
  if (fileio::missing(p.RIDFLD, CMD, "Undefined RIDFLD argument")) return -1;
  const cics_api::Area ridfld = *p.RIDFLD;
  if (!fileio::is_utf8(ridfld.text())) throw InternalFailure("Error: UTF-8 conversion failed for ridfld.");
  // GTEQ is the default: only EQUAL changes the mode.
  const int mode = p.flags.EQUAL ? fileio::START_EQ : fileio::START_GE;
  VLOG_INFO(CMD, "Using key '{}':{} with mode {}", ridfld.text(), fileio::keylength_text(p.KEYLENGTH),
            mode == fileio::START_EQ ? "EQ" : "GE");
  return fileio::with_file(name, "STARTBR", fileio::Access::Read, [&](fileio::FileData& fd) {
    return fileio::start_body(fd, mode, ridfld, fileio::command_keylength(fd, p.KEYLENGTH));
  });
}

}  // namespace vantrell::startbr

VANTRELL_ENTRY_POINT(STARTBR, vantrell::startbr::process)
