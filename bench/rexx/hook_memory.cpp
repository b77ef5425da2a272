// Runs a hook script that calls the external functions many times, on the
// main thread and on short-lived threads as the job runners do, and prints
// the resident memory before and after. The daemon runs hooks every few
// seconds for months, so the memory must not grow with the number of runs.
//
//   bench_rexx_hook_memory [runs]   (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/perf/bench_support.h"
#include "daemon/rexx/hook_runner.h"

namespace {

constexpr const char* kScript =
    "/* memory benchmark */\n"
    "parse arg n\n"
    "ok = QrvRexxGetConfig('CFG') QrvRexxGetSystemInfo('SYS') QrvRexxGetJobs('J')\n"
    "x = QrvRexxGetConfigVar('Interval') QrvRexxGetHookName() QrvRexxGetJobCount()\n"
    "if n // 1000 = 0 then address cmd 'true'\n"
    "if n // 1000 = 0 & rc \\= 0 then return 'command failed'\n"
    "if ok == 'OK OK OK' & x == '60 HookOnAddJob 0' then return 'fine'\n"
    "return 'wrong:' ok x\n";

long failedRuns = 0;

// `runs` hooks on this thread; answers the microseconds per run.
double RunHooks(HookRunner& hooks, const std::string& script, long runs, long first) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < runs; ++i) {
    if (!hooks.runAndMatch(SettingKey::HookOnAddJob, "fine", script,
                                  std::to_string(first + i))) {
      ++failedRuns;
    }
  }
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return runs > 0 ? spent.count() / static_cast<double>(runs) : 0;
}

void Report(const char* what, long runs, double perRun, long before, long after) {
  std::printf("%-26s %7ld runs, %6.1f us each; RSS %ld KiB -> %ld KiB (%+ld KiB)\n", what, runs,
              perRun, before, after, after - before);
}

}  // namespace

int main(int argc, char** argv) {
  long runs = argc > 1 ? std::atol(argv[1]) : 100000;
  BenchDir dir;
  BenchDaemon daemon(dir);
  const std::string script = dir / "bench.rexx";
  std::ofstream(script) << kScript;

  RunHooks(*daemon.hooks, script, 1000, 0);  // warm-up: the first runs size the allocator's pools
  long before = ResidentKiB();
  double perRun = RunHooks(*daemon.hooks, script, runs, 1000);
  Report("hooks on one thread:", runs, perRun, before, ResidentKiB());

  long threads = runs / 50;
  auto onNewThread = [&](long n) {
    std::thread runner([&] { RunHooks(*daemon.hooks, script, 1, n); });
    runner.join();
  };
  onNewThread(0);  // warm-up: the first thread gets an allocator arena of its own
  before = ResidentKiB();
  auto start = std::chrono::steady_clock::now();
  for (long t = 0; t < threads; ++t) onNewThread(t);
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  Report("hooks on new threads:", threads, threads > 0 ? spent.count() / threads : 0.0, before,
         ResidentKiB());
  if (failedRuns != 0) std::printf("%ld runs did not answer as expected\n", failedRuns);
  return failedRuns == 0 ? 0 : 1;
}
