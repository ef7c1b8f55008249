// ENQ and DEQ: resource locks shared by every session process of the
// machine, one POSIX named semaphore per resource (value 1 while free).
#pragma once

#include <string_view>
#include <variant>

#include "named_posix_semaphores/semaphore.hpp"

namespace vantrell::enq_deq {

// Opens the semaphore of a resource exactly as ENQ does: created if absent,
// initial value 1, mode 0644.
std::variant<named_posix_semaphores::Semaphore, named_posix_semaphores::SemaphoreError> create_semaphore(
    std::string_view name);

}  // namespace vantrell::enq_deq
