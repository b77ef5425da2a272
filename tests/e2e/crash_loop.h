// The crash loop: a site whose daemon is killed with SIGKILL at random
// moments while its jobs run and is started again each time, until every job
// is done. Shared by the end-to-end suite (a short loop) and the crash
// benchmark (a long one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct CrashOptions {
  unsigned kills = 20;
  unsigned jobs = 24;            // as job files, dropped before the first start
  unsigned specialFiles = 3;     // special job files of two URLs each, dropped during the loop
  unsigned limitProcess = 4;
  unsigned seed = 1;
  unsigned minLifeMs = 100;      // how long each daemon lives before its kill
  unsigned maxLifeMs = 1500;
  unsigned downloadChunks = 4;   // each download: this many pieces...
  int chunkIntervalMs = 60;      // ...one every this many milliseconds
  unsigned drainSeconds = 120;   // the last daemon's time to finish every job
  // Files of this size served at `bytesPerSecond` with ranges, instead of the
  // pieces above; `resume` lets a run continue what an earlier one left.
  uint64_t fileBytes = 0;
  uint64_t bytesPerSecond = 0;
  bool resume = false;
};

struct CrashFigures {
  unsigned kills = 0;
  unsigned jobs = 0;
  unsigned lost = 0;            // never fetched, or left unfinished by the last daemon
  unsigned duplicated = 0;      // runs that started after their job had left the queue
  unsigned refetched = 0;       // fetched again because a kill came before the success was recorded
  unsigned outlived = 0;        // downloads still running when their daemon was killed
  uint64_t bytesSent = 0;       // by the server, for files served with ranges
  uint64_t bytesNeeded = 0;     // the files' sizes together
  std::vector<std::string> problems;  // one line per lost or duplicated job, and other faults seen
};

CrashFigures RunCrashLoop(const CrashOptions& options);

}  // namespace e2e
