// Writes job files for the process-level figures, or the files a local web
// server serves to them:
//   make_jobs DIRECTORY COUNT [FIRST [URL-BASE]]
//   make_jobs --served DIRECTORY COUNT BYTES
#include <cstdlib>
#include <string>

#include "bench/perf/bench_support.h"

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--served") {
    WriteServedFiles(argv[2], std::strtoul(argv[3], nullptr, 10), std::strtoul(argv[4], nullptr, 10));
    return 0;
  }
  if (argc < 3) return 2;
  size_t first = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  WriteJobFiles(argv[1], first, std::strtoul(argv[2], nullptr, 10), argc > 4 ? argv[4] : "");
  return 0;
}
