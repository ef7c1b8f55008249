#include "runtime/state.hpp"

#include <unistd.h>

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

TaskState::TaskState(dorvane::telnet::Connection conn, std::vector<vantrell_config::pct::Entry> pct,
                     std::vector<vantrell_config::fct::Entry> fct, vantrell_config::Config cfg)
    : connection(std::move(conn)),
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
