// ENQ and DEQ: resource locks shared by every session process of the
// machine, one POSIX named semaphore per resource (value 1 while free).
#pragma once

#include <string_view>
#include <variant>

#include "named_posix_semaphores/semaphore.hpp"

namespace vantrell::enq_deq {

// Opens the semaphore of a resource exactly as ENQ does: created if absent,
// initial value 1, mode 0660 (the session processes' user and group only).
std::variant<named_posix_semaphores::Semaphore, named_posix_semaphores::SemaphoreError> create_semaphore(
    std::string_view name);

// Gives back a resource this session holds: posts and closes `sem`. The
// terminating signals are held off meanwhile, so that the process's exit
// hooks post it exactly once.
void give_back(named_posix_semaphores::Semaphore& sem);

// Makes every way the process ends by itself give back the resources it
// holds: exit (STOP RUN, libcob ending the run unit on a runtime error,
// ABEND SECTION), SIGTERM, SIGINT and SIGHUP, and the crash signals libcob
// catches. Call once libcob is initialised (its own handlers are chained
// to); calling it again does nothing. Only SIGKILL and the like leave a
// resource held.
void install_exit_release();

// Posts every resource this process still holds, for a process about to end
// through _exit (which runs no exit hooks). Async-signal-safe; a resource is
// posted once however often this is called.
void release_all_held() noexcept;

}  // namespace vantrell::enq_deq
