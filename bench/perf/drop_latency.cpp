// Drop-to-start latency of an idle daemon:
//   drop_latency JOBDIR STAMPS COUNT [FIRST [SECONDS]]
// drops COUNT job files (or as many as SECONDS allow) one at a time into JOBDIR (each written beside its
// final name under a hidden one, then renamed in; their jobs are those of
// make_jobs from number FIRST on, so that they are no duplicates of the jobs
// queued before them), and takes from STAMPS the
// moment the downloader (stamp) started for it. Waits for each job's file to
// go, and a moment more, so that every drop meets an idle daemon. Prints the
// median and the 99th percentile in milliseconds, and the number of drops.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench/perf/bench_support.h"

namespace {

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Pause(long microseconds) {
  timespec pause = {0, microseconds * 1000};
  nanosleep(&pause, nullptr);
}

off_t SizeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

// The time stamp of the line that begins at `at`.
int64_t StampAt(const std::string& path, off_t at) {
  std::ifstream in(path);
  in.seekg(at);
  long long ns = 0;
  in >> ns;
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string jobs = argv[1];
  const std::string stamps = argv[2];
  const size_t count = std::strtoul(argv[3], nullptr, 10);
  const size_t first = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 0;
  const int64_t budget = (argc > 5 ? std::strtol(argv[5], nullptr, 10) : 3600) * int64_t{1000000000};
  const int64_t started = NowNs();
  std::vector<double> latencies;
  for (size_t n = 0; n < count && NowNs() - started < budget; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "d%07zu.job", n);
    const std::string beside = jobs + "/." + name;
    const std::string path = jobs + "/" + name;
    std::ofstream(beside, std::ios::binary) << JobFileText(first + n);
    const off_t before = SizeOf(stamps);
    const int64_t dropped = NowNs();
    if (std::rename(beside.c_str(), path.c_str()) != 0) return 1;
    const int64_t deadline = dropped + int64_t{120} * 1000000000;
    while (SizeOf(stamps) == before) {
      if (NowNs() > deadline) {
        std::fprintf(stderr, "drop_latency: job %zu never started\n", n);
        return 1;
      }
      Pause(50);
    }
    latencies.push_back(static_cast<double>(StampAt(stamps, before) - dropped) / 1e6);
    struct stat info;
    while (stat(path.c_str(), &info) == 0) Pause(200);
    Pause(20000);
  }
  std::sort(latencies.begin(), latencies.end());
  const double median = latencies[latencies.size() / 2];
  const double p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  std::printf("%.2f %.2f %zu\n", median, p99, latencies.size());
  return 0;
}
