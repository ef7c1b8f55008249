// The program runner: the only place where COBOL code is entered.
//
// run_prog runs one program (and the program it hands control to with XCTL)
// at a new logical level; LINK and the session driver call it. No task-state
// lock is held while COBOL code runs, so the program's commands (LINK among
// them) may take any lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/cics_api/records.h"

namespace vantrell {

// Runs `name` at the next logical level with a private copy of `eib` whose
// EIBCALEN is the COMMAREA's length; the COMMAREA is handed over in place.
// EIBTIME, EIBDATE, EIBAID, EIBRESP and EIBRESP2 are copied back into `eib`.
// A pending XCTL is carried out once, at the same level, and its result
// replaces the first. Returns the return code of the program that ran last.
// Throws InternalFailure when the task state does not exist.
int32_t run_prog(std::string_view name, vantrell_DFHEIBLK& eib, std::optional<std::span<uint8_t>> commarea);

// Whether libcob can find and load the program `name` (NUL-terminated).
// libcob's exception state afterwards is what it was before: a failed lookup
// sets EC-PROGRAM-NOT-FOUND, which the translated CALL of the command's entry
// point would otherwise take for its own CALL failing (ON EXCEPTION).
bool program_exists(const char* name);

// Runs exactly one program, leaving the level chain alone.
int32_t run_prog_aux(std::string_view name, vantrell_DFHEIBLK& eib, std::optional<std::span<uint8_t>> commarea);

}  // namespace vantrell
