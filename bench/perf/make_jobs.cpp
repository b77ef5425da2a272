// Writes job files for the process-level figures:
//   make_jobs DIRECTORY COUNT [FIRST]
#include <cstdlib>

#include "bench/perf/bench_support.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  size_t first = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  WriteJobFiles(argv[1], first, std::strtoul(argv[2], nullptr, 10));
  return 0;
}
