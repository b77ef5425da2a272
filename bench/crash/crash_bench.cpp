// The long crash loop: QarvelD killed with SIGKILL at random moments while
// its jobs run, started again each time; prints what was lost and what ran
// twice.
//
//   crash_bench [kills] [jobs] [seed] [resume]
//
// With a fourth argument the downloads are files of 4 MiB served at
// 1 MiB/s each with ranges, and "resume" (or "whole") says whether a run
// continues what a killed one left; the bytes the server sent beyond the
// files' sizes are what the kills cost.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/e2e/crash_loop.h"

int main(int argc, char** argv) {
  e2e::CrashOptions options;
  options.kills = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 200;
  options.jobs = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 150;
  options.seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : std::random_device{}();
  options.specialFiles = options.kills / 10;
  options.limitProcess = 8;
  options.drainSeconds = 600;
  if (argc > 4) {
    options.fileBytes = 4 << 20;
    options.bytesPerSecond = 1 << 20;
    options.resume = std::string(argv[4]) == "resume";
  }
  std::printf("seed %u\n", options.seed);
  std::fflush(stdout);
  e2e::CrashFigures figures = e2e::RunCrashLoop(options);
  for (const std::string& line : figures.problems) std::printf("problem: %s\n", line.c_str());
  std::printf("kills %u\njobs %u\njobs lost %u\njobs duplicated %u\njobs fetched again before their success was recorded %u\n"
              "downloads outliving their killed daemon %u\n",
              figures.kills, figures.jobs, figures.lost, figures.duplicated, figures.refetched, figures.outlived);
  if (options.fileBytes != 0) {
    std::printf("bytes needed %llu\nbytes sent %llu\nbytes fetched again %llu\n",
                static_cast<unsigned long long>(figures.bytesNeeded), static_cast<unsigned long long>(figures.bytesSent),
                static_cast<unsigned long long>(figures.bytesSent - std::min(figures.bytesSent, figures.bytesNeeded)));
  }
  return figures.lost == 0 && figures.duplicated == 0 && figures.problems.empty() ? 0 : 1;
}
