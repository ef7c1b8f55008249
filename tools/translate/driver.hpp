// What vantrell-translate and vantrell-cobc share: running cobc, finding our
// copybook folder, translating one source file.
#pragma once

#include <string>
#include <vector>

namespace vantrell::translate {

// The copybook folder shipped with the runtime (DFHEIBLK, DFHAID, ...):
// $VANTRELL_COPYBOOKS, else the installed share/vantrell/copybooks next to
// this program, else the source tree's runtime/copybooks.
std::string copybook_dir();

// The cobc to run: $COBC, else cobc on the PATH.
std::string cobc_program();

// Runs a program (no shell) and waits for it. With `capture`, its standard
// output is returned in `out`; its standard error is ours. `status` is the
// exit status, or 128 + the signal that ended it, or 127 when it could not
// be started.
struct Ran {
  int status = 0;
  std::string out;
};
Ran run_program(const std::vector<std::string>& argv, bool capture);

// Expands COPY in `source` with `cobc -E <cobc_options> -I <ours>` and
// translates the result into `output` ("-": standard output). Messages go to
// standard error. Returns 0, cobc's status when it refused the source, or 1
// for EXEC CICS errors; `output` is written only on success.
int translate_file(const std::vector<std::string>& cobc_options, const std::string& source,
                   const std::string& output);

}  // namespace vantrell::translate

namespace vantrell::translate {

// A cobc command line, sorted out: which arguments are COBOL sources and
// which options cobc -E needs to read them as the compile will.
struct CobcArgs {
  std::vector<std::string> all;
  std::vector<bool> is_source;          // per entry of `all`
  std::vector<std::string> preprocess;  // options for cobc -E
  bool fixed = false;                   // -fixed given (replaced by -free after translating)
};
CobcArgs parse_cobc_args(const std::vector<std::string>& args);

}  // namespace vantrell::translate
