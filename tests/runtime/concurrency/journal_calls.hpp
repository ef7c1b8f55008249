// The journal tests stand between the library and the C library's calls that
// open for writing, read, write, sync, truncate and lock files
// (journal_calls.cpp). Armed, a
// process counts those calls, kills itself at the n-th one, makes it fail with
// EIO, or records every call with the path of its file. Unarmed, the calls go
// straight through.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace vantrell::conc_test::calls {

// What happens at the chosen call. Pause: the process sets the gate to 1 and
// waits until it is 2 (or a minute has passed).
enum class Act { Count, Kill, Fail, Pause };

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

// Makes the process pause after its first exclusive flock on a data file
// ("*.dat") until `peers` processes sharing `counter` (memory shared between
// them, from shared_counter()) have done the same, or `limit_ms` has passed.
void pause_after_first_data_lock(std::atomic<int>* counter, int peers, int limit_ms);
std::atomic<int>* shared_counter();

// The path of a descriptor of this process, read by the real readlink.
std::string path_of(int fd);

}  // namespace vantrell::conc_test::calls
