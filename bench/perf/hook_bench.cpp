// One hook run of a two-line script through the hook runner, as the daemon
// runs its hooks: the script named by its full path, one argument, the
// external functions registered. run.sh compares it with rexx_start_loop,
// a bare RexxStart loop over the same script.
#include <benchmark/benchmark.h>

#include <fstream>

#include "bench/perf/bench_support.h"
#include "daemon/rexx/hook_runner.h"

namespace {

constexpr const char* kScript = "/* two-line hook */\nreturn arg(1)\n";

void BM_HookRun(benchmark::State& state) {
  BenchDir dir;
  BenchDaemon daemon(dir);
  const std::string script = dir / "two_lines.rexx";
  std::ofstream(script) << kScript;
  const Text argument = std::string("IGNORE");
  for (auto _ : state) {
    bool matched = daemon.hooks->runAndMatch(SettingKey::HookOnAddJob, "IGNORE", script, argument);
    if (!matched) {
      state.SkipWithError("the hook did not answer its argument");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_HookRun)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
