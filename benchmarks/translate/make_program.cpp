// vantrell-bench-program LINES FILE: writes the translation benchmark's
// program (see big_program.hpp), so that the tools can be timed on it as
// whole processes (vantrell-translate, vantrell-cobc, cobc).
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "benchmarks/translate/big_program.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vantrell-bench-program LINES FILE\n";
    return 2;
  }
  std::ofstream(argv[2]) << vantrell::bench::big_program(std::atoi(argv[1]));
  return 0;
}
