// Translation of COBOL sources with EXEC CICS statements into COBOL that
// GnuCOBOL compiles: each statement becomes the filling of the argument
// block and a CALL of the runtime's entry point, and each program gets the
// frame CICS programs expect (DFHEIBLK and DFHCOMMAREA first in LINKAGE and
// in PROCEDURE DIVISION USING, BEGIN SECTION at its start).
//
// The input is the text `cobc -E` makes of a source: COPY and REPLACE done,
// comments and sequence areas gone, continuation lines joined, and `#line N
// "file"` markers where a copybook starts and ends. The output keeps such
// markers, so that cobc's messages on it name the user's files and lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrell::translate {

struct Diagnostic {
  std::string file;
  int line = 0;
  std::string message;

  // "file:line: error: message", as cobc writes its own.
  std::string text() const;
};

struct Result {
  std::string cobol;  // empty when there are errors
  std::vector<Diagnostic> errors;
  bool ok() const { return errors.empty(); }
};

// `expanded`: cobc -E output; `source_name`: the name of the file it came
// from (used until the first #line marker).
Result translate(std::string_view expanded, const std::string& source_name);

}  // namespace vantrell::translate
