// File control over GnuCOBOL indexed files: opening a data file from its file
// control table entry, its file status, the table of open files, and the
// helpers that the file commands share.
//
// Every data file is opened on first use (indexed, dynamic access, I-O); its
// FileData (key in use, browse state) stays in the table until the process
// ends and is shared by every command that names it. Every name over one
// data file shares one libcob file (Handle), with its record area. The
// libcob file is used only under a lock that other session processes
// respect (runtime/file_control/file_locks.hpp); a file the transaction changed is
// written back (closed) at its end, before the SQL work is committed, and
// reopened on the next use; a file it only read stays open while no other
// process changes it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/lib.hpp"
#include "config/pct.hpp"
#include "runtime/cics_api/generated.hpp"
#include "runtime/file_control/file_locks.hpp"
#include "runtime/file_control/fileio_types.hpp"
#include "runtime/state.hpp"
#include "support/error.hpp"
#include "support/log.hpp"

namespace vantrell::fileio {

// libcob open modes and start conditions used here.
inline constexpr int OPEN_I_O = 3;
inline constexpr int START_EQ = 1;
inline constexpr int START_GE = 5;
// Directions of a browse read.
inline constexpr int BROWSE_NEXT = 1;
inline constexpr int BROWSE_PREV = 2;

// What a command does to a file: the lock it needs, and whether the file
// must be written back at the end of the transaction.
enum class Access {
  Read,    // shared
  Update,  // READ UPDATE: exclusive, as the REWRITE or DELETE that follows will change the record
  Change,  // WRITE, REWRITE, DELETE
};

// Builds the FileData of the entry named `name` (directly, or as an
// alternate index over its base file), sharing the Handle of another name in
// `files` over the same data file. The file is not opened (use_file does
// that). Fails with the reason; nothing is left allocated on failure. Must be
// called while a COBOL program is running (libcob's indexed open needs an
// active module).
Result<FileData> open_file(const vantrell_config::Config& config, const std::vector<vantrell_config::fct::Entry>& fct,
                           const std::string& name, const std::map<std::string, FileData>& files);

// The folders that hold the data files of the file control table, as the
// locks and journals name them (resolved), each once.
std::vector<std::string> data_folders(const vantrell_config::Config& config,
                                      const std::vector<vantrell_config::fct::Entry>& fct);

// Makes the file of `fd` usable for `access` in the current transaction:
// takes or strengthens its lock and opens (or reopens) the libcob file when
// it is closed or stale. When another session changed the file between this
// transaction's reads and its first change, the file is opened afresh and
// the browse of `fd` picks up its place again at its next read. 0, or -1
// with the reason logged (under `target` when the lock was not had in time).
int32_t use_file(std::map<std::string, FileData>& files, FileData& fd, Access access, const char* target);

// The end of a transaction, first half: writes back every file the
// transaction changed, whole or not at all: the files are closed (libcob
// hands over its pages, held underneath) and the pages go through the
// journal (runtime/file_control/file_journal.hpp). A failure before the commit changes no
// file and is returned, logged with the file's name and path (libcob's
// close does not report failed writes: they are caught underneath); one
// after the commit is logged, and the journal finishes the work at the next
// use of the file. The files are closed either way.
Result<void> write_back();

// The end of a transaction, second half: ends the browses and releases the
// data-file locks (after the SQL work has been committed).
void release_files();

// The end of a session: closes the libcob files still open (those that
// transactions only read stay open from one transaction to the next), so
// that the COBOL runtime's exit has none left to close, each with a line of
// its own ("implicit CLOSE") on standard error, outside the log.
void close_files();

// Both halves, for callers without SQL work; false when the write-back
// failed.
bool end_transaction();

// The two status characters as a decimal number. Throws InternalFailure when
// they are not two decimal digits.
int32_t get_status(const FileData& fd);

// The file access step: runs `body` on the FileData of `name` under the
// open-files lock, building it on first use and making its file usable for
// `access` (use_file). An entry the table refuses is an internal failure and
// leaves no entry, so a later command retries; a file that cannot be had or
// opened gives -1 and its entry stays, closed, for the next command.
template <typename Body>
int32_t with_file(const std::string& name, const char* target, Access access, Body&& body) {
  return with_filemap([&](std::map<std::string, FileData>& files) -> int32_t {
    auto it = files.find(name);
    if (it == files.end()) {
      auto opened = open_file(get_config(), get_tables().fct, name, files);
      if (!opened.ok()) throw InternalFailure(opened.error().full());
      it = files.emplace(name, std::move(opened.value())).first;
    }
    if (const int32_t r = use_file(files, it->second, access, target); r != 0) return r;
    return std::forward<Body>(body)(it->second);
  });
}

// ---- Helpers of the file commands -----------------------------------------

// Options a file command refuses: the first one present is reported at
// error level ("Unimplemented arg " + name, target "TODO"). True when one was.
bool refuse_unimplemented(std::initializer_list<std::pair<bool, const char*>> options);

// A required option: reports `message` under `target` when it is absent.
template <typename T>
bool missing(const T& option, const char* target, const char* message) {
  if (option) return false;
  log::write(log::Level::Error, target, "{}", message);
  return true;
}

// The FILE option as the open-file table knows it: valid UTF-8 with trailing
// white space removed. Throws InternalFailure("Invalid UTF-8 for name").
std::string file_name(const cics_api::Area& file);

bool is_utf8(std::string_view text);
// The bytes as text, each invalid UTF-8 sequence shown as U+FFFD.
std::string lossy_text(std::string_view bytes);

// A LENGTH or KEYLENGTH option: a 32-bit integer read as unsigned.
inline uint32_t read_u32(const cics_api::Ref& ref) { return static_cast<uint32_t>(ref.read_i32()); }
// The KEYLENGTH for the info records: its value, or "None" when absent.
std::string keylength_text(const std::optional<cics_api::Ref>& keylength);

// Maximum record length: the capacity of the record area.
size_t record_capacity(const FileData& fd);
// The field of key `index` (its data lies in the record area).
__cob_field* key_field(const FileData& fd, uint32_t index);
// The key length a command uses: KEYLENGTH when given, else init_keylength.
uint32_t command_keylength(const FileData& fd, const std::optional<cics_api::Ref>& keylength);

// Copies `n` key bytes of RIDFLD into the key area of key `index`, for a
// command whose key selects the record. `n` is shortened to the key's own
// length; a RIDFLD shorter than that is refused (error record under `target`,
// false): the key would otherwise be made partly of stale bytes.
bool set_key(FileData& fd, uint32_t index, const cics_api::Area& ridfld, uint32_t n, const char* target);

// Copies up to `length` bytes of the record area into INTO, never past INTO
// or the record area.
void copy_to_into(const FileData& fd, const cics_api::Area& into, uint32_t length);

// Copies the record that WRITE or REWRITE hands libcob from FROM into the
// record area: LENGTH bytes when given, else the maximum record length. A
// count larger than FROM or than the record area is refused (error record
// under `target`, false): a record completed with stale bytes of an earlier
// record would be written to the file.
bool copy_from(FileData& fd, const cics_api::Area& from, const std::optional<cics_api::Ref>& length,
               const char* target);

// The key area of the key in use, init_keylength bytes (kept inside the
// record area), as text for the log.
std::string key_area_text(const FileData& fd);

// Dumps the record area on standard output.
void dump_record(const FileData& fd);

// Bodies shared by several commands.
// STARTBR's start: key, cob_start, browse flag; 0 or -1.
int32_t start_body(FileData& fd, int mode, const cics_api::Area& ridfld, uint32_t keylength);
// READNEXT/READPREV's read; `target` is "READNEXT" or "READPREV".
int32_t browse_read_body(FileData& fd, int direction, const char* target, const cics_api::Area& ridfld,
                         const cics_api::Area& into, uint32_t length, uint32_t keylength);

// READNEXT and READPREV, which differ only in direction and log targets.
template <typename P>
int32_t browse_command(const P& p, int direction, const char* cmd_target, const char* target) {
  if (refuse_unimplemented({{p.SET.has_value(), "SET"},
                            {p.REQID.has_value(), "REQID"},
                            {p.SYSID.has_value(), "SYSID"},
                            {p.TOKEN.has_value(), "TOKEN"}}))
    return -1;
  if (missing(p.FILE, cmd_target, "Filename undefined")) return -1;
  const std::string name = file_name(*p.FILE);
  if (missing(p.LENGTH, cmd_target, "Record length undefined") ||
      missing(p.INTO, cmd_target, "Undefined INTO argument") ||
      missing(p.RIDFLD, cmd_target, "Undefined RIDFLD argument"))
    return -1;
  const uint32_t length = read_u32(*p.LENGTH);
  return with_file(name, target, p.flags.UPDATE ? Access::Update : Access::Read, [&](FileData& fd) {
    return browse_read_body(fd, direction, target, *p.RIDFLD, *p.INTO, length, command_keylength(fd, p.KEYLENGTH));
  });
}

}  // namespace vantrell::fileio
