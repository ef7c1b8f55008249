// Data files shared by the session processes of a machine.
//
// Every session is a process of its own with its own libcob (Berkeley DB)
// cache over the data files, and a process writes its changes back only
// when it closes the file. So a session uses a data file only while it holds
// that file's lock, and gives the lock up at the end of each transaction:
//
//  - the lock is a flock(2) on the data file itself, taken by the first
//    command of a transaction that uses the file, before libcob opens it, and
//    held to the end of the transaction. A transaction that only reads the
//    file holds it shared, so readers run side by side; one that changes it
//    holds it exclusively from its first change (or from its READ UPDATE) to
//    its end. The kernel drops the lock when the process ends, however it
//    ends, so a dead session never leaves a file locked. An outside program
//    that takes the same flock (the `flock` command, a batch job) is
//    respected the same way;
//  - waits happen in the kernel (a blocking flock, cut short by a timer
//    signal at wait_limit()), and in arrival order: a waiter first takes a
//    turnstile (an exclusive flock on the side file "<data file>.lock") and
//    keeps it until it has the data file, so a session that has just
//    released the file and comes straight back queues behind it;
//  - the side file also holds a change counter that every transaction which
//    changes the file raises (before its first change). A session that finds
//    the counter, and the data file's own size and times, as it left them
//    keeps its open libcob file and its cache; otherwise it reopens;
//  - turning a shared lock into an exclusive one lets the shared lock go and
//    queues through the turnstile like any other wait, so readers that keep
//    coming cannot starve it. Another session may change the file in
//    between; the counter tells, and the caller opens the file afresh;
//  - a session that died in the middle of its write-back leaves its
//    committed transaction in the folder's journal
//    (runtime/file_control/file_journal.hpp): whoever takes one of its files
//    next, after a change, writes that transaction into the files first,
//    holding every file it names, taken in sorted order.
//
// A data file that does not exist yet is guarded by the turnstile instead,
// held to the end of the transaction, so no other session gets in between.
//
// A lock that is not had within wait_limit() gives up: a transaction that
// holds one file and waits for another (or for an ENQ) can then never wait
// forever on a session that waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vantrell::file_locks {

enum class Mode { Shared, Exclusive };

enum class Taken {
  // The wait ran out, or the lock could not be taken (logged).
  Failed,
  // No other process changed the file since this process last held it.
  Unchanged,
  // The file may have been changed by another process since this process
  // last held it (or this process never held it before): a cache over it is
  // stale. When an upgrade from shared to exclusive says so, the change fell
  // inside the current transaction.
  Changed,
};

// Takes (or strengthens) this process's lock on the data file at `path`,
// waiting at most wait_limit(). A lock already held in the needed mode is
// not waited for. Held until release_all().
Taken acquire(const std::string& path, Mode mode);

// Whether the last acquire that failed did so because its wait for another
// session ran out (not because a lock or a journal failed).
bool last_failure_waited();

// Whether the last acquire that failed did so because the requester left
// while it waited (the leave check said so; nothing was logged above debug).
bool last_failure_left();

// A check that a waiting acquire makes every tenth of a second or so: when
// it answers true (the session's terminal has gone), the wait ends and the
// acquire fails. None by default.
void set_leave_check(bool (*check)());

// Whether this process holds the file at `path` in the current transaction.
bool holds(const std::string& path);

// Records that the current transaction is about to change the file (held
// exclusively): the first call of a transaction raises its change counter,
// so other sessions know their caches are stale even if this process dies
// before the end of the transaction.
void note_change(const std::string& path);

// The value note_change raised the counter of the held file at `path` to in
// this transaction; 0 when it did not (no side file, or no change yet).
uint64_t raised_counter(const std::string& path);

// The change counter of the data file at `path` as its side file holds it
// now (0 when there is none).
uint64_t change_counter(const std::string& path);

// Releases every lock this process holds, remembering how each file looked
// so that the next acquire can tell whether another process changed it.
void release_all();

// Makes the next acquire of `path` see the file as changed (and settle a
// journal left next to it).
void forget_state(const std::string& path);

// Writes every transaction that the journal of `folder` keeps and that is
// not in the files yet (sessions that ended in their write-back, a machine
// that went down), holding the data files it names; with `checkpoint`, then
// syncs the files and starts the journal over. "" or the reason (logged
// here or where it happened, once). `transactions`, when given, counts the
// transactions written. Holds no lock of this process's.
std::string settle_folder(const std::string& folder, bool checkpoint, size_t* transactions = nullptr);

// Number of data files this process holds locked.
size_t held_count();

// How long a command waits for a data file locked by another session
// (default 30 s).
std::chrono::milliseconds wait_limit();
void set_wait_limit(std::chrono::milliseconds limit);

}  // namespace vantrell::file_locks
