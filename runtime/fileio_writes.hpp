// Failed writes underneath libcob's indexed files.
//
// libcob's close of an indexed file reports status 00 even when Berkeley DB
// could not write the file back (a full file system, a file size limit): the
// changes would be lost silently. Berkeley DB lets a process replace its
// write and sync calls; the replacements here make the same calls and
// remember every one that failed, with the path of the file it was for.
#pragma once

#include <string>

namespace vantrell::fileio {

// Installs the replacements (once per process; before the first open).
void install_write_watch();

// The failures recorded since the last clear for the data file at `path`
// (or one of its key files "<path>.N"), or for a file whose path could not
// be found, as text; empty when there were none.
std::string write_failures_of(const std::string& path);

void clear_write_failures();

}  // namespace vantrell::fileio
