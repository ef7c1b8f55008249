// The one path from an exported command entry point to its response code.
//
// Each implemented command provides a `process(eib, params)` for its decoded
// Params and exports its entry point with VANTRELL_ENTRY_POINT in its own
// source file. Nothing fails across an entry point: every exception is
// caught here and becomes -1.
#pragma once

#include <cstdint>

#include "runtime/cics_api/generated.hpp"
#include "runtime/cics_api/records.hpp"
#include "runtime/state.hpp"
#include "support/log.hpp"

namespace vantrell::cics_api {

// Response codes of the commands.
inline constexpr int32_t NORMAL = 0;
inline constexpr int32_t FAILED = -1;
inline constexpr int32_t LEAVE_PROGRAM = -2;
inline constexpr int32_t NOTFND = 13;
inline constexpr int32_t INVREQ = 16;
inline constexpr int32_t ENDFILE = 20;
inline constexpr int32_t LENGERR = 22;
inline constexpr int32_t ITEMERR = 26;
inline constexpr int32_t PGMIDERR = 27;
inline constexpr int32_t TRANSIDERR = 28;
inline constexpr int32_t ENDDATA = 29;
inline constexpr int32_t MAPFAIL = 36;
inline constexpr int32_t QIDERR = 44;

void log_panic() noexcept;

// The label a failing command jumps to: the HANDLE ABEND LABEL of the current
// logical level, or 0.
int32_t current_jump_label();

template <typename P, typename Process>
int32_t c_api(vantrell_DFHEIBLK* eib, vantrell_ARGSBLK* blk, Process&& process) noexcept {
  try {
    if (eib == nullptr) return FAILED;
    int32_t code;
    P params;
    if (const auto bad = P::decode(blk, params)) {
      // Every command reports decoding errors under this one target.
      VLOG_ERROR("CMD READQ TS", "Error parsing params: {}", bad.message());
      code = FAILED;
    } else {
      set_eibresp(*eib, 0);
      set_eibresp2(*eib, 0);
      code = process(*eib, static_cast<const P&>(params));
    }
    set_eibresp(*eib, code);
    if (code == NORMAL) return NORMAL;
    if (code == LEAVE_PROGRAM) {
      if (blk != nullptr) block::set_jump(blk, -1);
      return LEAVE_PROGRAM;
    }
    const int32_t label = current_jump_label();
    if (blk != nullptr) block::set_jump(blk, label);
    return to_big_endian_value(code);
  } catch (...) {
    log_panic();
    // The program reads its RESP from EIBRESP: a command that failed inside
    // must not leave the 0 stored before it ran (or an earlier command's code).
    if (eib != nullptr) set_eibresp(*eib, FAILED);
    return FAILED;
  }
}

}  // namespace vantrell::cics_api

#define VANTRELL_EXPORT extern "C" __attribute__((visibility("default")))

// Exports the entry point VANTRELL_<CMD> of an implemented command whose
// process is `PROCESS` (a callable (vantrell_DFHEIBLK&, const Params&) -> int32_t).
#define VANTRELL_ENTRY_POINT(CMD, PROCESS)                                                         \
  VANTRELL_EXPORT int32_t VANTRELL_##CMD(vantrell_DFHEIBLK* eib, vantrell_ARGSBLK* blk) {          \
    try {                                                                                          \
      VLOG_INFO("CMD", "VANTRELL_" #CMD);                                                          \
    } catch (...) {                                                                                \
    }                                                                                              \
    return ::vantrell::cics_api::c_api<::vantrell::cics_api::generated::VANTRELL_##CMD::Params>( \
        eib, blk, PROCESS);                                                                        \
  }
