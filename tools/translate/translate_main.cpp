// vantrell-translate [cobc options] [-o OUTPUT] SOURCE
//
// Translates the EXEC CICS statements of one COBOL source into COBOL that
// GnuCOBOL compiles in free format (-free) with our copybook folder on its
// include path. COPY is expanded first with cobc -E and the same options
// cobc would get (-I, -D, -std=, -free/-fixed, ...). Exit 0, cobc's status
// when cobc refuses the source, or 1 for EXEC CICS errors (nothing written).
#include <iostream>
#include <string>
#include <vector>

#include "tools/translate/driver.hpp"

int main(int argc, char** argv) {
  using namespace vantrell::translate;
  std::vector<std::string> rest;
  std::string output = "-";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::cout << "usage: vantrell-translate [cobc options] [-o OUTPUT] SOURCE\n";
      return 0;
    } else {
      rest.push_back(a);
    }
  }
  CobcArgs c = parse_cobc_args(rest);
  std::string source;
  int sources = 0;
  for (size_t i = 0; i < c.all.size(); ++i)
    if (c.is_source[i]) source = c.all[i], ++sources;
  if (sources != 1) {
    std::cerr << "vantrell-translate: give exactly one COBOL source\n";
    return 2;
  }
  return translate_file(c.preprocess, source, output);
}
