// The queue at scale, in-process: a scan cycle over job files that are all
// queued already, the intake of new job files in one cycle, the start and
// reaping of one downloader while 100,000 jobs are queued, and the lines of a
// large special job file split as its conversion splits them.
//
// Each figure is one scan cycle or one downloader run; run.sh compares them
// with the floors (readdir only, open and read every file, posix_spawn of
// /bin/true) measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "bench/perf/bench_support.h"
#include "daemon/config/text_helpers.h"
#include "daemon/control/listing_snapshot.h"
#include "daemon/control/pipe_request.h"
#include "daemon/core/directory_scan.h"
#include "daemon/exec/command_runner.h"
#include "daemon/queue/job_file_intake.h"
#include "daemon/queue/job_runner.h"
#include "daemon/queue/queshed.h"

namespace {

// The queue never starts a run here: no pass is scheduled.
class NoRunner : public JobRunner {
 public:
  ApiRet start(Job&) override { return ERROR_NOT_ENOUGH_MEMORY; }
  void kill(Job&) override {}
  void abandon(std::unique_ptr<Job>) override {}
};

// One scan cycle's directory part, as the main thread runs it.
void ScanJobPath(BenchDaemon& daemon, JobQueue& queue) {
  JobFileIntake intake(queue, daemon.context.settings.inForce());
  ScanDirectory(daemon.context.log, daemon.jobPath(), ".job", [&intake](const std::string& path) { intake.offer(path); });
  (void)intake.finish();
}

// A folder of `jobs` job files and a queue that holds them all.
struct QueuedJobs {
  explicit QueuedJobs(size_t jobs) : globals(dir) {
    WriteJobFiles(globals.jobPath(), 0, jobs);
    before = ResidentKiB();
    queue = std::make_unique<JobQueue>(globals.queue(), runner);
    ScanJobPath(globals, *queue);
    after = ResidentKiB();
  }
  ~QueuedJobs() { queue.reset(); }

  BenchDir dir;
  BenchDaemon globals;
  NoRunner runner;
  std::unique_ptr<JobQueue> queue;
  long before = 0;
  long after = 0;
};

// One folder of queued jobs at a time, kept from one benchmark to the next.
std::unique_ptr<QueuedJobs> current;

QueuedJobs& Queued(size_t jobs) {
  if (!current || current->queue->count() != jobs) {
    current.reset();  // its context goes before the next ones are set
    current = std::make_unique<QueuedJobs>(jobs);
  }
  return *current;
}

bool CheckCount(benchmark::State& state, const JobQueue& queue, size_t jobs) {
  if (queue.count() == jobs) return true;
  state.SkipWithError("the queue does not hold every job file");
  return false;
}

void BM_ScanQueued(benchmark::State& state) {
  const size_t jobs = static_cast<size_t>(state.range(0));
  QueuedJobs& queued = Queued(jobs);
  if (!CheckCount(state, *queued.queue, jobs)) return;
  for (auto _ : state) ScanJobPath(queued.globals, *queued.queue);
  CheckCount(state, *queued.queue, jobs);
  state.counters["files"] = static_cast<double>(jobs);
  state.counters["rss_per_job_B"] = 1024.0 * static_cast<double>(queued.after - queued.before) / jobs;
}

void BM_IntakeNew(benchmark::State& state) {
  const size_t jobs = static_cast<size_t>(state.range(0));
  current.reset();  // its context goes before this one is built
  BenchDir dir;
  BenchDaemon globals(dir);
  WriteJobFiles(globals.jobPath(), 0, jobs);
  NoRunner runner;
  std::unique_ptr<JobQueue> queue;
  for (auto _ : state) {
    state.PauseTiming();
    queue.reset();
    queue = std::make_unique<JobQueue>(globals.queue(), runner);
    state.ResumeTiming();
    ScanJobPath(globals, *queue);
  }
  CheckCount(state, *queue, jobs);
  queue.reset();
  state.counters["files"] = static_cast<double>(jobs);
}

void BM_SpawnWithQueue(benchmark::State& state) {
  const size_t jobs = static_cast<size_t>(state.range(0));
  QueuedJobs& queued = Queued(jobs);
  if (!CheckCount(state, *queued.queue, jobs)) return;
  Job* job = queued.queue->list(JobStatus::Passive).head();
  const CommandWords command = {"/bin/true"};
  for (auto _ : state) {
    uint32_t rc = runCommand(queued.globals.context.log, command, *job);
    if (rc != 0) {
      state.SkipWithError("/bin/true did not end with 0");
      break;
    }
  }
  state.counters["rss_MiB"] = static_cast<double>(ResidentKiB()) / 1024.0;
}

// The JSON listing of a large queue in its two halves: what is copied while
// QueueMutex is held (the snapshot), and the whole answer from the snapshot
// on, the document written outside the lock.
void BM_ListJsonUnderLock(benchmark::State& state) {
  const size_t jobs = static_cast<size_t>(state.range(0));
  QueuedJobs& queued = Queued(jobs);
  if (!CheckCount(state, *queued.queue, jobs)) return;
  for (auto _ : state) {
    ListingSnapshot snapshot;
    const std::shared_ptr<const Settings> settings = queued.globals.context.settings.inForce();
    SemLock lock(queued.globals.context.QueueMutex);
    snapshot.take(*queued.queue, true, *settings);
    benchmark::DoNotOptimize(snapshot.count());
  }
}

void BM_ListJsonWhole(benchmark::State& state) {
  const size_t jobs = static_cast<size_t>(state.range(0));
  QueuedJobs& queued = Queued(jobs);
  if (!CheckCount(state, *queued.queue, jobs)) return;
  size_t bytes = 0;
  for (auto _ : state) {
    ListingSnapshot snapshot;
    const std::shared_ptr<const Settings> settings = queued.globals.context.settings.inForce();
    {
      SemLock lock(queued.globals.context.QueueMutex);
      snapshot.take(*queued.queue, true, *settings);
    }
    std::string answer;
    PipeRequest::appendQueueJson(answer, snapshot);
    bytes = answer.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The line splitting of a special job file of `lines` URLs, read whole as
// the conversion reads it; it runs under QueueMutex, so it must stay linear.
void BM_SpecialFileLines(benchmark::State& state) {
  const size_t lines = static_cast<size_t>(state.range(0));
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "http://127.0.0.1/pub/file" + std::to_string(i) + ".zip\r\n";
  size_t seen = 0;
  for (auto _ : state) {
    std::string_view rest = text;
    std::string_view line;
    seen = 0;
    while (NextLine(rest, line, "")) ++seen;
    benchmark::DoNotOptimize(seen);
  }
  if (seen != lines) state.SkipWithError("not every line was seen");
  state.counters["lines"] = static_cast<double>(lines);
}

}  // namespace

BENCHMARK(BM_SpecialFileLines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanQueued)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntakeNew)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SpawnWithQueue)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListJsonUnderLock)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListJsonWhole)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  current.reset();
  benchmark::Shutdown();
  return 0;
}
