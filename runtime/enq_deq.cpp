#include "runtime/enq_deq.hpp"

#include <optional>
#include <string>

#include "runtime/cics_api/mod.hpp"
#include "support/utf8.hpp"

namespace vantrell::enq_deq {

using named_posix_semaphores::Semaphore;
using named_posix_semaphores::SemaphoreError;
using named_posix_semaphores::SemaphoreOptions;
using namespace cics_api;

std::variant<Semaphore, SemaphoreError> create_semaphore(std::string_view name) {
  return Semaphore::create(name, SemaphoreOptions{.open_kind = 1, .initial_value = 1, .mode = 0644});
}

namespace {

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
  sem.wait();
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
  if (sem) {
    sem->post();
    sem->close();
  }
  return NORMAL;
}

}  // namespace vantrell::enq_deq

VANTRELL_ENTRY_POINT(ENQ, vantrell::enq_deq::process_enq)
VANTRELL_ENTRY_POINT(DEQ, vantrell::enq_deq::process_deq)
