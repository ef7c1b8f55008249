// READ (file): a record by key, or the first record at a key (GENERIC).
#include <algorithm>

#include "runtime/cics_api/mod.hpp"
#include "runtime/file_control/fileio.hpp"
#include "runtime/file_control/fileio_adapter.h"
#include "support/log.hpp"

namespace vantrell::read_file {

using Params = cics_api::generated::VANTRELL_READ::Params;

// Refuses SET, REQID, SYSID and TOKEN, then requires FILE, LENGTH, INTO and RIDFLD, returning -1
// for the first one that fails. The read itself runs inside with_file, opened for update only when
// UPDATE is given.
int32_t process(vantrell_DFHEIBLK&, const Params& p) {
  constexpr const char* CMD = "CMD READ";
  if (fileio::refuse_unimplemented({{p.SET.has_value(), "SET"},
                                    {p.REQID.has_value(), "REQID"},
                                    {p.SYSID.has_value(), "SYSID"},
                                    {p.TOKEN.has_value(), "TOKEN"}}))
    return -1;
  if (fileio::missing(p.FILE, CMD, "Filename undefined")) return -1;
  const std::string name = fileio::file_name(*p.FILE);
  if (fileio::missing(p.LENGTH, CMD, "Record length undefined") ||
      fileio::missing(p.INTO, CMD, "Undefined INTO argument") ||
      fileio::missing(p.RIDFLD, CMD, "Undefined RIDFLD argument"))
    return -1;
  const cics_api::Area ridfld = *p.RIDFLD;
  const cics_api::Area into = *p.INTO;
  // A key that is not valid UTF-8 throws instead of ending with a response code.
  if (!fileio::is_utf8(ridfld.text())) throw InternalFailure("Invalid UTF-8");
  const uint32_t length = fileio::read_u32(*p.LENGTH);
  VLOG_INFO("READ", "Reading file '{}' with record of size {} and key '{}':{}", name, length, ridfld.text(),
            fileio::keylength_text(p.KEYLENGTH));
  const bool generic = p.flags.GENERIC;
  if (generic) VLOG_INFO("READ", "READ IS GENERIC");

  const auto access = p.flags.UPDATE ? fileio::Access::Update : fileio::Access::Read;
  return fileio::with_file(name, "READ", access, [&](fileio::FileData& fd) -> int32_t {
    // The record area never grows past its buffer: a larger LENGTH reads a
    // whole record and copies what fits.
    fd.file->record->size = std::min<size_t>(length, fileio::record_capacity(fd));
    const uint32_t keylength = fileio::command_keylength(fd, p.KEYLENGTH);
    if (!generic) {
      // An exact-key read sets the key at the file's key index, reads that record and copies at
      // most `length` bytes into INTO.
      if (!fileio::set_key(fd, fd.keyindex, ridfld, keylength, "READ")) return -1;
      libcob_read(fd.file, fileio::key_field(fd, fd.keyindex), fd.status_field);
      fileio::copy_to_into(fd, into, length);
    } else {
      // GENERIC positions at the first key equal to RIDFLD over keylength bytes, then reads
      // forward as READNEXT does; a nonzero code from either step ends the command with that code.
      if (const int32_t r = fileio::start_body(fd, fileio::START_EQ, ridfld, keylength); r != 0) return r;
      const int32_t r = fileio::browse_read_body(fd, fileio::BROWSE_NEXT, "READNEXT", ridfld, into, length, keylength);
      if (r != 0) return r;
    }
    const int32_t status = fileio::get_status(fd);
    if (status == 0) {
      VLOG_INFO("READ", "READ : ");
      fileio::dump_record(fd);
      return 0;
    }
    // File status 23 becomes NOTFND. Any other nonzero status is only logged, and the command
    // still returns 0.
    if (status == 23) return cics_api::NOTFND;
    VLOG_ERROR("READ", "File status {} returned.", status);
    return 0;
  });
}

}  // namespace vantrell::read_file

VANTRELL_ENTRY_POINT(READ, vantrell::read_file::process)
