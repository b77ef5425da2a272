// The daemon's job runner: every run of a job on a thread of its own for
// the time of the run (runJob; the threads are reused, see run_threads.h), the kill of exactly the current run's process, and the take-over
// of runs that are still going when the queue is released at shut-down.
//
// start, kill and abandon are called with QueueMutex held. A run reports with
// QueueMutex held too, through the report function given to the constructor
// (the daemon's calls JobQueue::complete). The runner keeps its own record
// of each run's command under a lock of its own, taken inside QueueMutex; a
// kill reaches that command's whole process group, and only until the group
// has been reaped, so never a process id that has been reused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "daemon/config/settings.h"
#include "daemon/exec/command_runner.h"
#include "daemon/exec/run_threads.h"
#include "daemon/exec/run_failure.h"
#include "daemon/queue/job_runner.h"

class JobEvents;
class Logger;
class MutexSem;
class SettingsSource;
class StagingFolders;

struct RunResults {
  uint32_t download = 0;  // the job's RC
  uint32_t delivery = 0;  // the job's RCConfirm
  // The downloaded file's size when the download ended, before the delivery
  // moved it: the job's Bytes. None when the downloader made no file.
  std::optional<uint64_t> bytes;
  // What the downloader told (size, HTTP status), and why the run failed.
  std::optional<uint64_t> total;
  std::optional<uint32_t> http;
  RunFailure failure;
  // The run removed its run folder (the job was delivered).
  bool runFolderGone = false;
};

// One attempt of a job: expand GetExec, create the log's directory, run the
// downloader, deliver when it ended with 0 and the run was not stopped. A job
// whose file, user or log cannot form its paths (its job file had an error
// line, or a value is not a safe path component) is not run: it is reported
// with its job file and gets ERROR_INVALID_PARAMETER. `downloadStarted` is
// told the process id of the download once it runs; `rateShare` is the
// run's share of RateLimit (0: none), which the runner takes at the start;
// `staging` (none: opened for this run) keeps the staging folders open.
RunResults runJob(Logger& log, MutexSem& queueMutex, Job& job, const Settings& settings,
                  RunControl* control = nullptr,
                  const std::function<void(uint32_t pid)>& downloadStarted = {}, uint64_t rateShare = 0,
                  StagingFolders* staging = nullptr);

class ProcessJobRunner : public JobRunner {
 public:
  // Called with QueueMutex held, once per run that was not abandoned.
  using Report = std::function<void(Job& job, uint32_t downloadResult, uint32_t deliveryResult)>;
  // Called after each Report once QueueMutex is let go, while the runner is
  // there: a thread woken from here does not wake into the held lock.
  using Reported = std::function<void()>;

  // Runs take the settings in force at their start, log into `log` and
  // report with `queueMutex` (QueueMutex) held. `events` (none: nobody)
  // hears when each download has started, until the runner is gone.
  ProcessJobRunner(MutexSem& queueMutex, Logger& log, SettingsSource& settings, Report report,
                   JobEvents* events = nullptr, Reported reported = {});
  // Destroy after the queue and before the semaphores, without holding
  // QueueMutex. Stops the process groups of the runs still going (SIGTERM,
  // then after a few seconds SIGKILL) and waits a bounded time for them; a
  // run that outlives this reports and delivers nothing.
  ~ProcessJobRunner() override;
  ProcessJobRunner(const ProcessJobRunner&) = delete;
  ProcessJobRunner& operator=(const ProcessJobRunner&) = delete;

  ApiRet start(Job& job) REQUIRES(kQueueMutex) override;
  void kill(Job& job) override;
  void abandon(std::unique_ptr<Job> job) override;
  void forget(const Job& job) REQUIRES(kQueueMutex) override;

  // Runs that have not yet finished reporting.
  size_t runsUnderWay() const;

 private:
  struct Shared;
  struct Run;
  static void RunThread(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run);
  std::shared_ptr<Shared> shared_;
  RunThreads threads_;
};
