#include "runtime/runner.hpp"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <libcob.h>

#include "config/deserializers.hpp"
#include "runtime/cics_api/records.hpp"
#include "runtime/state.hpp"
#include "support/log.hpp"

namespace vantrell {
namespace {

std::string commarea_debug(const std::optional<std::span<uint8_t>>& commarea) {
  if (!commarea) return "None";
  return fmt::format("Some([{}])", fmt::join(*commarea, ", "));
}

void require_state() {
  if (!has_been_init()) throw InternalFailure("Global state should have been initialized");
}

// Pops the level pushed by run_prog even when the run unwinds, so the chain
// has the same depth before and after every run.
struct LevelScope {
  LevelScope() {
    with_level([](Level& cur) {
      Level pushed;
      pushed.level = cur.level + 1u;  // wraps: the initial 0xFFFFFFFF gives 0
      pushed.previous = std::make_unique<Level>(std::move(cur));
      cur = std::move(pushed);
    });
  }
  ~LevelScope() {
    try {
      with_level([](Level& cur) {
        if (!cur.previous) return;
        Level previous = std::move(*cur.previous);
        cur = std::move(previous);
      });
    } catch (...) {
      // Only a lock found taken can fail here, which nothing running on this
      // thread leaves behind once the program has returned.
    }
  }
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;
};

// libcob's "current exception" as a COBOL program sees it.
class ExceptionState {
 public:
  ExceptionState() : g_(cob_get_global_ptr()) {
    if (g_ == nullptr) return;
    code_ = g_->cob_exception_code;
    got_ = g_->cob_got_exception;
    statement_ = g_->last_exception_statement;
    id_ = g_->last_exception_id;
    section_ = g_->last_exception_section;
    paragraph_ = g_->last_exception_paragraph;
    line_ = g_->last_exception_line;
  }
  void restore() const {
    if (g_ == nullptr) return;
    // Clears libcob's private copy of the last code as well, which only
    // cob_set_exception reaches; then the visible fields are put back.
    if (code_ == 0) cob_set_exception(0);
    g_->cob_exception_code = code_;
    g_->cob_got_exception = got_;
    g_->last_exception_statement = statement_;
    g_->last_exception_id = id_;
    g_->last_exception_section = section_;
    g_->last_exception_paragraph = paragraph_;
    g_->last_exception_line = line_;
  }

 private:
  cob_global* g_;
  int code_ = 0;
  unsigned got_ = 0;
  const char* statement_ = nullptr;
  const char* id_ = nullptr;
  const char* section_ = nullptr;
  const char* paragraph_ = nullptr;
  unsigned line_ = 0;
};

}  // namespace

bool program_exists(const char* name) {
  const ExceptionState before;
  const bool found = cob_resolve(name) != nullptr;
  before.restore();
  return found;
}

int32_t run_prog_aux(std::string_view name, vantrell_DFHEIBLK& eib, std::optional<std::span<uint8_t>> commarea) {
  std::string cob_name(name);
  for (char& c : cob_name)
    if (c == '\0') c = '0';
  VLOG_INFO("RUN", "Running module {}", vantrell_config::deserializers::quoted(cob_name));

  vantrell_DFHEIBLK private_eib;
  std::memcpy(&private_eib, &eib, sizeof private_eib);
  private_eib.EIBCALEN = big_end_i16(commarea ? static_cast<int16_t>(static_cast<uint16_t>(commarea->size())) : 0);
  VLOG_DEBUG("RUN", "dfheiblk: {}\ncommarea: {}", eib_debug_text(private_eib), commarea_debug(commarea));

  require_state();
  void* args[2] = {&private_eib, commarea ? static_cast<void*>(commarea->data()) : nullptr};
  const int32_t r = cob_call(cob_name.c_str(), 2, args);

  // Only what a program may legitimately hand back to its caller.
  std::memcpy(eib.EIBTIME, private_eib.EIBTIME, sizeof eib.EIBTIME);
  std::memcpy(eib.EIBDATE, private_eib.EIBDATE, sizeof eib.EIBDATE);
  eib.EIBAID = private_eib.EIBAID;
  std::memcpy(eib.EIBRESP, private_eib.EIBRESP, sizeof eib.EIBRESP);
  std::memcpy(eib.EIBRESP2, private_eib.EIBRESP2, sizeof eib.EIBRESP2);

  VLOG_INFO("runner", "Finished running {} (res = {})", name, r);
  return r;
}

int32_t run_prog(std::string_view name, vantrell_DFHEIBLK& eib, std::optional<std::span<uint8_t>> commarea) {
  require_state();
  LevelScope level;
  int32_t r = run_prog_aux(name, eib, commarea);
  std::optional<XctlPending> xctl =
      with_xctl_pending([](std::optional<XctlPending>& pending) { return std::exchange(pending, std::nullopt); });
  if (xctl) {
    std::optional<std::span<uint8_t>> copy;
    if (xctl->commarea) copy = std::span<uint8_t>(*xctl->commarea);
    r = run_prog_aux(xctl->program, eib, copy);
  }
  return r;
}

}  // namespace vantrell
