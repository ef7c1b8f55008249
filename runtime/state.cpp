#include "runtime/state.hpp"

#include <unistd.h>

#include <algorithm>

#include "support/log.hpp"

namespace vantrell {

std::string ReturnInfo::debug_text() const {
  std::string out = fmt::format("ReturnInfo {{ tranid: [{}, {}, {}, {}], commarea: ", tranid[0], tranid[1],
                                tranid[2], tranid[3]);
  if (!commarea) {
    out += "None";
  } else {
    out += fmt::format("Some([{}])", fmt::join(*commarea, ", "));
  }
  out += " }";
  return out;
}

std::string VantrellError::display() const {
  switch (kind_) {
    case Kind::NoTableFound: return "No PCT table was found.";
    case Kind::InvalidTransaction: return "Invalid transaction: " + tranid_;
    case Kind::ProgramFinishedAbnormally: return "Program finished with code: " + std::to_string(code_);
  }
  return {};
}

std::string VantrellError::debug() const {
  switch (kind_) {
    case Kind::NoTableFound: return "NoTableFound";
    case Kind::InvalidTransaction: return fmt::format("InvalidTransaction(\"{}\")", tranid_);
    case Kind::ProgramFinishedAbnormally: return fmt::format("ProgramFinishedAbnormally({})", code_);
  }
  return {};
}

namespace {
// Block sizes: the first block of a queue is small (a session may hold many
// queues of a few short items), each next one as large as all before it,
// up to a cap, so that a long queue needs few allocations and a block is
// never much larger than the data it will hold. An item larger than that
// gets a block of its own size.
constexpr size_t kFirstBlock = 256;
constexpr size_t kLargestBlock = size_t{1} << 20;
// Compaction waits for at least this much dead room, so that a small queue
// rewritten over and over is not copied on every REWRITE.
constexpr size_t kCompactAbove = size_t{64} << 10;
}  // namespace

void Queue::add_block(size_t at_least) {
  const size_t size = std::max(at_least, std::clamp(held_, kFirstBlock, kLargestBlock));
  // The free room of the previous block is left unused (it counts as dead).
  blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
  free_ = blocks_.back().get();
  room_ = size;
  held_ += size;
}

void Queue::replace(size_t index, std::span<const uint8_t> bytes) {
  Slot& slot = items_[index];
  const size_t old_size = slot.size;
  if (bytes.size() <= old_size) {
    // Fits the old room: the rest of it is dead until compaction.
    if (!bytes.empty()) std::memmove(slot.data, bytes.data(), bytes.size());
    slot.size = bytes.size();
  } else {
    slot = keep(bytes);
  }
  live_ = live_ - old_size + bytes.size();
  const size_t dead = held_ - room_ - live_;
  if (dead > kCompactAbove && dead > live_) compact();
}

void Queue::compact() {
  // One block with exactly the live items, in item order; the old blocks go.
  // Nothing changes until both allocations have succeeded.
  const size_t size = std::max(live_, kFirstBlock);
  std::vector<std::unique_ptr<uint8_t[]>> fresh;
  fresh.reserve(4);
  fresh.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
  uint8_t* at = fresh.back().get();
  blocks_.swap(fresh);  // the old blocks go at the end of this function
  for (Slot& slot : items_) {
    if (slot.size != 0) std::memcpy(at, slot.data, slot.size);
    slot.data = at;
    at += slot.size;
  }
  free_ = at;
  room_ = size - live_;
  held_ = size;
}

TaskState::TaskState(dorvane::telnet::Connection conn, std::vector<vantrell_config::pct::Entry> pct,
                     std::vector<vantrell_config::fct::Entry> fct, vantrell_config::Config cfg)
    : connection(std::move(conn)),
      terminal_replied(false),
      ts_queues({}),
      pct_table(std::move(pct)),
      fct_table(std::move(fct)),
      config(std::move(cfg)),
      locks_held({}),
      allocs_done({}),
      level(Level{}),
      xctl_pending(std::nullopt),
      return_info(std::nullopt),
      mapsets({}),
      filemap({}) {}

namespace detail {
std::atomic<TaskState*> STATE{nullptr};

TaskState& state_or_fail() {
  TaskState* s = STATE.load(std::memory_order_acquire);
  if (s == nullptr) throw InternalFailure("Global state should have been initialized");
  return *s;
}
}  // namespace detail

Result<void> create_state(std::unique_ptr<TaskState> state) {
  TaskState* expected = nullptr;
  if (!detail::STATE.compare_exchange_strong(expected, state.get(), std::memory_order_acq_rel))
    return Err("Already init");  // `state` is released here, closing its connection
  (void)state.release();         // lives until the process ends
  return {};
}

bool has_been_init() {
  VLOG_TRACE("vantrell", "{}, {}", getpid(), reinterpret_cast<uintptr_t>(&detail::STATE));
  return detail::STATE.load(std::memory_order_acquire) != nullptr;
}

Tables get_tables() {
  TaskState& s = detail::state_or_fail();
  return Tables{s.pct_table, s.fct_table};
}

const vantrell_config::Config& get_config() { return detail::state_or_fail().config; }

}  // namespace vantrell
