// Data files shared by the session processes of a machine.
//
// Every session is a process of its own with its own libcob (Berkeley DB)
// cache over the data files. Two processes that keep the same file open
// write their caches back over each other's pages, and a process writes its
// changes back only when it closes the file. So a session uses a data file
// only while it holds that file's lock, and gives both up at the end of each
// transaction:
//
//  - the lock is an exclusive flock(2) on the data file itself, taken by the
//    first command of a transaction that uses the file (before libcob opens
//    or reopens it) and held to the end of the transaction. The kernel drops
//    it when the process ends, however it ends, so a dead session never
//    leaves a file locked;
//  - at the end of each transaction every open data file is closed (libcob
//    writes its changes back), its browse ends, and then the locks are
//    released. The next command that names the file reopens it, under the
//    lock, with a fresh cache. The file's entry in the open-file table, its
//    record area and its key in use stay.
//
// A lock held by another session is waited for, at most wait_limit(): a
// transaction that holds one file and waits for another (or for an ENQ) can
// then never wait forever on a session that waits for it. A command that
// gives up fails like a file that cannot be opened (-1).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "runtime/fileio_types.hpp"

namespace vantrell::file_locks {

// Takes this process's lock on the data file at `path`, waiting at most
// wait_limit() for another process to release it. Held until release_all().
// A path already locked by this process (under any name) is not waited for.
// A data file that does not exist is not locked (libcob's open then reports
// it missing). False when the wait ran out (logged).
bool acquire(const std::string& path);

// Releases every lock this process holds.
void release_all();

// Number of data files this process holds locked.
size_t held_count();

// How long a command waits for a data file locked by another session
// (default 30 s).
std::chrono::milliseconds wait_limit();
void set_wait_limit(std::chrono::milliseconds limit);

}  // namespace vantrell::file_locks

namespace vantrell::fileio {

// Opens (or reopens) the libcob file of `fd` for input-output under the data
// file's lock; the outcome is in the status field. False, with the file
// left closed, when the lock could not be had in time.
bool open_under_lock(FileData& fd);

// Reopens a file that the end of an earlier transaction closed. Throws
// InternalFailure when the lock cannot be had or libcob refuses the open;
// the entry stays in the table closed, and the next command retries.
void ensure_open(FileData& fd);

// The end of a transaction: closes every open data file (libcob writes its
// changes back), ends its browse, and releases the data-file locks.
void end_transaction();

}  // namespace vantrell::fileio
