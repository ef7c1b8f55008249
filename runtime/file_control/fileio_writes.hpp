// Writes underneath libcob's indexed files.
//
// Berkeley DB lets a process replace its read, write and sync calls. The
// replacements here do two things:
//
//  - they remember every write or sync that failed, with the path of the
//    file it was for: libcob's close reports status 00 even when Berkeley DB
//    could not write the file back;
//  - they hold back every write and truncation of a data file of the runtime (and to its
//    key files) in memory, until the end of the transaction hands them to
//    the journal (runtime/file_control/file_journal.hpp), which puts them into the files
//    whole or not at all. A read of a page that is held returns the held
//    bytes, so Berkeley DB sees its own writes. A process that ends before
//    its transaction does (a kill, a signal, a stopped run unit) has
//    written nothing of it.
#pragma once

#include <string>
#include <vector>

#include "runtime/file_control/file_journal.hpp"

namespace vantrell::fileio {

// Installs the replacements (once per process; before the first open).
void install_write_watch();

// Writes to the data file at `path` (the path as the kernel resolves it) and
// to its key files "<path>.N" are held from now on.
void hold_writes_of(const std::string& path);

// Takes the changes held for the data file at `path` and its key files
// (writes and truncations), in the order they were made (a later write of
// exactly the same bytes, with no other write into them between, replaces
// the earlier one).
std::vector<file_journal::Op> take_held(const std::string& path);

// Bytes of the writes held now, over every data file (for measurements).
size_t held_bytes();

// Forgets every held write (of a transaction that does not end normally, or
// of a file only read).
void drop_held();

// The failures recorded since the last clear for the data file at `path`
// (or one of its key files "<path>.N"), or for a file whose path could not
// be found, as text; empty when there were none.
std::string write_failures_of(const std::string& path);

void clear_write_failures();

// Whether `file` is the data file `path` or one of its key files.
bool belongs_to(const std::string& file, const std::string& path);

}  // namespace vantrell::fileio
