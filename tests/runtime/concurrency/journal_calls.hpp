// The journal tests stand between the library and the C library's calls that
// open for writing, read, write, sync, truncate and lock files
// (journal_calls.cpp). Armed, a
// process counts those calls, kills itself at the n-th one, makes it fail with
// EIO, or records every call with the path of its file. Unarmed, the calls go
// straight through.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrell::conc_test::calls {

// What happens at the chosen call. Pause: the process sets the gate to 1 and
// waits until it is 2 (or a minute has passed). Short (pwritev only): the
// first half of the bytes is written, then the call fails with EIO.
// PauseThenFail: the pause, then the failure.
enum class Act { Count, Kill, Fail, Pause, Short, PauseThenFail };

struct Arm {
  Act act;
  // The call to act at (1 = the first that matches).
  long at;
  // Only calls whose name is in `names` (empty: pwrite, pwritev, fdatasync,
  // fsync, ftruncate) on a file whose path ends with `suffix` and starts with
  // `prefix` count.
  std::vector<std::string> names;
  std::string suffix;
  // Fail: every later matching call fails too (a disk that stays broken).
  bool sticky;
  std::string prefix;
  // Only writes of exactly `size` bytes (0: any) at `min_offset` or later
  // (writes and syncs alike when negative).
  uint64_t size = 0;
  int64_t min_offset = -1;
  // Pause: memory shared between the processes (shared_counter()).
  std::atomic<int>* gate = nullptr;

  Arm(Act act = Act::Count, long at = 1, std::vector<std::string> names = {}, std::string suffix = {},
      bool sticky = false, std::string prefix = {})
      : act(act), at(at), names(std::move(names)), suffix(std::move(suffix)), sticky(sticky),
        prefix(std::move(prefix)) {}
};

// Arms this process; disarm() stops acting and counting.
void arm(const Arm& a);
void disarm();
// The matching calls seen since arm().
long counted();

// One call as recorded: its name and the path of its file ("" when it has
// none, e.g. a pipe closed since).
struct Call {
  std::string name;
  std::string path;
};
// Recording, independent of arming: every pwrite, pwritev, write, fdatasync,
// fsync and ftruncate on a file whose path starts with `prefix`.
void record(const std::string& prefix);
std::vector<Call> stop_recording();

// Tracing, for building the states a power loss may leave: every call of
// this process, and of the processes it forks afterwards, that changes a file
// of the folder `folder` or the folder itself (a write with its offset and
// bytes, a truncation, a creation, a removal or a rename), and every sync of
// one, appended to the file `log` in the order the calls return. A write to
// a file opened with O_SYNC or O_DSYNC is followed by its sync.
void trace(const std::string& log, const std::string& folder);
void untrace();
// A note of the workload in the trace (that a commit returned, say).
void trace_note(const std::string& text);

// One traced call.
struct Traced {
  // "write", "truncate" (to `offset`), "extend" (to at least `offset`, with
  // zeros), "create", "unlink", "rename" (to `to`), "sync" (the file's data
  // and size), "syncdir" (the folder's entries), "syncall" (every file and
  // folder), "note" (the text in `path`), or "unmodelled" (a call whose effect
  // the states cannot follow, named in `to`).
  std::string name;
  std::string path;
  std::string to;
  uint64_t offset = 0;
  std::string bytes;
  int pid = 0;
};
// The calls traced into `log` so far.
std::vector<Traced> read_trace(const std::string& log);

// Makes this process kill itself at the first sync (fdatasync or fsync) of
// a file whose path ends with `suffix` that follows a write of at least
// `min_bytes` bytes to it: a record appended and not yet synced.
void kill_at_sync_after_write(const std::string& suffix, size_t min_bytes);

// Makes the process pause after its first exclusive flock on a data file
// ("*.dat") until `peers` processes sharing `counter` (memory shared between
// them, from shared_counter()) have done the same, or `limit_ms` has passed.
void pause_after_first_data_lock(std::atomic<int>* counter, int peers, int limit_ms);
std::atomic<int>* shared_counter();

// The path of a descriptor of this process, read by the real readlink.
std::string path_of(int fd);

}  // namespace vantrell::conc_test::calls
