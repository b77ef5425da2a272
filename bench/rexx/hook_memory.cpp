// Runs a hook script that calls the external functions many times, on the
// main thread and on short-lived threads as the job runners do, and prints
// the resident memory before and after. The daemon runs hooks every few
// seconds for months, so the memory must not grow with the number of runs.
//
//   bench_rexx_hook_memory [runs]   (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "daemon/config/settings.h"
#include "daemon/core/globals.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/semaphores.h"

namespace {

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

constexpr const char* kScript =
    "/* memory benchmark */\n"
    "parse arg n\n"
    "call QrvRexxGetConfig 'CFG'\n"
    "call QrvRexxGetSystemInfo 'SYS'\n"
    "x = QrvRexxGetConfigVar('Interval') QrvRexxGetHookName() QrvRexxGetJobCount()\n"
    "call QrvRexxGetJobs 'J'\n"
    "if n // 1000 = 0 then address cmd 'true'\n"
    "return x\n";

// `runs` hooks on this thread; answers the microseconds per run.
double RunHooks(HookRunner& hooks, long runs, long first) {
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < runs; ++i) {
    hooks.run(SettingKey::HookOnBeforeScanQueue, std::string("bench.rexx"),
              std::to_string(first + i));
  }
  std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return runs > 0 ? spent.count() / static_cast<double>(runs) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = argc > 1 ? std::atol(argv[1]) : 100000;
  std::string dir = (std::filesystem::temp_directory_path() / "qarvel-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  std::filesystem::create_directories(dir + "/hooks");
  std::ofstream(dir + "/hooks/bench.rexx") << kScript;
  std::ofstream(dir + "/q.cnf") << "Directory " << dir
                                << "\nJobPath jobs\nDownload download\nLog q.log\nHookDir hooks\n"
                                   "GetExec fetch %U\n";

  EventSem stop, rescan;
  MutexSem logMutex, queueMutex;
  StopEvent = &stop;
  RescanEvent = &rescan;
  LogMutex = &logMutex;
  QueueMutex = &queueMutex;
  SetPresetLogFileForTesting(dir + "/preset.log");
  PublishSettings(LoadSettings(dir + "/q.cnf"));
  {
    HookRunner hooks;
    DaemonHooks = &hooks;
    RunHooks(hooks, 1000, 0);  // warm-up: the first runs size the allocator's pools
    long before = ResidentKb();
    double perRun = RunHooks(hooks, runs, 1000);
    long afterMain = ResidentKb();
    long threads = runs / 50;
    auto onNewThread = [&](long n) {
      std::thread runner([&] { RunHooks(hooks, 1, n); });
      runner.join();
    };
    onNewThread(0);  // warm-up: the first thread gets its own allocator arena
    long threadsBefore = ResidentKb();
    auto start = std::chrono::steady_clock::now();
    for (long t = 0; t < threads; ++t) onNewThread(t);
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    long afterThreads = ResidentKb();
    std::printf("hook runs on one thread:   %ld, %.1f us each; RSS %ld kB -> %ld kB (%+ld kB)\n", runs,
                perRun, before, afterMain, afterMain - before);
    std::printf("hook runs on new threads:  %ld, %.1f us each; RSS %ld kB -> %ld kB (%+ld kB)\n",
                threads, threads > 0 ? spent.count() / static_cast<double>(threads) : 0.0, threadsBefore,
                afterThreads, afterThreads - threadsBefore);
    DaemonHooks = nullptr;
  }
  PublishSettings(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
