// The runtime state of the one terminal session that a process runs.
//
// Created once per process by the session driver, after the TN3270E
// negotiation and before the first transaction; never reset or destroyed.
// Each changeable part has a lock of its own and is reached only through its
// accessor, which holds the lock for the duration of one operation. A failure
// (exception) inside an operation releases the lock; the part keeps what the
// operation had already changed and stays usable.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "config/lib.hpp"
#include "config/pct.hpp"
#include "named_posix_semaphores/semaphore.hpp"
#include "runtime/file_control/fileio_types.hpp"
#include "support/error.hpp"
#include "terminal/telnet/telnet.hpp"
#include "terminal/terminal/screen.hpp"

namespace vantrell {

// One temporary-storage queue: its items in the order written, each an owned
// copy of the bytes it was given (any length, 0 included).
//
// The bytes of the items live in a few large blocks that the queue owns, so
// that writing an item costs a copy and, most of the time, no allocation of
// its own: a command that appends one item per call runs at the cost of a
// hash-map lookup and a memcpy. A REWRITE that fits the old item's room
// reuses it; a longer one moves the item to fresh room. The room left behind
// is given back by compacting the queue once it outweighs the live items (and
// a minimum), so a queue whose items are rewritten again and again keeps to
// about twice its live size. Everything goes when the queue goes.
class Queue {
 public:
  // Number (from 1) of the last item READQ TS delivered; 0 when none yet.
  size_t last_retrieved = 0;

  Queue() = default;
  Queue(Queue&&) noexcept = default;
  Queue& operator=(Queue&&) noexcept = default;

  // The number of items.
  size_t size() const { return items_.size(); }
  // Item `index` (from 0; below size()). Valid until the queue next changes.
  std::span<const uint8_t> item(size_t index) const { return {items_[index].data, items_[index].size}; }

  // Appends a copy of `bytes` as the new last item.
  void append(std::span<const uint8_t> bytes) {
    const Slot slot = keep(bytes);
    items_.push_back(slot);
    live_ += slot.size;
  }
  // Replaces item `index` (from 0; below size()) with a copy of `bytes`.
  void replace(size_t index, std::span<const uint8_t> bytes);

  // Bytes of the blocks held, free room included (for tests of the bound).
  size_t bytes_held() const { return held_; }

 private:
  struct Slot {
    uint8_t* data;
    size_t size;
  };
  // Copies `bytes` into free room (a new block when the last one is full).
  Slot keep(std::span<const uint8_t> bytes) {
    if (bytes.size() > room_) add_block(bytes.size());
    Slot slot{free_, bytes.size()};
    if (!bytes.empty()) std::memcpy(free_, bytes.data(), bytes.size());
    free_ += bytes.size();
    room_ -= bytes.size();
    return slot;
  }
  void add_block(size_t at_least);
  void compact();

  std::vector<Slot> items_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint8_t* free_ = nullptr;  // the first free byte of the last block
  size_t room_ = 0;          // free bytes from free_ to the end of the last block
  size_t held_ = 0;          // bytes of all blocks
  size_t live_ = 0;          // bytes of the current items
};

// The queue table: queue names are byte strings (held in std::string), found
// from a string_view over the program's QUEUE area with no key built.
//
// Names are nearly always short (8 or 16 bytes), so the hash of a name of up
// to 16 bytes is two overlapping word loads and one multiply instead of a
// general byte-string hash, which costs several times that on every command.
// The table is private to one session, so there is nobody to flood it.
struct QueueNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept {
    const size_t n = name.size();
    if (n > 16) return std::hash<std::string_view>{}(name);
    const char* p = name.data();
    uint64_t a = 0, b = 0;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      a = lo;
      b = hi;
    } else if (n > 0) {
      a = (uint64_t{static_cast<uint8_t>(p[0])} << 16) | (uint64_t{static_cast<uint8_t>(p[n / 2])} << 8) |
          static_cast<uint8_t>(p[n - 1]);
    }
    // Mix both words and the length, then fold the high half down: the
    // table takes the bucket from the low bits.
    const unsigned __int128 m =
        static_cast<unsigned __int128>(a ^ 0x9E3779B97F4A7C15ull ^ n) * (b ^ 0xC2B2AE3D27D4EB4Full);
    return static_cast<size_t>(static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64));
  }
};
using QueueTable = std::unordered_map<std::string, Queue, QueueNameHash, std::equal_to<>>;

// The HANDLE ABEND state of one logical level.
struct Abend {
  struct Label {
    int32_t n;
  };
  // What was in force before HANDLE ABEND CANCEL, for RESET to restore.
  struct Cancelled {
    std::unique_ptr<Abend> inner;
  };
  std::variant<Label, Cancelled> v;

  static Abend label(int32_t n) { return Abend{Label{n}}; }
  static Abend cancelled(Abend inner) { return Abend{Cancelled{std::make_unique<Abend>(std::move(inner))}}; }
  // The label that a failing command jumps to: the label of a Label state,
  // 0 for a Cancelled one whatever it holds.
  int32_t jump_label() const {
    const auto* l = std::get_if<Label>(&v);
    return l ? l->n : 0;
  }
};

// One logical level; the current level is the head of the chain.
struct Level {
  std::unique_ptr<Level> previous;
  uint32_t level = 0xFFFFFFFFu;
  std::optional<Abend> abend;
};

// A RETURN TRANSID waiting to be started.
struct ReturnInfo {
  std::array<uint8_t, 4> tranid{};
  std::optional<std::vector<uint8_t>> commarea;
  std::string debug_text() const;
};

// An XCTL waiting to be carried out by the program runner.
struct XctlPending {
  std::string program;
  std::optional<std::vector<uint8_t>> commarea;
};

// The session driver's error.
class VantrellError {
 public:
  enum class Kind { NoTableFound, InvalidTransaction, ProgramFinishedAbnormally };
  static VantrellError no_table_found() { return {Kind::NoTableFound, {}, 0}; }
  static VantrellError invalid_transaction(std::string tranid) { return {Kind::InvalidTransaction, std::move(tranid), 0}; }
  static VantrellError program_finished_abnormally(int32_t code) { return {Kind::ProgramFinishedAbnormally, {}, code}; }

  Kind kind() const { return kind_; }
  int32_t code() const { return code_; }
  const std::string& tranid() const { return tranid_; }
  std::string display() const;
  std::string debug() const;
  Error to_error() const { return Error(display()); }

 private:
  VantrellError(Kind k, std::string t, int32_t c) : kind_(k), tranid_(std::move(t)), code_(c) {}
  Kind kind_;
  std::string tranid_;
  int32_t code_;
};

// One part of the state behind its own lock. Everything runs on the host's
// one thread and no operation takes a lock that its own thread holds, so a
// lock found taken is a broken invariant: it fails instead of deadlocking.
// That makes a flag enough; it is released however the operation ends.
template <typename T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <typename F>
  decltype(auto) with(F&& op) {
    if (held_.exchange(true, std::memory_order_acquire)) throw InternalFailure("state lock is already held");
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag.store(false, std::memory_order_release); }
    } release{held_};
    return std::forward<F>(op)(value_);
  }

 private:
  std::atomic<bool> held_{false};
  T value_;
};

// A GETMAIN area: an owned array of 16-byte units whose address does not
// change while it is held. It comes from the C allocator (calloc), so that a
// large zero-filled area costs no more than the pages the program touches.
struct alignas(16) StorageUnit {
  uint8_t bytes[16];
};
struct FreeStorage {
  void operator()(StorageUnit* p) const noexcept { std::free(p); }
};
using GetmainArea = std::unique_ptr<StorageUnit[], FreeStorage>;

struct Tables {
  const std::vector<vantrell_config::pct::Entry>& pct;
  const std::vector<vantrell_config::fct::Entry>& fct;
};

struct TaskState {
  TaskState(dorvane::telnet::Connection connection, std::vector<vantrell_config::pct::Entry> pct,
            std::vector<vantrell_config::fct::Entry> fct, vantrell_config::Config config);

  Guarded<dorvane::telnet::Connection> connection;
  // Whether a RECEIVE of the current transaction has taken a reply of the
  // terminal. Until one has, the session is waiting for the user's next
  // key, and a terminal that leaves has left between two screens.
  Guarded<bool> terminal_replied;
  Guarded<QueueTable> ts_queues;
  const std::vector<vantrell_config::pct::Entry> pct_table;
  const std::vector<vantrell_config::fct::Entry> fct_table;
  const vantrell_config::Config config;
  Guarded<std::map<std::string, named_posix_semaphores::Semaphore>> locks_held;
  Guarded<std::vector<GetmainArea>> allocs_done;
  Guarded<Level> level;
  Guarded<std::optional<XctlPending>> xctl_pending;
  Guarded<std::optional<ReturnInfo>> return_info;
  Guarded<std::unordered_map<std::string, std::vector<dorvane::terminal::screen::Screen>>> mapsets;
  Guarded<std::map<std::string, fileio::FileData>> filemap;
};

namespace detail {
extern std::atomic<TaskState*> STATE;
TaskState& state_or_fail();
}  // namespace detail

// Publishes the state; a second creation in the process fails with
// "Already init" and the offered state (with its connection) is released.
Result<void> create_state(std::unique_ptr<TaskState> state);

// Whether the state exists (writes a trace record with the pid and the
// address of STATE).
bool has_been_init();

template <typename F>
decltype(auto) with_state(F&& op) {
  return std::forward<F>(op)(detail::state_or_fail());
}
#define VANTRELL_ACCESSOR(name, part)                   \
  template <typename F>                                 \
  decltype(auto) name(F&& op) {                         \
    return detail::state_or_fail().part.with(std::forward<F>(op)); \
  }
VANTRELL_ACCESSOR(with_connection, connection)
VANTRELL_ACCESSOR(with_terminal_replied, terminal_replied)
VANTRELL_ACCESSOR(with_ts_queues, ts_queues)
VANTRELL_ACCESSOR(with_locks_held, locks_held)
VANTRELL_ACCESSOR(with_allocs_done, allocs_done)
VANTRELL_ACCESSOR(with_level, level)
VANTRELL_ACCESSOR(with_xctl_pending, xctl_pending)
VANTRELL_ACCESSOR(with_return_info, return_info)
VANTRELL_ACCESSOR(with_mapsets, mapsets)
VANTRELL_ACCESSOR(with_filemap, filemap)
#undef VANTRELL_ACCESSOR

Tables get_tables();
const vantrell_config::Config& get_config();

}  // namespace vantrell
