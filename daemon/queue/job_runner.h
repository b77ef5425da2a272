// The seam between the queue and the runs of its jobs. The queue starts a run
// for every job it places active and stops the current run's process when an
// operator holds, deletes or clears it; the run reports back through
// JobQueue::complete. Tests drive the queue with a runner of their own.
// Called with QueueMutex held.
#pragma once

#include <memory>

#include "daemon/queue/job.h"
#include "platform/os_error.h"

class JobRunner {
 public:
  virtual ~JobRunner() = default;
  // Starts the run of `job` on a thread of its own; 0, or the error when no
  // thread could be started (the queue then holds the job).
  virtual ApiRet start(Job& job) REQUIRES(kQueueMutex) = 0;
  // Stops the job's current run and only that one: SIGTERM to every process
  // of its group, SIGKILL to what is left of it after a grace period; a run
  // whose process does not exist yet is stopped as soon as it does, one that
  // has ended is not touched. The one way every part of the daemon stops a run.
  virtual void kill(Job& job) = 0;
  // At shut-down, for a job whose run has not reported within the waiting
  // time: the runner takes the job over, reports nothing and releases it when
  // the run ends.
  virtual void abandon(std::unique_ptr<Job> job) = 0;
  // The job leaves the queue for good (its runs are over): what its runs
  // kept for the next one (the part of its file) goes.
  virtual void forget(const Job& job) REQUIRES(kQueueMutex) {}
};
