// The journal of a data folder: what makes a transaction's changes to the
// data files whole, and durable with one sync shared by every transaction
// that commits at the same time in the folder.
//
// Berkeley DB writes a data file back page by page, key files first, so a
// process that dies in the middle would leave key entries without their
// records. The writes a transaction makes (pages and truncations) are held in
// memory (runtime/file_control/fileio_writes.hpp) and reach the files through
// this journal, one per folder of data files ("<folder>/vantrell.journal"):
//
//  1. append: the transaction's changes to the files of one folder go to the
//     end of the folder's journal as one record (the names of its files
//     relative to the folder, every write and truncation in the order made,
//     a checksum), under the journal's lock, which is then let go;
//  2. commit: a sync of the journal that covers the record returns. One sync
//     covers every record appended before it started: committers that wait
//     for it are done without one of their own (group commit);
//  3. the changes are written into the files, without a sync, and the record
//     is marked with the id of the machine's boot. Neither needs the
//     journal's lock: the data files' own locks keep everyone else out.
//  After enough records (a checkpoint) the files named in the journal are
//  synced, without the journal's lock, and the journal then starts over with
//  a new generation, under its lock for a moment, once every record is marked
//  and its files synced (under steady load, the last try holds the lock while
//  the commits under way finish, and syncs only what they wrote).
//
// The faults the rules below are made for: a process that dies anywhere
// (SIGKILL included), any single failed or short read, write, sync or
// truncate, and a power loss, on a local file system whose syncs reach the
// disk in order. Damage to a journal after its commit is not prevented, only
// said where it can be told. The rules hold at every instant:
//
//  - A record is committed once a sync of the journal that covers it has
//    returned. Until then nobody writes it into the files: settling syncs the
//    journal before it writes anything, and writes nothing when that sync
//    fails. (A session killed after its append and before its sync leaves a
//    record that the next settle makes durable and writes, whole; a power
//    loss before that loses it, whole.)
//  - A commit that fails leaves nothing that a settle or a reboot could write:
//    an append that fails, or whose note in the header's appended slot fails,
//    is cut off under the lock; a record whose sync failed is voided (its mark
//    set to "void") and that is synced. A record after a voided one is read
//    as usual.
//  - Each record notes where the records that a sync had covered ended when
//    it was appended. A record that does not check was committed, and has
//    been damaged since, only when it was marked or a later record's note
//    reaches past it: it is said, and never written. Otherwise no sync ever
//    covered it (a process died in its append, or, with several records
//    waiting for one sync, a power loss tore it and perhaps kept later ones
//    whole) and none after it either, since a sync covers everything before
//    it: the records end there, without a word.
//  - A header is synced before any record is appended after it: one that is
//    short or does not check with nothing after it never kept a record and is
//    written afresh without a word; with records after it, their first one
//    tells the generation, and when it cannot, the loss is said.
//  - A committed record must be written into its files before anyone uses
//    them, unless it was marked in this boot (the page cache then holds its
//    pages, written or not to the disk), voided, or superseded: appended in
//    this boot, with every data file of it changed since by a later
//    transaction (its stamp of the data file's change counter is below the
//    side file's counter), which took the file only after writing it.
//    Settling writes, in journal order, the first record that needs writing
//    and every later one that needs writing or that shares a data file with
//    one written before it (marked or not), holding every data file they
//    name: no file is ever left older than its newest committed record. Pages
//    are images of whole writes, so writing them again is harmless. After a
//    reboot no record is superseded (the counters, like the pages, may be
//    older on the disk).
//  - The journal starts over only once no record needs writing, every file
//    it names is synced, no record was appended since the look that decided
//    it (read from the journal itself, not from the appended slot), and no
//    other folder's journal still holds a part that a record of it decides.
//    The new generation's header is written and synced before the file is
//    cut back, so an interrupted start-over leaves either the old generation
//    whole or the new one, never an old position in a new generation. A
//    process that remembers where the records it has seen end ties that
//    place to the journal file (device and inode), its generation and the
//    record that ends there, and checks all of them before it starts reading
//    there.
//  - The journal a process writes is the one its path names now (device and
//    inode, checked at every use); one renamed or replaced is opened afresh.
//    A journal replaced by an older copy of itself never has a record of this
//    boot written again over newer transactions (superseded, above); the
//    transactions committed into the one replaced are no longer in a journal,
//    and a power loss before the next checkpoint may lose them.
//  - The journal's folder entry is synced before the first commit of a process
//    relies on it.
//  - A read error of the journal is never a decision: the caller fails and says
//    so, and the journal stays as it is. So is a boot id that cannot be read:
//    without it no mark can be trusted, and writes are refused.
//  - A transaction over several folders is whole across them. The first
//    folder (by path) decides: the other folders' parts, each naming it and
//    the transaction, are appended and synced before its part, which names
//    them, is appended; so whenever the deciding part can be read, the others
//    are durable, and the transaction is committed once it is synced. Another
//    folder's part is written only when the deciding folder's journal holds
//    the deciding part (not voided), and voided when it does not; a deciding
//    journal that cannot be read fails the settle. When a commit fails, the
//    parts already appended are voided (and synced) before the failure is
//    reported. A folder whose journal cannot be made is written straight,
//    outside all this.
//  - Writing a record that a process outside the runtime changed the files
//    after (a batch job) would undo that job; a record is written again only
//    when it was not marked in this boot (or shares a file with one that was
//    not), which after a session's death the host does at once, and after a
//    machine's crash at its start.
//
// Locks: a data file's lock (runtime/file_control/file_locks.hpp) is always
// taken before the journal's lock (a flock on the journal file), never while
// holding it; the journal's sync turn (an open-file-description lock on its
// first byte) is taken holding neither the journal's lock nor waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrell::file_journal {

// One change of a transaction to a data file or to one of its key files.
struct Op {
  enum class Kind : uint8_t { Write = 1, Truncate = 2 };
  Kind kind = Kind::Write;
  std::string file;     // absolute path of the file
  uint64_t offset = 0;  // Write: where the bytes go; Truncate: the new size
  std::string bytes;    // Write only
};

// The changes of one data file (and its key files), in the order made.
using Changes = std::map<std::string /*data file*/, std::vector<Op>>;

inline constexpr const char* JOURNAL_NAME = "vantrell.journal";

std::string folder_of(const std::string& path);
std::string journal_path(const std::string& folder);

// The result of committing one transaction's changes.
struct Outcome {
  // Where it failed ("" when all went well), for each data file concerned.
  std::map<std::string, std::string> failures;
  // Whether the transaction reached its commit: when true, its changes are
  // kept even if writing them into the files failed (the journal keeps them,
  // and whoever next takes one of the files writes them).
  bool committed = false;
  // Every data file of a committed transaction whose changes may not be in
  // the file yet.
  std::vector<std::string> unwritten;
};

// Steps 1 to 3 (and a checkpoint when one is due) for one transaction. Nothing
// to write is a success. A failure before the commit leaves every file as it
// was, and nothing in any journal that could be written later. The data files
// must be held exclusively by the caller (and, for the stamps, have had their
// change counters raised through file_locks::note_change). Changes in
// several folders are committed in every folder before any file is written.
Outcome commit(Changes&& changes);

// What the journal of the folder of `data_file` asks of whoever takes it.
struct Check {
  std::string error;               // the journal could not be read (logged)
  std::vector<std::string> files;  // data files to hold while settling, sorted; empty: nothing to do
};
Check check(const std::string& data_file);

// Writes every record of the folder's journal that needs writing, in order.
// The caller holds every data file of `lock_files` exclusively (the files
// that check() or needs_settling() named); records that name other data files
// make it fail with the list to hold. "" when done, else the reason (logged).
struct Settled {
  std::string error;
  std::vector<std::string> more;  // hold these too and settle again
  size_t records = 0;             // transactions written from the journal
  size_t writes = 0;              // their writes and truncations
};
Settled settle(const std::string& folder, const std::vector<std::string>& lock_files);

// Whether a record of the folder of `data_file` that names it still needs
// writing (for tests and tools).
bool pending(const std::string& data_file);

// Syncs the files the journal names and starts it over, when no record needs
// writing. "" or the reason.
std::string checkpoint(const std::string& folder);

// Every data file that the records needing writing name (sorted), or the
// reason the journal could not be read.
struct Needs {
  std::string error;
  std::vector<std::string> files;
};
Needs needs_settling(const std::string& folder);

// Appends after this many records since the last checkpoint (half of it per
// data file the journal names, when that is more), or this many bytes of
// journal, make the commit that passes either one checkpoint.
void set_checkpoint_limits(uint32_t records, uint64_t bytes);

// Mode bits that a file made next to `data_file` for it may have: the data
// file's own permission bits (0660 when it has none yet).
unsigned mode_for(const std::string& data_file);

// Whether "<data file>.journal", the journal of the earlier per-file format,
// was left unfinished (its first bytes are not all zero): it holds a
// transaction this version cannot read. One that cannot be read counts as
// finished (a session takes the file as before).
bool old_journal_unfinished(const std::string& data_file);

// The data files of `folder` (sorted) whose journal of the earlier format was
// left unfinished, each said at ERROR (once per file and process); or the
// reason the folder could not be listed. A folder that does not exist has
// none.
struct OldJournals {
  std::string error;
  std::vector<std::string> data_files;
};
OldJournals report_old_journals(const std::string& folder);

}  // namespace vantrell::file_journal
