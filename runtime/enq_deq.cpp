#include "runtime/enq_deq.hpp"

#include <semaphore.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>

#include <libcob.h>

#include "runtime/cics_api/mod.hpp"
#include "runtime/session.hpp"
#include "runtime/terminating_signals.hpp"
#include "support/utf8.hpp"

namespace vantrell::enq_deq {

using named_posix_semaphores::Semaphore;
using named_posix_semaphores::SemaphoreError;
using named_posix_semaphores::SemaphoreOptions;
using namespace cics_api;

std::variant<Semaphore, SemaphoreError> create_semaphore(std::string_view name) {
  // Any local user able to open a resource could hold it for ever or post it
  // twice; only the sessions' own user and group may.
  return Semaphore::create(name, SemaphoreOptions{.open_kind = 1, .initial_value = 1, .mode = 0660});
}

namespace {

// What the process holds, readable from a signal handler: the handles of the
// held semaphores in slots that are never freed (a slot is reused once its
// handle is taken out). Whoever takes a handle out of its slot posts it, so
// each held resource is posted exactly once.
struct Slot {
  std::atomic<sem_t*> sem{nullptr};
  Slot* next = nullptr;
};
std::atomic<Slot*> slots{nullptr};
static_assert(std::atomic<sem_t*>::is_always_lock_free);

// Set while ENQ waits for a resource and records it: a terminating signal
// then only notes itself, and ENQ ends the process once its wait is over and
// what it got is recorded, so that a resource won at that moment is not lost.
std::atomic<bool> enq_waiting{false};
std::atomic<int> deferred_signal{0};

struct sigaction previous_actions[NSIG];

void note_held(sem_t* handle) {
  for (Slot* s = slots.load(); s != nullptr; s = s->next) {
    sem_t* empty = nullptr;
    if (s->sem.compare_exchange_strong(empty, handle)) return;
  }
  auto* fresh = new Slot;
  fresh->sem.store(handle);
  fresh->next = slots.load();
  while (!slots.compare_exchange_weak(fresh->next, fresh)) {
  }
}

// Takes `handle` out of its slot; false when it was not there.
bool forget_held(sem_t* handle) {
  for (Slot* s = slots.load(); s != nullptr; s = s->next) {
    sem_t* expected = handle;
    if (s->sem.compare_exchange_strong(expected, nullptr)) return true;
  }
  return false;
}

// Async-signal-safe.
void post_all_held() noexcept {
  for (Slot* s = slots.load(); s != nullptr; s = s->next)
    if (sem_t* h = s->sem.exchange(nullptr)) sem_post(h);
}

void chain_to_previous(int sig, siginfo_t* info, void* context) {
  const struct sigaction& p = previous_actions[sig];
  if ((p.sa_flags & SA_SIGINFO) != 0) {
    if (p.sa_sigaction != nullptr) p.sa_sigaction(sig, info, context);
    return;
  }
  if (p.sa_handler == SIG_IGN) return;
  if (p.sa_handler == SIG_DFL) {
    // Delivered once this handler returns, with the default action: the end.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  p.sa_handler(sig);
}

void on_terminating_signal(int sig, siginfo_t* info, void* context) {
  if (enq_waiting.load()) {
    deferred_signal.store(sig);
    return;
  }
  post_all_held();
  chain_to_previous(sig, info, context);
}

// How an ENQ wait ended.
enum class Waited { Resource, Signalled, Left };

// How often a waiting ENQ looks whether a terminating signal came just
// before it blocked, and whether its terminal is still there.
constexpr long kLookEveryNs = 100'000'000;

// Waits for the resource. A terminating signal that comes while the wait
// blocks interrupts it; one that comes after the look at `deferred_signal`
// and before the wait blocks (the handler only notes it while
// `enq_waiting` is set, and the host sends it once) is seen at the next
// look: the wait blocks for a bounded time only.
Waited wait_for(sem_t* handle) {
  for (;;) {
    if (deferred_signal.load() != 0) return Waited::Signalled;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kLookEveryNs;
    if (until.tv_nsec >= 1'000'000'000) {
      until.tv_nsec -= 1'000'000'000;
      ++until.tv_sec;
    }
    if (sem_timedwait(handle, &until) == 0) return Waited::Resource;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != ETIMEDOUT) throw InternalFailure(std::string("waiting for the ENQ resource failed: ") + strerror(err));
    // A user who closes the emulator while the key waits leaves as between
    // two screens.
    if (terminal_gone()) return Waited::Left;
  }
}

// A terminating signal that arrived during an ENQ wait takes effect now.
void end_if_signalled() {
  if (const int sig = deferred_signal.exchange(0); sig != 0) raise(sig);
}

void post_all_at_exit() { post_all_held(); }
void post_all_on_signal(int) { post_all_held(); }


// The checks ENQ and DEQ share. Gives the resource name, or nullopt after
// logging why the command fails with -1.
template <typename P>
std::optional<std::string> resource_name(const P& p, const char* target) {
  if (p.flags.NOSUSPEND) {
    VLOG_ERROR("TODO", "Unimplemented flag NOSUSPEND");
    return std::nullopt;
  }
  if (!p.LENGTH) {
    VLOG_ERROR("TODO", "Unimplemented arg abscence: LENGTH");
    return std::nullopt;
  }
  if (!p.RESOURCE) {
    VLOG_ERROR(target, "Missing RESOURCE");
    return std::nullopt;
  }
  const auto length = static_cast<uint32_t>(p.LENGTH->read_i32());
  if (length > p.RESOURCE->size())
    throw InternalFailure("LENGTH " + std::to_string(length) + " is beyond the RESOURCE area (" +
                          std::to_string(p.RESOURCE->size()) + " bytes)");
  std::string name(reinterpret_cast<const char*>(p.RESOURCE->ptr), length);
  if (!utf8::is_valid(name)) {
    VLOG_ERROR(target, "Invalid non utf8 resource");
    return std::nullopt;
  }
  return name;
}

}  // namespace

int32_t process_enq(vantrell_DFHEIBLK& /*eib*/, const generated::VANTRELL_ENQ::Params& p) {
  auto name = resource_name(p, "CMD ENQ");
  if (!name) return FAILED;
  with_locks_held([&](auto& held) {
    if (held.count(*name) != 0) throw InternalFailure("Semaphore should have been removed!");
  });
  auto opened = create_semaphore(*name);
  if (std::holds_alternative<SemaphoreError>(opened)) {
    VLOG_ERROR("CMD ENQ", "Error creating the Semaphore");
    return FAILED;
  }
  Semaphore sem = std::move(std::get<Semaphore>(opened));
  // Wait holding no state lock: another session may hold the resource for a
  // long time, and only this session should be blocked meanwhile. A failed
  // wait leaves `sem` to be closed on the way out, without holding it.
  Waited waited = Waited::Signalled;
  // Free: taken without a wait (and noted before a signal can end the
  // process with it).
  enq_waiting.store(true);
  const bool free = sem_trywait(sem.native_handle()) == 0;
  if (free) note_held(sem.native_handle());
  enq_waiting.store(false);
  end_if_signalled();
  if (free) {
    waited = Waited::Resource;
  } else {
    // What the session did so far is in the log before it waits for another
    // session, maybe for long.
    log::flush();
  }
  while (waited == Waited::Signalled) {
    enq_waiting.store(true);
    try {
      waited = wait_for(sem.native_handle());
    } catch (...) {
      enq_waiting.store(false);
      end_if_signalled();
      throw;
    }
    if (waited == Waited::Resource) note_held(sem.native_handle());
    enq_waiting.store(false);
    // A signal that came during the wait ends the process now (a resource
    // won meanwhile is noted, so it is given back); should its action not
    // end the process, the wait goes on.
    end_if_signalled();
  }
  if (waited == Waited::Left) {
    VLOG_DEBUG("CMD ENQ", "The terminal left while the ENQ waited for '{}'", *name);
    return LEAVE_PROGRAM;
  }
  with_locks_held([&](auto& held) { held.emplace(std::move(*name), std::move(sem)); });
  return NORMAL;
}

int32_t process_deq(vantrell_DFHEIBLK& /*eib*/, const generated::VANTRELL_DEQ::Params& p) {
  auto name = resource_name(p, "CMD DEQ");
  if (!name) return FAILED;
  std::optional<Semaphore> sem = with_locks_held([&](auto& held) -> std::optional<Semaphore> {
    auto found = held.find(*name);
    if (found == held.end()) return std::nullopt;
    Semaphore s = std::move(found->second);
    held.erase(found);
    return s;
  });
  // Not holding the resource is no error: there is simply nothing to give back.
  if (sem) give_back(*sem);
  return NORMAL;
}

void give_back(Semaphore& sem) {
  {
    const TerminatingSignalsHeld held;
    // Already posted by an exit hook when it is no longer recorded.
    if (forget_held(sem.native_handle())) sem.post();
  }
  sem.close();
}

void release_all_held() noexcept { post_all_held(); }

void install_exit_release() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(post_all_at_exit);
  // Called by libcob's own handler of the signals it catches (crashes
  // among them) before it ends the process.
  cob_reg_sighnd(post_all_on_signal);
  // The terminating signals are taken first, so that an ENQ wait can finish
  // recording what it got; libcob's handler (closing its files) runs after.
  for (int sig : kTerminatingSignals) {
    // An ignored signal (SIGHUP under nohup, or in a session, whose host
    // stops it) stays ignored: it ends nothing, so there is nothing to give
    // back.
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_IGN) {
      previous_actions[sig] = current;
      continue;
    }
    struct sigaction action {};
    action.sa_sigaction = on_terminating_signal;
    // No SA_RESTART: an ENQ wait must return and end the process.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, &previous_actions[sig]);
  }
}

}  // namespace vantrell::enq_deq

VANTRELL_ENTRY_POINT(ENQ, vantrell::enq_deq::process_enq)
VANTRELL_ENTRY_POINT(DEQ, vantrell::enq_deq::process_deq)
