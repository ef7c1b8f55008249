#include "runtime/file_control/file_locks.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <map>
#include <vector>

#include "runtime/file_control/file_journal.hpp"
#include "support/log.hpp"

namespace vantrell::file_locks {
namespace {

constexpr const char* TARGET = "FILE LOCK";

// How the data file looked when this process last let it go.
struct Stamp {
  uint64_t counter = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const Stamp& o) const {
    return counter == o.counter && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// One data file this process uses. The side file stays open for the life of
// the process; the data file's descriptor only while it is locked.
struct Track {
  int side = -1;        // "<path>.lock": turnstile and change counter; -1 when it cannot be had
  dev_t side_dev = 0;   // the open side file's device and inode
  ino_t side_ino = 0;
  int fd = -1;          // the data file, while held
  bool held = false;    // in the current transaction
  bool guard = false;   // the turnstile is held to the end of the transaction (no data file)
  bool exclusive = false;
  bool changed = false;  // note_change has raised the counter in this transaction
  uint64_t raised = 0;   // to this value (0: it could not be)
  Stamp at_lock{};       // when the current lock was taken
  Stamp last{};          // when this process last released it
  bool has_last = false;
  bool side_warned = false;  // the side file could not be had: said once
  bool recheck = false;      // the next lock looks for a journal, changed or not
};

// The table belongs to one process. A child forked with it (a program that
// forks) holds none of these locks: flock locks belong to the open file
// description, which the child shares, so it closes its copies without
// unlocking them and starts afresh.
bool forked = false;

void note_fork() { forked = true; }

std::map<std::string, Track>& tracks() {
  static std::map<std::string, Track> t;
  static const bool watching = ::pthread_atfork(nullptr, nullptr, note_fork) == 0;
  (void)watching;
  if (forked) {
    for (auto& [path, tr] : t) {
      if (tr.fd >= 0) ::close(tr.fd);
      if (tr.side >= 0) ::close(tr.side);
    }
    t.clear();
    forked = false;
  }
  return t;
}

// The last failure of acquire was a wait that ran out.
bool failed_waiting = false;
// The last failure of acquire was a wait whose requester left.
bool failed_leaving = false;

bool (*leave_check)() = nullptr;

// How often a wait looks whether its requester is still there.
constexpr auto kLookEvery = std::chrono::milliseconds(100);

std::chrono::milliseconds& limit() {
  static std::chrono::milliseconds value{30000};
  return value;
}

uint64_t read_counter(int side) {
  if (side < 0) return 0;
  unsigned char b[8] = {};
  if (::pread(side, b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

bool write_counter(int side, uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  return ::pwrite(side, b, sizeof b, 0) == static_cast<ssize_t>(sizeof b);
}

Stamp stamp_of(const Track& t) {
  Stamp s;
  s.counter = read_counter(t.side);
  struct stat st {};
  if (t.fd >= 0 && ::fstat(t.fd, &st) == 0) {
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
  }
  return s;
}

// ---- Bounded waits in the kernel --------------------------------------------

void wake(int) {}

// While a wait is armed, SIGALRM interrupts the blocking flock (the handler
// is installed without SA_RESTART). After the deadline the timer keeps
// firing every few milliseconds, so a signal that lands just before the
// flock call is entered cannot leave the wait unbounded.
class Alarm {
 public:
  explicit Alarm(std::chrono::steady_clock::duration left) {
    struct sigaction sa {};
    sa.sa_handler = wake;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGALRM, &sa, &old_action_);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &set, &old_mask_);
    const auto us = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
    itimerval t{};
    t.it_value.tv_sec = us / 1000000;
    t.it_value.tv_usec = us % 1000000;
    t.it_interval.tv_usec = 5000;
    ::setitimer(ITIMER_REAL, &t, &old_timer_);
  }
  ~Alarm() {
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old_action_, nullptr);
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    // A timer someone else had armed goes on (its remaining time is not
    // reduced by our wait: rare and harmless).
    if (old_timer_.it_value.tv_sec != 0 || old_timer_.it_value.tv_usec != 0)
      ::setitimer(ITIMER_REAL, &old_timer_, nullptr);
  }
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

 private:
  struct sigaction old_action_ {};
  sigset_t old_mask_{};
  itimerval old_timer_{};
};

enum class Wait { Had, TimedOut, Error, Left };

// With a leave check, the wait is cut every kLookEvery to look whether the
// requester is still there.
Wait lock_until(int fd, int op, std::chrono::steady_clock::time_point deadline, bool* waited) {
  if (::flock(fd, op | LOCK_NB) == 0) return Wait::Had;
  if (errno != EWOULDBLOCK && errno != EINTR) return Wait::Error;
  *waited = true;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Wait::TimedOut;
    if (leave_check != nullptr && leave_check()) return Wait::Left;
    Alarm alarm(leave_check != nullptr ? std::min<std::chrono::steady_clock::duration>(left, kLookEvery) : left);
    if (::flock(fd, op) == 0) return Wait::Had;
    if (errno != EINTR) return Wait::Error;
  }
}

// Opens (creating it) the side file of `path` when it is not open, and
// opens it again when the path no longer names the open one (removed,
// renamed away or replaced): the sessions that use the old side file and
// those that use the new one would keep two queues and two counters.
// Without it (a folder this process may not write in) there is no queue and
// no counter: every lock then counts as a change. That is said once per file
// and process, not at every lock.
void open_side(Track& t, const std::string& path) {
  const std::string side = path + ".lock";
  if (t.side >= 0) {
    // The open file's inode cannot be reused while it is open: one look at
    // the path tells.
    struct stat named {};
    if (::stat(side.c_str(), &named) == 0 && named.st_dev == t.side_dev && named.st_ino == t.side_ino) return;
    VLOG_INFO(TARGET, "Side file '{}' was removed or replaced: opening it afresh.", side);
    ::close(t.side);
    t.side = -1;
  }
  // Never readable by more people than the data file.
  const unsigned mode = file_journal::mode_for(path);
  t.side = ::open(side.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (t.side >= 0) {
    struct stat st {};
    if (::fstat(t.side, &st) == 0 && (st.st_mode & 0777 & ~mode) != 0) (void)::fchmod(t.side, st.st_mode & mode);
    t.side_dev = st.st_dev;
    t.side_ino = st.st_ino;
    t.side_warned = false;
    return;
  }
  if (!t.side_warned)
    VLOG_WARN(TARGET, "No side file '{}' ({}): waits are not queued.", side, std::strerror(errno));
  t.side_warned = true;
}

Taken give_up(Track& t, const std::string& path, Wait w) {
  failed_waiting = w == Wait::TimedOut;
  failed_leaving = w == Wait::Left;
  if (w == Wait::Left)
    VLOG_DEBUG(TARGET, "Stopped waiting for data file '{}': the terminal left.", path);
  else if (w == Wait::TimedOut)
    VLOG_ERROR(TARGET, "Gave up waiting for data file '{}' after {} ms.", path, limit().count());
  else
    VLOG_ERROR(TARGET, "Cannot lock data file '{}': {}", path, std::strerror(errno));
  if (!t.held && t.fd >= 0) {
    ::close(t.fd);
    t.fd = -1;
  }
  return Taken::Failed;
}

// Drops the lock on the data file and forgets it for this transaction (the
// next command takes it afresh and sees whether it changed meanwhile).
void let_go(Track& t) {
  if (t.fd >= 0) {
    ::flock(t.fd, LOCK_UN);
    ::close(t.fd);
    t.fd = -1;
  }
  t.held = t.exclusive = t.changed = false;
}

// Takes the data files of `paths` (sorted) exclusively, each on a descriptor
// of its own; false (and none kept) when one cannot be had in time. A file
// that does not exist is left out: there is nothing of it to read half
// written (the journal leaves such a file out too).
bool lock_all(const std::vector<std::string>& paths, std::vector<int>& fds,
              std::chrono::steady_clock::time_point deadline) {
  for (const auto& p : paths) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;
    bool waited = false;
    const Wait w = fd >= 0 ? lock_until(fd, LOCK_EX, deadline, &waited) : Wait::Error;
    if (w == Wait::Had) {
      fds.push_back(fd);
      continue;
    }
    failed_waiting = w == Wait::TimedOut;
    failed_leaving = w == Wait::Left;
    if (failed_leaving)
      VLOG_DEBUG(TARGET, "Stopped waiting for data file '{}', which the journal names: the terminal left.", p);
    else if (failed_waiting)
      VLOG_ERROR(TARGET, "Gave up waiting for data file '{}', which the journal names, after {} ms.", p,
                 limit().count());
    else
      VLOG_ERROR(TARGET, "Cannot lock data file '{}', which the journal names: {}", p, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    for (int f : fds) ::close(f);
    fds.clear();
    return false;
  }
  return true;
}

void unlock_all(std::vector<int>& fds) {
  for (int f : fds) {
    ::flock(f, LOCK_UN);
    ::close(f);
  }
  fds.clear();
}

// Writes what the journal of `folder` keeps for a session that ended in its
// write-back, holding every data file of it (`files`, and more if the
// journal names more) exclusively; the caller holds none of them. False when
// that cannot be done in time or the pages cannot be written (logged).
// `transactions`, when given, counts the transactions written.
bool settle_files(const std::string& folder, std::vector<std::string> files,
                  std::chrono::steady_clock::time_point deadline, size_t* transactions = nullptr) {
  for (int round = 0; round < 4; ++round) {
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    for (const auto& f : files)
      if (holds(f)) {
        // Its own lock would keep the settling waiting for itself.
        VLOG_ERROR(TARGET, "The journal of '{}' must be finished on '{}', which this transaction holds: the command "
                   "fails; the next transaction finishes it.", folder, f);
        forget_state(f);
        return false;
      }
    std::vector<int> fds;
    if (!lock_all(files, fds, deadline)) return false;
    const file_journal::Settled s = file_journal::settle(folder, files);
    unlock_all(fds);
    if (transactions != nullptr) *transactions += s.records;
    if (!s.error.empty()) return false;
    if (s.more.empty()) return true;
    files.insert(files.end(), s.more.begin(), s.more.end());
  }
  VLOG_ERROR(TARGET, "Cannot finish the journal of '{}': its transactions keep naming more files.", folder);
  return false;
}

enum class Journal { Clear, Settled, Failed };

// A journal settled more often than this in one take keeps naming the file
// again: the take gives up rather than loop.
constexpr int kSettleRounds = 3;

// Called with the lock on `path` just had, the file changed since this
// process last held it: a session that died in its write-back (after raising
// the counter) may have left a transaction of it in the journal. When one
// needs writing, the lock goes, the transaction is written holding all its
// files, and the caller takes the lock again.
// `round`: how many times this take has settled already.
Journal settle_if_needed(Track& t, const std::string& path, std::chrono::steady_clock::time_point deadline,
                         int round) {
  const file_journal::Check c = file_journal::check(path);
  if (c.error.empty() && c.files.empty()) return Journal::Clear;
  let_go(t);
  if (!c.error.empty()) return Journal::Failed;
  if (!settle_files(file_journal::folder_of(path), c.files, deadline)) return Journal::Failed;
  if (round < kSettleRounds) return Journal::Settled;
  VLOG_ERROR(TARGET, "The journal of '{}' keeps asking to be finished: the command fails.", path);
  return Journal::Failed;
}

// Takes the turnstile and then the data file in `mode`; the turnstile goes
// once the file is had. Wait::Had, or how it failed.
Wait queue_and_lock(Track& t, int op, std::chrono::steady_clock::time_point deadline, bool* waited) {
  if (t.side >= 0) {
    const Wait w = lock_until(t.side, LOCK_EX, deadline, waited);
    if (w != Wait::Had) return w;
  }
  const Wait w = lock_until(t.fd, op, deadline, waited);
  if (t.side >= 0) ::flock(t.side, LOCK_UN);
  return w;
}

// A held shared lock that must become exclusive. The kernel's conversion
// drops the shared lock and then waits without a queue, so readers that
// keep arriving could keep it waiting for ever. The shared lock goes first
// (a waiter holding the turnstile may be waiting for it), then the change
// queues through the turnstile like any other wait.
Taken upgrade(Track& t, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + limit();
  ::flock(t.fd, LOCK_UN);
  for (int round = 0;; ++round) {
    if (t.fd < 0) {
      // Let go for settling a journal: the file afresh.
      t.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (t.fd < 0) {
        VLOG_ERROR(TARGET, "Cannot lock data file '{}': {}", path, std::strerror(errno));
        return Taken::Failed;
      }
      t.held = true;
    }
    bool waited = false;
    const Wait w = queue_and_lock(t, LOCK_EX, deadline, &waited);
    if (w != Wait::Had) {
      give_up(t, path, w);
      let_go(t);
      return Taken::Failed;
    }
    t.exclusive = true;
    const Stamp now = stamp_of(t);
    if (now == t.at_lock) return Taken::Unchanged;
    const Journal j = settle_if_needed(t, path, deadline, round);
    if (j == Journal::Failed) return Taken::Failed;
    if (j == Journal::Settled) continue;
    VLOG_INFO(TARGET, "Data file '{}' was changed by another session while this one waited to write.", path);
    t.at_lock = now;
    return Taken::Changed;
  }
}

}  // namespace

Taken acquire(const std::string& path, Mode mode) {
  failed_waiting = false;
  failed_leaving = false;
  Track& t = tracks()[path];
  if (t.held) {
    if (t.guard && t.fd < 0) {
      // Guarded while missing: once the file is there, lock it too (the
      // turnstile keeps the other sessions out).
      t.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (t.fd < 0) return Taken::Changed;
      bool waited = false;
      const Wait w = lock_until(t.fd, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH,
                                std::chrono::steady_clock::now() + limit(), &waited);
      if (w != Wait::Had) {
        ::close(t.fd);
        t.fd = -1;
        return give_up(t, path, w);
      }
      t.exclusive = mode == Mode::Exclusive;
      t.at_lock = stamp_of(t);
      return Taken::Changed;
    }
    if (mode == Mode::Shared || t.exclusive || t.fd < 0) return Taken::Unchanged;
    return upgrade(t, path);
  }

  open_side(t, path);
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + limit();
  bool waited = false;
  for (int round = 0;; ++round) {
    // The turnstile first, then the data file: whoever waits holds the
    // turnstile, so nobody overtakes it.
    if (t.side >= 0) {
      const Wait w = lock_until(t.side, LOCK_EX, deadline, &waited);
      if (w != Wait::Had) return give_up(t, path, w);
    }
    t.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (t.fd < 0) {
      // Nothing to lock yet; libcob's open reports the missing file. The
      // turnstile stays held to the end of the transaction.
      VLOG_DEBUG(TARGET, "No data file '{}' ({}): guarded by its side file.", path, std::strerror(errno));
      t.held = true;
      t.guard = t.side >= 0;
      t.exclusive = false;
      t.changed = false;
      return Taken::Changed;
    }
    const Wait w = lock_until(t.fd, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH, deadline, &waited);
    if (t.side >= 0) ::flock(t.side, LOCK_UN);
    if (w != Wait::Had) return give_up(t, path, w);
    t.at_lock = stamp_of(t);
    const bool changed = t.side < 0 || !t.has_last || !(t.at_lock == t.last) || t.recheck;
    // A session that died in its write-back changed the file (it raised the
    // counter first): only then can the journal hold a transaction of it
    // that is not in the file.
    if (changed) {
      const Journal j = settle_if_needed(t, path, deadline, round);
      if (j == Journal::Failed) return Taken::Failed;
      if (j == Journal::Settled) continue;
    }
    t.recheck = false;
    if (waited)
      VLOG_INFO(TARGET, "Data file '{}' was in use by another session: waited {} us.", path,
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
    t.held = true;
    t.guard = false;
    t.exclusive = mode == Mode::Exclusive;
    t.changed = false;
    VLOG_DEBUG(TARGET, "Locked data file '{}' ({}).", path, t.exclusive ? "exclusive" : "shared");
    return changed ? Taken::Changed : Taken::Unchanged;
  }
}

bool last_failure_waited() { return failed_waiting; }

bool last_failure_left() { return failed_leaving; }

void set_leave_check(bool (*check)()) { leave_check = check; }

bool holds(const std::string& path) {
  const auto it = tracks().find(path);
  return it != tracks().end() && it->second.held;
}

void note_change(const std::string& path) {
  const auto it = tracks().find(path);
  if (it == tracks().end() || !it->second.held) return;
  Track& t = it->second;
  if (t.changed || t.side < 0) return;
  t.changed = true;
  t.raised = read_counter(t.side) + 1;
  if (!write_counter(t.side, t.raised)) {
    t.raised = 0;
    VLOG_WARN(TARGET, "Cannot raise the change counter of '{}': {}", path, std::strerror(errno));
  }
}

uint64_t raised_counter(const std::string& path) {
  const auto it = tracks().find(path);
  return it != tracks().end() && it->second.held && it->second.changed ? it->second.raised : 0;
}

uint64_t change_counter(const std::string& path) {
  const int side = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (side < 0) return 0;
  const uint64_t v = read_counter(side);
  ::close(side);
  return v;
}

void release_all() {
  for (auto& [path, t] : tracks()) {
    if (!t.held) continue;
    if (t.fd >= 0) {
      t.last = stamp_of(t);
      t.has_last = true;
      // Unlocked explicitly: a child the program forked may share the
      // descriptor, and closing ours alone would not drop the lock then.
      ::flock(t.fd, LOCK_UN);
      ::close(t.fd);
      t.fd = -1;
    } else {
      t.has_last = false;
    }
    if (t.guard) ::flock(t.side, LOCK_UN);
    t.held = t.guard = t.exclusive = t.changed = false;
  }
}

void forget_state(const std::string& path) {
  const auto it = tracks().find(path);
  if (it != tracks().end()) it->second.recheck = true;
}

size_t held_count() {
  size_t n = 0;
  for (const auto& [path, t] : tracks()) n += t.held ? 1 : 0;
  return n;
}

std::string settle_folder(const std::string& folder, bool checkpoint, size_t* transactions) {
  const auto deadline = std::chrono::steady_clock::now() + limit();
  const file_journal::Needs n = file_journal::needs_settling(folder);
  if (!n.error.empty()) {
    VLOG_ERROR(TARGET, "Cannot settle the data folder '{}': {}", folder, n.error);
    return n.error;
  }
  // A failure in there names its own cause.
  if (!n.files.empty() && !settle_files(folder, n.files, deadline, transactions))
    return "the journal of " + folder + " could not be finished";
  if (!checkpoint) return {};
  std::string e = file_journal::checkpoint(folder);
  if (!e.empty())
    VLOG_ERROR(TARGET, "Cannot sync the data files of '{}' and start its journal over: {}", folder, e);
  return e;
}

std::chrono::milliseconds wait_limit() { return limit(); }

void set_wait_limit(std::chrono::milliseconds value) { limit() = value; }

}  // namespace vantrell::file_locks
