// GETMAIN: storage for the running transaction. Areas are held in the task
// state and freed by the session driver when the transaction ends.
#include <cstdlib>
#include <cstring>

#include "runtime/cics_api/mod.hpp"

namespace vantrell::getmain {

using Params = cics_api::generated::VANTRELL_GETMAIN::Params;
using namespace cics_api;

namespace {

// `units` 16-byte units filled with `fill`, or null when the memory cannot be
// had.
GetmainArea allocate(uint64_t units, uint8_t fill) {
  const uint64_t bytes = units * sizeof(StorageUnit);
  if (fill == 0) {
    // Fresh pages from calloc are zero already: a large area costs only the
    // pages the program touches.
    void* p = std::calloc(units, sizeof(StorageUnit));
    if (p == nullptr) return nullptr;
    if (reinterpret_cast<uintptr_t>(p) % alignof(StorageUnit) == 0) return GetmainArea(static_cast<StorageUnit*>(p));
    std::free(p);  // not on a 16-byte boundary: take the aligned road below
  }
  void* p = std::aligned_alloc(alignof(StorageUnit), bytes);
  if (p == nullptr) return nullptr;
  std::memset(p, fill, bytes);
  return GetmainArea(static_cast<StorageUnit*>(p));
}

}  // namespace

int32_t process(vantrell_DFHEIBLK& /*eib*/, const Params& p) {
  if (!p.SET) {
    VLOG_ERROR("CMD GETMAIN", "Missing SET");
    return FAILED;
  }
  if (!p.FLENGTH) {
    VLOG_ERROR("CMD GETMAIN", "Missing FLENGTH");
    return FAILED;
  }
  const uint32_t flength = static_cast<uint32_t>(p.FLENGTH->read_i32());
  if (flength == 0) {
    p.SET->write_ptr(nullptr);
    return LENGERR;
  }
  uint8_t fill = 0;
  if (p.INITIMG) {
    if (p.INITIMG->size() == 0) return FAILED;  // no fill byte to take
    fill = p.INITIMG->ptr[0];
  }
  const uint64_t units = (uint64_t{flength} + sizeof(StorageUnit) - 1) / sizeof(StorageUnit);
  GetmainArea area = allocate(units, fill);
  if (!area) {
    // The program gets no address it could mistake for storage.
    VLOG_ERROR("CMD GETMAIN", "Could not obtain {} bytes of storage", units * sizeof(StorageUnit));
    p.SET->write_ptr(nullptr);
    return FAILED;
  }
  // Held by the state before the program sees it, so that the address it
  // gets is never one that a failure here has already freed.
  StorageUnit* address = area.get();
  with_allocs_done([&](auto& areas) { areas.push_back(std::move(area)); });
  p.SET->write_ptr(address);
  return NORMAL;
}

}  // namespace vantrell::getmain

VANTRELL_ENTRY_POINT(GETMAIN, vantrell::getmain::process)
