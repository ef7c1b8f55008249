// The redo journal that makes the write-back of one transaction whole.
//
// Berkeley DB writes a data file back page by page, key files first, so a
// process that dies in the middle leaves key entries without their records
// (or the reverse). The pages a transaction writes are therefore held in
// memory (runtime/fileio_writes.hpp) and reach the files in three steps:
//
//  1. every data file the transaction changed gets a journal in the file
//     "<data file>.journal" holding its pages and those of its key files,
//     the list of all data files of the transaction and a transaction id,
//     closed by a checksum; each journal is synced (and its folder, when
//     the journal file was just made);
//  2. the pages are written into the files, which are synced;
//  3. the journals are marked done with (their first bytes made zero; the
//     file stays, to be overwritten in place by the next transaction).
//
// A transaction is committed once all its journals are complete. Whoever
// next takes one of its data files (runtime/file_locks.cpp) and finds a
// journal there settles it: when every journal the transaction names is
// present and complete, the pages are written again (step 2 may have been
// cut short), then the journals go; otherwise the transaction either never
// reached its commit (no file was touched yet) or had already written
// everything and was removing its journals, so what is left is removed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantrell::file_journal {

// One write of Berkeley DB's, as it was asked for.
struct Page {
  std::string file;  // the data file or one of its key files "<data file>.N"
  uint64_t offset = 0;
  std::string bytes;
};

std::string journal_path(const std::string& data_file);

enum class State { Missing, Incomplete, Complete };

struct Journal {
  State state = State::Missing;
  uint64_t txid = 0;
  std::vector<std::string> files;  // every data file of the transaction, sorted
  std::vector<Page> pages;         // of this data file and its key files, in the order written
};

// Reads the journal of `data_file`. No journal file, or one done with, is
// Missing; a journal that is cut short, corrupt or not one of ours is
// Incomplete.
Journal read(const std::string& data_file);

// Whether the journal file of `data_file` holds a journal not yet done with
// (complete or not): a quick look at its first bytes.
bool pending(const std::string& data_file);

// Writes `pages` into their files and syncs each file; "" or the reason of
// the first failure.
std::string apply(const std::vector<Page>& pages);

// Marks the journals of these data files (those that exist) as done with.
void remove(const std::vector<std::string>& data_files);

// The result of committing one transaction's pages.
struct Outcome {
  // Where it failed ("" when all went well), for each data file concerned.
  std::map<std::string, std::string> failures;
  // Whether the transaction reached its commit: when true, its changes are
  // kept even if writing them into the files failed (the journals stay, and
  // the next session that takes a file finishes the work).
  bool committed = false;
};

// Steps 1 to 3 for the pages of each data file of one transaction. Nothing
// to write is a success. A failure before the commit leaves every file as
// it was and removes the journals written so far.
Outcome commit(const std::map<std::string, std::vector<Page>>& pages_by_file);

}  // namespace vantrell::file_journal
