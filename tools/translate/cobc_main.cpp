// vantrell-cobc: cobc for programs with EXEC CICS statements. Takes cobc's
// arguments; translates each COBOL source (vantrell-translate) into a
// temporary folder under the same file name, then runs cobc on the
// translations, in free format and with our copybook folder on the include
// path. cobc's messages name the user's files and lines (the translation
// keeps #line markers); the exit status is cobc's, or 1 for EXEC CICS
// errors, in which case cobc does not run and nothing is written.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/translate/driver.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  using namespace vantrell::translate;
  std::vector<std::string> args(argv + 1, argv + argc);
  CobcArgs c = parse_cobc_args(args);
  bool any = false;
  for (bool s : c.is_source) any = any || s;
  if (!any) {
    // Nothing to translate (--help, --version, objects only): plain cobc.
    std::vector<std::string> a = {cobc_program()};
    a.insert(a.end(), args.begin(), args.end());
    return run_program(a, false).status;
  }
  std::string tmpl = (fs::temp_directory_path() / "vantrell-cobc-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::cerr << "vantrell-cobc: cannot make a temporary folder\n";
    return 1;
  }
  const fs::path dir = tmpl;
  std::vector<std::string> cobc = {cobc_program()};
  int status = 0;
  int n = 0;
  for (size_t i = 0; i < c.all.size() && status == 0; ++i) {
    const std::string& a = c.all[i];
    if (!c.is_source[i]) {
      if (a != "-fixed") cobc.push_back(a);
      continue;
    }
    // One folder per source keeps two sources of one name apart; the file
    // name stays, since cobc names its output after it.
    fs::path sub = dir / std::to_string(n++);
    fs::create_directory(sub);
    fs::path out = sub / fs::path(a).filename();
    status = translate_file(c.preprocess, a, out.string());
    cobc.push_back(out.string());
  }
  if (status == 0) {
    cobc.insert(cobc.end(), {"-free", "-I", copybook_dir()});
    status = run_program(cobc, false).status;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
